// The Sound view's listening side in the real window: a make of one 60 s
// mix opens the centre, the sound plays on the audio clock, A/B ramps, the
// lane gestures settle into one read, the preview unpacks to the very
// samples sox decodes, then two more mixes are made and the sound follows
// the track on screen. Loaded after the page's own scripts; reports through
// the page's log: "ok {name}", "FAIL {name}: {detail}", "measure {name} {value}".
'use strict';

// The shared helpers (ok, measure, probeDo, sleep, until, logged, since) come
// from scenario_base.js, loaded before this file.
const count = (lines, text) => lines.filter((l) => l === text).length;
const near = (a, b, tol) => Math.abs(a - b) <= tol;

// ---- the Sound view's calls, counted and, when a case asks, held or faked ----

const sent = [];
let bridgeHook = null;
const realInvoke = soundInvoke;
soundInvoke = (command, args) => {
  sent.push({command, args});
  const hooked = bridgeHook && bridgeHook(command, args);
  return hooked || realInvoke(command, args);
};
const sentSince = (mark, command) => sent.slice(mark).filter((c) => c.command === command);

// The outcomes of the lane gestures, as the page's own handlers start them.
const outcomes = [];
const realApplySelection = applySelection;
applySelection = (a, b) => {
  const p = realApplySelection(a, b);
  outcomes.push(p);
  return p;
};

// The playhead frames lane drawing was given.
const heads = [];

// ---- helpers over the page ----

function laneBox() {
  return $('wave-a').getBoundingClientRect();
}

// A press and release on lane A at `frame` of the track, as a person's click.
function clickLane(frame) {
  const box = laneBox();
  const x = box.left + (frame / readout.frames) * box.width;
  const y = box.top + box.height / 2;
  const lane = $('wave-a');
  lane.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true, button: 0, pointerId: 1, clientX: x, clientY: y}));
  lane.dispatchEvent(new PointerEvent('pointerup', {bubbles: true, button: 0, pointerId: 1, clientX: x, clientY: y}));
}

function gainsNow() {
  return [sources.gainIn.gain.value, sources.gainMaster ? sources.gainMaster.gain.value : null];
}

const level = (db) => Math.pow(10, db / 20);

// Two 32-bit hashes of a float array's bytes, as the probe's f32_hash.
function hashBytes(u8) {
  let fnv = 2166136261;
  let sum = 0;
  for (let i = 0; i < u8.length; i++) {
    fnv = Math.imul(fnv ^ u8[i], 16777619) >>> 0;
    sum = (sum + (u8[i] << (8 * (i % 4)) >>> 0)) >>> 0;
  }
  return {fnv, sum};
}

// An audio buffer's channels interleaved again, as 32-bit floats.
function interleaved(buf) {
  const n = buf.numberOfChannels;
  const out = new Float32Array(buf.length * n);
  for (let c = 0; c < n; c++) {
    const d = buf.getChannelData(c);
    for (let i = 0, k = c; i < d.length; i++, k += n) out[k] = d[i];
  }
  return out;
}

function sumSquares(buf) {
  let s = 0;
  for (let c = 0; c < buf.numberOfChannels; c++) {
    const d = buf.getChannelData(c);
    for (let i = 0; i < d.length; i++) s += d[i] * d[i];
  }
  return s;
}

// The readout says track `i` is on screen, its master loaded.
function shows(i) {
  const t = trackList(readout)[i];
  return !!t && readout.focused === i && readout.has_master && !readout.loading && !!readout.file;
}

// ---- the checks ----

async function makeOne() {
  await firstReadout;
  ok('mix-listed', await until(() => trackList(readout).length === 1, 15000), JSON.stringify(readout).slice(0, 200));
  await shellBridge.invoke('set_profile', {name: 'streaming'});
  ok('make-live', await until(() => !$('make-release').disabled, 30000), readout.to_target_reason);
  const mark = logLines.length;
  $('make-release').click();
  const opened = await until(() => centreOpen && buffers && view === 'sound', 180000);
  await sleep(300);
  const lines = since(mark);
  const previews = lines.filter((l) => /^preview: \d+ frames × 2 ch at 48000 Hz, master yes; ipc \d+ ms, unpack \d+ ms; A\/B gains -?\d+\.\d\d \/ -?\d+\.\d\d dB$/.test(l));
  ok('centre-opens-by-itself', opened && count(lines, 'view: tracks → sound (the masters are made)') === 1 &&
    count(lines, 'the masters are made and track 1 is loaded: the centre shows it') === 1 && previews.length === 1,
    lines.filter((l) => /view|centre|preview/.test(l)).join(' | '));
  ok('centre-opens-once', count(since(mark), 'the masters are made and track 1 is loaded: the centre shows it') === 1);
  ok('preview-is-the-selection', buffers && buffers.selStart === readout.selection[0] &&
    buffers.frames === readout.selection[1] - readout.selection[0], `${buffers && buffers.selStart} ${buffers && buffers.frames} ${readout.selection}`);
  ok('no-blur-over-a-large-box', blurredLargeBoxes().length === 0, blurredLargeBoxes().join(' | '));
}

// The boxes of the Sound view (and their ::before and ::after) larger than
// 50,000 px² that carry a blurred box shadow: a blurred shadow costs its
// whole box each time any of it is drawn, and the view is drawn whole when
// a focused field is emptied. A strip along a panel's foot or a button is
// far smaller.
function blurredLargeBoxes() {
  const found = [];
  const root = $('view-sound');
  for (const el of [root, ...root.querySelectorAll('*')]) {
    for (const pseudo of [null, '::before', '::after']) {
      const cs = getComputedStyle(el, pseudo);
      if (cs.boxShadow === 'none' || (pseudo && (cs.content === 'none' || cs.display === 'none'))) continue;
      const b = el.getBoundingClientRect();
      const area = pseudo ? (parseFloat(cs.width) || 0) * (parseFloat(cs.height) || 0) : b.width * b.height;
      // Each shadow's lengths: x, y, blur, spread.
      const blurred = cs.boxShadow.split(/,(?![^(]*\))/).some((one) => {
        const lengths = one.replace(/rgba?\([^)]*\)/g, '').match(/-?[\d.]+px/g) || [];
        return parseFloat(lengths[2] || '0') > 0;
      });
      if (blurred && area > 50000) found.push(`${el.id || el.className}${pseudo || ''} ${Math.round(area)} px² ${cs.boxShadow}`);
    }
  }
  return found;
}

async function playback() {
  const realHead = soundWaves.setPlayhead;
  soundWaves.setPlayhead = (frame, playing) => {
    heads.push([frame, playing]);
    return realHead(frame, playing);
  };
  // Nothing has played yet: the audio context made for the preview rests.
  ok('audio-rests-before-play', await until(() => ctx && ctx.state === 'suspended', 3000), ctx && ctx.state);
  $('play').click();
  const running = await until(() => ctx && ctx.state === 'running' && sources, 5000);
  ok('ctx-running', running, ctx && ctx.state);
  ok('playing-b', $('play-line').textContent === 'playing B: the master', $('play-line').textContent);
  ok('lane-a-dimmed', $('wave-a').classList.contains('inactive') && !$('wave-b').classList.contains('inactive'));
  await sleep(200);
  const c0 = ctx.currentTime;
  const p0 = playhead();
  const w0 = performance.now();
  const h0 = heads.length;
  await sleep(2000);
  const wall = (performance.now() - w0) / 1000;
  let dp = playhead() - p0;
  if (dp < 0) dp += sources.duration;
  const dc = ctx.currentTime - c0;
  measure('audio-clock-s-in-2s', dc);
  ok('audio-clock-runs', dc >= 1.8 && dp >= 1.8, `clock ${dc.toFixed(3)} s, playhead ${dp.toFixed(3)} s in ${wall.toFixed(3)} s`);
  const moved = heads.slice(h0).filter((h) => h[1]);
  // Drawn on the page's frames, so a loaded machine draws fewer (8 in 2 s on
  // two busy cores): what counts is that it is drawn while playing and moves on.
  ok('lane-b-playhead-moves', moved.length >= 3 && moved.at(-1)[0] > moved[0][0], `${moved.length} draws ${moved[0]} ${moved.at(-1)}`);
  // The meter shows the master's curve at the playhead, as often as the lanes.
  const measured = await until(() => waveforms && waveforms.master_meter, 15000);
  await sleep(300);
  const at = readout.selection[0] / readout.sample_rate + playhead();
  const want = TarvikMeter.frameAt(waveforms.master_meter, at);
  ok('meter-follows-the-playhead', measured && soundMeter.frame >= 0 && Math.abs(soundMeter.frame - want) <= 2,
    `${soundMeter.frame} vs ${want} at ${at.toFixed(3)} s`);
  const g = buffers.gains;
  $('ab-input').click();
  await sleep(50);
  let now = gainsNow();
  ok('ab-to-a-ramps', near(now[0], level(g[0]), 1e-4) && near(now[1], 0, 1e-4) &&
    $('play-line').textContent === 'playing A: your file' && $('ab-input').classList.contains('on'), `${now} want ${level(g[0])} / 0`);
  $('ab-master').click();
  await sleep(50);
  now = gainsNow();
  ok('ab-to-b-ramps', near(now[0], 0, 1e-4) && near(now[1], level(g[1]), 1e-4), `${now} want 0 / ${level(g[1])}`);
  const playing = sources;
  $('stop').click();
  ok('stop', $('play-line').textContent === 'not playing' && sources === null, $('play-line').textContent);
  await sleep(50);
  ok('stop-ramped-out', near(playing.gainIn.gain.value, 0, 1e-6) && near(playing.gainMaster.gain.value, 0, 1e-6));
  // A/B while stopped: the meter's integrated number follows; nothing starts.
  $('ab-input').click();
  const intA = document.querySelector('#meter').textContent;
  $('ab-master').click();
  ok('ab-stopped-starts-nothing', sources === null && $('play-line').textContent === 'not playing', intA);
  ok('audio-rests-after-stop', await until(() => ctx.state === 'suspended', 3000) && sources === null, ctx.state);
}

async function loudnessMatch() {
  $('play').click();
  await until(() => sources, 2000);
  const box = $('attenuate');
  const mark = logLines.length;
  box.click();
  ok('match-off-logged', await until(() => since(mark).some((l) => l.startsWith('attenuate the master: false → gains ')), 5000),
    since(mark).join(' | '));
  const line = since(mark).find((l) => l.startsWith('attenuate the master: false')) || '';
  const g = buffers.gains;
  ok('match-off-engine-pair', line === `attenuate the master: false → gains ${fmt(g[0], 2)} / ${fmt(g[1], 2)} dB` &&
    near(g[0], 0, 1e-9) && near(g[1], 0, 1e-9), `${line} ${g}`);
  await sleep(50);
  ok('match-off-heard-at-once', near(gainsNow()[1], level(g[1]), 1e-4), `${gainsNow()} ${g}`);
  await until(() => readout.attenuate_master === false, 3000);
  ok('ab-line-empty-off', $('ab-line').textContent === '' && $('ab-line').title.startsWith('A/B gains: input '), $('ab-line').title);
  box.click();
  await until(() => readout.attenuate_master === true && buffers.gains[1] !== 0, 3000);
  ok('match-on-again', $('ab-line').textContent.startsWith('A and B are matched in loudness'), $('ab-line').textContent);
  // A refusal: one rejection line, the gains unchanged.
  const before = buffers.gains.slice();
  bridgeHook = (command) => (command === 'set_attenuate' ? Promise.reject(new Error('probe: set_attenuate refused')) : null);
  const m2 = logLines.length;
  box.click();
  await sleep(300);
  bridgeHook = null;
  ok('match-refused', count(since(m2), 'js rejection: probe: set_attenuate refused') === 1 &&
    buffers.gains.join() === before.join(), since(m2).join(' | '));
  box.checked = true;
  $('stop').click();
}

async function keys() {
  const key = (k) => document.dispatchEvent(new KeyboardEvent('keydown', {key: k, bubbles: true}));
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  let mark = logLines.length;
  key(' ');
  ok('space-plays', sources !== null && logged('Space: playing'), since(mark).join(' | '));
  key(' ');
  ok('space-stops', sources === null && since(mark).includes('Space: the sound stopped'), since(mark).join(' | '));
  $('play').click();
  mark = logLines.length;
  key('Escape');
  ok('esc-stops', sources === null && since(mark).includes('Esc: the sound stopped'), since(mark).join(' | '));
  $('play').click();
  setLogDrawer(true, 'the probe');
  mark = logLines.length;
  key('Escape');
  ok('esc-closes-the-drawer-only', sources !== null && !logDrawerOpen() && !since(mark).includes('Esc: the sound stopped'),
    since(mark).join(' | '));
  stop();
}

async function selection() {
  const r0 = {reads: readout.region_reads, renders: readout.preview_renders};
  const frames = readout.frames;
  const sel = readout.selection.slice();
  const len = sel[1] - sel[0];
  // Four clicks outside the selection, 10 ms apart: each at the end of the
  // track the selection it moved away from does not reach.
  const ends = sel[0] > frames - sel[1] ? [1000, frames - 1000] : [frames - 1000, 1000];
  const outside = [ends[0], ends[1], ends[0], ends[1]];
  const mark = sent.length;
  const o0 = outcomes.length;
  for (const f of outside) {
    clickLane(f);
    await sleep(10);
  }
  const got = await Promise.all(outcomes.slice(o0));
  await sleep(500);
  const sets = sentSince(mark, 'set_selection');
  ok('flurry-outcomes', got.map((g) => g.outcome).join() === 'superseded,superseded,superseded,played',
    JSON.stringify(got));
  ok('flurry-one-set-selection', sets.length === 1 && sets[0].args.seq === clickSeq && sentSince(mark, 'get_preview').length === 1,
    JSON.stringify(sets));
  ok('flurry-one-read-one-render', readout.region_reads - r0.reads <= 1 && readout.preview_renders - r0.renders <= 1,
    `${r0.reads} → ${readout.region_reads}, ${r0.renders} → ${readout.preview_renders}`);
  ok('flurry-keeps-length', readout.selection[1] - readout.selection[0] === len && buffers.selStart === readout.selection[0],
    `${readout.selection} ${len}`);
  // A click inside: the playhead moves, nothing is read.
  const m2 = sent.length;
  const l2 = logLines.length;
  const s = readout.selection;
  clickLane(s[0] + Math.round((s[1] - s[0]) / 2));
  await sleep(200);
  const line = since(l2).find((l) => l.startsWith('playhead → ')) || '';
  ok('click-inside-reads-nothing', /^playhead → \d+\.\d{3} s into the selection \(nothing read\)$/.test(line) &&
    sent.length === m2 && pendingOffset > 0, `${line} ${sent.slice(m2).map((c) => c.command)}`);
  // A set_selection answered after a newer click.
  bridgeHook = (command, args) => (command === 'set_selection' && args.seq === clickSeq ?
    sleep(150).then(() => realInvoke(command, args)) : null);
  const l3 = logLines.length;
  const first = applySelection(sel[0], sel[1]);
  await sleep(80);
  bridgeHook = null;
  const second = applySelection(sel[0], sel[1]);
  const pair = await Promise.all([first, second]);
  ok('overtaken-before-render', pair[0].outcome === 'dropped' && pair[1].outcome === 'played' &&
    since(l3).includes(`click ${pair[0].click} overtaken by ${pair[1].click}: dropped before the render`), since(l3).join(' | '));
  // A preview overtaken during its render is never played.
  $('play').click();
  const playingBefore = sources;
  // The newer click comes once the older one's render has been asked for,
  // whatever the machine's pace (a fixed sleep let a busy page's older click
  // still be before its render).
  let rendering = null;
  const asked = new Promise((resolve) => { rendering = resolve; });
  bridgeHook = (command) => (command === 'get_preview' ? (rendering(), sleep(200).then(() => realInvoke(command, {}))) : null);
  const l4 = logLines.length;
  const third = applySelection(sel[0], sel[1]);
  await Promise.race([asked, sleep(10000)]);
  bridgeHook = null;
  const fourth = applySelection(sel[0], sel[1]);
  const both = await Promise.all([third, fourth]);
  ok('overtaken-during-render', both[0].outcome === 'dropped' && both[1].outcome === 'played' &&
    since(l4).includes(`click ${both[0].click} overtaken by ${both[1].click} during the render: its audio was not played`) &&
    since(l4).filter((l) => l.startsWith('preview: ')).length === 1 && sources !== playingBefore, since(l4).join(' | '));
  stop();
  // Bad replies: the click fails, nothing is swapped.
  for (const [name, bytes] of [['wrong-magic', new Uint8Array(64).buffer], ['short-reply', new Uint8Array([0x56, 0x52, 0x41, 0x54]).buffer]]) {
    const held = buffers;
    bridgeHook = (command) => (command === 'get_preview' ? Promise.resolve(bytes) : null);
    const l5 = logLines.length;
    const out = await applySelection(sel[0], sel[1]);
    bridgeHook = null;
    ok(`bad-preview-${name}`, out.outcome === 'failed' && out.error === 'bad preview header' && buffers === held &&
      since(l5).includes('selection: bad preview header') && releaseClock === null, JSON.stringify(out));
  }
  // The engine refuses a range outside the file: its sentence, the lanes keep the click.
  const l6 = logLines.length;
  const refused = await applySelection(frames, frames + 48000);
  ok('set-selection-refused', refused.outcome === 'failed' && refused.error !== '' &&
    since(l6).includes(`selection: ${refused.error}`) && readout.selection[0] === frames, JSON.stringify(refused));
  // get_preview refused: the engine's sentence reaches the click.
  bridgeHook = (command) => (command === 'get_preview' ? Promise.reject(new Error('probe: no master yet')) : null);
  const failed = await applySelection(sel[0], sel[1]);
  bridgeHook = null;
  ok('get-preview-refused', failed.outcome === 'failed' && failed.error === 'probe: no master yet', JSON.stringify(failed));
  const back = await applySelection(sel[0], sel[1]);
  ok('selection-back', back.outcome === 'played', JSON.stringify(back));
}

// Side A against sox's decode of the file, side B against the engine's own
// sum of squares, and the three byte forms.
async function againstSox(label, index) {
  const path = trackList(readout)[index].path;
  const bytes = await shellBridge.invoke('get_preview', {});
  const b = unpack(bytes);
  const a = new Uint8Array(interleaved(b.input).buffer);
  const mine = hashBytes(a);
  const theirs = await probeDo('f32_hash', {path: `${path}.f32`, from: b.selStart * b.channels * 4, bytes: a.length});
  ok(`side-a-equals-sox ${label}`, mine.fnv === theirs.fnv && mine.sum === theirs.sum && b.channels === (label.includes('mono') ? 1 : 2),
    `${JSON.stringify(mine)} vs ${JSON.stringify(theirs)}; ${b.channels} ch, ${b.frames} frames from ${b.selStart}`);
  const m = await shellBridge.invoke('measure_preview', {});
  const ss = sumSquares(b.master);
  ok(`side-b-sum-of-squares ${label}`, Math.abs(ss - m.master_sum_sq) <= 1e-6 * m.master_sum_sq && m.frames === b.frames,
    `${ss} vs ${m.master_sum_sq}`);
  const u8 = new Uint8Array(bytes);
  const wide = new Uint8Array(u8.length + 1);
  wide.set(u8, 1);
  const forms = [unpack(new Uint8Array(wide.buffer, 1, u8.length)), unpack(Array.from(u8))];
  const key = (x) => JSON.stringify([hashBytes(new Uint8Array(interleaved(x.input).buffer)), hashBytes(new Uint8Array(interleaved(x.master).buffer)),
    x.gains, x.rate, x.frames, x.selStart]);
  ok(`byte-forms-equal ${label}`, forms.every((f) => key(f) === key(b)));
}

async function benchmark() {
  const frames = 20 * 48000;
  const count = frames * 2;
  const buf = new ArrayBuffer(32 + count * 8);
  const v = new DataView(buf);
  [0x54415256, 2, frames].forEach((x, i) => v.setUint32(4 * i, x, true));
  v.setFloat32(12, 48000, true);
  v.setUint32(24, 1, true);
  const f = new Float32Array(buf, 32);
  for (let i = 0; i < f.length; i++) f[i] = Math.sin(i * 0.001) * 0.5;
  const unpacks = [];
  const copies = [];
  for (let i = 0; i < 15; i++) {
    // The page unpacks one preview at a time with idle time between; back to
    // back, each run would also pay the collection of the runs before it.
    await sleep(100);
    let t = performance.now();
    unpack(buf);
    unpacks.push(performance.now() - t);
    t = performance.now();
    const copy = new Float32Array(f.length);
    copy.set(f);
    copies.push(performance.now() - t);
  }
  const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
  measure('unpack-20s-stereo-both-sides-ms', median(unpacks));
  measure('plain-copy-of-its-samples-ms', median(copies));
  measure('unpack-fastest-ms', Math.min(...unpacks));
  measure('plain-copy-fastest-ms', Math.min(...copies));
  measure('preview-bytes-mb', buf.byteLength / 1e6);
  measure('last-preview-ipc-ms', lastPreview.ipcMs);
  measure('last-preview-unpack-ms', lastPreview.unpackMs);
  // The fastest run, because other work sharing the machine stretches the
  // median (40 ms on two loaded cores against 3 ms fastest); an unpack that
  // walks the samples one by one in script takes about 100 ms every time.
  ok('unpack-fastest-under-40-ms', Math.min(...unpacks) < 40, `${median(unpacks)} ms median, ${Math.min(...unpacks)} ms fastest`);
}

async function flightChecks() {
  showView('tracks', 'the probe');
  let standIn = null;
  if (!document.querySelector('#track-list .pour')) {
    // Row 1's strip as the Tracks view draws it.
    standIn = document.createElement('ol');
    standIn.id = 'track-list';
    const li = document.createElement('li');
    const strip = document.createElement('span');
    strip.className = 'pour';
    strip.append(document.createElement('canvas'), document.createElement('canvas'));
    strip.firstChild.className = 'a';
    strip.lastChild.className = 'm';
    li.append(strip);
    standIn.append(li);
    $('view-tracks').append(standIn);
  }
  const from = flightFrom();
  showView('sound', 'the probe');
  const motion = fly(from);
  const clone = document.querySelector('.flight');
  ok('flight-flies', !!from && !!motion && !!clone && getComputedStyle(clone).position === 'fixed' &&
    getComputedStyle(clone).pointerEvents === 'none', `${!!from} ${!!motion} ${!!clone}`);
  await until(() => !document.querySelector('.flight'), 3000);
  ok('flight-removed-at-its-end', !document.querySelector('.flight') && flight === null);
  document.documentElement.style.setProperty('--ui-motion', '0');
  showView('tracks', 'the probe');
  const still = flightFrom();
  showView('sound', 'the probe');
  ok('flight-not-without-motion', fly(still) === null && !document.querySelector('.flight'));
  document.documentElement.style.removeProperty('--ui-motion');
  if (standIn) standIn.remove();
}

async function threeTracks() {
  const more = String(await probeDo('env', {name: 'WINDOW_PROBE_MORE'})).split('|').filter(Boolean);
  $('play').click();
  await until(() => sources, 2000);
  let mark = logLines.length;
  // Added tracks discard the masters: the centre shuts, stops and drops its preview.
  await shellBridge.invoke('add_tracks', {paths: more});
  ok('three-listed', await until(() => trackList(readout).length === 3, 15000), trackList(readout).length);
  ok('add-shuts-the-centre', await until(() => !centreOpen, 15000) &&
    count(since(mark), 'the centre shuts: the masters are discarded') === 1 && sources === null && buffers === null,
    since(mark).filter((l) => l.includes('centre')).join(' | '));
  await until(() => !$('make-release').disabled, 30000);
  mark = logLines.length;
  await shellBridge.invoke('make_release', {});
  ok('centre-opens-again', await until(() => centreOpen && buffers && readout.made === 3, 240000) &&
    count(since(mark), 'the masters are made and track 1 is loaded: the centre shows it') === 1,
    since(mark).filter((l) => l.includes('centre')).join(' | '));
  await until(() => shows(0), 30000);
  // Playing, the next track: stopped at once, played once loaded.
  $('play').click();
  await until(() => sources, 2000);
  mark = logLines.length;
  await shellBridge.invoke('focus_track', {index: 1});
  ok('track-change-stops-at-once', await until(() => sources === null, 5000) &&
    since(mark).includes('track changed in the centre: the new track will play when it is ready'), since(mark).join(' | '));
  const file1 = await until(() => since(mark).some((l) => l.startsWith('the new track plays: ')), 60000);
  ok('new-track-plays', file1 && sources !== null && count(since(mark), `the new track plays: ${readout.file}`) === 1,
    since(mark).join(' | '));
  stop();
  await until(() => shows(1), 30000);
  await againstSox('24-bit mono', 1);
  // Stopped: fetched, nothing starts.
  mark = logLines.length;
  const m = sent.length;
  await shellBridge.invoke('focus_track', {index: 2});
  await until(() => shows(2) && !followBusy && buffers, 60000);
  await sleep(300);
  ok('stopped-change-starts-nothing', sources === null && sentSince(m, 'get_preview').length === 1 &&
    since(mark).includes('track changed in the centre: nothing was playing, nothing starts') &&
    !since(mark).some((l) => l.startsWith('the new track plays')), since(mark).join(' | '));
}

// A readout that says a make runs, given to the centre's rules while it is
// open: it shuts; the next readout of made masters opens it again.
async function makingReadout() {
  showView('sound', 'the probe');
  $('play').click();
  await until(() => sources, 2000);
  let mark = logLines.length;
  centreRules({...readout, making: true});
  ok('making-readout-shuts', !centreOpen && sources === null && buffers === null &&
    since(mark).includes('the centre shuts: the masters are being made again'), since(mark).join(' | '));
  mark = logLines.length;
  await shellBridge.invoke('set_attenuate', {on: true});
  ok('made-readout-opens', await until(() => centreOpen && buffers, 30000) &&
    count(since(mark), 'the masters are made and track 1 is loaded: the centre shows it') === 1, since(mark).join(' | '));
}

async function leaving() {
  const ways = [
    ['the tab', () => $('tab-tracks').click()],
    ['the menu', () => probeDo('emit', {event: 'show-view', payload: 'tracks'})],
    ['the back button', () => $('step-back').click()],
    ['the mode chip', () => $('mode-chip').click()],
  ];
  for (const [name, leave] of ways) {
    showView('sound', 'the probe');
    $('play').click();
    await until(() => sources, 2000);
    const was = sources !== null;
    await leave();
    await until(() => view === 'tracks', 3000);
    ok(`leaving-stops ${name}`, was && view === 'tracks' && sources === null && logged(`view: sound → tracks (${name})`),
      `${was} ${view} ${sources}`);
  }
  // A target change and back with the centre open: it shuts.
  showView('sound', 'the probe');
  $('play').click();
  await until(() => sources, 2000);
  const mark = logLines.length;
  await shellBridge.invoke('set_profile', {name: 'club'});
  await shellBridge.invoke('set_profile', {name: 'streaming'});
  ok('target-change-shuts', await until(() => !centreOpen, 5000) && sources === null && buffers === null &&
    count(since(mark), 'the centre shuts: the masters are discarded') === 1, since(mark).join(' | '));
}

(async () => {
  try {
    await shellBridge.invoke('probe_ready', {width: window.innerWidth, height: window.innerHeight});
    await makeOne();
    await playback();
    await loudnessMatch();
    await keys();
    await selection();
    await againstSox('16-bit stereo', 0);
    await benchmark();
    await flightChecks();
    await threeTracks();
    await makingReadout();
    await leaving();
    ok('no-js-error-at-end', !logLines.some((l) => /^js (error|rejection):/.test(l) && !l.includes('probe: set_attenuate refused')),
      logLines.filter((l) => l.startsWith('js ')).join(' | '));
  } catch (e) {
    ok('scenario-ran', false, `${e && e.message} ${e && e.stack}`);
  }
  await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
})();
