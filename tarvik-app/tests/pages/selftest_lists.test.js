// The list and region legs' pure parts, as tables: the true peak read off a
// row's clipping words, the neighbour a track change goes to, and the
// clicks of a flurry planned against the selection and the held region.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const plain = (v) => JSON.parse(JSON.stringify(v));

test('clipsTruePeak reads the signed dBTP of the clipping words, or null', () => {
  const read = loadPage(['fmt.js', 'selftest/clipping.js'], {})('clipsTruePeak');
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

// What a plan must hold, whatever it is: five clicks, each outside the
// selection before it by the margin, each moving it to a selection not made
// before, the last one's selection not inside the held region.
function planFaults(p, r, margin) {
  const faults = [];
  if (!p || p.at.length !== 5 || p.sels.length !== 5) return ['not five clicks'];
  let before = r.selection;
  const made = [before];
  for (let k = 0; k < 5; k++) {
    const f = p.at[k];
    if (!(f < before[0] - margin || f >= before[1] + margin)) faults.push(`click ${k + 1} at ${f} is inside (or at the edge of) ${before}`);
    if (made.some((s) => Math.abs(s[0] - p.sels[k][0]) < margin)) faults.push(`click ${k + 1} makes a selection made before`);
    if (p.sels[k][0] < 0 || p.sels[k][1] > r.frames) faults.push(`click ${k + 1}'s selection leaves the track`);
    before = p.sels[k];
    made.push(before);
  }
  const [a, b] = p.sels[4];
  if (a >= r.held_from && b <= r.held_to) faults.push(`the last selection ${a}–${b} lies inside the held region`);
  return faults;
}

test('flurryPlan: five clicks each outside the selection before it, all moving it, the last outside the held region', () => {
  const run = loadPage(['app/selection.js', 'selftest/regions.js'], {});
  const plan = run('flurryPlan');
  const rate = 48000;
  const s = (a, b) => [Math.round(a * rate), Math.round(b * rate)];
  const cases = [
    // seconds of track, selection (s), held (s), a plan exists
    [60, s(20, 40), s(0, 60), false], // the whole track held: nothing can make it read
    [60, s(0, 60), s(10, 30), false], // the selection is the track: no click lies outside
    [60, s(20, 40), s(1, 41), true],
    [60, s(20, 40), s(19, 60), true],
    [60, s(0, 20), s(0, 40), true],
    [60, s(40, 60), s(20, 60), true],
    [60, s(3.9, 23.9), s(3.8, 24.4), true], // the held region the issue saw left after a first flurry
    [60, s(38, 58), s(2, 58.5), true], // only a click near an end escapes the held region
    [300, s(100, 120), s(99, 121), true],
    [8, s(0, 0.5), s(0, 1), true], // a short track with the shortest selection
    [8, s(2, 6), s(1.9, 6.2), true],
  ];
  for (const [seconds, sel, held, exists] of cases) {
    const r = {selection: sel, frames: seconds * rate, sample_rate: rate, held_from: held[0], held_to: held[1]};
    const p = plain(plan(r));
    const label = `${seconds} s, selection ${sel}, held ${held}`;
    if (!exists) {
      assert.equal(p, null, label);
      continue;
    }
    assert.deepEqual(planFaults(p, r, Math.round(0.02 * r.frames)), [], label);
  }
});

test('flurryPlan: any number of attempts in a row each find a plan, the track holding what the last one read', () => {
  const run = loadPage(['app/selection.js', 'selftest/regions.js'], {});
  const plan = run('flurryPlan');
  const rate = 48000;
  for (const seconds of [60, 300]) {
    const frames = seconds * rate;
    // The held region after a read: the selection with a lead before it and
    // the latency after it, as the preview's window reads.
    const window = ([a, b]) => [Math.max(0, a - rate), Math.min(frames, b + 2400)];
    let r = {selection: [20 * rate, 40 * rate], frames, sample_rate: rate, held_from: 19 * rate, held_to: 41 * rate};
    for (let attempt = 1; attempt <= 12; attempt++) {
      const p = plain(plan(r));
      const label = `${seconds} s, attempt ${attempt}: selection ${r.selection}, held ${r.held_from}–${r.held_to}`;
      assert.deepEqual(planFaults(p, r, Math.round(0.02 * frames)), [], label);
      // A late click sends an earlier selection too; the track then holds
      // whichever was read last. Both are tried on alternate attempts.
      const read = attempt % 2 ? p.sels[4] : p.sels[1];
      const [from, to] = window(read);
      r = {...r, selection: p.sels[4], held_from: from, held_to: to};
    }
  }
});
