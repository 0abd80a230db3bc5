// The signs audit's rule: a negative number on screen is written with the
// true minus; a hyphen-minus or another dash before a digit, ".5" or "inf"
// is a fault, a hyphen that joins words or numbers is not.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const audit = loadPage(['selftest/leg_signs.js'])('signsAudit');
const M = '\u2212';

test('signs written with a dash are found, wherever they stand', () => {
  const cases = [
    ['-14 LUFS', 0],
    ['gain -3.0 dB', 5],
    ['(-1.0 dBTP)', 1],
    ['-.5 dB', 0],
    ['-inf dB', 0],
    ['at \u201314.2', 3, 'an en dash'],
    ['\u2010' + '3', 0, 'U+2010'],
    ['\u2012' + '3', 0, 'U+2012 figure dash'],
    ['\u2015' + '3', 0, 'U+2015'],
    ['\uFE63' + '3', 0, 'the small hyphen-minus'],
    ['\uFF0D' + '3', 0, 'the full-width hyphen-minus'],
    ['Streaming \u2014 -14 LUFS', 12],
    ['lands at:-9.1', 9],
  ];
  for (const [text, at, why] of cases) {
    const a = audit([text]);
    assert.deepEqual([...a.bad.map((b) => b.at)], [at], `${text} ${why || ''}`);
    assert.equal(a.negatives, 1, text);
  }
});

test('words and ranges joined by a dash are not signs', () => {
  const texts = ['24-bit', '16-44.1', 'take-2', '0:20\u20130:40 (20 s)', 'Streaming \u2014 for Spotify', '\u2014', 'A/B', 'a-5'];
  const a = audit(texts);
  assert.equal(a.bad.length, 0);
  assert.equal(a.negatives, 0);
});

test('true minus signs are counted as the negative numbers on screen', () => {
  const a = audit([`${M}14.00 LUFS measured`, `${M}.5 dB`, `${M}inf`, `range ${M}17.0 \u2026 ${M}12.5`, '3.0 dB']);
  assert.equal(a.bad.length, 0);
  assert.equal(a.negatives, 5);
});

test('every sign of a text is read, the good beside the bad', () => {
  const a = audit([`${M}14 and -9 and (-1)`]);
  assert.deepEqual([...a.bad.map((b) => b.at)], [8, 16]);
  assert.equal(a.negatives, 3);
});
