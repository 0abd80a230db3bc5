// The Export view's pure functions (ReleaseView) and the page's export
// reason and source fingerprint, on the scripts loaded unchanged. Drawing,
// the engine's answers and the export itself run in the real window (the
// window probe's "export" scenario).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const SCRIPTS = ['fmt.js', 'app/words.js', 'app/state.js', 'app/releaseview.js', 'app/tracks.js', 'app/sound.js',
  'app/export.js', 'app/status.js', 'app/steps.js', 'app/explain.js', 'app/log.js', 'app/exportview.js'];
const M = '\u2212';

// A stand-in document holding only the files form's boxes.
function formDocument(boxes) {
  const list = (cls) => boxes.filter((b) => b.cls === cls);
  return {
    querySelectorAll: (sel) => (sel.includes('row-box') ? list('row-box') : sel.includes('cont-box') ? list('cont-box') : []),
    getElementById: (id) => (id === 'mp3' ? boxes.find((b) => b.cls === 'mp3') : null),
  };
}

function allBoxes() {
  return [
    ...['16-44.1', '24-44.1', '24-48'].map((value) => ({cls: 'row-box', value, checked: true})),
    ...['wav', 'aiff', 'flac'].map((value) => ({cls: 'cont-box', value, checked: true})),
    {cls: 'mp3', value: 'on', checked: true},
  ];
}

function page(boxes) {
  const globals = {performance: {now: () => 1000}};
  if (boxes) globals.document = formDocument(boxes);
  const run = loadPage(SCRIPTS, globals);
  const set = (name, value) => run(`${name} = ${JSON.stringify(value)}`);
  return {run, set, RV: run('ReleaseView')};
}

const made = {state: 'made', has_master: true, made: 1, tracks: [{display: 'a.wav', state: 'done', export_base: 'a (master)'}]};

test('exportReason: the first reason that holds, in its order', () => {
  const boxes = allBoxes();
  const {run, set} = page(boxes);
  const none = 'nothing to export — tick at least one bit depth and one file type, or MP3 320';
  const cases = [
    // [readout, folder, pending, ticked (rows, containers, mp3), reason]
    [{...made, exporting: true, making: true}, null, {low_db: 1}, [0, 0, 0], 'writing…'],
    [{...made, making: true, busy_reason: 'the masters are being made'}, '/out', null, [1, 1, 1], 'the masters are being made'],
    [{...made, making: true, release: {scanning: true}, busy_reason: 'the masters are being made'}, '/out', null, [1, 1, 1],
      'the masters are being made'],
    // The release level chosen again with no make: the engine's reason, or
    // its words when the readout gives none.
    [{...made, release: {scanning: true}, to_work_reason: 'the release level is being chosen'}, '/out', null, [1, 1, 1],
      'the release level is being chosen'],
    [{...made, release: {scanning: true}}, '/out', null, [1, 1, 1], 'the release level is being chosen'],
    [{...made, has_master: false}, null, {low_db: 1}, [0, 0, 0], 'the master is not made yet'],
    [made, null, {low_db: 1}, [0, 0, 0], 'choose a folder first'],
    [made, '/out', {low_db: 1}, [0, 0, 0], 'not applied yet — press apply on Sound (low +1.0 dB)'],
    [made, '/out', null, [0, 0, 0], none],
    [made, '/out', null, [1, 0, 0], none],
    [made, '/out', null, [0, 1, 0], none],
    [made, '/out', null, [0, 0, 1], ''],
    [made, '/out', null, [1, 1, 0], ''],
    [made, '/out', null, [1, 1, 1], ''],
  ];
  for (const [r, dir, pend, [rows, conts, mp3], want] of cases) {
    set('readout', r);
    set('exportDir', dir);
    set('pending', pend);
    for (const b of boxes) b.checked = b.cls === 'row-box' ? !!rows : b.cls === 'cont-box' ? !!conts : !!mp3;
    assert.equal(run('exportReason(readout)'), want, JSON.stringify([dir, pend, rows, conts, mp3]));
  }
});

test('exportSource: changes with a box, the folder, an apply, the list and the target; not with the rest', () => {
  const boxes = allBoxes();
  const {run, set} = page(boxes);
  const r = {...made, target_line: 'streaming: -14 LUFS', tracks: [{display: 'a.wav', state: 'done', adjustments: ''}]};
  set('readout', r);
  set('exportDir', '/out');
  const base = run('exportSource(readout)');
  assert.equal(run('exportSource(readout)'), base, 'the same window gives the same text');
  set('readout', {...r, busy_reason: 'other words', seq: 9});
  assert.equal(run('exportSource(readout)'), base, 'words that are not part of the export');
  const changes = [
    ['a box', () => (boxes[1].checked = false), () => (boxes[1].checked = true)],
    ['the MP3 box', () => (boxes[6].checked = false), () => (boxes[6].checked = true)],
    ['the folder', () => set('exportDir', '/elsewhere'), () => set('exportDir', '/out')],
    ['an apply', () => set('readout', {...r, tracks: [{display: 'a.wav', state: 'done', adjustments: 'low +1.0 dB'}]}), () => set('readout', r)],
    ['the list', () => set('readout', {...r, tracks: [...r.tracks, {display: 'b.wav', state: 'done'}]}), () => set('readout', r)],
    ['the target', () => set('readout', {...r, target_line: 'club: -9 LUFS'}), () => set('readout', r)],
  ];
  for (const [name, change, undo] of changes) {
    change();
    assert.notEqual(run('exportSource(readout)'), base, name);
    undo();
    assert.equal(run('exportSource(readout)'), base, `${name} undone`);
  }
});

test('willWrite: wrote, planned and hidden', () => {
  const {RV} = page();
  const planned = {names: ['a.wav', 'a.flac'], skipped: ['24-bit / 48 kHz: not written, the source is 44.1 kHz (-0.5 dB)']};
  const cases = [
    ['no master', [planned, false, false, null], {hidden: true, count: '', list: '', open: false, wrote: false}],
    ['no plan', [null, true, true, null], {hidden: true, count: '', list: '', open: false, wrote: false}],
    ['planned, closed', [{names: ['a.wav'], skipped: []}, false, true, null],
      {hidden: false, count: 'will write 1 file', list: 'will write:\n  a.wav', open: false, wrote: false}],
    ['planned with a skip, open', [planned, true, true, null],
      {hidden: false, count: 'will write 2 files · will not write 1',
        list: `will write:\n  a.wav\n  a.flac\nwill not write (1):\n  24-bit / 48 kHz: not written, the source is 44.1 kHz (${M}0.5 dB)`,
        open: true, wrote: false}],
    ['wrote, even without a plan', [null, false, true, {ok: true, written: ['a.wav', 'a.flac', 'a.mp3'], skipped: []}],
      {hidden: false, count: 'wrote 3 files', list: 'wrote:\n  a.wav\n  a.flac\n  a.mp3', open: false, wrote: true}],
    ['wrote one with a skip', [planned, true, true, {ok: true, written: ['a.wav'], skipped: ['x']}],
      {hidden: false, count: 'wrote 1 file · not written 1', list: 'wrote:\n  a.wav\nnot written (1):\n  x', open: true, wrote: true}],
  ];
  for (const [name, args, want] of cases) assert.deepEqual({...RV.willWrite(...args)}, want, name);
  assert.equal(RV.filesWritten({written: ['a', 'b']}), 2);
  assert.equal(RV.filesWritten(null), 0);
});

test('exportLines: stage, cover, file, done, failed; the done part with U+2212', () => {
  const {RV} = page();
  const events = [
    {kind: 'track', stage: 'track 1 of 1', name: 'a', index: 0, total: 1, done: false},
    {kind: 'stage', stage: 'track 1 of 1: rendering the master', done: false},
    {kind: 'stage', stage: 'writing', row: '24-48', done: false},
    {kind: 'file', stage: 'track 1 of 1', name: 'a.wav', index: 0, total: 2, done: false},
    {kind: 'file', stage: 'track 1 of 1', name: 'a.wav', index: 0, total: 2, done: true},
    {kind: 'cover', name: 'cover.jpg', done: false},
    {kind: 'cover', name: 'cover.jpg', done: true},
    {kind: 'file', stage: 'track 1 of 1', name: 'a-1.flac', index: 1, total: 2, done: true},
  ];
  const lines = [
    'track 1 of 1: rendering the master…',
    'writing 24-48…',
    '  track 1 of 1: a.wav — written (file 1 of 2 for this track)',
    'the cover: cover.jpg',
    '  track 1 of 1: a-1.flac — written (file 2 of 2 for this track)',
  ];
  assert.equal(RV.exportLines(null), '');
  assert.equal(RV.exportLines({head: '', events: []}), '');
  assert.equal(RV.exportLines({head: 'export: the folder is gone', events: []}), 'export: the folder is gone');
  assert.equal(RV.exportLines({head: '', events}), lines.join('\n'));
  const ok = {ok: true, seconds: 2.25, written: ['a.wav', 'a-1.flac'], skipped: ['24-44.1: the source is -3 dB', 'b'],
    notes: ['a-1.flac: widened to -1 bits'], landing: 'target -14.0 LUFS, landed -14.02 LUFS — reached'};
  assert.equal(RV.exportLines({head: 'h', events, done: ok}), ['h', ...lines, 'Done in 2.3 s: 2 files written.',
    `target ${M}14.0 LUFS, landed ${M}14.02 LUFS — reached`, 'not written (2):', `  24-44.1: the source is ${M}3 dB`, '  b',
    `a-1.flac: widened to ${M}1 bits`].join('\n'));
  const one = {ok: true, seconds: 1, written: ['a.wav'], skipped: [], notes: [], landing: ''};
  assert.equal(RV.exportLines({head: '', events: [], done: one}), 'Done in 1.0 s: 1 file written.');
  const failed = {ok: false, error: 'the disk is full at -1 byte', written: []};
  assert.equal(RV.exportLines({head: '', events: events.slice(0, 5), done: failed}),
    [...lines.slice(0, 3), `The export failed: the disk is full at ${M}1 byte`].join('\n'));
  assert.deepEqual({...RV.doneSentence(one, true)}, {text: 'Done in 1.0 s: 1 file written.', warn: false});
  assert.deepEqual({...RV.doneSentence(failed, true)}, {text: 'The export failed: the disk is full at -1 byte', warn: true});
  assert.deepEqual({...RV.doneSentence(one, false)}, {text: '', warn: false});
  assert.deepEqual({...RV.doneSentence(null, true)}, {text: '', warn: false});
});

test('refusals: one line per refused field, in the order refused', () => {
  const {run, RV} = page();
  const refused = run('new Map()');
  assert.equal(RV.refusals(refused), '');
  refused.set('0|export_base', {value: 'bad/name', msg: 'a file name cannot hold "/"'});
  refused.set('2|isrc', {value: 'XX', msg: 'an ISRC has 12 characters'});
  refused.set('1|mood', {value: 'calm', msg: 'no such field'});
  assert.equal(RV.refusals(refused), [
    'Track 1, file name "bad/name": a file name cannot hold "/" — not saved; the file keeps its previous name.',
    'Track 3, ISRC "XX": an ISRC has 12 characters — not saved; the file keeps the previous value.',
    'Track 2, mood "calm": no such field — not saved; the file keeps the previous value.',
  ].join('\n'));
});

test('trackRows: fields, placeholders, refused values marked, every text escaped', () => {
  const {run, RV} = page();
  const refused = run('new Map()');
  refused.set('1|export_base', {value: 'bad/<b>', msg: 'no'});
  const html = RV.trackRows([
    {display: 'a', title: 'A "quoted" <title>', title_suggestion: 'a & b', artist: null, isrc: 'GBXXX', export_base: '01 a'},
    {display: 'b', title: '', title_suggestion: "it's", export_base: '02 b'},
  ], 'The <Band>', refused);
  assert.match(html, /^<table id="metadata-table"><colgroup>(<col class="c-[a-z]+">){6}<\/colgroup>/);
  assert.match(html, /<th title="The file name is the start/);
  assert.match(html, /value="A &quot;quoted&quot; &lt;title&gt;" placeholder="a &amp; b"/);
  assert.match(html, /data-field="artist" data-index="0" value="" placeholder="The &lt;Band&gt;"/);
  assert.match(html, /data-field="isrc" data-index="0" value="GBXXX" spellcheck="false"/);
  assert.match(html, /data-field="export_base" data-index="1" value="bad\/&lt;b&gt;" class="bad-value" aria-invalid="true" spellcheck="false" title="bad\/&lt;b&gt;"/);
  assert.match(html, /data-field="export_base" data-index="0" value="01 a" spellcheck="false" title="01 a"/);
  assert.match(html, /placeholder="it&#39;s"/);
  assert.equal((html.match(/<button data-default="\d">use the default<\/button>/g) || []).length, 2);
  assert.doesNotMatch(html, /style=|<b>|<title>/);
  assert.equal(RV.esc(`<a href="x">&'`), '&lt;a href=&quot;x&quot;&gt;&amp;&#39;');
});

test('outputList: longest base first, the head\'s own names, the written lines while live', () => {
  const {RV} = page();
  const planned = {names: ['01 Intro 16-44.1.wav', '01 Intro 24-48.wav', '01 Intro.mp3', '01 Intro 2 16-44.1.wav', '01 Intro 2 24-48.wav',
    '01 Intro 2.mp3', '03 Outro 24-44.1.flac', '01 Intro.jpg', 'Album report.txt'], skipped: []};
  const bases = ['01 Intro', '01 Intro 2', '03 Outro'];
  const at = (html) => [...html].map((h) => [String(h.match(/data-t="(\d+)"/)[1]), String(h.match(/data-name="([^"]+)"/)[1])]);
  const rest = RV.outputList(planned, bases, null, false);
  assert.deepEqual([...rest.head], ['will write:', '01 Intro.jpg', 'Album report.txt'], 'the cover and the report belong to no track');
  // "01 Intro 24-48.wav" begins with "01 Intro 2" as well: it is still the first track's.
  assert.deepEqual(at(rest.html), [['0', '01 Intro 16-44.1.wav'], ['0', '01 Intro 24-48.wav'], ['0', '01 Intro.mp3'],
    ['1', '01 Intro 2 16-44.1.wav'], ['1', '01 Intro 2 24-48.wav'], ['1', '01 Intro 2.mp3'], ['2', '03 Outro 24-44.1.flac']]);
  assert.ok(rest.html.every((h) => h.startsWith('<div class="file" ')), rest.html[0]);
  assert.equal(rest.stage, '');
  const file = (name, index, total) => ({kind: 'file', stage: 'track 2 of 3', name, index, total, done: true});
  const run = {head: '', events: [{kind: 'stage', stage: 'track 2 of 3: writing', done: false}, file('01 Intro 2 16-44.1.wav', 0, 3)], done: null};
  const live = RV.outputList(planned, bases, run, false);
  assert.deepEqual([...live.head], ['track 2 of 3: writing…', '01 Intro.jpg', 'Album report.txt']);
  assert.equal(live.stage, 'track 2 of 3: writing…');
  assert.match(live.html[3], /^<div class="file done" data-t="1" data-name="01 Intro 2 16-44.1.wav" title="  track 2 of 3: 01 Intro 2 16-44.1.wav — written \(file 1 of 3 for this track\)">.*written · 1 of 3<\/span><svg class="tick"/);
  assert.match(live.html[0], /^<div class="file wait" /);
  const started = RV.outputList(planned, bases, {head: '', events: [], done: null}, false);
  assert.deepEqual([...started.head], ['will write:', '01 Intro.jpg', 'Album report.txt']);
  const done = {...run, done: {ok: true, written: planned.names}};
  assert.deepEqual([...RV.outputList(planned, bases, done, true).head], ['wrote:', '01 Intro.jpg', 'Album report.txt']);
  const old = RV.outputList(planned, bases, done, false);
  assert.deepEqual([...old.head], ['will write:', '01 Intro.jpg', 'Album report.txt'], 'an export no longer current');
  assert.ok(old.html.every((h) => !h.includes('done')));
  const refused = RV.outputList(planned, bases, {head: 'export: no', events: [], done: null, ended: true}, false);
  assert.ok(refused.html.every((h) => h.startsWith('<div class="file" ')) && refused.head[0] === 'will write:');
  assert.equal(JSON.stringify(RV.outputList(null, bases, null, false)), JSON.stringify({head: [], html: [], names: [], stage: ''}));
  const odd = RV.outputList({names: ['<x> 16-44.1.wav'], skipped: []}, ['<x>'], null, false);
  assert.match(odd.html[0], /data-name="&lt;x&gt; 16-44.1.wav" title="&lt;x&gt; 16-44.1.wav">.*<span class="fname">&lt;x&gt; 16-44.1.wav<\/span>/);
});
