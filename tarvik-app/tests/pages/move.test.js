// The hand's arithmetic for the Sound view's controls: the knob's drag on
// its own scale and the arrow keys that finish it, as tables.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {loadPage} = require('./load.js');

function move() {
  return loadPage(['selftest/move.js'], {});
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
