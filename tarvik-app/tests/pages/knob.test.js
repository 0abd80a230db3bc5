// TarvikKnob's pure parts: the arc's path, the tenth and what a band field
// reads as a number. Drawing, the gestures and the binder's events are
// checked in the real window (the page probe's knob cases).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const read = loadPage(['fmt.js', 'knob.js']);
const K = read('TarvikKnob');

test('arc: radius 64 about (74, 74), one decimal, large past 180°', () => {
  assert.equal(K.arc(135, 270), 'M28.7 119.3 A64 64 0 0 1 74.0 10.0', 'to the top: the range\'s middle');
  assert.equal(K.arc(135, 405), 'M28.7 119.3 A64 64 0 1 1 119.3 119.3', 'the whole sweep');
});

test('tenth: the nearest tenth, halves upward', () => {
  const cases = [[-13.75, -13.7], [13.75, 13.8], [1.25, 1.3], [-0.05, -0], [0.04, 0], [-16, -16]];
  for (const [v, want] of cases) assert.equal(K.tenth(v), want, String(v));
});

test('fieldNumber: decimal text only', () => {
  const numbers = [['1.25', 1.25], ['-3', -3], ['+1', 1], ['.5', 0.5], ['2.', 2], ['0', 0]];
  for (const [text, want] of numbers) assert.equal(K.fieldNumber(text), want, text);
  for (const text of ['', ' ', ' 1', '1 ', '0x10', '1.2.3', '1,25', 'inf', 'NaN', '1e3', '-', '.', null, 5]) {
    assert.equal(K.fieldNumber(text), null, JSON.stringify(text));
  }
});
