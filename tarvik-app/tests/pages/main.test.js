// The main page's state model without a window: the progress area's record,
// the gates, the keys, the stations and the log, on the scripts loaded
// unchanged. Drawing and events run in the real window (the window probe's
// "main" scenario).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const SCRIPTS = ['fmt.js', 'app/words.js', 'app/state.js', 'app/releaseview.js', 'app/tracks.js', 'app/sound.js',
  'app/soundwords.js', 'app/playback.js', 'app/selection.js', 'app/centre.js', 'app/export.js', 'app/status.js', 'app/steps.js', 'app/explain.js', 'app/log.js'];
const M = '\u2212';

// A fresh page; `set` assigns a page name from JSON.
function page() {
  const run = loadPage(SCRIPTS, {performance: {now: () => 1000}});
  const set = (name, value) => run(`${name} = ${JSON.stringify(value)}`);
  return {run, set};
}

const row = (display, state, extra) => ({display, path: `/m/${display}`, state, analysed: state === 'made', ...extra});

test('progressSays: each case of the progress area', () => {
  const four = [row('a.wav', 'made'), row('b.wav', 'analysing', {stage: 'multiband'}), row('c.wav', 'reading'), row('d.wav', 'queued')];
  const cases = [
    {name: 'a make of four, two running',
      r: {making: true, tracks: four, running: 2, made: 1, busy_what: '2 of 4 tracks running', queue_remaining_s: 95, queue_seconds: 40.25},
      want: {state: 'busy', what: 'Making the masters', detail: '2 of 4 tracks running · 1 of 4 made · about 2 min left', gives: '',
        time: 40.25, wave: 1}},
    {name: 'one row at the limiter',
      r: {making: true, tracks: [row('a.wav', 'analysing', {stage: 'limiter', fraction: 0.5})], running: 1, made: 0, queue_remaining_s: 0.2},
      want: {state: 'busy', what: 'Making the masters', detail: 'a.wav: setting the loudness · about 1 s left', gives: 'a.wav', wave: 0}},
    {name: 'a make with nothing known yet',
      r: {making: true, tracks: [row('a.wav', 'queued')], made: 0, queue_seconds: null},
      want: {state: 'busy', what: 'Making the masters', detail: '', time: null, fill: 0, wave: null}},
    {name: 'an apply', pending: {low_db: 1},
      r: {busy: true, busy_what: 'applying your change', busy_seconds: 1.5, has_master: true, made: 1, tracks: [row('a.wav', 'made')]},
      want: {state: 'busy', what: 'Applying your change', detail: 'low +1.0 dB', time: 1.5}},
    {name: 'other engine work', r: {busy: true, busy_what: 'reading the reference', busy_seconds: 2, tracks: []},
      want: {state: 'busy', what: 'reading the reference', time: 2}},
    {name: 'a move not applied', pending: {low_db: -1.25},
      r: {has_master: true, made: 1, tracks: [row('a.wav', 'made')]},
      want: {state: 'idle', what: 'Not applied yet', detail: `low ${M}1.3 dB`}},
    {name: 'a provisional plan', r: {has_master: true, made: 1, provisional: true, tracks: [row('a.wav', 'made')]},
      want: {state: 'idle', what: 'the plan is provisional — apply settles it'}},
    {name: 'a failed apply', applyFailure: 'apply: the engine refused',
      r: {has_master: true, made: 1, tracks: [row('a.wav', 'made')]},
      want: {state: 'idle', what: 'apply: the engine refused', warn: true}},
    {name: 'the masters are ready, with a queue note',
      r: {has_master: true, made: 4, queue_seconds: 95, queue_note: 'the make stopped as you asked',
        tracks: [row('a', 'made'), row('b', 'made'), row('c', 'made'), row('d', 'made')]},
      want: {state: 'ready', what: 'The masters are ready', detail: '4 of 4 made in 95.0 s · the make stopped as you asked'}},
    {name: 'some masters made', r: {has_master: true, made: 2, tracks: [row('a', 'made'), row('b', 'made'), row('c', 'failed')]},
      want: {state: 'ready', what: '2 of 3 masters made', detail: ''}},
    {name: 'the master is ready', r: {has_master: true, made: 1, analysis_seconds: 12.34, tracks: [row('a', 'made')]},
      want: {state: 'ready', what: 'The master is ready', detail: 'made in 12.3 s'}},
    {name: 'one master, its time unknown', r: {has_master: true, made: 1, analysis_seconds: null, tracks: [row('a', 'made')]},
      want: {state: 'ready', what: 'The master is ready', detail: ''}},
    {name: 'tracks, no master', r: {made: 0, tracks: [row('a', 'queued')]},
      want: {state: 'idle', what: 'no master yet — choose a target and press "make the masters" on Tracks'}},
    {name: 'no tracks', r: {made: 0, tracks: []}, want: {state: 'idle', what: 'No tracks yet', fill: null}},
    {name: 'no readout yet', r: {state: 'empty'}, want: {state: 'idle', what: 'No tracks yet'}},
  ];
  for (const c of cases) {
    const {run, set} = page();
    set('readout', c.r);
    if (c.pending) set('pending', c.pending);
    if (c.applyFailure) set('applyFailure', c.applyFailure);
    const says = run('progressSays(readout)');
    for (const [k, v] of Object.entries(c.want)) assert.deepEqual(says[k], v, `${c.name}: ${k}`);
    assert.doesNotMatch(JSON.stringify(says), /NaN|null"|undefined/, c.name);
  }
});

test('namesAhead: the file names a sentence begins with give way, never the verb or the rest', () => {
  const {run} = page();
  const cases = [
    ['a.wav could not be read — remove it on Tracks', 'a.wav', ' could not be read — remove it on Tracks'],
    ['m44_truncated.flac, m44_cut.wav could not be read — remove them on Tracks', 'm44_truncated.flac, m44_cut.wav',
      ' could not be read — remove them on Tracks'],
    ['there are no tracks yet: drop files on the window, or choose them', '',
      'there are no tracks yet: drop files on the window, or choose them'],
    ['a.wav could not be read', '', 'a.wav could not be read'],
    ['', '', ''],
  ];
  for (const [text, gives, keeps] of cases) {
    const got = run(`namesAhead(${JSON.stringify(text)})`);
    assert.deepEqual([got.gives, got.keeps], [gives, keeps], text);
  }
});

test('progressSays: an export counts every file it will write, the cover and the report too, as its end does', () => {
  const {run, set} = page();
  const r = {exporting: true, has_master: true, made: 2,
    tracks: [row('A', 'made', {export_base: '01 A'}), row('A 2', 'made', {export_base: '01 A 2'})]};
  set('readout', r);
  set('plannedNames', {names: ['01 A.wav', '01 A.flac', '01 A 2.wav', '01 A 2.flac', 'cover.jpg', 'report.txt'], skipped: []});
  set('exportRun', {head: '', events: [
    {kind: 'stage', done: false}, {kind: 'file', done: true}, {kind: 'file', done: true}, {kind: 'cover', done: true},
    {kind: 'file', done: true}, {kind: 'file', done: false}], done: null, from: null, t0: 0, doneAt: null});
  const says = run('progressSays(readout)');
  assert.equal(says.what, 'Writing the files');
  assert.equal(says.detail, '4 of 6');
  assert.equal(says.fill, 4 / 6);
  assert.equal(says.time, 1);
  set('plannedNames', null);
  assert.equal(run('progressSays(readout)').detail, '4 files written so far');
  // The end counts the same files, the report written last among them.
  set('plannedNames', {names: ['01 A.wav', '01 A.flac', '01 A 2.wav', '01 A 2.flac', 'cover.jpg', 'report.txt'], skipped: []});
  set('exportDir', '/out');
  run('exportRun.from = exportSource(readout)');
  const written = ['01 A.wav', '01 A.flac', 'cover.jpg', '01 A 2.wav', '01 A 2.flac', 'report.txt'];
  set('readout', {...r, exporting: false});
  run(`exportRun.done = {ok: true, written: ${JSON.stringify(written)}, seconds: 1, folder: '/out/A'}; exportRun.doneAt = 5`);
  assert.equal(run('progressSays(readout)').what, '6 files written');
});

test('progressSays: a finished export, current or not', () => {
  const {run, set} = page();
  const r = {has_master: true, made: 1, tracks: [row('a', 'made')], target_line: 'x'};
  set('readout', r);
  set('exportDir', '/out');
  const from = run('exportSource(readout)');
  set('exportRun', {head: '', events: [], done: {ok: false, error: 'the disk is full', written: []}, from, t0: 0, doneAt: 5});
  let says = run('progressSays(readout)');
  assert.deepEqual([says.state, says.what, says.detail, says.warn], ['idle', 'The export failed', 'the disk is full', true]);
  set('exportRun', {head: '', events: [], done: {ok: true, written: ['a.wav'], seconds: 2.25, folder: '/out/A'}, from, t0: 0, doneAt: 5});
  says = run('progressSays(readout)');
  assert.deepEqual([says.state, says.what, says.detail, says.fill], ['ready', '1 file written', 'in “/out/A” · in 2.3 s', 1]);
  set('exportDir', '/elsewhere');
  assert.equal(run('progressSays(readout)').what, 'The master is ready', 'another folder: not current');
});

test('fillWidth: one decimal, clamped to 0..100', () => {
  const {run} = page();
  for (const [fill, want] of [[0, '0.0%'], [1 / 3, '33.3%'], [1, '100.0%'], [1.5, '100.0%'], [-0.2, '0.0%'], [NaN, '0.0%']]) {
    assert.equal(run(`fillWidth(${fill})`), want, String(fill));
  }
});

test('the gates, the keys and the refusals', () => {
  const made = {has_master: true, made: 2, tracks: [row('a', 'made'), row('b', 'made')]};
  const noMaster = 'no master yet — choose a target and press "make the masters" on Tracks';
  const cases = [
    // [name, readout, pending, reachable [tracks, sound, release], gate reason, keys [tracks, sound, release]]
    ['no readout', {state: 'empty'}, null, [true, false, false], noMaster, ['make-release', 'apply', 'export']],
    ['none made', {made: 0, tracks: [row('a', 'queued')]}, null, [true, false, false], noMaster, ['make-release', 'apply', 'export']],
    ['one of two made', {made: 1, has_master: true, to_work_reason: 'make the masters again', tracks: [row('a', 'made'), row('b', 'queued')]}, null,
      [true, false, false], 'make the masters again', ['make-release', 'step-next', 'export']],
    ['making', {...made, making: true, made: 1}, null, [true, false, false], noMaster, ['stop-release', 'apply', 'export']],
    ['all made', made, null, [true, true, true], '', ['step-next', 'step-next', 'export']],
    ['a move pending', made, {low_db: 1}, [true, true, false], 'not applied yet — press apply (low +1.0 dB)', ['step-next', 'apply', 'export']],
    ['provisional', {...made, provisional: true}, null, [true, true, false], 'the plan is provisional — apply settles it', ['step-next', 'apply', 'export']],
    ['applying', {...made, busy: true, busy_what: 'applying your change'}, null, [true, true, false], 'applying…', ['step-next', 'apply', 'export']],
  ];
  for (const [name, r, pending, reach, why, keys] of cases) {
    const {run, set} = page();
    set('readout', r);
    set('pending', pending);
    assert.deepEqual(['tracks', 'sound', 'release'].map((v) => run(`reachable('${v}', readout)`)), reach, `${name}: reachable`);
    assert.equal(run('gateWhy(readout)'), why, `${name}: gate reason`);
    assert.deepEqual(['tracks', 'sound', 'release'].map((v) => run(`keyFor('${v}', readout)`)), keys, `${name}: keys`);
  }
});

test('exportReason: a running make or a scan is the flow\'s reason, never a live key', () => {
  const {run, set} = page();
  set('exportDir', '/out');
  const base = {has_master: true, made: 1, tracks: [row('a', 'made')], busy_reason: 'the masters are being made'};
  const cases = [
    [{...base, making: true}, 'the masters are being made'],
    [{...base, making: true, release: {scanning: true}}, 'the masters are being made'],
    [{...base, release: {scanning: true}, to_work_reason: 'the release level is being chosen'}, 'the release level is being chosen'],
    [{...base, exporting: true}, 'writing…'],
    [{...base, has_master: false}, 'the master is not made yet'],
    [base, 'nothing to export — tick at least one bit depth and one file type, or MP3 320'],
  ];
  for (const [r, want] of cases) {
    set('readout', r);
    assert.equal(run('exportReason(readout)'), want);
  }
  set('exportDir', null);
  assert.equal(run('exportReason(readout)'), 'choose a folder first');
});

test('stations: a row\'s progress never goes back while it runs', () => {
  const {run, set} = page();
  const steps = [
    // [state, stage, fraction, station, progress]
    ['reading', null, null, 0, 0],
    ['analysing', 'starting', null, 0, 0],
    ['analysing', 'multiband', null, 1, 1],
    ['analysing', 'measuring the file', null, 1, 1],
    ['analysing', 'limiter', 0.5, 2, 2.5],
    ['analysing', 'limiter', 0.1, 2, 2.5],
    ['analysing', 'waveform', null, 3, 3],
  ];
  for (const [state, stage, fraction, station, progress] of steps) {
    set('t', {path: '/a', display: 'a', state, stage, fraction});
    assert.equal(run('stationOf(t)'), station, `${stage}: station`);
    assert.equal(run('rowProgress(t)'), progress, `${stage}: progress`);
  }
  set('t', {path: '/a', display: 'a', state: 'made', analysed: true});
  assert.equal(run('stationOf(t)'), null);
  assert.equal(run('pourShare(t)'), 1);
  set('readout', {tracks: [{path: '/a', state: 'made', analysed: true}, {path: '/b', state: 'analysing', stage: 'limiter', fraction: 1}]});
  assert.equal(run('makeShare(readout)'), (1 + 3 / 4) / 2);
  set('readout', {tracks: []});
  assert.equal(run('makeShare(readout)'), 0);
});

test('changeWords and describeControls', () => {
  const {run, set} = page();
  set('readout', {base_lufs: -14, base_amount: 0.5, match_control: true, controls: {}});
  assert.equal(run("changeWords({loudness_db: 1, low_db: -0.5, amount: 0.25}, {})"),
    `loudness ${M}13.0 LUFS, low ${M}0.5 dB, the reference's detailed tone: 75 %`);
  assert.equal(run('changeWords({low_db: 0.004}, {})'), 'no change');
  assert.equal(run('describeControls({loudness_db: -1, low_db: 1, mid_db: 0, high_db: -2, amount: 0})'),
    'loudness -15.0 LUFS (-1.0 dB), bands 1.0 / 0.0 / -2.0, match 50 %');
  set('readout', {base_lufs: null, controls: {}});
  assert.equal(run('changeWords({amount: 0.1})'), "the kept reference tone goes back to the target's own (not used by this target)");
  assert.doesNotMatch(run('describeControls({})'), /NaN|null|undefined/);
});

test('adjustWhy: the first reason that holds', () => {
  const cases = [
    [{moves_reason: 'a make runs', has_master: true}, 'a make runs'],
    [{has_master: true, made: 1, tracks: [{}]}, ''],
    [{has_master: true, to_work_reason: 'make again', made: 1, tracks: [{}, {}]}, 'make again'],
    [{made: 2, loading: true, tracks: [{}, {}], to_work_reason: 'x'}, ''],
    [{made: 0, tracks: [{}]}, 'the master is not made yet'],
    [{made: 0, tracks: [], to_target_reason: 'choose a target first'}, 'choose a target first'],
  ];
  for (const [r, want] of cases) {
    const {run, set} = page();
    set('r', r);
    assert.equal(run('adjustWhy(r)'), want, JSON.stringify(r));
  }
});

test('stateName, mastersExist and the log\'s number form', () => {
  const {run} = page();
  const cases = [
    [null, 'idle', false], [{state: 'empty'}, 'idle', false], [{exporting: true, making: true}, 'exporting', false],
    [{making: true}, 'making', false], [{made: 1}, 'made', true], [{has_master: true}, 'made', true],
    [{tracks: [{analysed: true}]}, 'idle', true], [{made: 0, tracks: [{}]}, 'idle', false],
  ];
  for (const [r, name, exist] of cases) {
    assert.equal(run(`stateName(${JSON.stringify(r)})`), name, JSON.stringify(r));
    assert.equal(run(`mastersExist(${JSON.stringify(r)})`), exist, JSON.stringify(r));
  }
  for (const [v, want] of [['null', '—'], ['NaN', '—'], ['undefined', '—'], ['-1.005', '-1.00'], ['-14.236', '-14.24'], ['Infinity', 'inf']]) {
    assert.equal(run(`fmt(${v})`), want, v);
  }
});

test('the log: newest first on the page, 2000 shown, every line kept; FAILED collected', () => {
  const {run} = page();
  run('for (let i = 1; i <= 2100; i++) log(`line ${i}`)');
  assert.equal(run('logShown.length'), 2000);
  assert.match(run('logShown[0]'), /^\d\d:\d\d:\d\d\.\d\d\d line 2100$/);
  assert.match(run('logShown[1999]'), / line 101$/);
  assert.equal(run('logFull.length'), 2100);
  assert.match(run('logFull[0]'), / line 1$/);
  assert.equal(run('logSeq'), 2100);
  run("log('x FAILED y'); log('autotest: FAILED 2 checks: a, b'); log('autotest: FAILED checks'); log('fine')");
  assert.deepEqual(JSON.parse(run('JSON.stringify(autotestFailures)')), ['x FAILED y', 'autotest: FAILED checks']);
});
