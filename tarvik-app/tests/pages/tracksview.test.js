// The Tracks view's pure functions on the scripts loaded unchanged: the
// make's stations and shares, the rows' words and markup, the drop words,
// the reference's short name, the release sentences and the first light.
// Drawing and events run in the real window (the window probe's "tracks"
// scenario).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const SCRIPTS = ['fmt.js', 'app/words.js', 'app/state.js', 'app/releaseview.js', 'app/tracks.js', 'app/tracksview.js', 'app/tracksdrop.js',
  'app/trackspour.js', 'app/tracktarget.js', 'app/sound.js', 'app/export.js', 'app/status.js', 'app/steps.js',
  'app/explain.js', 'app/log.js'];
const M = '\u2212';

// A page whose bridge the case answers; the drawing it calls stood in.
function bridged(answer) {
  const calls = [];
  const shellBridge = {invoke(command, args) {
    if (command === 'js_log') return Promise.resolve(null);
    calls.push({command, args});
    return answer(command, args, calls);
  }, listen() {}};
  const run = loadPage(SCRIPTS, {performance: {now: () => 1000}, shellBridge});
  run('$ = () => ({disabled: false}); pageFailures = []; pageFailure = (m) => pageFailures.push(m); explainAction = (t) => (explained = t); explained = ""');
  return {run, calls};
}

function page() {
  const run = loadPage(SCRIPTS, {performance: {now: () => 1000}});
  const call = (fn, ...args) => run(`${fn}(...${JSON.stringify(args)})`);
  return {run, call};
}

const EXTS = ['wav', 'aif', 'aiff', 'aifc', 'flac'];

test('stationOf, rowProgress and pourShare follow a row through its stages', () => {
  // Each case: the row's reports in order, and after each the station, the
  // progress and the share the page shows.
  const cases = [
    {name: 'a limiter pass at 0.1 after one at 0.9 keeps the progress',
      steps: [
        [{state: 'reading'}, 0, 0, 0],
        [{state: 'analysing', stage: 'multiband'}, 1, 1, 0],
        [{state: 'analysing', stage: 'limiter', fraction: 0.9}, 2, 2.9, 1.9 / 3],
        [{state: 'analysing', stage: 'limiter', fraction: 0.1}, 2, 2.9, 1.9 / 3],
        [{state: 'analysing', stage: 'waveform'}, 3, 3, 2 / 3],
        [{state: 'done', analysed: true}, null, null, 1],
      ]},
    {name: '"starting" right after "reading" stays listening',
      steps: [
        [{state: 'reading'}, 0, 0, 0],
        [{state: 'analysing', stage: 'starting'}, 0, 0, 0],
        [{state: 'analysing', stage: 'measuring the file'}, 0, 0, 0],
        [{state: 'analysing', stage: 'corrective shelf'}, 1, 1, 0],
        [{state: 'analysing', stage: 'measuring the file'}, 1, 1, 0],
      ]},
    {name: 'a clipper restart goes back to the earlier stations (the progress never does)',
      steps: [
        [{state: 'analysing', stage: 'starting'}, 0, 0, 0],
        [{state: 'analysing', stage: 'choosing the gain'}, 2, 2, 1 / 3],
        [{state: 'analysing', stage: 'multiband'}, 1, 2, 1 / 3],
        [{state: 'analysing', stage: 'clipper'}, 2, 2, 1 / 3],
        [{state: 'analysing', stage: 'limiter', fraction: 1.7}, 2, 3, 2 / 3],
      ]},
    {name: 'a fraction outside the limiter is not progress',
      steps: [
        [{state: 'analysing', stage: 'clipper', fraction: 0.8}, 2, 2, 1 / 3],
        [{state: 'analysing', stage: 'limiter', fraction: -3}, 2, 2, 1 / 3],
      ]},
    {name: 'queued and failed rows are not running',
      steps: [
        [{state: 'queued'}, null, null, 0],
        [{state: 'failed', error: 'x'}, null, null, 0],
      ]},
  ];
  for (const c of cases) {
    const {call} = page();
    c.steps.forEach(([report, station, progress, share], k) => {
      const t = {display: 'a.wav', path: '/m/a.wav', ...report};
      const where = `${c.name}, step ${k + 1}`;
      assert.equal(call('stationOf', t), station, `${where}: station`);
      const p = call('rowProgress', t);
      if (progress == null) assert.equal(p, null, `${where}: progress`);
      else assert.ok(Math.abs(p - progress) < 1e-12, `${where}: progress ${p} ≠ ${progress}`);
      assert.ok(Math.abs(call('pourShare', t) - share) < 1e-12, `${where}: share`);
    });
  }
});

test('stateWords, rowSecondLine and landingWords', () => {
  const {call} = page();
  const making = {making: true, stop_requested: false, clipper_used_words: 'the clipper shaved the peaks'};
  const cases = [
    [{state: 'queued'}, {making: false}, {words: 'not made yet', warning: ''}],
    [{state: 'queued'}, making, {words: 'waiting', warning: ''}],
    [{state: 'queued'}, {...making, stop_requested: true}, {words: 'will not be made (stopped)', warning: ''}],
    [{state: 'reading', seconds: 0.25}, making, {words: 'listening · 0.3 s', warning: '', fraction: 0}],
    [{state: 'reading'}, making, {words: 'listening', warning: '', fraction: 0}],
    [{state: 'analysing', stage: 'limiter', fraction: 0.5, seconds: 999.94}, making,
      {words: 'setting the loudness · 999.9 s', warning: '', fraction: 0.5}],
    [{state: 'done', adjustments: 'low +1.0 dB', clipper_used: true}, making,
      {words: 'made · low +1.0 dB · the clipper shaved the peaks', warning: ''}],
    [{state: 'done', adjustments: '', clipper_used: false}, making, {words: 'made', warning: ''}],
    [{state: 'failed', error: 'the file ends early'}, making, {words: '', warning: 'the file ends early'}],
    [{state: 'failed'}, making, {words: '', warning: 'failed'}],
    [{state: 'done', clips: '3 clipped samples'}, {}, {words: 'made', warning: '', clips: '3 clipped samples'}],
    // The engine's numbers, hyphen-minus in the readout, shown with U+2212.
    [{state: 'done', clips: 'reaches full scale: sample peak -0.0 dBFS, true peak +0.3 dBTP; the source may be clipped'}, {},
      {words: 'made', clips: 'reaches full scale: sample peak \u22120.0 dBFS, true peak +0.3 dBTP; the source may be clipped'}],
    [{state: 'done', adjustments: 'loudness -1.0 dB, low -1.5 dB', clipper_used: false}, making,
      {words: 'made · loudness \u22121.0 dB, low \u22121.5 dB', warning: ''}],
  ];
  for (const [t, r, want] of cases) {
    const got = call('rowSecondLine', {display: 'a', path: '/a', ...t}, r);
    for (const [k, v] of Object.entries(want)) {
      if (typeof v === 'number') assert.ok(Math.abs(got[k] - v) < 1e-12, `${JSON.stringify(t)} ${k}: ${got[k]}`);
      else assert.equal(got[k], v, `${JSON.stringify(t)} ${k}`);
    }
  }
  assert.equal(call('stateWords', 'analysing', true, false), 'being made');
  assert.equal(call('stateWords', 'done', false, false), 'made');
  assert.equal(call('landingWords', {landed_lufs: -14.004, predicted_lufs: -13}), `${M}14.00 LUFS measured`);
  assert.equal(call('landingWords', {landed_lufs: null, predicted_lufs: -9.125}), `${M}9.13 LUFS expected`);
  assert.equal(call('landingWords', {}), '');
});

test('dragWords: audio files by their extension, anything else counts as a folder', () => {
  const {call} = page();
  const cases = [
    [['/m/a.wav', '/m/b.WAV'], '2 tracks — drop to add them'],
    [['/m/a.flac'], '1 track — drop to add it'],
    [['/m/album', '/m/a.wav'], 'a folder — drop to add its tracks'],
    [['/m/v1.0/mix'], 'a folder — drop to add its tracks'],
    [['/m/a.wav/inside'], 'a folder — drop to add its tracks'],
    [['/m/notes.txt'], 'a folder — drop to add its tracks'],
    [[], ''],
  ];
  for (const [paths, want] of cases) assert.equal(call('dragWords', paths, EXTS), want, JSON.stringify(paths));
  const paths = (answer) => JSON.parse(JSON.stringify(call('panelPaths', answer)));
  assert.deepEqual(paths(null), []);
  assert.deepEqual(paths('/a.wav'), ['/a.wav']);
  assert.deepEqual(paths(['/a.wav', {path: '/b.wav'}, {}, '']), ['/a.wav', '/b.wav']);
});

test('shortRefName, inShort and sourceAfterWords', () => {
  const {call} = page();
  const names = [
    ['Short name.wav', 'Short name.wav'],
    ['Exactly twenty-four ch.s', 'Exactly twenty-four ch.s'],
    ['The Very Long Reference Track Name.wav', 'The Very Long Reference…'],
    ['Artist - Song Title - Remastered 2019.flac', 'Artist - Song Title…'],
    ['Artist — The Song: (Live at the Hall).wav', 'Artist — The Song: (Live…'],
    ['Some Band Title - Something Else.wav', 'Some Band Title…'],
    ['Title Here With Words: Subtitle Long.wav', 'Title Here With Words…'],
    ['Name Of This Song Here ( Live).wav', 'Name Of This Song Here…'],
    ['Somebody Else Feat. Anyone (Club Mix).wav', 'Somebody Else Feat.…'],
    ['Supercalifragilisticexpialidocious-mix.wav', '…'],
  ];
  for (const [name, want] of names) {
    const got = call('shortRefName', name);
    assert.equal(got, want, name);
    assert.ok(got.length <= 25, `${name}: ${got.length}`);
  }
  const r = {reference: '/refs/The Very Long Reference Track Name.wav',
    target_source: 'From The Very Long Reference Track Name.wav: its loudness. Then the rest. And more.'};
  assert.equal(call('inShort', 'tone of The Very Long Reference Track Name.wav, twice The Very Long Reference Track Name.wav', r),
    'tone of The Very Long Reference…, twice The Very Long Reference…');
  assert.equal(call('inShort', 'no reference here', {}), 'no reference here');
  assert.equal(call('sourceAfterWords', r), 'Then the rest. And more.');
  assert.equal(call('sourceAfterWords', {...r, target_source: 'From The Very Long Reference Track Name.wav: all of it'}), '');
  assert.equal(call('sourceAfterWords', {...r, target_source: 'The streaming profile.'}), 'The streaming profile.');
});

test('the release panel, carried and release-carried', () => {
  const {call} = page();
  const made = (n, k) => Array.from({length: n}, (_, i) => ({display: `t${i}`, path: `/t${i}`, state: i < k ? 'done' : 'queued', analysed: i < k}));
  const base = {spread_db: 1.234, acceptance_db: 3, sentence: 'The album is at -14.00 LUFS.', scanning: false, unpredicted: 0, provisional: 0,
    missed_promise: 0, analysed: 3, nothing_holds: false, moved: false, asked_lufs: -14, target_lufs: -14, cached: 3, tracks: 3, cache_mb: 12.4,
    cache_budget_mb: 512};
  const spreadOk = `The loudest and quietest tracks are 1.23 dB apart (a release should stay within 3.0 dB) — OK`;
  const cases = [
    {name: 'one track never', r: {tracks: made(1, 1), has_master: true, made: 1, release: base}, sentence: '', cost: ''},
    {name: 'no make and no masters', r: {tracks: made(3, 0), release: base}, sentence: '', cost: ''},
    {name: 'two of three made', r: {tracks: made(3, 2), making: true, made: 2, release: base},
      sentence: "2 of 3 masters made. The album's level is worked out when every master is made.", cost: ''},
    {name: 'scanning, no spread', r: {tracks: made(3, 3), made: 3, has_master: true, release: {...base, scanning: true, spread_db: null}},
      sentence: `The album is at ${M}14.00 LUFS.\nworking out the album's level…\nHow far apart the tracks are is not known yet`, cost: ''},
    {name: 'unpredicted 1', r: {tracks: made(3, 3), made: 3, has_master: true, release: {...base, unpredicted: 1}},
      sentence: `The album is at ${M}14.00 LUFS.\n${spreadOk}\n1 track could not be worked out`, cost: ''},
    {name: 'unpredicted 2, provisional', r: {tracks: made(3, 3), made: 3, has_master: true, release: {...base, unpredicted: 2, provisional: 1}},
      sentence: `The album is at ${M}14.00 LUFS.\n${spreadOk}\n2 tracks could not be worked out\nSome levels are expected until you press apply on Sound for that track; the exported files are measured.`,
      cost: ''},
    {name: 'uneven, nothing holds', r: {tracks: made(3, 3), made: 3, has_master: true, release: {...base, spread_db: 4.5, nothing_holds: true}},
      sentence: `The album is at ${M}14.00 LUFS.\nThe loudest and quietest tracks are 4.50 dB apart (a release should stay within 3.0 dB) — more than that\nThe album is now uneven: 4.50 dB between its loudest and quietest track, past the 3.0 dB a release is expected to hold. That is fine if you meant it — a quiet interlude is a choice — and worth undoing if you did not.`,
      cost: `No level within reach keeps these tracks within 3.0 dB of each other, so the album is at ${M}14.00 LUFS, the level you asked for.`,
      warn: true, mark: ' ✗'},
    {name: 'moved', r: {tracks: made(3, 3), made: 3, has_master: true, release: {...base, sentence: null, moved: true, asked_lufs: -9, target_lufs: -10.5}},
      sentence: `—\n${spreadOk}`,
      cost: `You asked for ${M}9.00 LUFS. Some tracks cannot get that loud, so the album is at ${M}10.50 LUFS, the loudest level all its tracks reach together.`,
      mark: ' ✓'},
  ];
  for (const c of cases) {
    const got = call('releaseSays', c.r);
    assert.equal(got.sentence, c.sentence, c.name);
    assert.equal(got.cost, c.cost, `${c.name}: cost`);
    assert.equal(got.warn, !!c.warn, `${c.name}: warn`);
    if (c.mark) assert.ok(got.hover.startsWith(`spread ${c.r.release.spread_db.toFixed(2)} dB against the 3.0 dB acceptance${c.mark}; 0 of 3 track(s)`), got.hover);
  }
  const hover = call('releaseSays', {tracks: made(3, 3), made: 3, has_master: true, release: {...base, spread_db: null, unpredicted: 1, provisional: 2, missed_promise: 1}}).hover;
  assert.equal(hover, "spread — against the 3.0 dB acceptance; 1 of 3 track(s) further than 0.3 dB (the planner's per-track tolerance) from the album's level; 1 could not be predicted; 2 prediction(s) provisional");
  assert.equal(call('releaseSays', {tracks: made(3, 3), made: 3, has_master: true, release: base}).cache,
    '3 of 3 track(s) still hold their analysis, 12 MB of a 512 MB budget; a dropped one is re-analysed when the target changes, rather than re-planned');
  assert.equal(call('carriedWords', {tracks: made(1, 0), adjustments_moved: true, adjustments: 'low +1.0 dB'}),
    'Your changes from before are kept and added to this target: low +1.0 dB.');
  assert.equal(call('carriedWords', {tracks: made(1, 1), has_master: true, adjustments_moved: true, adjustments: 'x'}), '');
  assert.equal(call('carriedWords', {tracks: made(1, 0), adjustments_moved: true, adjustments: 'mid -2.0 dB'}),
    'Your changes from before are kept and added to this target: mid \u22122.0 dB.');
  assert.equal(call('releaseCarriedWords', {tracks: made(3, 0), release: {carried_adjustments: 1}}),
    "1 track carries your changes from before. They are kept: the album's level is chosen from the tracks as they came, and each track's changes are added on top.");
  assert.equal(call('releaseCarriedWords', {tracks: made(3, 0), release: {carried_adjustments: 2}}).slice(0, 45), '2 tracks carry your changes from before. They');
  assert.equal(call('releaseCarriedWords', {tracks: made(3, 1), made: 1, release: {carried_adjustments: 2}}), '');
  assert.equal(call('releaseCarriedWords', {tracks: made(1, 0), release: {carried_adjustments: 1}}), '');
});

test('the rows as markup: names, errors and words show as typed', () => {
  const {call} = page();
  const odd = 'a<b & "c" \'d\'.wav';
  const r = {focused: 0, remove_cost: 'discards the masters; the target and your changes are kept', list_cost: 'discards the masters',
    tracks: [{display: odd, path: `/m/${odd}`, state: 'failed', error: '<i>not</i> read & "gone"'},
      {display: 'b.wav', path: '/m/b.wav', state: 'done', landed_lufs: -14.004, delta_db: 0.125}],
    flagged: [{display: 'x<y>.wav', words: 'cannot read <this> & that'}]};
  const html = call('rowsHtml', r, null);
  const text = html.replace(/<[^>]*>/g, '');
  for (const raw of ['a<b', '<i>', '<this>', '<y>']) assert.ok(!html.includes(raw), `${raw} written raw`);
  assert.ok(html.includes('a&lt;b &amp; &quot;c&quot; &#39;d&#39;.wav'), html);
  assert.ok(text.includes('&lt;i&gt;not&lt;/i&gt; read &amp; &quot;gone&quot;'), text);
  assert.ok(!/\sstyle=/.test(html), 'no style attribute');
  // The focused first row of two: ↑ disabled, ↓ and remove live.
  assert.match(html, /<button class="tool" data-act="up" title="discards the masters" disabled>↑<\/button>/);
  assert.match(html, /<button class="tool" data-act="down" title="discards the masters">↓<\/button>/);
  assert.ok(html.includes(`title="${SENT_SWITCHING}"`), 'another row hovers the switching sentence');
  assert.ok(html.includes(`title="${M}14.00 LUFS measured; +0.13 dB from the album&#39;s level"`), html);
  // The flagged row: "—" for number and landing, only "remove".
  assert.match(html, /<li class="track-row flagged" data-flagged="0"[^>]*><span class="n num">—<\/span>.*<span class="land num">—<\/span>.*data-act="remove-flagged"/);
  // The question replaces the tools on its row.
  const asked = call('rowsHtml', r, odd);
  assert.ok(asked.includes('<div class="ask"><span>Remove “a&lt;b &amp; &quot;c&quot; &#39;d&#39;.wav”? Discards the masters; the target and your changes are kept</span>'), asked);
  assert.ok(!asked.includes('data-act="up"'));
  // While the flow refuses, every tool is off with the flow as its hover.
  const flow = call('rowsHtml', {...r, busy_reason: 'the masters are being made'}, null);
  assert.match(flow, /data-act="remove" title="the masters are being made" disabled/);
  assert.match(flow, /data-act="remove-flagged" title="the masters are being made" disabled/);
});
const SENT_SWITCHING = 'switching to a track can take a moment the first time';

test('the stop key\'s words and the strip\'s clip', () => {
  const {call} = page();
  assert.equal(call('stopWords', 2, false), 'stop after the 2 tracks that are running');
  assert.equal(call('stopWords', 1, false), 'stop after this track');
  assert.equal(call('stopWords', 0, false), 'stop after this track');
  assert.equal(call('stopWords', 3, true), 'stopping after the running tracks…');
  assert.equal(call('stopWords', 1, true), 'stopping after this track…');
  assert.equal(call('pourClip', 0), 'inset(0 100.0% 0 0)');
  assert.equal(call('pourClip', 2 / 3), 'inset(0 33.3% 0 0)');
  assert.equal(call('pourClip', 1.5), 'inset(0 0.0% 0 0)');
  assert.equal(call('pourClip', NaN), 'inset(0 100.0% 0 0)');
});

test('the first light: 240 columns from (0, 28) to (620, 28)', () => {
  const {call} = page();
  const d = call('firstLightPath');
  const points = d.split(/\s*[ML]/).filter(Boolean).map((p) => p.trim().split(' ').map(Number));
  assert.equal(points.length, 242);
  assert.deepEqual(points[0], [0, 28]);
  assert.deepEqual(points[241], [620, 28]);
  for (let k = 0; k < 240; k++) {
    const [x, y] = points[k + 1];
    assert.equal(x, Math.round(620 * (k + 0.5) / 240 * 10) / 10, `x of column ${k}`);
    // Even columns above the line, odd below, never past 24 units.
    assert.ok(k % 2 === 0 ? y < 28 && y >= 4 : y > 28 && y <= 52, `column ${k}: ${y}`);
  }
  // Regression constant: the first points as this code drew them.
  assert.equal(d.slice(0, 100), 'M0 28 L1.3 22.5 L3.9 35.2 L6.5 22.1 L9.0 35.5 L11.6 22.1 L14.2 34.6 L16.8 20.0 L19.4 34.0 L22.0 21.0');
});

test('remove every track: a refusal after some removals stops there, then the change is reported', async () => {
  const rows = [{display: 'a.wav', state: 'done'}, {display: 'b.wav', state: 'done'}, {display: 'c.wav', state: 'done'}];
  const cost = 'discards the masters; the target and your changes are kept';
  const cases = [
    {name: 'refused at the second removal', refuseAt: 2, removes: 2, failure: 'remove: the masters are being made'},
    {name: 'none refused', refuseAt: 0, removes: 3, failure: null},
  ];
  for (const c of cases) {
    const {run, calls} = bridged((command, args, all) => {
      if (command === 'remove_track') {
        const n = all.filter((x) => x.command === 'remove_track').length;
        return n === c.refuseAt ? Promise.reject(new Error('the masters are being made')) : Promise.resolve(null);
      }
      if (command === 'readout') return Promise.resolve({tracks: rows.slice(0, 1), made: 0, has_master: false});
      return Promise.resolve(null);
    });
    run(`readout = ${JSON.stringify({has_master: true, made: 3, tracks: rows, remove_cost: cost})}`);
    await run('removeEveryTrack')();
    assert.equal(calls.filter((x) => x.command === 'remove_track').length, c.removes, c.name);
    assert.deepEqual([...run('pageFailures')], c.failure ? [c.failure] : [], c.name);
    assert.ok(run('logLines').includes('the list is changed with masters made: every track removed; the masters are discarded'), c.name);
    assert.equal(run('explained'), cost, c.name);
  }
});

test('a target change says beforehand that it drops the move not applied yet, and only then', () => {
  const cost = 'discards the masters; your changes are kept and added to the new target';
  const cases = [
    {name: 'nothing pending', pending: null, want: cost, dropped: ''},
    {name: 'High typed, not applied, beside an applied Low', pending: {loudness_db: 0, low_db: 3, mid_db: 0, high_db: -2, amount: 0},
      want: `${cost}; your change not applied yet (high ${M}2.0 dB) is dropped`, dropped: `high ${M}2.0 dB`},
    {name: 'a pending move equal to the applied controls', pending: {loudness_db: 0, low_db: 3, mid_db: 0, high_db: 0, amount: 0},
      want: cost, dropped: ''},
  ];
  for (const c of cases) {
    const {run} = page();
    run(`readout = ${JSON.stringify({has_master: true, made: 1, tracks: [], target_cost: cost, list_cost: 'x', controls: {low_db: 3}})}`);
    run(`pending = ${JSON.stringify(c.pending)}`);
    assert.equal(run(`targetCostWords(${JSON.stringify(cost)})`), c.want, c.name);
    const before = run("costBefore('target')");
    assert.equal(before.cost, c.want, c.name);
    assert.equal(before.dropped, c.dropped, c.name);
    assert.equal(run("costBefore('list')").cost, 'x', c.name);
  }
});

// A stand-in element tree: enough of the DOM for keepingFocus to find the
// focused control's place and to follow a rewrite that replaces elements.
function focusTree() {
  const doc = {activeElement: null};
  let root = null;
  class El {
    constructor(tag, data = {}, kids = []) {
      Object.assign(this, {tagName: tag, data, children: [], parentElement: null, disabled: !!data.disabled, focusedWith: null});
      for (const k of kids) this.append(k);
    }
    get attributes() {
      return Object.entries(this.data).filter(([k]) => k !== 'disabled').map(([name, value]) => ({name, value}));
    }
    append(k) {
      k.parentElement = this;
      this.children.push(k);
    }
    put(i, k) {
      this.children[i].parentElement = null;
      k.parentElement = this;
      this.children[i] = k;
    }
    contains(x) {
      for (let e = x; e; e = e.parentElement) if (e === this) return true;
      return false;
    }
    get isConnected() {
      let e = this;
      while (e.parentElement) e = e.parentElement;
      return e === root;
    }
    focus(how) {
      doc.activeElement = this;
      this.focusedWith = how;
    }
  }
  const row = (i, acts, disabled) => new El('LI', {'data-row': String(i)},
    [new El('SPAN', {}), new El('SPAN', {}, acts.map((a) => new El('BUTTON', {'data-act': a, ...(disabled ? {disabled: true} : {})})))]);
  const list = new El('OL', {}, [row(0, ['up', 'down', 'remove']), row(1, ['up', 'down', 'remove'])]);
  const outside = new El('BUTTON', {id: 'clear'});
  root = new El('BODY', {}, [list, outside]);
  return {doc, list, outside, row};
}

test('keepingFocus gives the focus back to the control in the same place after a rewrite', () => {
  // Each case: what holds the focus, how the list is rewritten, and which
  // control (row, act) has the focus after; null: the focus is left alone.
  const cases = [
    {name: 'a focused row rewritten alike: its new remove', at: [1, 'remove'], rewrite: (t) => t.list.put(1, t.row(1, ['up', 'down', 'remove'])), want: [1, 'remove']},
    {name: 'the whole list written anew', at: [0, 'down'], rewrite: (t) => { t.list.put(0, t.row(0, ['up', 'down', 'remove'])); t.list.put(1, t.row(1, ['up', 'down', 'remove'])); }, want: [0, 'down']},
    {name: 'the place now holds another control', at: [1, 'remove'], rewrite: (t) => t.list.put(1, t.row(1, ['up', 'down', 'confirm'])), want: null},
    {name: 'the control came back disabled', at: [1, 'remove'], rewrite: (t) => t.list.put(1, t.row(1, ['up', 'down', 'remove'], true)), want: null},
    {name: 'another row rewritten: the focused one untouched', at: [0, 'remove'], rewrite: (t) => t.list.put(1, t.row(1, ['up', 'down', 'remove'])), want: 'kept'},
    {name: 'the focus outside the list', at: 'outside', rewrite: (t) => t.list.put(1, t.row(1, ['up', 'down', 'remove'])), want: 'outside'},
  ];
  for (const c of cases) {
    const {run} = page();
    const t = focusTree();
    run('(d) => { globalThis.document = d; }')(t.doc);
    const button = (i, act) => t.list.children[i].children[1].children.find((b) => b.data['data-act'] === act);
    const first = c.at === 'outside' ? t.outside : button(...c.at);
    t.doc.activeElement = first;
    let wrote = 0;
    assert.equal(run('keepingFocus')(t.list, () => { wrote += 1; c.rewrite(t); return 'drawn'; }), 'drawn', c.name);
    assert.equal(wrote, 1, c.name);
    if (c.want === 'kept' || c.want === 'outside') {
      assert.equal(t.doc.activeElement, first, c.name);
      assert.equal(first.focusedWith, null, c.name);
    } else if (c.want === null) {
      assert.equal(t.doc.activeElement, first, `${c.name}: no control was given the focus`);
      assert.ok(!first.isConnected, c.name);
    } else {
      const now = button(...c.want);
      assert.notEqual(now, first, c.name);
      assert.equal(t.doc.activeElement, now, c.name);
      assert.equal(now.focusedWith && now.focusedWith.preventScroll, true, c.name);
    }
  }
});
