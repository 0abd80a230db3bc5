// The meter leg's own reading of a curve, without a window: which frame
// may show at a playhead, the held peak and how it is written, the shape a
// curve must have, and the fall's rate from samples.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const run = loadPage(['fmt.js', 'selftest/leg_meter.js']);
const frameFor = run('meterFrameFor');
const heldPeak = run('meterHeldPeak');
const peakText = run('meterPeakText');
const textAbove = run('meterTextAbove');
const readingsAt = run('meterReadingsAt');
const curveFaults = run('meterCurveFaults');
const fallRate = run('meterFallRate');

const curve = (frames, peaks, lufs) => ({
  hop_s: 0.1, window_s: 0.4, frames,
  momentary_lufs: lufs || new Array(frames).fill(null),
  true_peak_dbtp: peaks || new Array(frames).fill(null),
});

test('the frame at the playhead: the integer part of time ÷ hop, less one', () => {
  const c = curve(600);
  const cases = [
    [0, -1, 'nothing before the first stamp'],
    [0.099, -1],
    [0.1, 0, 'frame 0 is stamped at 0.1 s'],
    [0.15, 0],
    [0.3, 2, '0.3 ÷ 0.1 reads 2.9999999999999996 in doubles'],
    [20.05, 199],
    [59.99, 598],
    [60, 599],
    [75, 599, 'past the end: the last frame, never a later one'],
    [-1, -1],
    [NaN, -1],
  ];
  for (const [t, want, why] of cases) assert.equal(frameFor(c, t), want, `${t} s ${why || ''}`);
});

test('the held peak: the highest of the last 20 hops, silence skipped', () => {
  const peaks = new Array(40).fill(-6);
  peaks[5] = -0.5;      // 20 hops before frame 25: out of the hold there
  peaks[10] = -1.2;
  peaks[30] = null;     // a hop of silence
  const c = curve(40, peaks);
  const cases = [
    [0, -6],
    [5, -0.5],
    [24, -0.5, 'frames 5 … 24'],
    [25, -1.2, 'frames 6 … 25: frame 5 has left the hold'],
    [29, -1.2],
    [30, -6, 'frames 11 … 30, the silent one skipped'],
  ];
  for (const [k, want, why] of cases) assert.equal(heldPeak(c, k), want, `frame ${k} ${why || ''}`);
  assert.equal(heldPeak(curve(3, [null, null, null]), 2), null, 'all silent: no peak');
});

test('a peak within 0.1 dB of the ceiling is written with two decimals', () => {
  const M = '\u2212';
  const cases = [
    [-0.96, -1, `${M}0.96`, true],
    [-1.04, -1, `${M}1.04`, false],
    [-1.1, -1, `${M}1.10`, false, 'exactly 0.1 dB under'],
    [-0.5, -1, `${M}0.5`, true],
    [-3.27, -1, `${M}3.3`, false],
    [-0.999, -1, `${M}1.00`, false, 'reads as the ceiling: not above it'],
    [-0.994, -1, `${M}0.99`, true],
    [-2, null, `${M}2.0`, false, 'no ceiling'],
  ];
  for (const [v, ceiling, want, above, why] of cases) {
    const text = peakText(v, ceiling);
    assert.equal(text, want, `${v} against ${ceiling} ${why || ''}`);
    assert.equal(textAbove(text, ceiling), above, `${text} above ${ceiling}`);
  }
  assert.equal(peakText(null, -1), '\u2014');
});

test('the readings a frame must show', () => {
  const c = curve(3, [-8, -3.04, null], [null, -14.26, -13.9]);
  const M = '\u2212';
  assert.deepEqual({...readingsAt(c, -1, -1)}, {m: '\u2014', p: '\u2014'});
  assert.deepEqual({...readingsAt(c, 0, -1)}, {m: '\u2014', p: `${M}8.0`});
  assert.deepEqual({...readingsAt(c, 1, -3)}, {m: `${M}14.3`, p: `${M}3.04`});
  assert.deepEqual({...readingsAt(c, 2, -1)}, {m: `${M}13.9`, p: `${M}3.0`});
});

test('a curve has a hop of 0.1 s, a window of 0.4 s and one frame per hop (rounded up)', () => {
  const frames = 48000 * 60 + 1;
  const good = curve(601);
  assert.deepEqual([...curveFaults(good, frames, 48000)], []);
  assert.deepEqual([...curveFaults(curve(600), 48000 * 60, 48000)], [], 'a whole number of hops');
  const bad = [
    [null, 'there is no curve'],
    [{...good, hop_s: 0.2}, 'its hop is 0.2 s'],
    [{...good, window_s: 0.3}, 'its window is 0.3 s'],
    [curve(600), 'it has 600 frames where one per hop of the track (rounded up) makes 601'],
    [{...good, true_peak_dbtp: [1, 2]}, 'true_peak_dbtp holds 2 values for 601 frames'],
  ];
  for (const [c, want] of bad) {
    const faults = [...curveFaults(c, frames, 48000)];
    assert.ok(faults.some((f) => f.startsWith(want)), `${want}: ${faults}`);
  }
  assert.deepEqual([...curveFaults({...curve(442), hop_s: 4410 / 44100}, 44100 * 44.1 + 1, 44100)], [], '44.1 kHz');
});

test('the fall is timed between leaving its start and reaching the floor', () => {
  const samples = [];
  for (let ms = 0; ms <= 2800; ms += 16) samples.push({ms, db: Math.max(-30, -14 - 15 * ms / 1000)});
  assert.ok(Math.abs(fallRate(samples, -14, -30) - 15) < 0.01);
  assert.equal(fallRate([{ms: 0, db: -14}, {ms: 16, db: -30}], -14, -30), null, 'too short to time');
  assert.equal(fallRate([{ms: 0, db: -14}, {ms: 900, db: -14}], -14, -30), null, 'it never fell');
});

test('the frame played toward: the held peak nearest the ceiling, a second into the selection', () => {
  const nearest = run('meterNearestCeiling');
  const peaks = new Array(100).fill(-6);
  peaks[12] = -0.2;     // nearest of all, but too early to lead into by a second
  peaks[50] = -1.3;
  peaks[70] = -0.8;
  const c = curve(100, peaks);
  assert.equal(nearest(c, -1, 1.0, 10.0), 70, 'the held peaks of 70 … 89 stand at -0.8');
  assert.equal(nearest(c, -1, 1.0, 6.0), 50, 'the selection ends before frame 70');
  assert.equal(nearest(c, -1, 0.0, 1.0), -1, 'a selection shorter than the lead');
  assert.equal(nearest(curve(100), -1, 0, 10), -1, 'all silent');
});
