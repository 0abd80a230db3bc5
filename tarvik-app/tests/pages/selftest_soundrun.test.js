// The sound run's pure parts on the scripts loaded unchanged: the worker
// count read from the engine's words, the station a running row must name,
// and the row-progress probe against the page's own share and a broken one.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

function page(extra) {
  const lines = [];
  const run = loadPage(['fmt.js', 'app/tracks.js', 'selftest/count.js', 'selftest/reads.js', 'selftest/pourprobe.js', 'selftest/make.js'], {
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

test('pourHoldsProbe: passes on the page\'s row progress and counts no read of the rows\' own fill', () => {
  const {run, lines} = page();
  const say = (m) => lines.push(`autotest: ${m}`);
  run('pourHoldsProbe')(say);
  assert.deepEqual(lines.filter((l) => l.includes('FAILED')), []);
  // The audit reads the count before the probe: the probe must not raise it.
  assert.equal(run('checkReads').rowProgress, 0);
});

test('rowFillFaults: each running row\'s drawn fill read and counted, a wrong one said', () => {
  const rows = [
    {path: '/a.wav', display: 'a', state: 'analysing', stage: 'limiter', fraction: 0.5},
    {path: '/b.wav', display: 'b', state: 'queued', stage: null, fraction: null},
    {path: '/c.wav', display: 'c', state: 'reading', stage: null, fraction: null},
  ];
  const strips = {};
  const {run} = page({
    trackList: (r) => r.tracks,
    rowElement: (i) => ({querySelector: () => (strips[i] === undefined ? null : {getAttribute: () => strips[i]})}),
  });
  const share = (t) => Math.min(1, Math.max(0, run('pourShare')(t))).toFixed(3);
  // drawn fills by row (undefined: no strip), faults, reads counted
  const cases = [
    [{0: share(rows[0]), 2: share(rows[2])}, 0, 2],
    [{0: '0.999', 2: share(rows[2])}, 1, 2],
    [{2: share(rows[2])}, 0, 1], // a running row without its strip yet: nothing read
    [{1: '0.500'}, 0, 0], // a queued row is no running row
  ];
  for (const [drawn, faults, reads] of cases) {
    for (const k of Object.keys(strips)) delete strips[k];
    Object.assign(strips, drawn);
    run('checkReads.rowProgress = 0');
    const got = run('rowFillFaults')({tracks: rows});
    assert.equal(got.length, faults, `${JSON.stringify(drawn)}: ${got.join('; ')}`);
    assert.equal(run('checkReads').rowProgress, reads, JSON.stringify(drawn));
  }
});

test('readCountFaults: a count under its minimum is said, with what was read', () => {
  const {run} = page();
  run('checkReads.rowProgress = 0; checkReads.landing = 3;');
  const got = run('readCountFaults')([['rowProgress', 'the row-progress check', 1], ['landing', 'the landing check', 3]]);
  assert.deepEqual([...got], ['the row-progress check read 0 time(s), fewer than 1']);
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
