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
