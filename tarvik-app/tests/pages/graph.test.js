// TarvikGraph's pure parts: the dB words, the key step, the two scales, and
// the refusal of a graph without a plot. Drawing and events are checked in
// the real window (the page probe's graph cases).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const read = loadPage(['fmt.js', 'graph.js']);
const TarvikGraph = read('TarvikGraph');
const M = '\u2212';

test('fmtDb: the nearest tenth, halves upward, "+" above zero', () => {
  const cases = [
    [3, '+3.0 dB'],
    [0, '0.0 dB'],
    [-0, '0.0 dB'],
    [-0.04, '0.0 dB'],
    [-1.5, M + '1.5 dB'],
    [-1.25, M + '1.2 dB', 'a tie goes upward, unlike num'],
    [1.25, '+1.3 dB'],
    [-0.25, M + '0.2 dB'],
    [-0.75, M + '0.7 dB'],
    [0.05, '+0.1 dB', '0.05 is 0.05000000000000000277'],
    [-0.05, M + '0.1 dB', '-0.05 is below the tie'],
    [4.35, '+4.3 dB', '4.35 is 4.34999…'],
    [-0.049, '0.0 dB'],
    [15, '+15.0 dB'],
  ];
  for (const [v, expected, why] of cases) assert.equal(TarvikGraph.fmtDb(v), expected, `${v}: ${why || ''}`);
  for (const v of [null, undefined, NaN, Infinity, -Infinity, '1', {}]) assert.equal(TarvikGraph.fmtDb(v), '\u2014');
});

test('stepFrom: the next value on the step grid', () => {
  const cases = [
    // [v, dir, step, expected]
    [0.3, 1, 0.5, 0.5],
    [0.5, 1, 0.5, 1.0],
    [-0.5, -1, 0.5, -1.0],
    [0.7, 1, 0.1, 0.8],
    [0.3, -1, 0.5, 0],
    [0, 1, 0.5, 0.5],
    [0, -1, 0.5, -0.5],
    [2.9999999999, 1, 0.5, 3.5, 'within 1e-9 of a grid value counts as on it'],
    [1.1, -1, 0.1, 1.0],
  ];
  for (const [v, dir, step, expected, why] of cases) {
    assert.equal(TarvikGraph.stepFrom(v, dir, step), expected, `${v} ${dir > 0 ? 'up' : 'down'} ${step} ${why || ''}`);
  }
});

test('xOf and yOf: the log frequency scale and the ±12 dB scale', () => {
  const near = (a, b) => Math.abs(a - b) < 1e-12;
  assert.ok(near(TarvikGraph.xOf(20), 0));
  assert.ok(near(TarvikGraph.xOf(20000), 1));
  assert.ok(near(TarvikGraph.xOf(632.455532033676), 0.5), 'the geometric middle');
  assert.ok(near(TarvikGraph.xOf(200), 1 / 3));
  const ys = [[12, 0], [-12, 1], [0, 0.5], [6, 0.25], [15, 0], [-40, 1]];
  for (const [db, y] of ys) assert.ok(near(TarvikGraph.yOf(db), y), `${db} dB`);
});

test('BANDS and the members of the global', () => {
  assert.deepEqual([...TarvikGraph.BANDS], ['low', 'mid', 'high']);
  assert.deepEqual(Object.keys(TarvikGraph).sort(), ['BANDS', 'create', 'fmtDb', 'saysPlace', 'stepFrom', 'xOf', 'yOf']);
});

test('saysPlace: the sentence stands where no curve is drawn', () => {
  // A plot of 400 × 200 px and a sentence of 200 × 16 px: centred at the
  // top it spans x 100…300, y 12…28; the corners x 12…212 and 188…388,
  // y 8…24; the foot y 176…192.
  const W = 400;
  const H = 200;
  const across = (y) => Array.from({length: 201}, (_, i) => [i * 2, y]);
  const at = (x0, x1, y) => Array.from({length: (x1 - x0) / 2 + 1}, (_, i) => [x0 + i * 2, y]);
  const cases = [
    {what: 'nothing drawn: centred at the top', lines: [], want: {x: 100, y: 12, tr: false, c: 0}},
    {what: 'a curve under the corners through the top centre: the top left', lines: at(150, 250, 28), want: {x: 12, y: 8, tr: false, c: 0}},
    {what: 'a curve 2 px under the centred box still meets it (the pad)', lines: at(150, 250, 30), want: {x: 12, y: 8, tr: false, c: 0}},
    {what: 'a curve 3 px under it does not', lines: at(150, 250, 31), want: {x: 100, y: 12, tr: false, c: 0}},
    {what: 'the top left and centre taken: the top right', lines: at(0, 150, 16), want: {x: 188, y: 8, tr: true, c: 0}},
    {what: 'a curve along the whole top: the foot\'s left', lines: across(18), want: {x: 12, y: 176, tr: false, c: 0}},
    {what: 'curves along the top and the foot\'s left: the place fewest points meet',
      lines: across(18).concat(at(0, 150, 180)), want: {x: 100, y: 176, tr: false, c: 27}},
  ];
  // Spread into this realm's objects: the page's come from its own context.
  const place = (lines, topRight) => ({...TarvikGraph.saysPlace(lines, 200, 16, W, H, topRight)});
  for (const c of cases) assert.deepEqual(place(c.lines, false), c.want, c.what);
  assert.deepEqual(place([], true), {x: 188, y: 8, tr: true, c: 0}, 'the top right first when asked');
});

test('create without a .plot throws its sentence', () => {
  const root = {querySelector: () => null};
  assert.throws(() => TarvikGraph.create(root, {}), {message: 'TarvikGraph: the graph has no .plot'});
});
