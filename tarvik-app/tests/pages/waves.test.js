// TarvikWaves' pure parts: the time words, the ruler's ticks and the
// envelope drawn through a recording stand-in for the 2D context. Drawing
// the lanes, the overlay and the pointer are checked in the real window
// (the page probe's waves cases).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const read = loadPage(['fmt.js', 'waves.js'], {devicePixelRatio: 1});
const W = read('TarvikWaves');

test('mss: minutes, a colon and two digits of seconds', () => {
  const cases = [
    [0, '0:00'], [12, '0:12'], [65, '1:05'], [720, '12:00'], [59.4, '0:59'],
    [59.9999995, '1:00', 'within 1e-6 of the next second counts as it'],
    [-5, '0:00'], [NaN, '0:00'], [Infinity, '0:00'], [-Infinity, '0:00'], [null, '0:00'], ['65', '0:00'],
  ];
  for (const [s, want, why] of cases) assert.equal(W.mss(s), want, `${s} ${why || ''}`);
});

test('selectionWords: from–to (length), empty without a rate or a span', () => {
  const r = 44100;
  const cases = [
    [20 * r, 40 * r, r, '0:20\u20130:40 (20 s)'],
    [0, 15.5 * r, r, '0:00\u20130:15 (15.5 s)'],
    [60 * r, 60.05 * r, r, '1:00\u20131:00 (0.1 s)', 'a tie goes upward'],
    [10 * r, 10 * r, r, ''],
    [10 * r, 5 * r, r, ''],
    [0, r, 0, ''],
    [0, r, NaN, ''],
    [0, r, undefined, ''],
    [NaN, r, r, ''],
  ];
  for (const [from, to, rate, want, why] of cases) {
    assert.equal(W.selectionWords(from, to, rate), want, `${from} ${to} ${rate} ${why || ''}`);
  }
});

test('ticks: 3:20 on 700 px steps by 30 s (15 s would be 52.5 px apart)', () => {
  const t = W.ticks(200 * 44100, 44100, 700);
  assert.deepEqual([...t.map((k) => k.label)], ['0:00', '0:30', '1:00', '1:30', '2:00', '2:30', '3:00']);
  assert.deepEqual([...t.map((k) => k.s)], [0, 30, 60, 90, 120, 150, 180]);
  assert.equal(t[1].x, 30 / 200);
});

test('ticks: the first step that gives 64 px, else 1800 s; up to the length', () => {
  const cases = [
    // [seconds, width, step, count]
    [10, 640, 1, 11, '1 s gives exactly 64 px'],
    [10, 639, 2, 6],
    [60, 1100, 5, 13],
    [3 * 3600, 100, 1800, 7, 'no step gives 64 px'],
    [30, 2000, 1, 31, 'the last tick at the length itself'],
  ];
  for (const [seconds, width, step, count, why] of cases) {
    const t = W.ticks(seconds * 48000, 48000, width);
    assert.equal(t.length, count, `${seconds} s on ${width} px ${why || ''}`);
    assert.equal(t[1].s, step, `${seconds} s on ${width} px ${why || ''}`);
  }
});

test('ticks: none unless length and width are finite and above 0, and it returns', () => {
  const cases = [
    [0, 44100, 700], [8820000, 0, 700], [8820000, 44100, 0], [0, 0, 700], [8820000, 44100, -5],
    [NaN, 44100, 700], [8820000, NaN, 700], [8820000, 44100, Infinity], [Infinity, 44100, 700], [-44100, 44100, 700],
  ];
  for (const [frames, rate, width] of cases) assert.deepEqual([...W.ticks(frames, rate, width)], [], `${frames} ${rate} ${width}`);
  // A length no track has still ends.
  assert.ok(W.ticks(1e15, 1, 700).length <= 10000);
});

// A canvas whose 2D context records what is drawn.
function canvas(width, height) {
  const calls = [];
  const ctx = {
    fillStyle: '',
    clearRect: (...a) => calls.push(['clear', ...a]),
    fillRect: (...a) => calls.push(['fill', ctx.fillStyle, ...a]),
  };
  return {width, height, calls, getContext: () => ctx};
}
const fills = (c) => c.calls.filter((k) => k[0] === 'fill').map((k) => k.slice(2));
const pairs = (n, f) => Array.from({length: n}, (_, i) => f(i));

test('envelope: a whole file, one bar per column from its max to its min', () => {
  // Ten bins of ±(i+1)/10 across ten columns, H 104: mid 52, half 52 − 2.
  const peaks = {frames: 1000, bins: 10, frames_per_bin: 100, channels: [pairs(10, (i) => [-(i + 1) / 10, (i + 1) / 10])]};
  for (const [dpr, half] of [[1, 50], [2, 48]]) {
    read(`devicePixelRatio = ${dpr}`);
    const c = canvas(10, 104);
    W.envelope(c, peaks, '#8c98a8', 1000, 2);
    assert.deepEqual(c.calls[0], ['clear', 0, 0, 10, 104]);
    const got = fills(c);
    assert.equal(got.length, 10);
    got.forEach(([x, y, w, h], i) => {
      const a = ((i + 1) / 10) * half;
      assert.equal(x, i);
      assert.equal(w, 1);
      assert.ok(Math.abs(y - (52 - a)) < 1e-9, `column ${i} at ratio ${dpr}: top ${y}`);
      assert.ok(Math.abs(h - 2 * a) < 1e-9, `column ${i} at ratio ${dpr}: height ${h}`);
    });
    assert.equal(c.calls[1][1], '#8c98a8');
  }
  read('devicePixelRatio = 1');
});

test('envelope: bins covering half the frames fill half the width', () => {
  const peaks = {frames: 1000, bins: 10, frames_per_bin: 100, channels: [pairs(10, (i) => [0, (i + 1) / 10])]};
  const c = canvas(10, 104);
  W.envelope(c, peaks, 'c', 2000, 2);
  const got = fills(c);
  assert.deepEqual(got.map((f) => f[0]), [0, 1, 2, 3, 4]);
  // Column x reads bins 2x and 2x + 1.
  got.forEach(([x, y]) => assert.ok(Math.abs(y - (52 - ((2 * x + 2) / 10) * 50)) < 1e-9));
});

test('envelope: channels merged; short channels, bad pairs and empty columns skipped', () => {
  const peaks = {
    frames: 400, bins: 4, frames_per_bin: 100,
    channels: [
      [[-0.1, 0.2], [NaN, 0.5], null, [0, 0]],
      [[-0.5, 0.1], [-0.3, 0.3]],
    ],
  };
  const c = canvas(4, 104);
  assert.doesNotThrow(() => W.envelope(c, peaks, 'c', 400, 2));
  const got = fills(c);
  const at = (x) => got.find((f) => f[0] === x);
  assert.ok(Math.abs(at(0)[1] - (52 - 0.2 * 50)) < 1e-9, 'hi 0.2 of channel 0');
  assert.ok(Math.abs(at(0)[3] - 0.7 * 50) < 1e-9, 'lo −0.5 of channel 1');
  assert.ok(Math.abs(at(1)[1] - (52 - 0.3 * 50)) < 1e-9, 'the NaN pair is left out');
  assert.equal(at(2), undefined, 'no pair in the column: nothing drawn');
  assert.equal(at(3)[3], 1, 'a flat column is 1 px tall');
});

test('envelope: nothing but the clearing without channels or span', () => {
  const bad = [
    null, {}, {channels: []}, {channels: 'x'}, {frames: 10, bins: 1, frames_per_bin: 0, channels: [[[0, 1]]]},
    {frames: 10, bins: 1, frames_per_bin: NaN, channels: [[[0, 1]]]},
  ];
  for (const peaks of bad) {
    const c = canvas(8, 8);
    W.envelope(c, peaks, 'c', 10, 2);
    assert.deepEqual(c.calls, [['clear', 0, 0, 8, 8]], JSON.stringify(peaks));
  }
});

test('the members of the global', () => {
  assert.deepEqual(Object.keys(W).sort(), ['create', 'envelope', 'mss', 'selectionWords', 'ticks', 'token']);
});
