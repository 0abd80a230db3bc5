// The Sound view's parts (graph, lanes, knob, meter) are hidden at start and
// stay out of the page's first frame: made once, just after that frame, or
// at once by the first thing that draws or feeds them, or at the bound when
// no frame ever comes. The scripts loaded unchanged, with the frame and the
// timers held by the test.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const SCRIPTS = ['fmt.js', 'meter.js', 'app/words.js', 'app/state.js', 'app/releaseview.js', 'app/tracks.js', 'app/sound.js',
  'app/soundwords.js', 'app/playback.js', 'app/selection.js', 'app/centre.js', 'app/export.js', 'app/status.js',
  'app/steps.js', 'app/explain.js', 'app/log.js', 'app/soundview.js'];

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
    ['the frame alone', ['frame'], [0]],
    ['the frame, then its task', ['frame', 'task'], [0, 1]],
    ['the frame, its task, then the bound', ['frame', 'task', 'bound'], [0, 1, 1]],
    ['waveforms before the frame', ['waveforms', 'frame', 'task', 'bound'], [1, 1, 1, 1]],
    ['the meter idled before the frame', ['meter', 'frame', 'task'], [1, 1, 1]],
    ['no frame ever: the bound', ['bound'], [1]],
    ['no frame ever, then a frame', ['bound', 'frame', 'task'], [1, 1, 1]],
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
