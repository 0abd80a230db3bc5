// The Sound view legs' pure parts, as tables: the hand's arithmetic for the
// knob (its drag on its own scale, the arrow keys that finish it, the values
// of its range), a landing read back, and the curves past the graph's scale.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {loadPage} = require('./load.js');

// A value of the scripts' own context, as this one's.
const plain = (v) => JSON.parse(JSON.stringify(v));

function move() {
  return loadPage(['fmt.js', 'selftest/move.js'], {});
}

test('knobDragDy: the whole range is 160 px, upward is louder', () => {
  const run = move();
  const dy = run('knobDragDy');
  const cases = [
    // from, to, lo, hi, px (downward positive)
    [-17, -12.5, -17, -12.5, -160],
    [-12.5, -17, -17, -12.5, 160],
    [-14, -14, -17, -12.5, 0],
    [-14, -13, -17, -13, -40],
    [-10, -9.5, -12, -8, -20],
    [-14, -13, -13, -13, 0], // a range of no width moves nothing
    [-14, -13, -12, -13, 0], // nor one upside down
  ];
  for (const [from, to, lo, hi, want] of cases) {
    assert.ok(Math.abs(dy(from, to, lo, hi) - want) < 1e-9, `${from} → ${to} on ${lo}..${hi}`);
  }
});

test('knobDragDy is the knob\'s own scale', () => {
  const knob = fs.readFileSync(path.join(__dirname, '..', '..', 'ui', 'knob.js'), 'utf8');
  const m = knob.match(/DRAG_RANGE_PX = (\d+)/);
  assert.ok(m, 'knob.js names its drag range');
  assert.equal(Number(m[1]), move()('KNOB_DRAG_PX'));
});

test('knobKeysTo: the key and the presses onto the tenth grid', () => {
  const keys = move()('knobKeysTo');
  const cases = [
    [-14.0, -14.0, 'ArrowUp', 0],
    [-14.1, -14.0, 'ArrowUp', 1],
    [-13.9, -14.0, 'ArrowDown', 1],
    [-14.2, -13.9, 'ArrowUp', 3], // 0.3 in floating point is 2.9999…
    [-13.0, -14.2, 'ArrowDown', 12],
    [-14.04, -14.0, 'ArrowUp', 0],
  ];
  for (const [now, to, key, count] of cases) {
    const got = keys(now, to);
    assert.equal(got.count, count, `${now} → ${to}`);
    if (count > 0) assert.equal(got.key, key, `${now} → ${to}`);
  }
});

test('knobValues: the knob\'s tenth grid and both its ends', () => {
  const values = loadPage(['selftest/knobgeom.js'], {})('knobValues');
  assert.deepEqual(plain(values(-17, -16.5)), [-17, -16.9, -16.8, -16.7, -16.6, -16.5]);
  // An engine range off the grid by a rounding keeps its own ends.
  const v = values(-16.999999997822655, -12.499999997822655);
  assert.equal(v.length, 46);
  assert.equal(v[0], -17);
  assert.equal(v[v.length - 1], -12.5);
  assert.deepEqual(plain(values(-14.05, -13.9)), [-14.05, -14, -13.9]);
  assert.deepEqual(plain(values(-14.0, -13.95)), [-14, -13.95]);
});

test('landingParts: a landing\'s number and word, as Tracks and Sound write it', () => {
  const parts = loadPage(['selftest/landing.js'], {})('landingParts');
  const cases = [
    ['\u221214.01 LUFS measured', {number: -14.01, text: '\u221214.01', word: 'measured'}],
    ['-9.50 LUFS expected', {number: -9.5, text: '-9.50', word: 'expected'}],
    ['  \u22125.00 LUFS measured ', {number: -5, text: '\u22125.00', word: 'measured'}],
    ['\u2014', null],
    ['', null],
    [null, null],
    ['\u221214.01 LUFS', null],
    ['\u221214 LUFS measured', null],
    ['\u221214.01 LUFS planned', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(plain(parts(text)), want, String(text));
});

test('curvesPastScale: which curves leave the ±12 dB scale, less the mix\'s mean', () => {
  const past = loadPage(['fmt.js', 'selftest/graphedge.js'], {})('curvesPastScale');
  const flat = [0, 0, 0, 0];
  const cases = [
    [{match: {mix_db: flat, reference_db: flat, predicted_db: flat}}, [], []],
    // The mix's mean is taken off every curve: −20 around a mean of −20 is 0.
    [{match: {mix_db: [-20, -20, -20], reference_db: [-20, -20, -20], predicted_db: [-20, -20, -20]}}, [], []],
    [{match: {mix_db: [0, 0, 0], reference_db: [13, 0, 0], predicted_db: [0, 0, 0]}}, ['top'], ['the reference']],
    [{match: {mix_db: [30, 0, 0], reference_db: [0, 0, 0], predicted_db: [0, 0, -12.5]}}, ['top', 'bottom'], ['your file', 'the master']],
    [{match: {mix_db: [12, 0, -12], reference_db: [null, 0, 0], predicted_db: []}}, [], []],
    [{spectrum: {mix_db: [0, 0, 0, -40]}}, ['bottom'], ['your file']],
    [{}, [], []],
    [null, [], []],
  ];
  for (const [r, sides, curves] of cases) {
    const got = plain(past(r));
    assert.deepEqual([...got.sides].sort(), [...sides].sort(), JSON.stringify(r));
    assert.deepEqual(got.curves, curves, JSON.stringify(r));
  }
});
