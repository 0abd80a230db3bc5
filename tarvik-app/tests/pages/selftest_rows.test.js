// The Tracks columns' check over the notes its snapshots take, without a
// window: the scripts loaded unchanged, the notes written as the page would
// have measured them.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const SCRIPTS = ['selftest/tables.js', 'selftest/count.js', 'selftest/rows.js'];

function page() {
  const lines = [];
  const run = loadPage(SCRIPTS, {log: (t) => lines.push(t)});
  return {run, lines};
}

// A note as noteTrackColumns records it: the name column gives way, so at
// 1400 × 900 both columns stand 300 px further right.
function note(rows, size, over) {
  const shift = size === '1400x900' ? 300 : 0;
  return {
    snap: rows === 'made' ? 'list' : rows === 'being made' ? 'making' : 'idle',
    rows,
    size,
    land: {left: 600 + shift, right: 742 + shift, width: 142},
    state: {left: 754 + shift, right: 930 + shift, width: 176},
    widest: {land: 140.4, state: 174.2},
    ...(over || {}),
  };
}

const ROWS = ['not made yet', 'being made', 'made'];
const SIZES = ['1100x760', '1400x900'];
const everyNote = () => SIZES.flatMap((size) => ROWS.map((rows) => note(rows, size)));

function check(notes) {
  const {run, lines} = page();
  run('(n) => { columnNotes = n; }')(notes);
  run('checkColumnsHeld')();
  return lines;
}

test('columns held: every state at both sizes, the same widths, each within its widest text and 4 px', () => {
  const lines = check(everyNote());
  assert.equal(lines.filter((l) => l.includes('FAILED')).length, 0, lines.join('\n'));
  assert.deepEqual(lines, ['autotest: columns held: "loudness, LUFS" 142.0 px and "state" 176.0 px through 6 snapshot(s) ' +
    '(not made yet, being made, made; 1100x760, 1400x900)']);
});

test('columns held: each fault is its own FAILED line, a missing premise INVALID', () => {
  const moved = everyNote();
  moved[1] = note('being made', '1100x760', {land: {left: 602, right: 744, width: 142}});
  const wider = everyNote();
  wider[4] = note('being made', '1400x900', {state: {left: 1054, right: 1232, width: 178}});
  const cases = [
    ['a column moved between states at one size', moved, ['FAILED — the "loudness, LUFS" column moved: 600.0–742.0 px at idle (not made yet) at 1100x760, 602.0–744.0 px at making (being made) at 1100x760']],
    ['a width that changed between sizes', wider, [
      'FAILED — the "state" column changed width: 176.0 px at idle (not made yet) at 1100x760, 178.0 px at making (being made) at 1400x900',
      'FAILED — the "state" column moved: 1054.0–1230.0 px at idle (not made yet) at 1400x900, 1054.0–1232.0 px at making (being made) at 1400x900']],
    ['narrower than its widest text', everyNote().map((n) => ({...n, widest: {land: 142.5, state: 174.2}})),
      SIZES.flatMap((size) => ROWS.map((rows) =>
        `FAILED — the "loudness, LUFS" column at ${note(rows, size).snap} (${rows}) at ${size} is 142.0 px, narrower than its widest text (142.5 px): it would not hold it on one line`))],
    ['more than 4 px wider than its widest text', everyNote().map((n) => ({...n, widest: {land: 140.4, state: 171.9}})),
      SIZES.flatMap((size) => ROWS.map((rows) =>
        `FAILED — the "state" column at ${note(rows, size).snap} (${rows}) at ${size} is 176.0 px, more than 4 px wider than its widest text (171.9 px)`))],
    ['never noted while being made', everyNote().filter((n) => n.rows !== 'being made'),
      ['FAILED (INVALID) — the header\'s columns were never noted with the rows "being made"']],
    ['noted at one size only', everyNote().filter((n) => n.size === '1100x760'),
      ['FAILED (INVALID) — the header\'s columns were noted at 1100x760 only, not at every size']],
    ['no note at all', [], ['FAILED (INVALID) — the header\'s columns: no Tracks snapshot noted them']],
  ];
  for (const [what, notes, want] of cases) {
    const failures = check(notes).filter((l) => l.includes('FAILED')).map((l) => l.replace(/^autotest: /, ''));
    const sorted = (a) => a.slice().sort();
    assert.deepEqual(sorted(failures), sorted(want), what);
  }
});
