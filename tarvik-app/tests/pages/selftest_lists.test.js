// The list and region legs' pure parts, as tables: the true peak read off a
// row's clipping words, the neighbour a track change goes to, and the
// clicks of a flurry planned against the selection and the held region.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const plain = (v) => JSON.parse(JSON.stringify(v));

test('clipsTruePeak reads the signed dBTP of the clipping words, or null', () => {
  const read = loadPage(['selftest/clipping.js'], {})('clipsTruePeak');
  const cases = [
    ['reaches full scale: sample peak +0.0 dBFS, true peak +1.3 dBTP; the source may be clipped', 1.3],
    ['reaches full scale: sample peak -0.1 dBFS, true peak -0.5 dBTP; the source may be clipped', -0.5],
    ['reaches full scale: sample peak +0.0 dBFS, true peak +12.0 dBTP; the source may be clipped', 12],
    ['true peak 1.3 dBTP', null], // unsigned: not the engine's words
    ['sample peak +0.0 dBFS', null],
    ['', null],
    [null, null],
  ];
  for (const [words, want] of cases) assert.equal(read(words), want, String(words));
});

test('followStep goes to the next track, or back from the last', () => {
  const step = loadPage(['selftest/follow.js'], {})('followStep');
  const cases = [
    [0, 3, {id: 'next-track', to: 1}],
    [1, 3, {id: 'next-track', to: 2}],
    [2, 3, {id: 'prev-track', to: 1}],
    [1, 2, {id: 'prev-track', to: 0}],
  ];
  for (const [from, n, want] of cases) assert.deepEqual(plain(step(from, n)), want, `${from} of ${n}`);
});

test('flurryPlan: five clicks each outside the selection before it, all moving it, the last outside the held region', () => {
  const run = loadPage(['app/selection.js', 'selftest/regions.js'], {});
  const plan = run('flurryPlan');
  const rate = 48000;
  const frames = 60 * rate;
  const s = (a, b) => [a * rate, b * rate];
  const cases = [
    // selection (s), held (s), where the last selection must lie (null: no plan)
    [s(20, 40), s(0, 60), null],
    [s(20, 40), s(1, 41), 'second half'],
    [s(20, 40), s(19, 60), 'first half'],
    [s(0, 20), s(0, 40), 'second half'],
    [s(40, 60), s(20, 60), 'first half'],
  ];
  for (const [sel, held, where] of cases) {
    const r = {selection: sel, frames, sample_rate: rate, held_from: held[0], held_to: held[1]};
    const p = plain(plan(r));
    const label = `selection ${sel}, held ${held}`;
    if (where === null) {
      assert.equal(p, null, label);
      continue;
    }
    assert.equal(p.at.length, 5, label);
    let before = sel;
    for (let k = 0; k < 5; k++) {
      assert.ok(p.at[k] < before[0] || p.at[k] >= before[1], `${label}: click ${k + 1} inside the selection`);
      assert.notDeepEqual(p.sels[k], before, `${label}: click ${k + 1} does not move the selection`);
      before = p.sels[k];
    }
    assert.equal(new Set(p.sels.map(String)).size, 5, `${label}: two clicks make the same selection`);
    const [a, b] = p.sels[4];
    assert.ok(a < held[0] || b > held[1], `${label}: the last selection lies inside the held region`);
    assert.equal(a >= frames / 2 - 1 ? 'second half' : 'first half', where, label);
  }
});
