// TarvikMeter's pure parts: which frame a time shows and which curves can be
// shown. The ladders, the paced readings and the fall are checked in the
// real window (the page probe's meter cases).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const read = loadPage(['fmt.js', 'meter.js']);
const M = read('TarvikMeter');

const curve = (frames, hop) => ({
  hop_s: hop, window_s: 0.4, frames,
  momentary_lufs: new Array(frames).fill(null), true_peak_dbtp: new Array(frames).fill(null),
});

test('frameAt: the last frame stamped at or before t, never interpolated', () => {
  const c = curve(50, 0.1);
  const cases = [
    [0.15, 0, 'frame 0 is stamped 0.1 s'],
    [0.05, -1, 'before the first stamp'],
    [0, -1],
    [0.1, 0, 'exactly at a stamp (1e-9 of slack)'],
    [0.2, 1],
    [0.3, 2, '0.3 / 0.1 is 2.9999999999999996'],
    [4.99, 48],
    [5.0, 49],
    [100, 49, 'past the end: the last frame'],
    [NaN, -1],
    [-3, -1],
  ];
  for (const [t, want, why] of cases) assert.equal(M.frameAt(c, t), want, `${t} s ${why || ''}`);
});

test('usable: hop above 0, a whole frame count above 0, both series that long', () => {
  const good = curve(3, 0.1);
  assert.equal(M.usable(good), true);
  const bad = [
    ['null', null],
    ['hop 0', {...good, hop_s: 0}],
    ['hop NaN', {...good, hop_s: NaN}],
    ['2.5 frames', {...good, frames: 2.5}],
    ['0 frames', {...good, frames: 0, momentary_lufs: [], true_peak_dbtp: []}],
    ['a short series', {...good, true_peak_dbtp: [null, null]}],
    ['a long series', {...good, momentary_lufs: [null, null, null, null]}],
    ['no series', {...good, momentary_lufs: undefined}],
  ];
  for (const [name, c] of bad) assert.equal(M.usable(c), false, name);
});
