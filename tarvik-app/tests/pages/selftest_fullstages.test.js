// The full run's stage helpers without a window: the null pair's folder,
// the frame a click outside the selection lands on, the controls at rest.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

function page() {
  return loadPage(['selftest/full_null.js', 'selftest/full_apply.js', 'selftest/full_moves.js'], {
    CONTROL_KEYS: ['loudness_db', 'low_db', 'mid_db', 'high_db', 'amount'],
    numberOr0: (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0),
    readoutSelection: (r) => (r && Array.isArray(r.selection) ? r.selection : [0, 0]),
  });
}

test('nullFolderOf: the self-test folder followed by "-null", never after a slash', () => {
  const nullFolderOf = page()('nullFolderOf');
  const cases = [['/tmp/run/autotest', '/tmp/run/autotest-null'], ['/tmp/run/autotest/', '/tmp/run/autotest-null'],
    ['/tmp/run/autotest//', '/tmp/run/autotest-null']];
  for (const [dir, want] of cases) assert.equal(nullFolderOf(dir), want, dir);
});

test('stageFrameOutside: a frame outside the selection wherever it lies, none when the selection covers every share tried', () => {
  const outside = page()('stageFrameOutside');
  const frames = 1000;
  const cases = [[[0, 200], 850], [[800, 1000], 150], [[100, 900], null], [[0, 1000], null], [[300, 700], 850]];
  for (const [selection, want] of cases) {
    const f = outside({frames, selection});
    assert.equal(f, want, JSON.stringify(selection));
    if (f !== null) assert.ok(f < selection[0] || f >= selection[1], `${f} lies inside ${selection}`);
  }
});

test('stageControlsAtRest: every one of the five at 0, a missing one counting as 0', () => {
  const atRest = page()('stageControlsAtRest');
  assert.equal(atRest({controls: {loudness_db: 0, low_db: 0, mid_db: 0, high_db: 0, amount: 0}}), true);
  assert.equal(atRest({controls: {}}), true);
  assert.equal(atRest({}), true);
  for (const k of ['loudness_db', 'low_db', 'mid_db', 'high_db', 'amount']) {
    assert.equal(atRest({controls: {[k]: 0.1}}), false, k);
  }
});

test('refinedApplyFaults: the refine path alone, and the plan it leaves settled, as the engine refines', () => {
  const faults = loadPage(['selftest/full_target.js'], {})('refinedApplyFaults');
  const cases = [
    // last_release, provisional, faults
    [{refine_s: 1.2, render_s: 0}, false, 0],
    [{refine_s: 1.2, render_s: 0}, true, 1], // a refined plan left provisional
    [{refine_s: 0, render_s: 0.8}, false, 1], // the render path
    [{refine_s: 1.2, render_s: 0.8}, false, 1], // both: not the refine path alone
    [null, true, 2],
  ];
  for (const [lr, provisional, want] of cases) {
    const got = faults({last_release: lr, provisional, target_line: 'line'});
    assert.equal(got.length, want, `${JSON.stringify(lr)}, provisional ${provisional}: ${got.join('; ')}`);
  }
});
