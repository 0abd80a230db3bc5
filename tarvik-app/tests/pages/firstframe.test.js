// The Sound view's parts (graph, lanes, knob, meter) are hidden at start and
// stay out of the page's first frame: made once, just after that frame is
// with the window (the second frame's task), or
// at once by the first thing that draws or feeds them, or at the bound when
// no frame ever comes. The scripts loaded unchanged, with the frame and the
// timers held by the test.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const SCRIPTS = ['fmt.js', 'meter.js', 'app/words.js', 'app/state.js', 'app/releaseview.js', 'app/tracks.js', 'app/sound.js',
  'app/soundwords.js', 'app/playback.js', 'app/selection.js', 'app/centre.js', 'app/export.js', 'app/status.js',
  'app/steps.js', 'app/explain.js', 'app/log.js', 'app/soundview.js', 'app/render.js'];

// A page whose frames and timers run only when the test says.
function page() {
  const frames = [];
  const timers = [];
  const run = loadPage(SCRIPTS, {performance: {now: () => 0}, requestAnimationFrame: (f) => frames.push(f),
    setTimeout: (f, ms) => timers.push({f, ms: ms || 0}), clearTimeout() {},
    shellBridge: {listen() {}, invoke: () => Promise.resolve(null)}});
  run('$ = () => ({addEventListener() {}, dispatchEvent() {}})');
  const made = [];
  // The parts themselves are the window's business: here only their making
  // is counted (the parts are lexical names of the page's scripts, set in its scope).
  run('globalThis').countMade = () => made.push('made');
  run(`createSoundParts = () => {
    countMade();
    soundKnob = {knob: {addEventListener() {}}};
    soundMeter = {idle() {}, show() {}, setIntegrated() {}};
    soundWaves = {setData() {}, setPlayhead() {}};
  }`);
  const frame = () => frames.splice(0).forEach((f) => f());
  // Only the timers due within `ms` of now (0: those queued for "at once").
  const timersUpTo = (ms) => {
    for (const t of timers.splice(0)) {
      if (t.ms <= ms) t.f();
      else timers.push(t);
    }
  };
  return {run, made, frame, timersUpTo};
}

test('the Sound parts: none in the first frame, one making however they are asked for', () => {
  const rows = [
    // [what happens after listenSound, in order; parts made after each step]
    ['nothing yet', [], []],
    ['the first frame alone', ['frame'], [0]],
    ['the first frame and a task', ['frame', 'task'], [0, 0]],
    ['the second frame, then its task', ['frame', 'frame', 'task'], [0, 0, 1]],
    ['the second frame, its task, then the bound', ['frame', 'frame', 'task', 'bound'], [0, 0, 1, 1]],
    ['waveforms before the frame', ['waveforms', 'frame', 'frame', 'task', 'bound'], [1, 1, 1, 1, 1]],
    ['the meter idled before the frame', ['meter', 'frame', 'frame', 'task'], [1, 1, 1, 1]],
    ['no frame ever: the bound', ['bound'], [1]],
    ['no frame ever, then frames', ['bound', 'frame', 'frame', 'task'], [1, 1, 1, 1]],
  ];
  for (const [name, steps, counts] of rows) {
    const p = page();
    p.run('listenSound()');
    assert.equal(p.made.length, 0, `${name}: made inside listenSound, before the first frame`);
    steps.forEach((step, i) => {
      if (step === 'frame') p.frame();
      if (step === 'task') p.timersUpTo(0);
      if (step === 'bound') p.timersUpTo(3000);
      if (step === 'waveforms') p.run('takeWaveforms(null)');
      if (step === 'meter') p.run('meterIdle("—")');
      assert.equal(p.made.length, counts[i], `${name}: after ${step}`);
    });
  }
});

// The views a start hides (Sound, Export): left out of every redraw before
// the first frame is with the window, then drawn by one whole redraw; at once
// when one of them is shown first; never held again once drawn.
test('the hidden views: out of the first frame, one redraw after it, at once when shown', () => {
  const rows = [
    // [steps; the hidden views' drawings after each step]
    ['a readout before the frame', ['readout'], [0]],
    ['a readout, then the frame with the window', ['readout', 'frame', 'frame', 'task'], [0, 0, 0, 1]],
    ['two readouts before the frame: one redraw', ['readout', 'readout', 'frame', 'frame', 'task', 'bound'],
      [0, 0, 0, 0, 1, 1]],
    ['no readout before the frame, one after', ['frame', 'frame', 'task', 'readout'], [0, 0, 0, 1]],
    ['Sound shown before the frame', ['readout', 'show', 'frame', 'frame', 'task', 'readout'], [0, 1, 1, 1, 1, 2]],
    ['no frame ever: the bound', ['readout', 'bound', 'readout'], [0, 1, 2]],
  ];
  for (const [name, steps, counts] of rows) {
    const p = page();
    // Any element or document the view switch touches: answers everything.
    p.run(`var anything = new Proxy(function () {}, {get: (t, k) => k === Symbol.toPrimitive ? () => '' : anything,
      apply: () => anything, set: () => true});
      $ = () => anything; document = anything`);
    p.run(`var hiddenDrawn = 0;
      for (const name of ['renderStatus', 'renderTracks', 'renderTabs', 'renderSteps', 'syncWaves', 'refreshExplain',
        'logFileLine', 'stop']) globalThis[name] = () => {};
      playingNow = () => false;
      renderSound = () => { hiddenDrawn += 1; };
      renderExport = () => {};
      readout = {seq: 1}`);
    p.run('listenSound(); afterFirstFrame(showHiddenViewsToo)');
    steps.forEach((step, i) => {
      if (step === 'frame') p.frame();
      if (step === 'task') p.timersUpTo(0);
      if (step === 'bound') p.timersUpTo(3000);
      if (step === 'readout') p.run('render()');
      if (step === 'show') p.run("showView('sound', 'the tab')");
      assert.equal(p.run('hiddenDrawn'), counts[i], `${name}: after ${step}`);
    });
  }
});
