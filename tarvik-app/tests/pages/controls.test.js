// The Sound view's controls without a window: reading a move, settling it,
// its words, "reset all" and the double-click, apply with its preview and
// its failures, verify's sentences, and the drawing share's words (the
// master's account, the knob's range line, the target's reading, the track
// line) on the scripts loaded unchanged over a stand-in document. Drawing
// and events run in the real window (the window probe's "controls" scenario).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const SCRIPTS = ['fmt.js', 'knob.js', 'app/words.js', 'app/state.js', 'app/releaseview.js', 'app/tracks.js', 'app/sound.js',
  'app/soundwords.js', 'app/playback.js', 'app/selection.js', 'app/centre.js', 'app/apply.js', 'app/sounddraw.js',
  'app/export.js', 'app/status.js', 'app/steps.js', 'app/explain.js', 'app/log.js'];
const M = '\u2212';
const MAGIC = 0x54415256;

// An element that keeps what the page writes into it.
function element(id) {
  const attrs = new Map();
  const classes = new Set();
  const el = {
    id, value: '', disabled: false, hidden: false, title: '', textContent: '', selectedIndex: -1, clientWidth: 0,
    style: {}, children: [], isConnected: true,
    classList: {
      contains: (c) => classes.has(c),
      toggle: (c, on) => (on === undefined ? (classes.has(c) ? classes.delete(c) : classes.add(c)) : on ? classes.add(c) : classes.delete(c)),
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
    },
    get className() {
      return [...classes].join(' ');
    },
    set className(v) {
      classes.clear();
      for (const c of String(v).split(/\s+/).filter(Boolean)) classes.add(c);
    },
    getAttribute: (n) => (attrs.has(n) ? attrs.get(n) : null),
    setAttribute: (n, v) => attrs.set(n, String(v)),
    hasAttribute: (n) => attrs.has(n),
    removeAttribute: (n) => attrs.delete(n),
    dispatchEvent() {},
    addEventListener() {},
    focus() {},
    append(...kids) {
      el.children.push(...kids);
    },
    get childNodes() {
      return el.children;
    },
    replaceChildren(...kids) {
      el.children = kids;
      el.textContent = kids.map((k) => k.textContent).join('');
    },
    remove() {},
    closest: () => null,
    getClientRects: () => [],
    querySelectorAll: () => [],
    get firstElementChild() {
      return el.children[0] || null;
    },
  };
  return el;
}

// A fresh page over a stand-in document, its parts stood in, and a bridge
// whose commands the case answers.
function page(answer, extra) {
  const els = new Map();
  const get = (id) => {
    if (!els.has(id)) els.set(id, element(id));
    return els.get(id);
  };
  const document = {
    getElementById: get,
    querySelector: (sel) => get(`q:${sel}`),
    createElement: (tag) => (tag === 'canvas'
      ? {getContext: () => ({font: '', measureText: (t) => ({width: 7 * t.length})})}
      : element(tag)),
    activeElement: null,
    documentElement: element('html'),
    body: element('body'),
  };
  const calls = [];
  const bridge = {
    invoke(command, args) {
      if (command === 'js_log') return Promise.resolve(null);
      calls.push({command, args});
      return answer ? answer(command, args, calls) : Promise.resolve(null);
    },
    listen() {},
  };
  const style = {width: '148px', paddingLeft: '4px', paddingRight: '4px', borderLeftWidth: '1px', borderRightWidth: '1px',
    fontWeight: '400', fontSize: '11px', fontFamily: 'sans', getPropertyValue: () => ''};
  class AudioContext {
    constructor() {
      this.state = 'running';
      this.currentTime = 0;
      this.destination = {};
    }
    createBuffer(channels, frames, rate) {
      const data = Array.from({length: channels}, () => new Float32Array(frames));
      return {numberOfChannels: channels, length: frames, sampleRate: rate, duration: frames / rate, getChannelData: (c) => data[c],
        copyToChannel: (source, c) => data[c].set(source.subarray(0, frames))};
    }
  }
  const run = loadPage(SCRIPTS, {AudioContext, performance: {now: () => Date.now()}, setTimeout, clearTimeout, setInterval, clearInterval,
    shellBridge: bridge, document, getComputedStyle: () => style, Event: class {}, MouseEvent: class {}, ...(extra || {})});
  run(`soundGraph = {before: null, updates: 0, drawn: null, update(r, p) { this.updates += 1; this.drawn = p && p.low_db; },
    setChange(b) { this.before = b; },
    hasChange() { return this.before !== null; }, redraw() {}}`);
  run(`soundKnob = {state: null, knob: document.getElementById('loudness-knob'), set(s) { this.state = s; }}`);
  run(`soundBands = {values: null, setRange() {}, setValues(v, a) { this.values = v; this.applied = a; }}`);
  // The whole page's redraw is the Sound view's share here.
  run('render = function () { renderSound(readout); }');
  const set = (name, value) => run(`${name} = ${JSON.stringify(value)}`);
  const lines = () => run('logLines').slice();
  return {run, set, el: get, calls, lines, document};
}

const made = (extra) => ({state: 'made', seq: 5, has_master: true, made: 1, file: '/m/a.wav', base_lufs: -14, base_amount: 0.5,
  band_range_db: 3, fader_range: [-20, -8], controls: {loudness_db: 0, low_db: 0, mid_db: 0, high_db: 0, amount: 0},
  tracks: [{display: 'a.wav', state: 'made', analysed: true}], focused: 0, ...extra});

function previewBytes() {
  const buf = new ArrayBuffer(32 + 2 * 4 * 4 * 2);
  const v = new DataView(buf);
  v.setUint32(0, MAGIC, true);
  v.setUint32(4, 2, true);
  v.setUint32(8, 4, true);
  v.setFloat32(12, 48000, true);
  v.setUint32(24, 1, true);
  return buf;
}

test('settle, describeControls and changeWords', () => {
  const {run, set} = page();
  const zero = {loudness_db: 0, low_db: 0, mid_db: 0, high_db: 0, amount: 0};
  const cases = [
    {name: 'a band back within 0.05 dB', c: {...zero, low_db: 0.05}, settles: true, words: `low +0.1 dB`},
    {name: 'a band just past it', c: {...zero, low_db: 0.0502}, settles: false, words: 'low +0.1 dB'},
    {name: 'the amount within 0.005', c: {...zero, amount: 0.005}, settles: true},
    {name: 'the amount past it, with match_control', r: {match_control: true}, c: {...zero, amount: 0.2}, settles: false,
      words: "the reference's detailed tone: 70 %", describe: 'loudness -14.0 LUFS (+0.0 dB), bands 0.0 / 0.0 / 0.0, match 70 %'},
    {name: 'the amount without match_control', c: {...zero, amount: 0.2}, settles: false,
      words: "the kept reference tone goes back to the target's own (not used by this target)",
      describe: 'loudness -14.0 LUFS (+0.0 dB), bands 0.0 / 0.0 / 0.0'},
    {name: 'louder and two bands', c: {...zero, loudness_db: 1.5, mid_db: -1.25, high_db: 2}, settles: false,
      words: `loudness ${M}12.5 LUFS, mid ${M}1.3 dB, high +2.0 dB`, describe: 'loudness -12.5 LUFS (+1.5 dB), bands 0.0 / -1.3 / 2.0'},
    {name: 'quieter', c: {...zero, loudness_db: -2}, settles: false, words: `loudness ${M}16.0 LUFS`,
      describe: 'loudness -16.0 LUFS (-2.0 dB), bands 0.0 / 0.0 / 0.0'},
  ];
  for (const c of cases) {
    set('readout', made(c.r));
    const settled = run('settle')(c.c);
    assert.equal(settled === null, c.settles, c.name);
    if (c.words) assert.equal(run('changeWords')(c.c, run('currentControls')()), c.words, c.name);
    if (c.describe) assert.equal(run('describeControls')(c.c), c.describe, c.name);
  }
  // Against the applied controls, not against zero.
  set('readout', made({controls: {loudness_db: 0, low_db: 1, mid_db: 0, high_db: 0, amount: 0}}));
  assert.equal(run('settle')({...zero, low_db: 1.04}), null);
  assert.equal(run('changeWords')({...zero, low_db: 1}, run('currentControls')()), 'no change');
});

test('a band as the binder reads it: a decimal comma, no number, the range', () => {
  const {run, set} = page();
  set('readout', made());
  const cases = [['1,5', 1.5], ['1.5', 1.5], ['-0,04', 0], ['abc', null], ['', null], ['5', 3], ['-7', -3], ['1.26', 1.3], ['.5', 0.5]];
  for (const [text, want] of cases) {
    const c = run('readControl')('low', text);
    if (want === null) assert.equal(c, null, text);
    else assert.equal(c.low_db, want, text);
  }
  assert.equal(run('readControl')('loudness', '-12.5').loudness_db, 1.5);
  assert.ok(Math.abs(run('readControl')('amount', '70').amount - 0.2) < 1e-12);
});

test('the person\'s path: "1,5" into Low pends low_db alone; apply sends it once and clears it', async () => {
  let hold = null;
  const {run, set, el, calls, lines} = page((command) => {
    if (command === 'apply') return new Promise((resolve) => (hold = () => resolve(previewBytes())));
    return Promise.resolve(null);
  });
  set('readout', made());
  el('low').value = '1,5';
  run('controlInput')('low');
  run('controlChange')('low');
  const p = run('pending');
  assert.deepEqual({...p}, {loudness_db: 0, low_db: 1.5, mid_db: 0, high_db: 0, amount: 0});
  assert.equal(run('pendingFile'), '/m/a.wav');
  assert.ok(lines().includes('low released at 1.5: loudness -14.0 LUFS (+0.0 dB), bands 1.5 / 0.0 / 0.0; not applied yet'));
  assert.equal(el('apply').disabled, false);
  assert.ok(el('apply').classList.contains('primary'));
  assert.equal(el('apply').title, "Nothing changes until you press apply; then the sound and the master's waveform update together");
  const says = run('progressSays')(run('readout'));
  assert.equal(`${says.what} · ${says.detail}`, 'Not applied yet · low +1.5 dB');
  assert.equal(run('reachable')('release', run('readout')), false);

  const done = run('applyControls')();
  assert.equal(run('applyDetail'), 'apply: working…');
  assert.equal(calls.filter((c) => c.command === 'apply').length, 1);
  assert.deepEqual({...calls.find((c) => c.command === 'apply').args.controls}, {loudness_db: 0, low_db: 1.5, mid_db: 0, high_db: 0, amount: 0});
  // A Mid move made during the apply.
  el('mid').value = '-1';
  run('controlChange')('mid');
  hold();
  await done;
  assert.ok(lines().includes('a move made during the apply is kept: loudness -14.0 LUFS (+0.0 dB), bands 1.5 / -1.0 / 0.0; not applied yet'));
  assert.equal(run('pending').mid_db, -1);
  assert.equal(run('soundAck'), false);

  // Applied with nothing moved meanwhile: nothing pending, acknowledged, shaded.
  set('readout', made({seq: 6, controls: {loudness_db: 0, low_db: 0, mid_db: 0, high_db: 0, amount: 0}}));
  set('pending', {loudness_db: 0, low_db: 1.5, mid_db: 0, high_db: 0, amount: 0});
  const second = run('applyControls')();
  hold();
  await second;
  assert.equal(run('pending'), null);
  assert.equal(run('pendingFile'), null);
  assert.equal(run('soundAck'), true);
  assert.equal(el('change-words').textContent, 'shaded: what apply changed — low +1.5 dB');
  assert.equal(el('change-key').hidden, false);
  assert.deepEqual({...run('soundGraph').before}, {low: 0, mid: 0, high: 0});
  assert.equal(run('changeShownFor'), '/m/a.wav');
  assert.equal(run('appliedShown').change, 'low +1.5 dB');
  assert.equal(run('applyFailure'), '');
  assert.ok(run('buffers') && run('buffers').master);
});

test('apply refused or its preview not swapped in: the move is kept, said in the warning style', async () => {
  const cases = [
    {name: 'no master yet', reply: () => Promise.reject(new Error('no master yet')), error: 'no master yet'},
    {name: 'an apply already running', reply: () => Promise.reject('an apply is already running'), error: 'an apply is already running'},
    {name: 'a bad preview', reply: () => Promise.resolve(new ArrayBuffer(40)), error: 'bad preview header'},
  ];
  for (const c of cases) {
    const {run, set, lines} = page((command) => (command === 'apply' ? c.reply() : Promise.resolve(null)));
    set('readout', made());
    set('pending', {loudness_db: 0, low_db: 1.5, mid_db: 0, high_db: 0, amount: 0});
    set('pendingFile', '/m/a.wav');
    await run('applyControls')();
    assert.equal(run('applyFailure'), `apply failed — your change is kept; press apply again (${c.error})`, c.name);
    assert.equal(run('pending').low_db, 1.5, c.name);
    assert.equal(run('releaseClock'), null, c.name);
    assert.ok(lines().includes(`apply: ${c.error}`), c.name);
    const says = run('progressSays')(run('readout'));
    assert.equal(says.warn, true, c.name);
    assert.equal(run('explainLast'), run('applyFailure'), c.name);
  }
  // The engine's failure names the track's whole path and stands as its
  // error too: the status line names the file, once, whole in its hover.
  const error = 'cannot decode /m/a.wav: error: cannot decode the stream';
  const {run, set, el} = page((command) => (command === 'apply' ? Promise.reject(new Error(error)) : Promise.resolve(null)));
  set('readout', made());
  set('pending', {loudness_db: 0, low_db: 1.5, mid_db: 0, high_db: 0, amount: 0});
  set('pendingFile', '/m/a.wav');
  await run('applyControls')();
  const sentence = 'apply failed — your change is kept; press apply again (cannot decode a.wav: error: cannot decode the stream)';
  assert.equal(run('applyFailure'), sentence);
  set('readout', made({error}));
  run('renderStatus')(run('readout'));
  assert.equal(el('status-what').textContent, sentence);
  assert.equal(el('status-what').title, sentence);
  assert.equal(el('error').textContent, '');
  // Another error the engine reports is still shown.
  set('readout', made({error: 'the disk is full'}));
  run('renderStatus')(run('readout'));
  assert.equal(el('error').textContent, 'error: the disk is full');
});

test('a move brought back, a provisional plan, reset all and the double-click', () => {
  const {run, set, el, lines} = page();
  set('readout', made());
  el('low').value = '0.04';
  run('controlChange')('low');
  assert.equal(run('pending'), null);
  assert.ok(lines().includes('low released at 0.0: loudness -14.0 LUFS (+0.0 dB), bands 0.0 / 0.0 / 0.0; the applied values: nothing to apply'));
  assert.equal(el('apply').disabled, true);
  assert.equal(el('apply').title, run('WORDS').nothingToApply);
  set('readout', made({provisional: true}));
  run('renderPending')(run('readout'));
  assert.equal(el('apply').disabled, false);

  set('readout', made());
  run('resetAll')();
  assert.equal(lines().at(-1), 'the controls are already at their defaults');
  set('pending', {loudness_db: 0, low_db: 1, mid_db: -0.5, high_db: 0, amount: 0});
  run('resetAll')();
  assert.equal(lines().at(-1), 'reset all (low_db, mid_db had moved): loudness -14.0 LUFS (+0.0 dB), bands 0.0 / 0.0 / 0.0; the applied values: nothing to apply');
  assert.equal(el('low').value, '0.0');
  assert.equal(el('loudness').value, '-14.0');
  assert.equal(el('amount').value, '50');

  const held = {loudness_db: 0, low_db: 1, mid_db: 0, high_db: 0, amount: 0};
  run(`pending = ${JSON.stringify(held)}`);
  const before = run('pending');
  run('controlDefault')('mid');
  assert.equal(lines().at(-1), 'mid: already at its default');
  assert.equal(run('pending'), before);
  run('controlDefault')('low');
  assert.equal(lines().at(-1), 'low back to its default: loudness -14.0 LUFS (+0.0 dB), bands 0.0 / 0.0 / 0.0; the applied values: nothing to apply');
  assert.equal(run('pending'), null);

  // A typed band that is no number pends nothing; the field shows the value again.
  set('pending', {loudness_db: 0, low_db: 1, mid_db: 0, high_db: 0, amount: 0});
  const kept = run('pending');
  const n = lines().length;
  el('low').value = 'abc';
  run('controlInput')('low');
  run('controlChange')('low');
  assert.equal(run('pending'), kept);
  assert.equal(el('low').value, '1.0');
  assert.equal(lines().length, n);
});

test('keys faster than frames: the pending picture drawn once a frame, with the last value; the move itself at once', () => {
  const queue = [];
  const requestAnimationFrame = (f) => queue.push(f);
  const frame = () => queue.splice(0).forEach((f) => f(0));
  const {run, set, el} = page(null, {requestAnimationFrame});
  set('readout', made());
  // Each burst: the texts typed (one input event each) before the frame,
  // the low band each leaves pending, and the graph's drawings at the frame.
  const bursts = [
    {texts: ['1', '1.', '1.2', '1.25'], pends: [1, 1, 1.2, 1.3], draws: 1, drawn: 1.3},
    {texts: ['1.253', '1.2534'], pends: [1.3, 1.3], draws: 0, drawn: 1.3},
    {texts: ['-', '-2'], pends: [1.3, -2], draws: 1, drawn: -2},
    {texts: ['0'], pends: [null], draws: 1, drawn: null},
  ];
  for (const b of bursts) {
    const before = run('soundGraph.updates');
    b.texts.forEach((text, i) => {
      el('low').value = text;
      run('controlInput')('low');
      const p = run('pending');
      assert.equal(p === null ? null : p.low_db, b.pends[i], `${text} pends at once`);
    });
    assert.equal(run('soundGraph.updates'), before, `${b.texts}: nothing drawn before the frame`);
    frame();
    assert.equal(run('soundGraph.updates') - before, b.draws, `${b.texts}: drawings at the frame`);
    assert.equal(run('soundGraph.drawn'), b.drawn, `${b.texts}: the value drawn`);
    assert.equal(el('apply').disabled, run('pending') === null, `${b.texts}: the apply key follows`);
  }
  // A release in the same frame draws at once; the frame after adds nothing.
  el('low').value = '2.5';
  run('controlInput')('low');
  run('controlChange')('low');
  const drawn = run('soundGraph.updates');
  assert.equal(run('soundGraph.drawn'), 2.5);
  frame();
  assert.equal(run('soundGraph.updates'), drawn);
});

// A clock the case moves by hand, with the frames it lets the page ask for.
function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  const frames = [];
  const setTimeout = (f, ms) => {
    timers.set(next, {f, at: now + ms});
    return next++;
  };
  const clearTimeout = (id) => timers.delete(id);
  const advance = (ms) => {
    now += ms;
    for (const [id, t] of [...timers].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at > now || !timers.has(id)) continue;
      timers.delete(id);
      t.f();
    }
  };
  const requestAnimationFrame = (f) => frames.push(f);
  const frame = () => frames.splice(0).forEach((f) => f(0));
  return {setTimeout, clearTimeout, advance, requestAnimationFrame, frame, performance: {now: () => now}};
}

test('heldRedraw: a burst of keys redraws once after the pause; now and drop at once', () => {
  const clock = fakeClock();
  const run = loadPage(['app/sound.js'], {});
  let redraws = 0;
  const q = run('heldRedraw')(() => (redraws += 1), 200, {set: clock.setTimeout, clear: clock.clearTimeout,
    now: clock.performance.now});
  // Keys 100 ms apart hold the redraw; 200 ms after the last one it runs once.
  for (let i = 0; i < 5; i += 1) {
    q.typed();
    clock.advance(100);
  }
  assert.equal(redraws, 0, 'held while the keys come');
  clock.advance(99);
  assert.equal(redraws, 0, 'held until the quiet time has passed');
  clock.advance(1);
  assert.equal(redraws, 1, 'one redraw after the pause');
  clock.advance(1000);
  assert.equal(redraws, 1, 'and no other');
  // A quiet time that ends late (the page held up) starts again: the keys
  // pressed meanwhile come first. One on time then redraws.
  q.typed();
  clock.advance(600);
  assert.equal(redraws, 1, 'not drawn at the end of a stall');
  assert.equal(q.held, true);
  clock.advance(200);
  assert.equal(redraws, 2, 'drawn after a quiet time on time');
  // It waits once more, never again: on a machine slow throughout the value is still drawn.
  q.typed();
  clock.advance(600);
  clock.advance(600);
  assert.equal(redraws, 3, 'drawn after a second late quiet time');
  // now: a held redraw runs at once, and its timer no more; with none held, nothing.
  q.typed();
  q.now();
  assert.equal(redraws, 4);
  clock.advance(1000);
  q.now();
  assert.equal(redraws, 4);
  // drop: the held redraw forgotten.
  q.typed();
  q.drop();
  clock.advance(1000);
  assert.equal(redraws, 4);
  assert.equal(q.held, false);
});

test('keys typed into a band: the graph waits for the pause; a commit, Enter or a drag draws at once', () => {
  const clock = fakeClock();
  const {run, set, el} = page(null, clock);
  set('readout', made());
  const typed = {inputType: 'insertText'};
  const quiet = run('TYPING_QUIET_MS');
  const type = (text) => {
    el('low').value = text;
    run('controlInput')('low', typed);
  };
  const updates = () => run('soundGraph.updates');
  // Each row: what happens, the low band then pending, and whether the graph
  // has drawn it after the frame that follows.
  const rows = [
    {what: 'a key', act: () => type('1'), pends: 1, draws: false},
    {what: 'a second key soon after', act: () => (clock.advance(quiet - 50), type('1.2')), pends: 1.2, draws: false},
    {what: 'a third', act: () => (clock.advance(quiet - 50), type('1.25')), pends: 1.3, draws: false},
    {what: 'the pause', act: () => clock.advance(quiet), pends: 1.3, draws: true},
    {what: 'a key again', act: () => type('2'), pends: 2, draws: false},
    {what: 'Enter or the field left', act: () => run('bandTyping').now(), pends: 2, draws: true},
    {what: 'a key again', act: () => type('-1'), pends: -1, draws: false},
    {what: 'the value committed', act: () => run('controlChange')('low'), pends: -1, draws: true},
    {what: 'a key again', act: () => type('0.5'), pends: 0.5, draws: false},
    {what: 'a drag on the graph (an event the binder dispatches)', act: () => {
      el('low').value = '1.5';
      run('controlInput')('low', {type: 'input'});
    }, pends: 1.5, draws: true},
    {what: 'a key into another band', act: () => (el('mid').value = '1', run('controlInput')('mid', typed)), pends: 1.5, draws: false},
    {what: 'the knob (the loudness field)', act: () => (el('loudness').value = '-13', run('controlInput')('loudness', typed)),
      pends: 1.5, draws: true},
  ];
  for (const row of rows) {
    const before = updates();
    row.act();
    clock.frame();
    assert.equal(run('pending').low_db, row.pends, `${row.what}: pends at once`);
    assert.equal(updates() > before, row.draws, `${row.what}: drawn`);
    if (row.draws) assert.equal(run('soundGraph.drawn'), row.pends, `${row.what}: the value drawn`);
  }
  // Nothing held is left to draw later.
  const n = updates();
  clock.advance(10 * quiet);
  clock.frame();
  assert.equal(updates(), n);
});

test('a band field a person\'s key empties is emptied once more by the page; nothing else is written', () => {
  const {run, set, el} = page();
  set('readout', made());
  const field = el('low');
  let value = '';
  const written = [];
  Object.defineProperty(field, 'value', {configurable: true, get: () => value,
    set: (v) => { written.push(String(v)); value = String(v); }});
  const rows = [
    {what: 'Backspace takes the last character', value: '', e: {inputType: 'deleteContentBackward'}, again: true},
    {what: 'a cut empties it', value: '', e: {inputType: 'deleteByCut'}, again: true},
    {what: 'Backspace leaves a character', value: '0', e: {inputType: 'deleteContentBackward'}, again: false},
    {what: 'a character typed', value: '1', e: {inputType: 'insertText'}, again: false},
    {what: 'an event a script dispatched', value: '', e: {type: 'input'}, again: false},
  ];
  for (const row of rows) {
    value = row.value;
    written.length = 0;
    run('controlInput')('low', row.e);
    assert.equal(written.length > 0, row.again, `${row.what}: emptied again`);
    assert.equal(value, row.value, `${row.what}: the value left`);
  }
  // The loudness field is not a band's: left as it is.
  el('loudness').value = '';
  run('controlInput')('loudness', {inputType: 'deleteContentBackward'});
  assert.equal(el('loudness').value, '');
});

test('a move, then another track: dropped with the page failure; a readout without a file drops it silently', () => {
  const {run, set, el, lines} = page();
  set('readout', made());
  set('pending', {loudness_db: 0, low_db: 1.5, mid_db: 0, high_db: 0, amount: 0});
  set('pendingFile', '/m/a.wav');
  // The switch's first readouts: the new track loading, no file yet.
  set('readout', {state: 'made', seq: 6, loading: true, made: 2, focused: 1, tracks: [{display: 'a.wav'}, {display: 'b.wav'}]});
  run('renderSound')(run('readout'));
  assert.equal(run('pending').low_db, 1.5);
  set('readout', made({seq: 7, file: '/m/b.wav', focused: 1, tracks: [{display: 'a.wav'}, {display: 'b.wav'}]}));
  run('renderSound')(run('readout'));
  const msg = 'Your change (low +1.5 dB) was not applied and is dropped: you switched to another track before pressing apply.';
  assert.equal(el('page-error').textContent, msg);
  assert.ok(lines().includes('the pending move (loudness \u221214.0 LUFS (+0.0 dB), bands 1.5 / 0.0 / 0.0) dropped: the track changed before it was applied'));
  assert.equal(run('pending'), null);
  assert.equal(run('pendingFile'), null);
  // The new track's controls are drawn as they are.
  assert.deepEqual({...run('soundBands').values}, {low: 0, mid: 0, high: 0});

  set('pending', {loudness_db: 0, low_db: 1.5, mid_db: 0, high_db: 0, amount: 0});
  set('pendingFile', '/m/b.wav');
  const n = lines().length;
  set('readout', {state: 'idle', seq: 8});
  run('renderSound')(run('readout'));
  assert.equal(run('pending'), null);
  assert.equal(lines().filter((l) => l.includes('dropped')).length, 1);
  assert.ok(lines().length >= n);
});

test('loudnessRangeWords and planWords', () => {
  const {run} = page();
  const range = run('loudnessRangeWords');
  const ranges = [
    [[-12, -9, null, -8.5], `from ${M}12.0 to ${M}9.0 LUFS; now ${M}8.5, above the range; the knob stops at ${M}9.0`],
    [[-12, -9, null, -9.04], `from ${M}12.0 to ${M}9.0 LUFS`],
    [[-12, -9, -10, -12.2], `from ${M}12.0 to ${M}9.0 LUFS; above ${M}10.0 this track may not get there; now ${M}12.2, below the range; the knob stops at ${M}12.0`],
    [[-20, -8, -10.25, -14], `from ${M}20.0 to ${M}8.0 LUFS; above ${M}10.3 this track may not get there`],
  ];
  for (const [args, want] of ranges) assert.equal(range(...args), want, args.join(' '));

  const plan = run('planWords');
  const base = {input_lufs: -20, master_lufs: -14.004, master_measured: true, reached: true, base_lufs: -14, predicted_lufs: -14,
    controls: {loudness_db: 0}, band_gain_db: [1, -0.5, 0.25], tone_words: 'low +1.0 dB, mid -0.5 dB'};
  const plans = [
    {name: 'louder, measured, reached', r: base, want: [`The master: 6.0 dB louder than your mix, lands at ${M}14.00 LUFS (measured) (target reached)`,
      `The tone the master gets: low 1.0 dB, mid ${M}0.5 dB, high 0.3 dB (low +1.0 dB, mid ${M}0.5 dB)`]},
    {name: 'quieter, expected', r: {...base, input_lufs: -8, master_measured: false, band_gain_db: null},
      want: [`The master: 6.0 dB quieter than your mix, lands at ${M}14.00 LUFS (expected; press apply to make it and measure it) (target reached)`,
        'The tone the master gets: as the source is']},
    {name: 'short of the target, the clipper', r: {...base, master_lufs: -15.5, reached: false, clipper_used: true,
      clipper_used_words: 'the clipper took -0.8 dB', band_gain_db: null},
    want: [`The master: 4.5 dB louder than your mix, lands at ${M}15.50 LUFS (measured) — 1.5 dB short of the target: this track cannot get louder under the peak ceiling`,
      `the clipper took ${M}0.8 dB`, 'The tone the master gets: as the source is']},
    {name: 'past the target', r: {...base, master_lufs: -13, reached: false, controls: {loudness_db: -2}, band_gain_db: null},
      want: [`The master: 7.0 dB louder than your mix, lands at ${M}13.00 LUFS (measured) — 3.0 dB past the target: this track cannot get quieter under the peak ceiling`,
        'The tone the master gets: as the source is']},
    {name: 'no input loudness', r: {...base, input_lufs: null, band_gain_db: null},
      want: [`The master: lands at ${M}14.00 LUFS (measured) (target reached)`, 'The tone the master gets: as the source is']},
  ];
  for (const c of plans) assert.deepEqual(plan(c.r).split('\n'), c.want, c.name);
});

test('amountOffReason and the target reading by mode', () => {
  const {run, set, el} = page();
  const off = run('amountOffReason');
  const cases = [
    [{match_control: true, has_master: true, reference: '/r/ref.wav'}, ''],
    [{has_master: false, reference: '/r/ref.wav', target_mode: 'profile'}, ''],
    [{has_master: true}, "the reference's detailed tone: off — choose a reference track"],
    [{has_master: true, reference: '/r/ref.wav', target_mode: 'profile'},
      'the reference\'s detailed tone: off — this target is the profile alone; choose "reference" or "profile + reference" to use it'],
    [{has_master: true, reference: '/r/ref.wav', target_mode: 'reference'},
      "the reference's detailed tone: off — the reference track is too short to take its tone from"],
  ];
  for (const [r, want] of cases) assert.equal(off(r), want, JSON.stringify(r));

  const modes = [
    {r: {target_mode: 'reference', reference: '/r/ref.wav'}, word: 'reference', kind: 'ref.wav: its loudness, tone and peak ceiling',
      note: "Low, Mid and High are your changes on top of the reference's balance: at 0 the master has the reference's balance as it is."},
    {r: {target_mode: 'profile+reference', reference: '/r/ref.wav', profile: 'Streaming'}, word: 'profile + reference', kind: 'Streaming + ref.wav',
      note: "Low, Mid and High are your changes on top of the reference's balance: at 0 the master has the reference's balance as it is."},
    {r: {target_mode: 'profile', reference: '/r/ref.wav', profile: 'Streaming'}, word: 'profile', kind: 'Streaming; ref.wav is not used',
      note: "Low, Mid and High are your changes on top of the profile's tone: at 0 the master has the profile's balance as it is."},
    {r: {target_mode: 'profile'}, word: 'profile', kind: 'no profile, no reference',
      note: "Low, Mid and High are your changes on top of the profile's tone: at 0 the master has the profile's balance as it is."},
  ];
  for (const m of modes) {
    set('readout', made({...m.r, target_words: '-14 LUFS · -1.0 dBTP ceiling\nfrom the profile', target_line: 'Streaming: -14 LUFS',
      target_source: 'the profile Streaming'}));
    run('renderSound')(run('readout'));
    assert.equal(el('mode-word').textContent, m.word);
    assert.equal(el('target-kind').textContent, m.kind);
    assert.equal(el('mode-chip').title, `${m.kind} — ${run('SENTENCES').modeChip}`);
    assert.equal(el('graph-target').textContent, `${M}14 LUFS · ${M}1.0 dBTP ceiling`);
    assert.equal(el('graph-target').title, `Streaming: ${M}14 LUFS`);
    assert.equal(el('graph-target').getAttribute('data-explain'), 'from the profile · the profile Streaming');
    assert.equal(el('bands-grid').title, m.note);
    assert.equal(run('GRAPH_WORDS').profileZero, m.note.slice(m.note.indexOf(': ') + 2, -1));
    assert.equal(run('soundKnob').state.tp, `${M}1.0 dBTP ceiling`);
  }
  set('readout', made({target_words: ''}));
  run('renderSound')(run('readout'));
  assert.equal(el('graph-target').textContent, '\u2014');
});

test('the knob past its range, the plan line and the breakdown logged once per change', () => {
  const {run, set, el, lines} = page();
  const r = made({base_lufs: -8.5, fader_range: [-12, -9], master_lufs: -9.1, master_measured: true, input_lufs: -15,
    plan_gain_db: 6.1, predicted_lufs: -9.1, verdict: 'held by the ceiling', band_gain_db: [0, 0, 0], tone_words: 'flat',
    last_release: {replan_s: 0.0123, read_s: 0, refine_s: 1.25, render_s: 0, preview_s: 0.05, pack_s: 0.002, total_s: 1.3143}});
  set('readout', r);
  run('renderSound')(run('readout'));
  const knob = run('soundKnob').state;
  assert.equal(knob.value, -8.5);
  assert.equal(knob.max, -9);
  assert.equal(el('loudness').value, '-8.5');
  assert.equal(knob.title.split('\n')[0], `from ${M}12.0 to ${M}9.0 LUFS; now ${M}8.5, above the range; the knob stops at ${M}9.0`);
  const plan = 'plan: gain 6.10 dB, predicted -9.10 LUFS, master -9.10 LUFS (measured on its render) — held by the ceiling; band gains applied: 0.00 / 0.00 / 0.00 dB';
  const breakdown = 'apply: replan 0.012 s + refine 1.3 s (the whole track) + preview 0.050 s + pack 0.002 s = 1.31 s (engine)';
  assert.ok(lines().includes(plan));
  assert.ok(lines().includes(breakdown));
  assert.equal(run('applyDetail'), breakdown);
  assert.equal(run('explainLast'), 'applied in 1.3 s');
  run('explainAction')('something else');
  const n = lines().length;
  set('readout', {...r, seq: 9});
  run('renderSound')(run('readout'));
  assert.equal(lines().length, n);
  assert.equal(run('explainLast'), 'something else');
});

test('verify: its sentences from made-up answers, and a refusal', async () => {
  const {run} = page();
  const words = run('verifyWords');
  const cases = [
    {v: {identical: true, max_abs_diff: 0, max_diff_dbfs: -Infinity, frames: 2880000, seconds: 4.26, plan_is_the_analysis: true},
      line: 'Checked: the exported file will be exactly what you hear here, sample for sample (whole track, 4.3 s).',
      detail: "bit-identical: max |Δ| 0.00e+0 = -inf dBFS over 2880000 frames, under the analysis's own plan (4.3 s)", warn: false},
    {v: {identical: true, max_abs_diff: 0, max_diff_dbfs: null, frames: 10, seconds: 1, plan_is_the_analysis: false},
      line: 'Checked: the exported file will be exactly what you hear here, sample for sample (whole track, 1.0 s).',
      detail: 'bit-identical: max |Δ| 0.00e+0 = -inf dBFS over 10 frames, under the replanned plan (1.0 s)', warn: false},
    {v: {identical: false, max_abs_diff: 1.5e-7, max_diff_dbfs: -136.48, frames: 480000, seconds: 2.04, plan_is_the_analysis: false},
      line: 'Not identical: the export would differ from what you hear by up to -136.5 dBFS. Do not use this export; report it (2.0 s).',
      detail: 'differs: max |Δ| 1.50e-7 = -136.5 dBFS over 480000 frames, under the replanned plan (2.0 s)', warn: true},
    {v: {identical: false, max_abs_diff: 0.25, max_diff_dbfs: -12.04, frames: 3, seconds: 0.04, plan_is_the_analysis: true},
      line: 'Not identical: the export would differ from what you hear by up to -12.0 dBFS. Do not use this export; report it (0.0 s).',
      detail: "differs: max |Δ| 2.50e-1 = -12.0 dBFS over 3 frames, under the analysis's own plan (0.0 s)", warn: true},
  ];
  for (const c of cases) {
    const w = words(c.v);
    assert.deepEqual({line: w.line, detail: w.detail, warn: w.warn}, {line: c.line, detail: c.detail, warn: c.warn});
  }
  for (const error of ['no master yet', 'the check could not read the file']) {
    const p = page((command) => (command === 'verify' ? Promise.reject(new Error(error)) : Promise.resolve(null)));
    await p.run('pressVerify')();
    const line = p.el('verify-line');
    assert.equal(line.textContent, `The check failed: ${error}`);
    assert.equal(line.title, `The check failed: ${error}`);
    assert.ok(line.classList.contains('warn'));
    assert.ok(p.lines().includes(`verify: ${error}`));
  }
  const ok = page((command) => (command === 'verify' ? Promise.resolve(cases[2].v) : Promise.resolve(null)));
  await ok.run('pressVerify')();
  assert.equal(ok.el('verify-line').textContent, `Not identical: the export would differ from what you hear by up to ${M}136.5 dBFS. Do not use this export; report it (2.0 s).`);
  assert.equal(ok.el('verify-line').title.split('\n')[1], `differs: max |Δ| 1.50e-7 = ${M}136.5 dBFS over 480000 frames, under the replanned plan (2.0 s)`);
  assert.ok(ok.lines().includes(`verify: ${cases[2].detail}`));

  // A result speaks only for the master it checked: another apply, another
  // target or another track takes it away; a readout of the same master
  // keeps it.
  const master = {has_master: true, file: '/m/a.wav', applies: 1, target_line: 'Streaming', controls: {low_db: 0}};
  for (const [change, gone] of [[{seq: 2}, false], [{applies: 2}, true], [{target_line: 'Club'}, true],
    [{file: '/m/b.wav'}, true], [{controls: {low_db: 1}}, true], [{has_master: false}, true]]) {
    const p = page((command) => (command === 'verify' ? Promise.resolve(cases[0].v) : Promise.resolve(null)));
    p.set('readout', master);
    await p.run('pressVerify')();
    assert.equal(p.el('verify-line').textContent, cases[0].line);
    p.run('renderPending')({...master, ...change});
    assert.equal(p.el('verify-line').textContent, gone ? '' : cases[0].line, JSON.stringify(change));
    assert.equal(p.el('verify-line').title === '', gone, JSON.stringify(change));
  }
  // A master that changes while the check runs: its result is not shown.
  let answer;
  const late = page((command) => (command === 'verify' ? new Promise((resolve) => { answer = resolve; }) : Promise.resolve(null)));
  late.set('readout', master);
  const pressed = late.run('pressVerify')();
  late.set('readout', {...master, applies: 2});
  late.run('renderPending')(late.run('readout'));
  answer(cases[0].v);
  await pressed;
  assert.equal(late.el('verify-line').textContent, '');
});

test('the track line: one track, three tracks, the names fitted, while making', () => {
  const {run, set, el} = page();
  set('readout', made({tracks: [{display: 'a.wav', landed_lufs: -14.004}], focused: 0}));
  run('renderSound')(run('readout'));
  assert.equal(el('trackline-n').textContent, '1');
  assert.equal(el('trackline-name').textContent, 'a.wav');
  assert.equal(el('trackline-land').textContent, `${M}14.00 LUFS measured`);
  for (const id of ['prev-track', 'next-track', 'track-pick']) assert.equal(el(id).hidden, true, id);

  const long = 'a very long name of a track that goes on and on.wav';
  set('readout', made({tracks: [{display: 'one.wav'}, {display: long, predicted_lufs: -9}, {display: 'three.wav'}], focused: 1}));
  run('renderSound')(run('readout'));
  for (const id of ['prev-track', 'next-track', 'track-pick']) assert.equal(el(id).hidden, false, id);
  assert.equal(el('trackline-n').hidden, true);
  assert.equal(el('trackline-name').hidden, true);
  assert.equal(el('trackline-land').textContent, `${M}9.00 LUFS expected`);
  const opts = el('track-pick').children;
  assert.deepEqual(opts.map((o) => o.value), ['0', '1', '2']);
  assert.deepEqual(opts.map((o) => o.title), ['1 · one.wav', `2 · ${long}`, '3 · three.wav']);
  assert.equal(opts[0].textContent, '1 · one.wav');
  // 148 px less 10 px of padding and borders, 20 px of arrow and 1 px: 117 px, 7 px a character.
  assert.ok(opts[1].textContent.endsWith('…'));
  assert.ok(7 * opts[1].textContent.length <= 117);
  assert.ok(7 * (opts[1].textContent.length + 1) > 117);
  assert.equal(el('track-pick').value, '1');

  // A cut falling on blanks drops them before the "…".
  assert.deepEqual(run('fitWords')(el('track-pick'), ['abcdefghijklmn      xyzzzzzzz', 'x'.repeat(40), 'short']),
    ['abcdefghijklmn…', `${'x'.repeat(15)}…`, 'short']);

  set('readout', made({making: true, busy: true, has_master: false, busy_reason: 'the masters are being made',
    moves_reason: 'available when the masters are made', tracks: [{display: 'one.wav'}, {display: 'two.wav'}], focused: 0}));
  run('renderSound')(run('readout'));
  for (const id of ['loudness', 'low', 'mid', 'high', 'amount', 'reset-controls', 'verify', 'play', 'stop', 'ab-input', 'ab-master', 'attenuate']) {
    assert.equal(el(id).disabled, true, id);
    assert.equal(el(id).title, 'available when the masters are made', id);
  }
  for (const id of ['prev-track', 'next-track', 'track-pick']) {
    assert.equal(el(id).disabled, true, id);
    assert.equal(el(id).title, 'the masters are being made', id);
  }
  assert.equal(el('apply').disabled, true);
});

test('the amount slider only with match_control', () => {
  const {run, set, el} = page();
  set('readout', made({match_control: true, base_amount: 0.5, controls: {amount: 0.2}}));
  run('renderSound')(run('readout'));
  for (const id of ['amount-label', 'amount-k', 'amount-val', 'amount']) assert.equal(el(id).hidden, false, id);
  assert.equal(el('amount').value, '70');
  assert.equal(el('amount-v').textContent, '70');
  assert.equal(el('amount-why').textContent, '');
  set('readout', made({match_control: false, reference: '/r/x.wav', target_mode: 'profile'}));
  run('renderSound')(run('readout'));
  for (const id of ['amount-label', 'amount-k', 'amount-val', 'amount']) assert.equal(el(id).hidden, true, id);
  assert.ok(el('amount-why').textContent.startsWith("the reference's detailed tone: off — this target is the profile alone"));
});

test('the match box shows what is heard: a refusal puts it back, every redraw follows the readout', async () => {
  const cases = [
    {name: 'matching on, the box clicked off, refused', heard: true, click: false},
    {name: 'matching off, the box clicked on, refused', heard: false, click: true},
  ];
  for (const c of cases) {
    const {run, set, el} = page((command) => (command === 'set_attenuate' ? Promise.reject(new Error('no file')) : Promise.resolve(null)));
    set('readout', made({attenuate_master: c.heard}));
    run('syncWaves')(false);
    assert.equal(el('attenuate').checked, c.heard, `${c.name}: drawn from the readout`);
    el('attenuate').checked = c.click;
    await assert.rejects(run('setAttenuate')(c.click), /no file/, `${c.name}: the refusal still reaches the rejection line`);
    assert.equal(el('attenuate').checked, c.heard, `${c.name}: the box back to what is heard`);
  }
  // A click still waiting for its answer is not undone by a readout from
  // before it; once answered, the readout rules again.
  let answer = null;
  const {run, set, el} = page((command) => (command === 'set_attenuate' ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null)));
  set('readout', made({attenuate_master: true}));
  el('attenuate').checked = false;
  const asked = run('setAttenuate')(false);
  run('syncWaves')(false);
  assert.equal(el('attenuate').checked, false, 'the click stands while its answer is out');
  answer([0, 0]);
  await asked;
  set('readout', made({seq: 6, attenuate_master: false}));
  run('syncWaves')(false);
  assert.equal(el('attenuate').checked, false);
  set('readout', made({seq: 7, attenuate_master: true}));
  run('syncWaves')(false);
  assert.equal(el('attenuate').checked, true, 'matching switched on elsewhere shows');
});

test('a failed apply gives the time\'s hover back its last breakdown', async () => {
  const cases = [
    {name: 'no breakdown before', logged: '', want: 'apply: \u2014'},
    {name: 'a breakdown before', logged: 'apply breakdown: 0.4 s', want: 'apply breakdown: 0.4 s'},
  ];
  for (const c of cases) {
    const {run, set, el} = page((command) => (command === 'apply' ? Promise.reject(new Error('no master yet')) : Promise.resolve(null)));
    set('readout', made());
    set('lastApplyLogged', c.logged);
    set('applyDetail', c.logged || 'apply: \u2014');
    set('pending', {loudness_db: 0, low_db: 1.5, mid_db: 0, high_db: 0, amount: 0});
    const done = run('applyControls')();
    assert.equal(run('applyDetail'), 'apply: working…', c.name);
    await done;
    assert.equal(run('applyDetail'), c.want, c.name);
    assert.ok(!el('status-time').title.includes('working'), `${c.name}: the hover reads "${el('status-time').title}"`);
  }
});

test('a second press refused while the first apply is out is no failure of that apply', async () => {
  let first = null;
  const {run, set, lines} = page((command, args, calls) => {
    if (command !== 'apply') return Promise.resolve(null);
    if (calls.filter((x) => x.command === 'apply').length === 1) return new Promise((resolve) => (first = () => resolve(previewBytes())));
    return Promise.reject('an apply is already running');
  });
  set('readout', made());
  set('pending', {loudness_db: 0, low_db: 1.5, mid_db: 0, high_db: 0, amount: 0});
  set('pendingFile', '/m/a.wav');
  const one = run('applyControls')();
  await run('applyControls')();
  assert.ok(lines().includes('apply: an apply is already running'), 'the refusal is logged with its sentence');
  assert.equal(run('applyFailure'), '', 'the second press is not shown as a failure');
  first();
  await one;
  assert.equal(run('applyFailure'), '');
  assert.equal(run('pending'), null);
  const says = run('progressSays')(run('readout'));
  assert.equal(says.warn, false);
  assert.equal(says.what, 'Applied');
  // Alone, the same refusal is a failure of that press, said as ever.
  const {run: run2, set: set2} = page((command) => (command === 'apply' ? Promise.reject('an apply is already running') : Promise.resolve(null)));
  set2('readout', made());
  set2('pending', {loudness_db: 0, low_db: 1.5, mid_db: 0, high_db: 0, amount: 0});
  set2('pendingFile', '/m/a.wav');
  await run2('applyControls')();
  assert.equal(run2('applyFailure'), 'apply failed — your change is kept; press apply again (an apply is already running)');
});
