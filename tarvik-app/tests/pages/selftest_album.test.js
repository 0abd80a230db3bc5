// The album leg's quit question, worked out from the states of the tracks
// the question's own snapshot holds.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

test('albumMakingQuestion after a stop: the running tracks counted, then the ones already made', () => {
  const run = loadPage(['selftest/album_make.js'], {});
  const question = run('albumMakingQuestion');
  const cases = [
    [['reading', 'queued', 'queued'], '1 master is still being made. Quit now and it is lost?'],
    [['analysing', 'reading', 'queued'], '2 masters are still being made. Quit now and those 2 are lost?'],
    [['done', 'analysing', 'queued'], '1 master is still being made. Quit now and it is lost, and so is the 1 already made?'],
    [['done', 'done', 'analysing'], '1 master is still being made. Quit now and it is lost, and so are the 2 already made?'],
    [['done', 'analysing', 'reading', 'failed'], '2 masters are still being made. Quit now and those 2 are lost, and so is the 1 already made?'],
    [['done', 'queued', 'failed'], null],
    [[], null],
  ];
  for (const [states, want] of cases) assert.equal(question(states, true), want, states.join(', '));
});

test('albumMakingQuestion without a stop: the queued tracks are lost too', () => {
  const run = loadPage(['selftest/album_make.js'], {});
  const question = run('albumMakingQuestion');
  const cases = [
    [['reading', 'queued', 'queued'], '3 masters are still being made. Quit now and those 3 are lost?'],
    [['analysing', 'reading', 'queued', 'queued'], '4 masters are still being made. Quit now and those 4 are lost?'],
    [['done', 'analysing', 'queued'], '2 masters are still being made. Quit now and those 2 are lost, and so is the 1 already made?'],
    [['done', 'done', 'analysing'], '1 master is still being made. Quit now and it is lost, and so are the 2 already made?'],
    [['done', 'queued', 'failed'], '1 master is still being made. Quit now and it is lost, and so is the 1 already made?'],
    [[], null],
  ];
  for (const [states, want] of cases) assert.equal(question(states, false), want, states.join(', '));
});

test('the album\'s making pattern takes both counts and refuses the export\'s question', () => {
  const run = loadPage(['selftest/album_make.js'], {});
  const pattern = run('ALBUM_MAKING_PATTERN');
  assert.ok(pattern.test('1 master is still being made. Quit now and it is lost, and so are the 2 already made?'));
  assert.ok(pattern.test('3 masters are still being made. Quit now and those 3 are lost?'));
  assert.ok(!pattern.test('The export is still writing. Quit and leave it unfinished?'));
});

test('albumReadoutJudged: a readout\'s wait at the pace of the busiest thread between the two readings', () => {
  const run = loadPage(['selftest/album_make.js'], {});
  const judge = run('albumReadoutJudged');
  const times = (clock, threads) => ({clock_ms: clock, threads});
  // [what, took (ms), before, after, judged (ms), stretch]
  const cases = [
    ['quiet: a worker on its core throughout', 1200, times(0, {1: 10, 2: 500}), times(1300, {1: 12, 2: 1800}), 1200, 1],
    ['shared: the worker on its core half the time', 1200, times(0, {1: 10, 2: 500}), times(1300, {1: 12, 2: 1150}), 600, 2],
    ['shared four ways', 1600, times(0, {2: 0, 3: 0}), times(2000, {2: 500, 3: 400}), 400, 4],
    ['the main thread stalled while the workers ran', 1500, times(0, {1: 5, 2: 100}), times(1600, {1: 5, 2: 1700}), 1500, 1],
    ['the answer itself works on the main thread', 1500, times(0, {1: 5, 2: 100}), times(1600, {1: 1605, 2: 900}), 1500, 1],
    ['a thread started between the readings counts from nothing', 900, times(0, {1: 5}), times(1000, {1: 5, 7: 500}), 450, 2],
    ['no thread on a core: the clock is judged', 1500, times(0, {1: 5}), times(1600, {1: 5}), 1500, 1],
    ['a thread that ended between the readings is not counted', 800, times(0, {1: 5, 2: 900}), times(1000, {1: 505}), 400, 2],
  ];
  for (const [what, took, before, after, judged, stretch] of cases) {
    const got = judge(took, before, after);
    assert.ok(Math.abs(got.judged - judged) < 1e-9, `${what}: judged ${got.judged}, want ${judged}`);
    assert.ok(Math.abs(got.stretch - stretch) < 1e-9, `${what}: stretch ${got.stretch}, want ${stretch}`);
  }
});
