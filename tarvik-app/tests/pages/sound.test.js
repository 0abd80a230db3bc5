// The Sound view's listening side without a window: the preview's bytes,
// the lane gestures' arithmetic, the A/B sentence, the playhead and meter
// decisions, the selection's settling and the centre with its follower, on
// the scripts loaded unchanged with a stand-in audio context and bridge.
// Sound, drawing and events run in the real window (the window probe's
// "sound" scenario).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const SCRIPTS = ['fmt.js', 'meter.js', 'app/words.js', 'app/state.js', 'app/releaseview.js', 'app/tracks.js', 'app/sound.js',
  'app/soundwords.js', 'app/playback.js', 'app/selection.js', 'app/centre.js', 'app/export.js', 'app/status.js',
  'app/steps.js', 'app/explain.js', 'app/log.js'];
const MAGIC = 0x54415256;

// An audio buffer as Web Audio's: copyToChannel copies a Float32Array's
// elements as they are (a typed array's set, no conversion) from the
// channel's start, as many as both hold.
function audioBuffer(channels, frames, rate) {
  const data = Array.from({length: channels}, () => new Float32Array(frames));
  const copyToChannel = (source, c) => {
    if (Object.prototype.toString.call(source) !== '[object Float32Array]' || !(c >= 0 && c < channels)) throw new TypeError('copyToChannel');
    data[c].set(source.subarray(0, Math.min(source.length, frames)));
  };
  return {numberOfChannels: channels, length: frames, sampleRate: rate, duration: frames / rate, getChannelData: (c) => data[c],
    copyToChannel};
}

// An audio context that keeps samples and refuses what a browser refuses.
function fakeAudio() {
  const made = [];
  class FakeContext {
    constructor() {
      this.state = 'running';
      this.currentTime = 0;
      this.destination = {};
      made.push(this);
    }
    resume() {
      this.state = 'running';
      return Promise.resolve();
    }
    createBuffer(channels, frames, rate) {
      if (!(rate >= 3000 && rate <= 768000) || !(channels >= 1 && channels <= 32) || !(frames >= 1)) {
        throw new Error('NotSupportedError');
      }
      return audioBuffer(channels, frames, rate);
    }
    createBufferSource() {
      return {connect() {}, start(when, off) {
        this.started = [when, off];
      }, stop(t) {
        this.stopped = t;
      }};
    }
    createGain() {
      const param = {value: 0, events: [], cancelScheduledValues(t) {
        this.events.push(['cancel', t]);
      }, setValueAtTime(v, t) {
        this.events.push(['set', v, t]);
      }, linearRampToValueAtTime(v, t) {
        this.events.push(['ramp', v, t]);
      }};
      return {gain: param, connect() {}};
    }
  }
  return {FakeContext, made};
}

// A fresh page with a bridge whose commands the case answers.
function page(answer) {
  const audio = fakeAudio();
  const calls = [];
  const bridge = {
    invoke(command, args) {
      if (command === 'js_log') return Promise.resolve(null);
      calls.push({command, args});
      return answer ? answer(command, args, calls) : Promise.resolve(null);
    },
    listen() {},
  };
  const run = loadPage(SCRIPTS, {performance: {now: () => Date.now()}, setTimeout, clearTimeout, setInterval, clearInterval,
    AudioContext: audio.FakeContext, shellBridge: bridge});
  const set = (name, value) => run(`${name} = ${JSON.stringify(value)}`);
  return {run, set, calls, audio};
}

// A preview buffer's bytes; sample i is (i + 1) / 1024, every second one negative.
function previewBytes(o) {
  const p = {channels: 2, frames: 4, rate: 48000, gains: [-1.5, -3.25], master: true, selStart: 7, magic: MAGIC, ...o};
  const count = p.channels * p.frames;
  const buf = new ArrayBuffer(32 + count * 4 * (p.master ? 2 : 1));
  const v = new DataView(buf);
  v.setUint32(0, p.magic, true);
  v.setUint32(4, p.channels, true);
  v.setUint32(8, p.frames, true);
  v.setFloat32(12, p.rate, true);
  v.setFloat32(16, p.gains[0], true);
  v.setFloat32(20, p.gains[1], true);
  v.setUint32(24, p.flag !== undefined ? p.flag : p.master ? 1 : 0, true);
  v.setUint32(28, p.selStart, true);
  const f = new Float32Array(buf, 32);
  for (let i = 0; i < f.length; i++) f[i] = ((i + 1) / 1024) * (i % 2 ? -1 : 1);
  return buf;
}

// The unpacked record as plain values: each side's channels as arrays.
function plain(b) {
  const side = (s) => (s ? Array.from({length: s.numberOfChannels}, (_, c) => Array.from(s.getChannelData(c))) : null);
  return {input: side(b.input), master: side(b.master), gains: Array.from(b.gains), rate: b.rate, frames: b.frames,
    channels: b.channels, selStart: b.selStart, inputRate: b.input.sampleRate};
}

test('unpack: the header and both sides, de-interleaved', () => {
  const {run} = page();
  const k = (i) => ((i + 1) / 1024) * (i % 2 ? -1 : 1);
  const cases = [
    {name: 'stereo with a master', o: {}, master: true,
      input: [[k(0), k(2), k(4), k(6)], [k(1), k(3), k(5), k(7)]], masterSide: [[k(8), k(10), k(12), k(14)], [k(9), k(11), k(13), k(15)]]},
    {name: 'mono without a master', o: {channels: 1, master: false, rate: 44100, selStart: 0xFFFFFFFF}, master: false,
      input: [[k(0), k(1), k(2), k(3)]]},
    {name: 'three channels', o: {channels: 3, frames: 2, master: false}, master: false, frames: 2,
      input: [[k(0), k(3)], [k(1), k(4)], [k(2), k(5)]]},
    // Only a flag of exactly 1 announces the master block.
    {name: 'a flag of 2 is no master', o: {master: false, flag: 2}, master: false,
      input: [[k(0), k(2), k(4), k(6)], [k(1), k(3), k(5), k(7)]]},
  ];
  for (const c of cases) {
    const bytes = previewBytes(c.o);
    const got = plain(run('unpack')(bytes));
    assert.deepEqual(got.input, c.input, c.name);
    assert.deepEqual(got.master, c.master ? c.masterSide : null, c.name);
    assert.equal(got.frames, c.frames || 4, c.name);
    assert.equal(got.rate, c.o.rate || 48000, c.name);
    assert.equal(got.inputRate, c.o.rate || 48000, c.name);
    assert.equal(got.selStart, c.o.selStart !== undefined ? c.o.selStart : 7, c.name);
    assert.deepEqual(got.gains, [-1.5, -3.25], c.name);
  }
});

// Every 32-bit pattern the engine could send reaches the audio buffers as
// it is: quiet and signalling NaNs with payloads, both zeros, subnormals,
// both infinities, the extremes. A sample read into a number and written
// back may lose a NaN's payload; the buffers must hold the packed bits.
test('unpack: the channels of each side hold the packed floats bit for bit', () => {
  const {run} = page();
  const bits = [0x7fc00001, 0xffc12345, 0x7f800001, 0xff80beef, 0x00000000, 0x80000000, 0x00000001, 0x807fffff,
    0x7f800000, 0xff800000, 0x7f7fffff, 0x3f800000, 0xbe800000, 0x33d6bf95];
  for (const [channels, frames] of [[2, 7], [1, 14], [3, 5]]) {
    const count = channels * frames;
    const bytes = previewBytes({channels, frames});
    const words = new Uint32Array(bytes, 32);
    for (let i = 0; i < words.length; i++) words[i] = bits[(i * 5 + 3) % bits.length] ^ (i >= count ? 0x00000100 : 0);
    for (const form of [bytes, Array.from(new Uint8Array(bytes))]) {
      const b = run('unpack')(form);
      for (const [s, side] of [[0, b.input], [1, b.master]]) {
        for (let c = 0; c < channels; c++) {
          const want = Array.from({length: frames}, (_, i) => words[s * count + i * channels + c]);
          const got = Array.from(new Uint32Array(side.getChannelData(c).buffer, side.getChannelData(c).byteOffset, frames));
          assert.deepEqual(got.map((w) => w.toString(16)), want.map((w) => w.toString(16)), `${channels} ch side ${s} channel ${c}`);
        }
      }
    }
  }
});

test('unpack: an array buffer, a byte view at an odd offset and an array of byte values unpack equal', () => {
  const {run} = page();
  const bytes = previewBytes({channels: 2, frames: 5});
  const u8 = new Uint8Array(bytes);
  const wide = new Uint8Array(u8.length + 3);
  wide.set(u8, 3);
  const forms = [bytes, new Uint8Array(wide.buffer, 3, u8.length), Array.from(u8), new DataView(bytes)];
  const want = plain(run('unpack')(forms[0]));
  for (const [i, form] of forms.entries()) assert.deepEqual(plain(run('unpack')(form)), want, `form ${i}`);
});

test('unpack: a header it cannot use is "bad preview header"', () => {
  const {run} = page();
  const good = new Uint8Array(previewBytes({}));
  const cases = [
    ['a wrong magic', previewBytes({magic: 0x56524154})],
    ['an empty reply', new ArrayBuffer(0)],
    ['shorter than the header', good.slice(0, 31)],
    ['side A cut short', previewBytes({master: false}).slice(0, 32 + 2 * 4 * 4 - 1)],
    ['the master block cut short', good.slice(0, good.length - 4)],
    ['0 channels', previewBytes({channels: 0, master: false})],
    ['0 frames', previewBytes({frames: 0})],
    ['a rate the context refuses', previewBytes({rate: 1})],
    ['a rate that is no number', previewBytes({rate: NaN})],
    ['more channels than a buffer takes', previewBytes({channels: 33, frames: 1, master: false})],
    ['no bytes at all', {length: 40}],
    ['a text', 'TARV'],
  ];
  for (const [name, bytes] of cases) {
    assert.throws(() => run('unpack')(bytes), {message: 'bad preview header'}, name);
  }
});

test('the lane gestures: a click outside keeps the length, a short drag is widened', () => {
  const {run} = page();
  const rate = 48000;
  const frames = 60 * rate;
  const half = 24000;
  // outsideRange(frame, selection, frames, rate)
  const outside = [
    ['centred on the click', 30 * rate, [0, 10 * rate], [25 * rate, 35 * rate]],
    ['near the start: begins at 0', 1000, [20 * rate, 30 * rate], [0, 10 * rate]],
    ['near the end: ends at the last frame', frames - 10, [0, 10 * rate], [frames - 10 * rate, frames]],
    ['a selection shorter than 0.5 s grows to it', 30 * rate, [0, 100], [30 * rate - 12000, 30 * rate + 12000]],
    ['a track shorter than the selection: all of it', 10, [0, 5 * rate], [0, 3 * rate], 3 * rate],
  ];
  for (const [name, frame, sel, want, n] of outside) {
    assert.deepEqual(Array.from(run('outsideRange')(frame, sel, n || frames, rate)), want, name);
  }
  // dragRange(from, to, frames, rate)
  const drags = [
    ['long enough: kept', 1000, 100000, [1000, 100000]],
    ['short: widened forwards', 1000, 2000, [1000, 1000 + half]],
    ['short near the end: widened backwards', frames - 100, frames - 50, [frames - half, frames]],
    ['short at the very end', frames - 1, frames, [frames - half, frames]],
  ];
  for (const [name, from, to, want] of drags) assert.deepEqual(Array.from(run('dragRange')(from, to, frames, rate)), want, name);
  // 44.1 kHz: round(0.5 × 44100) = 22050.
  assert.deepEqual(Array.from(run('dragRange')(0, 10, 441000, 44100)), [0, 22050]);
});

test('setAbLine: the sentence and its hover', () => {
  const {run} = page();
  const M = '\u2212';
  const cases = [
    ['the master quieter', [0, -3.04], true, 'A and B are matched in loudness: the master is played 3.0 dB quieter'],
    ['the mix quieter', [-2.46, 0], true, 'A and B are matched in loudness: your mix is played 2.5 dB quieter'],
    ['both 0', [0, 0], true, 'A and B are matched in loudness: they are already equal'],
    ['the match off', [0, -3], false, ''],
    ['no gains', null, true, ''],
    ['a gain that is no number', [0, null], true, ''],
  ];
  for (const [name, gains, on, text] of cases) {
    const w = run('abLineWords')(gains, on);
    assert.equal(w.text, text, name);
    const raw = gains && gains.every((g) => typeof g === 'number')
      ? `A/B gains: input ${gains[0] < 0 ? M : ''}${Math.abs(gains[0]).toFixed(2)} dB, master ${gains[1] < 0 ? M : ''}${Math.abs(gains[1]).toFixed(2)} dB`
      : '';
    assert.equal(w.hover, text || raw, name);
  }
});

// Stand-in lanes and meter that record what drawHead asks of them.
function recordParts(run) {
  run(`var drawn = [];
    soundWaves = {setPlayhead: (f, p) => drawn.push(['head', f, p]), setActive() {}, setSelection() {}, setTrack() {}, draw() {}, setData() {}};
    soundMeter = {idle: (t) => drawn.push(['idle', t === undefined ? null : t]), setWarn: (w) => drawn.push(['warn', w]),
      setIntegrated: (v) => drawn.push(['integrated', v]), show: (c, t) => drawn.push(['show', c === undefined ? 'none' : c.name, t,
        TarvikMeter.frameAt(c, t)]), setTarget() {}};`);
}

test('drawHead: the playhead and the meter, stopped and playing', () => {
  const base = {frames: 480000, sample_rate: 48000, selection: [96000, 144000], has_master: true, input_lufs: -18.5,
    master_lufs: -14.01, master_measured: true};
  const curve = (name) => ({name, hop_s: 0.1, frames: 100, momentary_lufs: Array(100).fill(-14), true_peak_dbtp: Array(100).fill(-1)});
  const cases = [
    {name: 'no frames: no playhead, "—"', r: {has_master: true}, want: [['head', null, false], ['integrated', null], ['idle', '\u2014']]},
    {name: 'no master: the integrated reading cleared', r: {...base, has_master: false},
      want: [['head', null, false], ['integrated', null], ['idle', '\u2014']]},
    {name: 'B stopped, measured', r: base, want: [['head', null, false], ['warn', true], ['integrated', -14.01], ['idle', null]]},
    {name: 'B stopped, not measured', r: {...base, master_measured: false}, want: [['head', null, false], ['warn', true],
      ['integrated', null], ['idle', null]]},
    {name: 'A stopped, a playhead moved', r: base, side: 'input', offset: 0.5,
      want: [['head', 120000, false], ['warn', false], ['integrated', -18.5], ['idle', null]]},
    {name: 'B playing', r: base, playing: 1.25, wf: {master_meter: curve('m'), source_meter: curve('s')},
      want: [['head', 96000 + 60000, true], ['warn', true], ['integrated', -14.01], ['show', 'm', 3.25, 31]]},
    {name: 'A playing', r: base, side: 'input', playing: 1.25, wf: {master_meter: curve('m'), source_meter: curve('s')},
      want: [['head', 156000, true], ['warn', false], ['integrated', -18.5], ['show', 's', 3.25, 31]]},
    {name: 'B playing, its curve not measured yet', r: base, playing: 1.25, wf: {master_meter: null},
      want: [['head', 156000, true], ['warn', true], ['integrated', -14.01], ['idle', null]]},
    {name: 'B playing, no meter in the payload', r: base, playing: 1.25, wf: {},
      want: [['head', 156000, true], ['warn', true], ['integrated', -14.01], ['show', 'none', 3.25, -1]]},
  ];
  for (const c of cases) {
    const {run, set} = page();
    recordParts(run);
    set('readout', c.r);
    set('side', c.side || 'master');
    set('pendingOffset', c.offset || 0);
    set('waveforms', c.wf || null);
    if (c.playing !== undefined) {
      run(`ctx = {currentTime: 10 + ${c.playing}}; sources = {startedAt: 10, duration: 5, master: {}, input: {}}`);
    }
    run('drawHead()');
    assert.deepEqual(JSON.parse(run('JSON.stringify(drawn)')), c.want, c.name);
  }
});

test('start, A/B and stop: the gains ramp over 8 ms and the words follow', () => {
  const {run, set} = page();
  recordParts(run);
  set('readout', {frames: 480000, sample_rate: 48000, selection: [0, 192000], has_master: true});
  const bytes = previewBytes({frames: 48000, gains: [0, -6]});
  run('(b) => { buffers = unpack(b); }')(bytes);
  run('ctx.currentTime = 2');
  run('start(0.25)');
  const src = run('sources');
  assert.equal(src.startedAt, 2 + 0.005 - 0.25);
  assert.deepEqual(src.input.started, [2.005, 0.25]);
  assert.equal(run('playWords()'), 'playing B: the master');
  const rampTo = (param) => param.events.filter((e) => e[0] === 'ramp').map((e) => [Number(e[1].toFixed(6)), Number(e[2].toFixed(6))]);
  assert.deepEqual(rampTo(src.gainMaster.gain), [[Number((10 ** (-6 / 20)).toFixed(6)), 2.013]]);
  assert.deepEqual(rampTo(src.gainIn.gain), [[0, 2.013]]);
  run('ctx.currentTime = 3; chooseSide("input")');
  assert.deepEqual(rampTo(src.gainIn.gain).at(-1), [1, 3.008]);
  assert.deepEqual(rampTo(src.gainMaster.gain).at(-1), [0, 3.008]);
  assert.equal(run('playWords()'), 'playing A: your file');
  run('ctx.currentTime = 4; stop()');
  assert.equal(run('sources'), null);
  assert.equal(src.input.stopped, 4 + 0.008 + 0.002);
  assert.equal(run('playWords()'), 'not playing');
  // B chosen without a B buffer plays A and says so.
  run('(b) => { buffers = unpack(b); }')(previewBytes({master: false}));
  run('side = "master"; start(0)');
  assert.equal(run('playWords()'), 'playing A: your file — B is not ready yet');
  assert.equal(run('sources.gainMaster'), null);
  run('stop()');
});

// The audio context at rest: suspended while nothing plays, once the audio
// clock has passed the last stopped sources' end; a start wakes it; a
// preview swapped in at rest leaves the old pair spare at once.
test('the audio context rests while nothing plays', async () => {
  const {run, set} = page();
  recordParts(run);
  run(`AudioContext = class extends AudioContext {
    suspend() { this.state = 'suspended'; return Promise.resolve(); }
  }`);
  set('readout', {frames: 480000, sample_rate: 48000, selection: [0, 192000], has_master: true});
  const bytes = previewBytes({frames: 48000});
  // What the page's refresh does with a preview's bytes.
  const swapIn = run('(b) => { const next = unpack(b, takeSpare()); retireBuffers(buffers); buffers = next; }');
  const rest = () => wait(150);
  const steps = [
    {name: 'a preview, nothing played', act: () => swapIn(bytes), state: 'suspended'},
    {name: 'a start', act: () => run('start(0)'), now: true, state: 'running'},
    {name: 'stopped, the clock short of the sources\' end', act: () => run('ctx.currentTime = 4; stop()'), state: 'running'},
    {name: 'the clock past it', act: () => run('ctx.currentTime = 4.07'), state: 'suspended'},
    {name: 'a start after rest', act: () => run('start(0)'), now: true, state: 'running'},
    {name: 'stopped and run out', act: () => run('ctx.currentTime = 9; stop(); ctx.currentTime = 10'), state: 'suspended'},
  ];
  for (const s of steps) {
    s.act();
    if (!s.now) await rest();
    assert.equal(run('ctx.state'), s.state, s.name);
  }
  assert.equal(run('sources'), null);
  const pair = run('buffers');
  swapIn(bytes);
  swapIn(bytes);
  assert.equal(run('buffers').input, pair.input, 'the pair swapped out at rest is taken again');
});

// A page whose set_selection and get_preview answer after the delays the
// case gives (milliseconds, or a promise the case settles when it wants the
// answer); get_preview answers good bytes unless told otherwise.
function selectionPage(o) {
  const opts = o || {};
  const after = (d) => (d && typeof d.then === 'function' ? d : new Promise((r) => setTimeout(r, d)));
  let previews = 0;
  const p = page((command, args) => {
    if (command === 'set_selection') {
      const d = opts.selectionDelay ? opts.selectionDelay(args.seq) : 0;
      return after(d).then(() => (opts.refuse ? Promise.reject(new Error(opts.refuse)) : null));
    }
    if (command === 'get_preview') {
      previews += 1;
      const d = typeof opts.previewDelay === 'function' ? opts.previewDelay(previews) : opts.previewDelay || 0;
      return after(d).then(() => opts.bytes || previewBytes({selStart: 1234}));
    }
    return Promise.resolve(null);
  });
  recordParts(p.run);
  p.set('readout', {frames: 480000, sample_rate: 48000, selection: [0, 96000], has_master: true});
  return p;
}

const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const logOf = (run) => JSON.parse(run('JSON.stringify(logLines)'));

test('applySelection: four clicks 10 ms apart send one set_selection and one preview', async () => {
  const {run, calls} = selectionPage();
  const outcomes = [];
  for (let i = 0; i < 4; i++) {
    outcomes.push(run('applySelection')(1000 * (i + 1), 1000 * (i + 1) + 96000));
    await wait(10);
  }
  const got = await Promise.all(outcomes);
  assert.deepEqual(got.map((g) => g.outcome), ['superseded', 'superseded', 'superseded', 'played']);
  assert.equal(got[3].selStart, 1234);
  const sent = calls.filter((c) => c.command === 'set_selection');
  assert.equal(sent.length, 1);
  assert.deepEqual({...sent[0].args}, {start: 4000, end: 100000, seq: 4});
  assert.equal(calls.filter((c) => c.command === 'get_preview').length, 1);
  assert.deepEqual(Array.from(run('readout.selection')), [4000, 100000]);
  assert.equal(run('pendingOffset'), 0);
  assert.ok(logOf(run).includes('click 1: selection to 1000, window focused false, visible'), logOf(run).join(' | '));
});

test('applySelection: an overtaken click is dropped before or during the render and never played', async () => {
  // Held answers, let go once the second click is made: on a loaded machine
  // a timer of its own would let the first answer come first.
  const gate = () => {
    let open;
    const held = new Promise((r) => (open = r));
    return {held, open};
  };
  const until = async (cond) => {
    for (let i = 0; i < 500 && !cond(); i++) await wait(5);
    assert.ok(cond(), 'waited 2.5 s');
  };
  {
    // The first click's set_selection answers after the second click.
    const g = gate();
    const {run, calls} = selectionPage({selectionDelay: (seq) => (seq === 1 ? g.held : 0)});
    const first = run('applySelection')(1000, 97000);
    await until(() => calls.some((c) => c.command === 'set_selection'));
    const second = run('applySelection')(200000, 296000);
    await until(() => calls.filter((c) => c.command === 'set_selection').length === 2);
    g.open();
    const got = await Promise.all([first, second]);
    assert.deepEqual(got.map((g) => g.outcome), ['dropped', 'played']);
    assert.ok(logOf(run).includes('click 1 overtaken by 2: dropped before the render'), logOf(run).join(' | '));
    assert.equal(calls.filter((c) => c.command === 'get_preview').length, 1);
  }
  {
    // The first click's preview answers after the second click.
    const g = gate();
    const {run, calls} = selectionPage({previewDelay: (n) => (n === 1 ? g.held : 0)});
    run('var swaps = 0');
    const first = run('applySelection')(1000, 97000);
    await until(() => calls.some((c) => c.command === 'get_preview'));
    const second = run('applySelection')(200000, 296000);
    await until(() => calls.filter((c) => c.command === 'set_selection').length === 2);
    g.open();
    const got = await Promise.all([first, second]);
    assert.deepEqual(got.map((g) => g.outcome), ['dropped', 'played']);
    assert.ok(logOf(run).includes('click 1 overtaken by 2 during the render: its audio was not played'), logOf(run).join(' | '));
    assert.equal(logOf(run).filter((l) => l.startsWith('preview: ')).length, 1);
  }
});

test('applySelection: a refusal and a bad preview fail the click; nothing is swapped', async () => {
  const cases = [
    ['set_selection refused', {refuse: 'no file'}, 'no file'],
    ['a wrong magic', {bytes: previewBytes({magic: 1})}, 'bad preview header'],
    ['a short reply', {bytes: new ArrayBuffer(12)}, 'bad preview header'],
  ];
  for (const [name, o, error] of cases) {
    const {run} = selectionPage(o);
    run('buffers = {held: true}; releaseClock = null');
    const got = await run('applySelection')(1000, 97000);
    assert.deepEqual({...got}, {click: 1, outcome: 'failed', error}, name);
    assert.ok(logOf(run).includes(`selection: ${error}`), name);
    assert.equal(run('buffers.held'), true, name);
    assert.equal(run('releaseClock'), null, name);
    // The lanes keep the clicked selection until the next readout.
    assert.deepEqual(Array.from(run('readout.selection')), [1000, 97000], name);
  }
});

test('movePlayhead: the offset into the selection, nothing read', () => {
  const {run, calls} = selectionPage();
  run('readout.selection = [48000, 144000]');
  run('movePlayhead(96000)');
  assert.equal(run('pendingOffset'), 1);
  run('movePlayhead(1000)');
  assert.equal(run('pendingOffset'), 0);
  assert.deepEqual(logOf(run).slice(-2), ['playhead → 1.000 s into the selection (nothing read)',
    'playhead → 0.000 s into the selection (nothing read)']);
  assert.equal(calls.length, 0);
});

// The centre's page: views shown and names asked are recorded.
function centrePage(answer) {
  const p = page(answer || ((command) => Promise.resolve(command === 'get_preview' ? previewBytes({}) : null)));
  recordParts(p.run);
  p.run(`var shown = []; showView = (name, why) => { shown.push(name + ' (' + why + ')'); view = name; return true; };
    var named = 0; var refreshNames = () => { named += 1; };`);
  return p;
}

const made = (seq, extra) => ({seq, state: 'made', has_master: true, made: 1, file: 'a.wav', loading: false,
  tracks: [{display: 'a.wav', analysed: true, state: 'made'}], ...extra});

test('the centre: opens once per make, shuts when a make starts or the masters go', async () => {
  const {run} = centrePage();
  const feed = (r) => {
    run('(r) => { readout = r; centreRules(r); }')(r);
  };
  feed(made(1, {to_work_reason: 'the masters are being made'}));
  assert.equal(run('centreOpen'), false);
  feed(made(2));
  feed(made(3));
  assert.equal(run('centreOpen'), true);
  await wait(20);
  assert.deepEqual(JSON.parse(run('JSON.stringify(shown)')), ['sound (the masters are made)']);
  assert.equal(run('named'), 1);
  const lines = logOf(run);
  assert.equal(lines.filter((l) => l === 'the masters are made and track 1 is loaded: the centre shows it').length, 1);
  assert.ok(lines.some((l) => /^preview: 4 frames × 2 ch at 48000 Hz, master yes; ipc \d+ ms, unpack \d+ ms; A\/B gains -1\.50 \/ -3\.25 dB$/.test(l)),
    lines.join(' | '));
  assert.ok(run('buffers') !== null);
  // A make starts: it shuts, stops and drops the preview.
  run('sources = {input: null, master: null, gainIn: null, gainMaster: null}; ctx = {currentTime: 0}');
  feed(made(4, {making: true, has_master: false}));
  assert.equal(run('centreOpen'), false);
  assert.equal(run('sources'), null);
  assert.equal(run('buffers'), null);
  assert.equal(logOf(run).at(-1), 'the centre shuts: the masters are being made again');
  feed(made(5));
  await wait(20);
  // The masters discarded by a target change, with no file: the lanes' data goes too.
  run('waveforms = {source: {}}');
  feed({seq: 6, state: 'idle', has_master: false, made: 0, file: null, tracks: [{display: 'a.wav', analysed: false}]});
  assert.equal(logOf(run).at(-1), 'the centre shuts: the masters are discarded');
  assert.equal(run('waveforms'), null);
  assert.equal(JSON.parse(run('JSON.stringify(shown)')).length, 2);
});

test('the centre: a preview that comes after the masters were discarded is dropped', async () => {
  let answer;
  const {run} = centrePage((command) => (command === 'get_preview'
    ? new Promise((resolve) => { answer = () => resolve(previewBytes({})); }) : Promise.resolve(null)));
  const feed = (r) => run('(r) => { readout = r; centreRules(r); }')(r);
  feed(made(1));
  await wait(20);
  assert.equal(typeof answer, 'function');
  feed({seq: 2, state: 'idle', has_master: false, made: 0, file: null, tracks: [{display: 'a.wav', analysed: false}]});
  answer();
  await wait(20);
  assert.equal(run('buffers'), null);
  assert.equal(logOf(run).at(-1), 'preview: the centre shut before its preview came; it is dropped');
});

test('the follower: a track change stops; the new track plays only when something was playing', async () => {
  const {run, calls} = centrePage();
  const feed = (r) => run('(r) => { readout = r; centreRules(r); }')(r);
  feed(made(1));
  await wait(20);
  // Playing, then the track changes: stopped at once, played once loaded.
  run('start(0)');
  assert.ok(run('playingNow()'));
  feed(made(2, {file: 'b.wav', loading: true}));
  assert.equal(run('playingNow()'), false);
  assert.equal(run('buffers'), null);
  assert.equal(logOf(run).at(-1), 'track changed in the centre: the new track will play when it is ready');
  feed(made(3, {file: 'b.wav', loading: false}));
  await wait(20);
  assert.ok(run('playingNow()'));
  assert.equal(logOf(run).at(-1), 'the new track plays: b.wav');
  assert.equal(run('followPlay'), false);
  assert.equal(run('followBusy'), false);
  assert.equal(run('followSeen'), 3);
  // Stopped: fetched, nothing starts.
  run('stop()');
  const previews = calls.filter((c) => c.command === 'get_preview').length;
  feed(made(4, {file: 'c.wav', loading: true}));
  assert.equal(logOf(run).at(-1), 'track changed in the centre: nothing was playing, nothing starts');
  feed(made(5, {file: 'c.wav'}));
  await wait(20);
  assert.equal(calls.filter((c) => c.command === 'get_preview').length, previews + 1);
  assert.equal(run('playingNow()'), false);
  assert.ok(run('buffers') !== null);
  // A preview fetched for a track no longer shown is refused, not played.
  run('start(0)');
  feed(made(6, {file: 'd.wav', loading: true}));
  feed(made(7, {file: 'd.wav'}));
  feed(made(8, {file: 'e.wav', loading: true}));
  await wait(20);
  assert.equal(run('playingNow()'), false);
  assert.ok(!logOf(run).includes('the new track plays: d.wav'));
});

test('the centre and the follower: a refused or bad preview is a "preview:" line, nothing swapped', async () => {
  const cases = [
    ['refused', () => Promise.reject('no master yet'), 'preview: no master yet'],
    ['a wrong magic', () => Promise.resolve(previewBytes({magic: 7})), 'preview: bad preview header'],
    ['a short reply', () => Promise.resolve(new ArrayBuffer(40)), 'preview: bad preview header'],
  ];
  for (const [name, reply, line] of cases) {
    // The centre's opening.
    const opening = centrePage((command) => (command === 'get_preview' ? reply() : Promise.resolve(null)));
    opening.run('(r) => { readout = r; centreRules(r); }')(made(1));
    await wait(20);
    assert.ok(logOf(opening.run).includes(line), `${name}: ${logOf(opening.run).join(' | ')}`);
    assert.equal(opening.run('buffers'), null, name);
    assert.equal(opening.run('centreOpen'), true, name);
    // The follower, after a good opening.
    let bad = false;
    const follow = centrePage((command) => (command !== 'get_preview' ? Promise.resolve(null) : bad ? reply() : Promise.resolve(previewBytes({}))));
    const feed = (r) => follow.run('(r) => { readout = r; centreRules(r); }')(r);
    feed(made(1));
    await wait(20);
    bad = true;
    follow.run('start(0)');
    feed(made(2, {file: 'b.wav', loading: true}));
    feed(made(3, {file: 'b.wav'}));
    await wait(20);
    assert.equal(logOf(follow.run).at(-1), line, name);
    assert.equal(follow.run('buffers'), null, name);
    assert.equal(follow.run('playingNow()'), false, name);
    assert.equal(follow.run('followBusy'), false, name);
  }
});
