// The pure parts of the full run's first stages: the figures read off the
// engine's target line, the log's clock, and the landing cell's words.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const run = loadPage(['selftest/full_launch.js', 'selftest/full_targets.js', 'selftest/full_make.js'], {});

test('lineFigures: the loudness, the bands and the chain of a target line, with or without a match', () => {
  const cases = [
    ['target: -14.0 LUFS, ceiling -1.0 dBTP, bands -0.79 / -9.53 / -12.64, shave on, clip off, width none, top none  [profile streaming]',
      '-14.0', '-0.79 / -9.53 / -12.64'],
    ["target: -14.0 LUFS, ceiling -1.0 dBTP, bands -1.02 / -8.43 / -11.84 (power sum, drop), shave off, clip off, width -25.00 dB, top none, match 50.0 % of the reference's spectrum [-36.90 -33.15] measured on the loudest part  [profile vinyl]",
      '-14.0', '-1.02 / -8.43 / -11.84 (power sum'],
    ['target: 3.5 LUFS, ceiling -0.8 dBTP, bands none, shave on  [profile club]', '3.5', 'none'],
    ['', null, null],
  ];
  const chains = ['ceiling -1.0 dBTP, shave on, clip off, width none, top none', 'ceiling -1.0 dBTP, shave off, clip off, width -25.00 dB, top none',
    null, null];
  cases.forEach(([line, lufs, bands], i) => {
    const f = run('lineFigures')(line);
    assert.equal(f.lufs, lufs, line);
    assert.equal(f.bands, bands, line);
    assert.equal(f.chain, chains[i], line);
  });
});

test('launchClockOf: hours and minutes of the local time, two digits each', () => {
  const cases = [[[2026, 0, 1, 0, 0, 59], '00:00'], [[2026, 11, 31, 23, 59, 0], '23:59'], [[2026, 5, 3, 9, 5, 30], '09:05']];
  for (const [parts, want] of cases) assert.equal(run('launchClockOf')(new Date(...parts)), want);
});

test('the landing cell: a number in LUFS, measured or expected, with a true minus', () => {
  const cases = [['\u221214.01 LUFS measured', true], ['\u22129.00 LUFS expected', true], ['3.20 LUFS measured', true],
    ['-14.01 LUFS measured', false], ['\u221214.01 dB measured', false], ['\u2014', false], ['\u221214 LUFS measured', false]];
  for (const [text, ok] of cases) assert.equal(run('LANDING_CELL').test(text), ok, text);
});

test('shortenedNames: each shortening of a name before "…", however the sentence begins', () => {
  const cut = run('shortenedNames');
  const name = 'reference mix bright and lean.wav';
  const cases = [
    ['Tone: from reference mix bright and… (its tone)', ['reference mix bright and']],
    ['From reference mix bright and…: its loudness. From streaming: the peak', ['reference mix bright and']],
    ['a: reference mix… b: reference mix bright…', ['reference mix', 'reference mix bright']],
    ['reference mix bright and lean.wav whole', []],
    ['other… words', []],
  ];
  for (const [text, want] of cases) assert.deepEqual([...cut(text, name)], want, text);
});
