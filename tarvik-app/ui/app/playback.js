// The Sound view's playback: the preview's bytes into two audio buffers,
// both sides looping in lock-step with one gain each, A/B as a ramp of the
// two gains, the playhead and the meter drawn from the audio clock. The
// engine renders and level-matches everything; nothing here measures.
'use strict';

const PREVIEW_MAGIC = 0x54415256;
const PREVIEW_HEADER_BYTES = 32;
const RAMP_S = 0.008;
const START_LEAD_S = 0.005;
const STOP_MARGIN_S = 0.002;
const HEAD_EVERY_MS = 100;

let buffers = null;
// The buffers the last swap took out of play, and the audio time when
// their sources had surely stopped: the next preview of the same shape is
// copied into them instead of into new ones (a new pair costs the page an
// allocation of the preview's size, and a collection with it).
let spareBuffers = null;
let sources = null;
let side = 'master';
let ctx = null;
let pendingOffset = 0;
let releaseClock = null;
let lastPreview = {ipcMs: 0, unpackMs: 0};
let meterAim = '';
let headTimer = null;
let restTimer = null;
// The audio time from which every stopped source is surely silent and done.
let quietFrom = 0;
// What the meter was last told while idle ("idle|{sentence}"), so a redraw
// that changes nothing writes nothing; null once it shows a curve.
let meterIdleAs = null;
let soundWaves = null;
let soundGraph = null;
let soundKnob = null;
let soundMeter = null;
let soundBands = null;
// The graph, the lanes, the knob and the meter are hidden at start, and
// making them cost the first frame 80-430 ms on busy cores: listenSound
// leaves their making here, done just after that frame, or at once by the
// first thing that draws or feeds them.
let makeSoundParts = null;

function ensureSoundParts() {
  if (!makeSoundParts) return;
  const make = makeSoundParts;
  makeSoundParts = null;
  make();
}

// Every command the Sound view sends goes through here: one place where
// the self-test can hold or fake a reply.
function soundInvoke(command, args) {
  return shellBridge.invoke(command, args);
}

function playingNow() {
  return !!sources;
}

// The audio context, made on first use. It runs only while something
// plays: a running context renders silence on its own thread all the time
// (a tenth of a core here), and on busy cores that time is taken from the
// page's keys and frames.
function audioCtx() {
  if (!ctx) {
    ctx = new AudioContext();
    restAudio();
  }
  return ctx;
}

// The context running, for a start.
function wakeAudio() {
  const c = audioCtx();
  clearTimeout(restTimer);
  restTimer = null;
  if (c.state === 'suspended') c.resume().catch((e) => log(`audio: not resumed: ${errorText(e)}`));
  return c;
}

// The context suspended while nothing plays, once the audio clock has
// passed the last stopped sources' end (it stands still while suspended,
// and a source cut off before its end would sound again on the next start):
// a suspended context with nothing playing holds no source that is not done.
function restAudio() {
  if (restTimer !== null || !ctx || typeof ctx.suspend !== 'function') return;
  const after = 1000 * (RAMP_S + STOP_MARGIN_S + SPARE_AFTER_S) + 50;
  restTimer = setTimeout(() => {
    restTimer = null;
    // A new context may still be starting: it is suspended all the same.
    if (sources || ctx.state === 'closed') return;
    if (ctx.currentTime < quietFrom) restAudio();
    else ctx.suspend().catch((e) => log(`audio: not suspended: ${errorText(e)}`));
  }, after);
}

function badPreview() {
  return new Error('bad preview header');
}

// The reply's bytes as one byte view, whatever form the bridge gave.
function previewView(data) {
  if (Object.prototype.toString.call(data) === '[object ArrayBuffer]') return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Array.isArray(data)) return Uint8Array.from(data);
  throw badPreview();
}

// count 32-bit words from byte `at` of a byte view: a view on the same
// memory when aligned, else an aligned copy.
function wordsAt(u8, at, count) {
  const from = u8.byteOffset + at;
  if (from % 4 === 0) return new Uint32Array(u8.buffer, from, count);
  return new Uint32Array(u8.slice(at, at + count * 4).buffer);
}

// One audio buffer of `channels` × `frames` at `rate` from the side's block
// at byte `at` (interleaved frame by frame), written straight into the
// buffer's own channel data. The samples move as 32-bit words, so every
// float arrives with its bits (a NaN's payload too). Into `reuse` when it
// has that shape, else a new one; a rate or size the context refuses is a
// bad header.
function sideBuffer(c, u8, at, channels, frames, rate, reuse) {
  let buf = reuse && reuse.numberOfChannels === channels && reuse.length === frames && reuse.sampleRate === rate ? reuse : null;
  try {
    if (!buf) buf = c.createBuffer(channels, frames, rate);
  } catch (e) {
    throw badPreview();
  }
  const from = wordsAt(u8, at, channels * frames);
  for (let ch = 0; ch < channels; ch++) {
    const data = buf.getChannelData(ch);
    const into = new Uint32Array(data.buffer, data.byteOffset, frames);
    for (let i = 0, j = ch; i < frames; i++, j += channels) into[i] = from[j];
  }
  return buf;
}

// The preview buffer's bytes to a `buffers` record, into `reuse`'s audio
// buffers where their shapes fit (no source may be playing them); throws
// "bad preview header" for a wrong magic, a header or sample block cut
// short, no channels or frames, or a rate the audio context refuses.
function unpack(data, reuse) {
  const u8 = previewView(data);
  if (u8.byteLength < PREVIEW_HEADER_BYTES) throw badPreview();
  const head = new DataView(u8.buffer, u8.byteOffset, PREVIEW_HEADER_BYTES);
  if (head.getUint32(0, true) !== PREVIEW_MAGIC) throw badPreview();
  const channels = head.getUint32(4, true);
  const frames = head.getUint32(8, true);
  const rate = head.getFloat32(12, true);
  const gains = [head.getFloat32(16, true), head.getFloat32(20, true)];
  const hasMaster = head.getUint32(24, true) === 1;
  const selStart = head.getUint32(28, true);
  if (channels === 0 || frames === 0 || !Number.isFinite(rate) || !(rate > 0)) throw badPreview();
  const count = channels * frames;
  const need = PREVIEW_HEADER_BYTES + count * 4 * (hasMaster ? 2 : 1);
  if (u8.byteLength < need) throw badPreview();
  const c = audioCtx();
  const input = sideBuffer(c, u8, PREVIEW_HEADER_BYTES, channels, frames, rate, reuse && reuse.input);
  const master = hasMaster ? sideBuffer(c, u8, PREVIEW_HEADER_BYTES + count * 4, channels, frames, rate, reuse && reuse.master) : null;
  return {input, master, gains, rate, frames, channels, selStart};
}

// Buffers swapped out of play become the spare pair once their sources
// have stopped (the stop's ramp and margin, with room for the audio
// thread's lag).
const SPARE_AFTER_S = 0.05;

function retireBuffers(old) {
  // At rest nothing can be playing them: they are spare at once.
  const resting = !sources && ctx && ctx.state === 'suspended';
  spareBuffers = old && ctx ? {buffers: old, from: ctx.currentTime + (resting ? 0 : RAMP_S + STOP_MARGIN_S + SPARE_AFTER_S)} : null;
}

// The spare pair when nothing can still be playing it, taken (never two
// previews in one pair); else null.
function takeSpare() {
  const s = spareBuffers;
  spareBuffers = null;
  if (!s || !ctx || !(ctx.currentTime >= s.from) || s.buffers === buffers) return null;
  return s.buffers;
}

// Seconds into the selection now; 0 when stopped.
function playhead() {
  if (!sources || !ctx) return 0;
  const t = ctx.currentTime - sources.startedAt;
  if (!(t > 0) || !(sources.duration > 0)) return 0;
  return t % sources.duration;
}

function playWords() {
  if (!sources) return SOUND_WORDS.notPlaying;
  if (side === 'master' && !sources.master) return SOUND_WORDS.bNotReady;
  return SOUND_WORDS.playing + (side === 'master' ? SOUND_WORDS.sideB : SOUND_WORDS.sideA);
}

function writePlayLine() {
  if (typeof document !== 'undefined') setText($('play-line'), playWords());
}

// The side the lanes show as heard: none while stopped.
function heardSide() {
  if (!sources) return null;
  return side === 'master' && sources.master ? 'master' : 'input';
}

// Holds the gain's present value at t and ramps it linearly to `to`.
function rampGain(param, t, to) {
  param.cancelScheduledValues(t);
  param.setValueAtTime(param.value, t);
  param.linearRampToValueAtTime(to, t + RAMP_S);
}

// The progress area's time hover carries the page's own clock note.
function pageNote(note) {
  applyPageNote = note;
  if (typeof document !== 'undefined') renderStatus(readout);
}

// Plays both sides from `offset` seconds into the selection; while playing,
// a crossfade into the new start.
function start(offset) {
  if (!buffers) return;
  stop();
  const c = wakeAudio();
  const voice = (buf) => {
    const source = c.createBufferSource();
    source.buffer = buf;
    source.loop = true;
    const gain = c.createGain();
    gain.gain.value = 0;
    source.connect(gain);
    gain.connect(c.destination);
    return {source, gain};
  };
  const a = voice(buffers.input);
  const b = buffers.master ? voice(buffers.master) : null;
  const when = c.currentTime + START_LEAD_S;
  const duration = buffers.input.duration;
  let off = Number(offset) % duration;
  if (!(off >= 0)) off = 0;
  a.source.start(when, off);
  if (b) b.source.start(when, off);
  sources = {input: a.source, master: b ? b.source : null, gainIn: a.gain, gainMaster: b ? b.gain : null,
    startedAt: when - off, duration};
  applySide(when);
  if (releaseClock != null) {
    const s = ((nowMs() - releaseClock) / 1000).toFixed(3);
    releaseClock = null;
    pageNote(` | page: apply → sound scheduled ${s} s`);
    log(`apply → sound scheduled: ${s} s (page clock, includes IPC and buffer swap)`);
  }
  writePlayLine();
  if (headTimer === null) headTimer = setInterval(drawHead, HEAD_EVERY_MS);
  drawHead();
}

// Ramps both sides to silence and stops them.
function stop() {
  if (sources && ctx) {
    const t = ctx.currentTime;
    quietFrom = t + RAMP_S + STOP_MARGIN_S + SPARE_AFTER_S;
    for (const g of [sources.gainIn, sources.gainMaster]) if (g) rampGain(g.gain, t, 0);
    for (const s of [sources.input, sources.master]) {
      if (!s) continue;
      try {
        s.stop(t + RAMP_S + STOP_MARGIN_S);
      } catch (e) {
        // A source already stopped has nothing left to stop.
      }
    }
  }
  sources = null;
  restAudio();
  if (headTimer !== null) {
    clearInterval(headTimer);
    headTimer = null;
  }
  writePlayLine();
  if (soundWaves) soundWaves.setActive(null);
  drawHead();
}

// Ramps the gains to the side heard from audio time `at` (now when absent).
function applySide(at) {
  if (typeof document !== 'undefined') {
    setClass($('ab-input'), 'on', side === 'input');
    setClass($('ab-master'), 'on', side === 'master');
  }
  if (soundWaves) soundWaves.setActive(heardSide());
  if (!sources) {
    drawHead();
    return;
  }
  const t = typeof at === 'number' ? at : ctx.currentTime;
  const b = heardSide() === 'master';
  const level = (db) => Math.pow(10, db / 20);
  rampGain(sources.gainIn.gain, t, b ? 0 : level(buffers.gains[0]));
  if (sources.gainMaster) rampGain(sources.gainMaster.gain, t, b ? level(buffers.gains[1]) : 0);
  writePlayLine();
}

function chooseSide(s) {
  side = s;
  applySide();
}

function meterIdle(text) {
  const key = `idle|${text || ''}`;
  if (meterIdleAs === key) return;
  meterIdleAs = key;
  ensureSoundParts();
  soundMeter.idle(text);
}

function meterShow(curve, t) {
  meterIdleAs = null;
  ensureSoundParts();
  soundMeter.show(curve, t);
}

// The playhead on the lanes and the meter's frame, for the time now.
function drawHead() {
  if (!soundWaves || !soundMeter) return;
  const r = readout || {};
  if (!(r.frames > 0) || !(r.sample_rate > 0)) {
    soundWaves.setPlayhead(null, false);
    soundMeter.setIntegrated(null);
    meterIdle(NO_VALUE);
    return;
  }
  const playing = !!sources;
  const sel = Array.isArray(r.selection) ? r.selection : [0, 0];
  const t = sel[0] / r.sample_rate + (playing ? playhead() : pendingOffset);
  if (!playing && pendingOffset === 0) soundWaves.setPlayhead(null, false);
  else soundWaves.setPlayhead(Math.round(t * r.sample_rate), playing);
  // A master discarded takes its integrated loudness with it.
  if (!r.has_master) {
    soundMeter.setIntegrated(null);
    meterIdle(NO_VALUE);
    return;
  }
  const b = side === 'master';
  soundMeter.setWarn(b);
  soundMeter.setIntegrated(b ? (r.master_measured ? r.master_lufs : null) : r.input_lufs);
  if (!playing) {
    meterIdle();
    return;
  }
  const key = b ? 'master_meter' : 'source_meter';
  const w = waveforms && typeof waveforms === 'object' ? waveforms : {};
  if (w[key] === null) meterIdle();
  else meterShow(w[key], t);
}

// The lanes' track and selection, the meter's marks and the A/B sentence
// from the readout; then the playhead. `force` repaints the lanes and the
// graph (a view just shown, a theme changed).
function syncWaves(force) {
  const r = readout || {};
  if (soundWaves) {
    const frames = r.frames > 0 ? r.frames : 0;
    soundWaves.setTrack(frames, r.sample_rate > 0 ? r.sample_rate : 0);
    const sel = Array.isArray(r.selection) ? r.selection : null;
    if (frames && sel) soundWaves.setSelection(sel[0], sel[1]);
    else soundWaves.setSelection(0, 0);
    if (force) soundWaves.draw(true);
  }
  if (soundGraph && force) soundGraph.redraw();
  if (soundMeter) {
    const plan = r.plan_target_lufs != null;
    const lufs = plan ? r.plan_target_lufs : r.target_lufs;
    const ceiling = plan ? r.plan_ceiling_dbtp : r.target_ceiling_dbtp;
    const aim = `${lufs}|${ceiling}`;
    if (aim !== meterAim) {
      meterAim = aim;
      soundMeter.setTarget(lufs, ceiling);
    }
  }
  setAbLine(r.has_master && Array.isArray(r.ab_gain_db) ? r.ab_gain_db : null, !!r.attenuate_master);
  drawMatchBox(r);
  drawHead();
}

// The A/B sentence and its hover for a gain pair (A's, B's in dB).
function abLineWords(gains, on) {
  const ok = Array.isArray(gains) && gains.length >= 2 && gains.every(isFiniteNumber);
  const raw = ok ? SOUND_WORDS.abGains.replace('{}', TarvikFmt.num(gains[0], 2)).replace('{}', TarvikFmt.num(gains[1], 2)) : '';
  let text = '';
  if (ok && on) {
    if (gains[1] < 0) text = SOUND_WORDS.matchedMaster.replace('{}', TarvikFmt.num(-gains[1], 1));
    else if (gains[0] < 0) text = SOUND_WORDS.matchedMix.replace('{}', TarvikFmt.num(-gains[0], 1));
    else text = SOUND_WORDS.matchedEqual;
  }
  return {text, hover: text || raw};
}

function setAbLine(gains, on) {
  if (typeof document === 'undefined') return;
  const w = abLineWords(gains, on);
  const line = $('ab-line');
  setText(line, w.text);
  hint(line, w.hover);
}

// How many `set_attenuate` sent by the box are still unanswered: meanwhile
// the box shows the person's click, not the readout of before it.
let attenuateAsked = 0;

// The match box shows what is heard: the engine's switch from the readout.
function drawMatchBox(r) {
  if (typeof document === 'undefined' || attenuateAsked > 0) return;
  if (!r || typeof r.attenuate_master !== 'boolean') return;
  const box = $('attenuate');
  if (box.checked !== r.attenuate_master) box.checked = r.attenuate_master;
}

// The match box: the engine's gain pair replaces the preview's and the
// sound playing takes it at once. A refusal puts the box back to what is
// heard and reaches the page's unhandled rejection line; nothing changes.
async function setAttenuate(on) {
  let pair;
  attenuateAsked += 1;
  try {
    pair = await soundInvoke('set_attenuate', {on});
  } catch (e) {
    if (typeof document !== 'undefined') {
      const heard = readout && typeof readout.attenuate_master === 'boolean' ? readout.attenuate_master : !on;
      $('attenuate').checked = heard;
    }
    throw e;
  } finally {
    attenuateAsked -= 1;
  }
  if (buffers) {
    buffers.gains = [pair[0], pair[1]];
    applySide();
  }
  log(`attenuate the master: ${on} → gains ${fmt(pair[0], 2)} / ${fmt(pair[1], 2)} dB`);
}
