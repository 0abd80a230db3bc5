// The sound run's pure parts on the scripts loaded unchanged: the worker
// count read from the engine's words, the station a running row must name,
// and the row-progress probe against the page's own share and a broken one.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

function page(extra) {
  const lines = [];
  const run = loadPage(['app/tracks.js', 'selftest/count.js', 'selftest/reads.js', 'selftest/pourprobe.js', 'selftest/make.js'], {
    log: (t) => lines.push(t),
    logLines: lines,
    ...(extra || {}),
  });
  return {run, lines};
}

test('jobsAsked: the count asked for, from each form of the workers\' words', () => {
  const {run} = page();
  const jobsAsked = run('jobsAsked');
  const cases = [
    ['1 track at a time (TARVIK_JOBS=2; the machine\'s rule would say 1; the list has 1 track)', 2],
    ['3 tracks at a time (your setting; the machine\'s rule would say 2)', 2],
    ['2 tracks at a time (30% of 8 cores: 2; memory allows 4)', 2],
    ['1 track at a time (30% of 2 cores: 1; memory allows 3; the list has 1 track)', 1],
    ['no count here', null],
  ];
  for (const [words, want] of cases) assert.equal(jobsAsked(words), want, words);
});

test('stationWanted: reading listens, a known stage names its station, another names none', () => {
  const {run} = page();
  const stationWanted = run('stationWanted');
  const cases = [
    [{state: 'reading', stage: 'limiter'}, 'listening'],
    [{state: 'analysing', stage: 'multiband'}, 'shaping the tone'],
    [{state: 'analysing', stage: 'matching the reference'}, 'shaping the tone'],
    [{state: 'analysing', stage: 'choosing the gain'}, 'setting the loudness'],
    [{state: 'analysing', stage: 'waveform'}, 'checking the peaks'],
    [{state: 'analysing', stage: 'starting'}, null],
  ];
  for (const [t, want] of cases) assert.equal(stationWanted(t), want, JSON.stringify(t));
});

test('pourHoldsProbe: passes on the page\'s row progress and counts one read', () => {
  const {run, lines} = page();
  const say = (m) => lines.push(`autotest: ${m}`);
  run('pourHoldsProbe')(say);
  assert.deepEqual(lines.filter((l) => l.includes('FAILED')), []);
  assert.equal(run('checkReads').rowProgress, 1);
});

test('pourHoldsProbe: a share that falls back on a new pass, or one that carries over a stop, fails', () => {
  const broken = [
    ['falls back', 'pourShare = (t) => (t.state === "analysing" ? (1 + t.fraction) / 3 : 0);'],
    ['carries over', 'pourShare = (t) => (t.state === "queued" ? 0 : 0.5);'],
  ];
  for (const [what, patch] of broken) {
    const {run, lines} = page();
    run(patch);
    run('pourHoldsProbe')((m) => lines.push(`autotest: ${m}`));
    assert.equal(lines.filter((l) => l.includes('FAILED')).length, 1, what);
  }
});
