// The self-test driver's machinery without a window: its tables, its
// summary and exit code, its bounded waits and stage watchdog, and the
// refusals of a press, on the scripts loaded unchanged.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const SCRIPTS = ['selftest/tables.js', 'selftest/count.js', 'selftest/waits.js', 'selftest/press.js'];

function page(extra) {
  const lines = [];
  const globals = {
    setTimeout, clearTimeout, Date, Promise, Error,
    nowMs: () => Date.now(),
    log: (t) => lines.push(t),
    errorText: (e) => (e && e.message) || String(e),
    logLines: lines,
    ...(extra || {}),
  };
  const run = loadPage(SCRIPTS, globals);
  return {run, lines};
}

test('stateByFlags: exporting over making over made over idle', () => {
  const {run} = page();
  const stateByFlags = run('stateByFlags');
  const cases = [
    [{exporting: true, making: true, made: 2}, 'exporting'],
    [{making: true, made: 2}, 'making'],
    [{made: 1}, 'made'],
    [{made: 0, has_master: true}, 'made'],
    [{made: 0}, 'idle'],
    [null, 'idle'],
  ];
  for (const [r, want] of cases) assert.equal(stateByFlags(r), want, JSON.stringify(r));
});

test('keyByFlags: the one key each view draws', () => {
  const {run} = page();
  const keyByFlags = run('keyByFlags');
  const made = {hasMaster: true, allMade: true};
  const cases = [
    ['tracks', {making: true, allMade: true}, 'stop-release'],
    ['tracks', {allMade: true}, 'step-next'],
    ['tracks', {allMade: true, exporting: true}, 'make-release'],
    ['tracks', {}, 'make-release'],
    ['sound', made, 'step-next'],
    ['sound', {...made, pending: true}, 'apply'],
    ['sound', {...made, provisional: true}, 'apply'],
    ['sound', {...made, applying: true}, 'apply'],
    ['sound', {...made, making: true}, 'apply'],
    ['sound', {}, 'apply'],
    ['release', {exportedWell: true}, 'show-folder'],
    ['release', {}, 'export'],
  ];
  for (const [v, f, want] of cases) assert.equal(keyByFlags(v, f), want, `${v} ${JSON.stringify(f)}`);
});

test('the controls table and the tabs marks, by state', () => {
  const {run} = page();
  const want = run('controlWanted');
  assert.deepEqual(['idle', 'making', 'made', 'exporting'].map((s) => want('pt-mid', s)), ['gone', 'gone', 'on', 'off']);
  assert.deepEqual(['idle', 'making', 'made', 'exporting'].map((s) => want('play', s)), ['off', 'off', 'on', '-']);
  assert.equal(want('export', 'made'), '-');
  const mark = run('tabMarkWanted');
  assert.equal(mark('tracks', 'made', true), true);
  assert.equal(mark('tracks', 'exporting', false), false);
  assert.equal(mark('tracks', 'making', true), false);
  assert.equal(mark('sound', 'made', true), null);
  assert.equal(mark('release', 'made', true), null);
  assert.equal(mark('release', 'exporting', true), false);
  assert.equal(run('snapKey')('tracks', 'idle', [1100, 760]), 'tracks-idle-1100x760');
  assert.equal(run('snapKey')(null, 'log-open', [1400, 900]), 'log-open-1400x900');
});

test('summaryOf: the last line and the exit code', () => {
  const {run} = page();
  const summaryOf = run('summaryOf');
  const legDone = run('legDone');
  const asked = {name: 'rest', asked: true};
  const notAsked = {name: 'rest', asked: false};
  const cases = [
    {f: [], s: [], t: undefined, line: 'autotest: done', code: 0},
    {f: [], s: [{name: 'album', asked: true}, {name: 'flac', asked: true}], t: undefined,
      line: 'autotest: done (skipped as asked: album, flac)', code: 0},
    {f: [], s: [{name: 'album', asked: false}, {name: 'long', asked: true}], t: undefined,
      line: 'autotest: INCOMPLETE — leg(s) skipped and not asked for by name (TARVIK_AUTOTEST_SKIP): album', code: 2},
    {f: ['autotest: FAILED — a', 'autotest: FAILED (INVALID) — b'], s: [notAsked], t: undefined,
      line: 'autotest: FAILED 2 check(s): autotest: FAILED — a || autotest: FAILED (INVALID) — b', code: 1},
    {f: [], s: [asked], t: legDone('sound'), line: 'autotest: done (the sound leg only)', code: 0},
    {f: [], s: [notAsked], t: legDone('sound'),
      line: 'autotest: INCOMPLETE — the sound leg only, and TARVIK_AUTOTEST_SKIP does not name the rest', code: 2},
    {f: [], s: [], t: new Error('forced by TARVIK_AUTOTEST_FORCE_FAIL: the process must exit non-zero'),
      line: 'autotest: FAILED Error: forced by TARVIK_AUTOTEST_FORCE_FAIL: the process must exit non-zero', code: 1},
  ];
  for (const c of cases) {
    const got = summaryOf(c.f, c.s, c.t);
    assert.equal(got.line, c.line);
    assert.equal(got.code, c.code, c.line);
  }
});

test('the page counts a FAILED line, but not the summary of failures', () => {
  // The page's own log (app/log.js) keeps the failures; the summary's
  // "autotest: FAILED {n} check" is left out of the count, its error form not.
  const run = loadPage(['app/state.js', 'app/log.js'], {
    shellBridge: {invoke: () => Promise.resolve(null)}, document: {getElementById: () => null},
    performance: {now: () => 0}, requestAnimationFrame: () => 0});
  run('log')('autotest: FAILED — x');
  run('log')('autotest: FAILED 1 check(s): autotest: FAILED — x');
  run('log')('autotest: FAILED Error: the full run is not built yet');
  assert.deepEqual([...run('autotestFailures')], ['autotest: FAILED — x', 'autotest: FAILED Error: the full run is not built yet']);
});

test('waitFor: its three throws, and the stuck stage failing the next wait', async () => {
  const {run} = page();
  const waitFor = run('waitFor');
  await assert.rejects(waitFor('a thing', () => false, 60), {message: 'timed out after 0 s waiting for a thing'});
  await assert.rejects(waitFor('a thing', () => { throw new Error('boom'); }), {message: 'waiting for a thing: boom'});
  let n = 0;
  assert.ok((await waitFor('three polls', () => ++n >= 3)) >= 0);
  run('stuckStage = "the stage \\"x\\" has run 901 s, past the bound of 900 s"');
  await assert.rejects(waitFor('anything', () => true), {message: 'waiting for anything: the stage "x" has run 901 s, past the bound of 900 s'});
});

test('the stage watchdog: a stale release level after 10 s, a label past 900 s', () => {
  const {run} = page();
  const step = run('stageWatchStep');
  const fresh = () => ({what: '', since: 0, staleSince: 0});
  const stale = {busy: true, busy_what: 'choosing the release level', making: false, release: {scanning: false}, made: 3};
  let w = fresh();
  assert.equal(step(w, stale, 100), null);
  assert.equal(step(w, stale, 110), null);
  assert.equal(step(w, stale, 111), 'the stage "choosing the release level" still stands 11 s after the queue and the scan ended (making false, scanning false, state made)');
  // While the scan runs the label is not stale.
  w = fresh();
  const scanning = {...stale, release: {scanning: true}};
  assert.equal(step(w, scanning, 100), null);
  assert.equal(step(w, scanning, 200), null);
  const reading = {busy: true, busy_what: 'reading the reference'};
  w = fresh();
  assert.equal(step(w, reading, 0), null);
  assert.equal(step(w, reading, 900), null);
  assert.equal(step(w, reading, 901), 'the stage "reading the reference" has run 901 s, past the bound of 900 s');
  // A make or an export has its own bounds; a new label restarts the clock.
  w = fresh();
  assert.equal(step(w, {...reading, making: true}, 0), null);
  assert.equal(step(w, {...reading, making: true}, 2000), null);
  w = fresh();
  step(w, reading, 0);
  assert.equal(step(w, {busy: true, busy_what: 'applying your change'}, 950), null);
});

test('press: refused for a control on a hidden view, a disabled one, one outside the table', () => {
  const views = {tracks: {id: 'view-tracks'}, sound: {id: 'view-sound'}};
  const element = (id, viewName, extra) => ({
    id, disabled: false, isConnected: true, getAttribute: (n) => (extra && extra[n]) || null,
    closest: () => views[viewName] || null, click() { this.clicked = true; }, ...extra});
  const controls = {
    'play': element('play', 'sound'),
    'make-release': element('make-release', 'tracks', {disabled: true}),
    'stray': element('stray', 'tracks'),
    'pick': element('pick', 'sound'),
  };
  const {run, lines} = page({$: (id) => controls[id] || null, view: 'tracks', VIEWS: ['tracks', 'sound', 'release']});
  const refusal = run('pressRefusal');
  assert.equal(refusal('play'), '«play» is on the sound view, and the page shows tracks');
  assert.equal(refusal('make-release'), '«make-release» is disabled');
  assert.equal(refusal('stray'), '«stray» is not in the driver\'s view table');
  assert.equal(refusal('pick'), '«pick» is on the sound view, where the table says tracks');
  assert.equal(refusal('nothing'), '«nothing» is not on the page');
  assert.throws(() => run('press')('play'), {message: 'press refused: «play» is on the sound view, and the page shows tracks'});
  assert.equal(lines.at(-1), 'autotest: FAILED — a press refused: «play» is on the sound view, and the page shows tracks');
  assert.equal(controls.play.clicked, undefined);
});

test('the probe leg\'s list check: a bad file listed as a track is failed by name', () => {
  const lines = [];
  const run = loadPage(['selftest/count.js', 'selftest/leg_probe.js'], {
    log: (t) => lines.push(t),
    trackList: (r) => r.tracks,
    flaggedList: (r) => r.flagged,
  });
  const probeListIs = run('probeListIs');
  const say = (m) => lines.push(`autotest probe: ${m}`);
  const track = (display) => ({display});
  const flag = (display, words) => ({display, words});
  const cases = [
    // The add's probe on: the bad files flagged with their words.
    [{tracks: [], flagged: [flag('not-audio.wav', 'not an audio file'), flag('empty.wav', 'the file is empty'),
      flag('real.mp3', 'an MP3 file: Halvane reads WAV, AIFF and FLAC')], release: {tracks: 0}}, []],
    // The probe off: each bad file listed as a track, failed by name.
    [{tracks: [track('not-audio.wav'), track('empty.wav'), track('real.mp3')], flagged: [], release: {tracks: 3}}, [
      'autotest probe: FAILED — (A) "not-audio.wav" is listed as a track, where the add should flag it "not an audio file"',
      'autotest probe: FAILED — (A) "empty.wav" is listed as a track, where the add should flag it "the file is empty"',
      'autotest probe: FAILED — (A) "real.mp3" is listed as a track, where the add should flag it "an MP3 file: Halvane reads WAV, AIFF and FLAC"',
      'autotest probe: FAILED — (A) the tracks should be none and are "not-audio.wav", "empty.wav", "real.mp3"',
      'autotest probe: FAILED — (A) the flagged files should be "not-audio.wav", "empty.wav", "real.mp3" and are none',
    ]],
    // Wrong words, and a flagged file counted among the tracks to make.
    [{tracks: [], flagged: [flag('not-audio.wav', 'the file is empty'), flag('empty.wav', 'the file is empty'),
      flag('real.mp3', 'an MP3 file: Halvane reads WAV, AIFF and FLAC')], release: {tracks: 1}}, [
      'autotest probe: FAILED — (A) "not-audio.wav" is flagged "the file is empty", where it should be "not an audio file"',
      'autotest probe: FAILED — (A) the tracks to make should be the 0 listed and are 1',
    ]],
  ];
  for (const [r, want] of cases) {
    lines.length = 0;
    probeListIs(say, 'A', r, [], ['not-audio.wav', 'empty.wav', 'real.mp3']);
    assert.deepEqual(lines, want, JSON.stringify(r));
  }
});

test('snapshots: the view is put back unless the page moved it by its own cause', () => {
  const lines = [];
  const run = loadPage(['selftest/snap.js'], {logLines: lines});
  const viewMovedByPage = run('viewMovedByPage');
  const cases = [
    [['view: tracks → sound (the self-test)', 'view: sound → tracks (the self-test)'], false],
    [['view: tracks → sound (the self-test)', 'view: tracks → sound (the make ended)'], true],
    [['autotest: view: tracks → sound (the tab)'], false],
    [[], false],
  ];
  for (const [log, want] of cases) {
    lines.length = 0;
    lines.push('ready', ...log);
    assert.equal(viewMovedByPage(1), want, JSON.stringify(log));
  }
});

test('tabReachable: which tabs a person can reach, from the flags', () => {
  const run = loadPage([...SCRIPTS, 'selftest/check_controls.js'], {});
  const reach = run('tabReachable');
  const made = {allMade: true, pending: false, provisional: false, applying: false};
  const cases = [
    [{...made, allMade: false}, [true, false, false]],
    [made, [true, true, true]],
    [{...made, pending: true}, [true, true, false]],
    [{...made, provisional: true}, [true, true, false]],
    [{...made, applying: true}, [true, true, false]],
  ];
  for (const [f, want] of cases) assert.deepEqual(['tracks', 'sound', 'release'].map((v) => reach(v, f)), want, JSON.stringify(f));
});

test('export status: writing words and the busy look, each fault named', () => {
  const {loadPage: load} = require('./load.js');
  const run = load(['selftest/count.js', 'selftest/exportstatus.js'], {
    WORDS: {writing: 'Writing the files'}, log: () => {}, shellBridge: {listen: () => {}},
  });
  const fault = run('exportStatusFault');
  const cases = [
    ['Writing the files', true, null],
    ['Writing the files 2 of 6', true, null],
    ['The master is ready', true, 'the progress area says "The master is ready", not "Writing the files…"'],
    ['Writing the files', false, 'the status is not drawn busy'],
    ['', false, 'the progress area says "", not "Writing the files…"; the status is not drawn busy'],
  ];
  for (const [what, busy, want] of cases) assert.equal(fault(what, busy), want, `${what} ${busy}`);
});
