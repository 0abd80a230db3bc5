// The Export view's scenario in the real window: loaded after the page's
// scripts and scenario_base.js. Mixes made by the test (48 kHz, one of
// 44.1 kHz) are added and made through the commands; the view is then
// driven as a person would (the real folder panel, clicks, typed fields)
// and the files on disk are listed by the probe, apart from the page.
'use strict';

let env = null;
const invoke = (command, args) => shellBridge.invoke(command, args || {});
const field = (name, index) => document.querySelector(`#metadata-tracks input[data-field="${name}"][data-index="${index}"]`);

function typeInto(el, value) {
  el.focus();
  el.value = value;
  el.dispatchEvent(new Event('input', {bubbles: true}));
  el.dispatchEvent(new Event('change', {bubbles: true}));
}

// A fresh list of `paths`, its masters made.
async function madeWith(paths) {
  while (trackList(readout).length > 0) {
    const n = trackList(readout).length;
    await invoke('remove_track', {index: 0});
    await until(() => trackList(readout).length < n, 5000);
  }
  await invoke('add_tracks', {paths});
  await until(() => trackList(readout).length === paths.length, 20000);
  const end = performance.now() + 30000;
  for (;;) {
    try {
      await invoke('make_release', {});
      break;
    } catch (e) {
      if (performance.now() > end) throw e;
      await sleep(200);
    }
  }
  // After a make the page opens the centre and shows the Sound view by
  // itself, possibly a readout or two after the one that says "made": the
  // view is driven only once that switch is over.
  return until(() => stateName(readout) === 'made' && !readout.making && readout.made === paths.length && centreOpen &&
    view === 'sound', 180000);
}

async function folderListed(dir) {
  return probeDo('list', {dir});
}

const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
const fileNames = (listed) => listed.filter((e) => e.file).map((e) => e.name).sort();

async function oneTrack() {
  ok('one-made', await madeWith([`${env.mixes}/one.wav`]), JSON.stringify(readout).slice(0, 300));
  showView('release', 'the probe');
  const key = $('export');
  ok('one-will-write-10', await until(() => $('names-count').textContent === 'will write 10 files' && !$('names-will').hidden, 10000),
    $('names-count').textContent);
  ok('one-off-no-folder', !key.hidden && key.disabled && $('key-why').textContent === 'choose a folder first', $('key-why').textContent);
  ok('one-what-choose', $('export-what').textContent ===
    'One track: this writes its files into the folder you choose. Title, artist and the rest are optional; the master sounds the same with or without them.',
  $('export-what').textContent);
  for (let i = 0; i < 5; i++) render();
  // Once per change: the masters may exist while the make still runs.
  const states = logLines.filter((l) => l.startsWith('export state: '));
  const last = states[states.length - 1];
  ok('one-state-once', /^export state: disabled \(no export dir\); state made, the centre open; focused track: (none|1 .+)$/.test(last) &&
    states.every((l, i) => i === 0 || l !== states[i - 1]) && states.filter((l) => l === last).length === 1, states.join(' | '));

  // The real panel chooses the folder.
  const dir = env.out1;
  $('pick-dir').click();
  await probeDo('panel', {paths: [dir]});
  ok('one-folder-chosen', await until(() => exportDir === dir, 5000), exportDir);
  await sleep(100);
  const chip = $('dir');
  const cut = chip.firstElementChild.textContent;
  ok('one-chip-cut', chip.title === dir && cut.startsWith('…/') && dir.endsWith(cut.slice(1)) && cut.length < dir.length &&
    chip.firstElementChild.scrollWidth <= chip.firstElementChild.clientWidth &&
    chip.firstElementChild.getBoundingClientRect().right <= $('pick-dir').getBoundingClientRect().left, `${cut} | ${chip.title}`);
  ok('one-what-chose', $('export-what').textContent.startsWith('One track: this writes its files into the folder you chose.'));
  ok('one-export-live', !key.disabled && key.classList.contains('primary') && $('key-why').textContent === '', $('key-why').textContent);

  const untitledQuiet = $('untitled-note').classList.contains('note') && $('untitled-note').textContent.startsWith('No track has a title.');
  key.click();
  ok('one-untitled-warns', untitledQuiet && $('untitled-note').classList.contains('warn'), $('untitled-note').className);
  ok('one-done', await until(() => exportRun && exportRun.done, 90000) && exportRun.done.ok, JSON.stringify(exportRun && exportRun.done));
  const d = exportRun.done;
  const lines = $('export-line').textContent.split('\n');
  const written = lines.filter((l) => /^ {2}track 1 of 1: .+ — written \(file \d+ of \d+ for this track\)$/.test(l));
  ok('one-file-lines', written.length === 10 && d.written.every((n) => written.some((l) => l.startsWith(`  track 1 of 1: ${n} — written (file `))),
    written.join(' | '));
  ok('one-done-line', lines.some((l) => /^Done in \d+\.\d s: 10 files written\.$/.test(l)), lines.slice(-3).join(' | '));
  const listed = await folderListed(dir);
  const names = fileNames(listed);
  ok('one-folder-holds-the-plan', JSON.stringify(names) === JSON.stringify([...plannedNames.names].sort()) &&
    JSON.stringify(names) === JSON.stringify([...d.written].sort()) && listed.every((e) => e.file), JSON.stringify(names));
  ok('one-wrote-10', await until(() => $('names-count').textContent === 'wrote 10 files'), $('names-count').textContent);
  if (!namesOpen) $('names-show').click();
  ok('one-wrote-list', !$('names-preview').hidden && $('names-preview').textContent.startsWith('wrote:\n  ') &&
    $('names-show').textContent === 'hide' && $('names-show').getAttribute('aria-pressed') === 'true', $('names-preview').textContent.slice(0, 40));
  ok('one-tab-done', $('tab-release').getAttribute('data-lamp') === 'done', $('tab-release').getAttribute('data-lamp'));
  const show = $('show-folder');
  ok('one-show-folder-key', !show.hidden && key.hidden && show.textContent === 'show the folder');
  show.click();
  let opened = '';
  for (let i = 0; i < 100 && !opened.split('\n').includes(dir); i++) {
    await sleep(100);
    opened = await probeDo('opened');
  }
  ok('one-show-folder-opened', opened.split('\n').filter((l) => l).join('\n') === dir && logged(`show the folder: ${dir}`), opened);

  $('mp3').click();
  ok('one-untick-mp3', await until(() => !key.hidden && !key.disabled && $('names-count').textContent === 'will write 9 files' &&
    $('tab-release').getAttribute('data-lamp') !== 'done', 5000), `${$('names-count').textContent} ${$('tab-release').getAttribute('data-lamp')}`);
  $('mp3').click();
  await until(() => $('names-count').textContent === 'wrote 10 files', 5000);

  // The same export again: refused whole, answered on the page.
  const before = await folderListed(dir);
  const mark = logLines.length;
  await runReleaseExport(false);
  const head = exportRun.head;
  ok('again-head', head.startsWith('export: these already exist in that folder:\n  ') &&
    head.endsWith('\nNothing has been written. Change the names, choose another folder, or confirm replacing them.') &&
    d.written.every((n) => head.includes(`\n  ${n}`)) && $('export-line').textContent === head, head);
  ok('again-waiting', since(mark).includes('release export: 10 existing file(s); waiting for an answer'), since(mark).join(' | '));
  ok('again-offer', !$('replace-row').hidden && $('replace-existing').title === SENTENCES.replace);
  await sleep(300);
  ok('again-untouched', JSON.stringify(await folderListed(dir)) === JSON.stringify(before));
  $('replace-existing').click();
  ok('again-replaced', await until(() => exportRun && exportRun.done, 90000) && exportRun.done.ok, JSON.stringify(exportRun && exportRun.done));
  const after = await folderListed(dir);
  ok('again-written-again', JSON.stringify(fileNames(after)) === JSON.stringify(fileNames(before)) &&
    after.every((e, i) => e.time !== before[i].time), JSON.stringify(after.map((e) => e.time)));
}

async function namesTable() {
  let f = field('export_base', 0);
  typeInto(f, 'bad/name');
  ok('bad-name-line', await until(() => /^Track 1, file name "bad\/name": .+ — not saved; the file keeps its previous name\.$/.test($('names-error').textContent)),
    $('names-error').textContent);
  f.blur();
  render();
  await sleep(50);
  f = field('export_base', 0);
  ok('bad-name-kept', f.value === 'bad/name' && f.classList.contains('bad-value') && f.getAttribute('aria-invalid') === 'true', f.outerHTML);
  typeInto(f, "My master & co's");
  ok('good-name', await until(() => $('names-error').textContent === '' && plannedNames && plannedNames.names.length > 0 &&
    plannedNames.names.every((n) => n.startsWith("My master & co's"))), JSON.stringify(plannedNames));
  f.blur();
  await sleep(50);
  ok('good-name-unmarked', !field('export_base', 0).classList.contains('bad-value') && field('export_base', 0).value === "My master & co's");
  ok('markup-as-typed', Array.from($('out-files').children).every((l) => l.getAttribute('data-name').startsWith("My master & co's")) &&
    $('out-files').textContent.includes("My master & co's"), $('out-files').textContent.slice(0, 80));

  // Tab from a changed title into the artist field: the focus and the typing stay.
  const seq = lastSeq;
  typeInto(field('title', 0), 'A title');
  const artist = field('artist', 0);
  artist.focus();
  artist.value = 'typed';
  const saved = await until(() => lastSeq > seq && readout.tracks[0].title === 'A title', 5000);
  await sleep(200);
  ok('tab-keeps-typing', saved && document.activeElement === artist && artist.isConnected && artist.value === 'typed',
    `${saved} ${document.activeElement && document.activeElement.outerHTML} ${artist.isConnected}`);
  artist.value = '';
  artist.blur();
  await sleep(50);
  ok('table-catches-up', field('title', 0).value === 'A title' && field('title', 0) !== null);
}

async function details() {
  const six = {'md-album': 'First <album>', 'md-album-artist': 'The "Band"', 'md-year': '2026', 'md-genre': 'Ambient', 'md-label': 'Own',
    'md-catalogue': 'CAT-1'};
  for (const [id, v] of Object.entries(six)) $(id).value = v;
  typeInto($('md-album'), six['md-album']);
  $('md-album').blur();
  const md = () => readout.metadata || {};
  ok('details-six-sent', await until(() => md().album === six['md-album'] && md().album_artist === six['md-album-artist'] &&
    md().year === six['md-year'] && md().genre === 'Ambient' && md().label === 'Own' && md().catalogue === 'CAT-1'), JSON.stringify(md()));

  $('pick-cover').click();
  await probeDo('panel', {paths: [`${env.mixes}/cover2000.jpg`]});
  ok('cover-named', await until(() => $('cover-name').textContent === `cover2000.jpg (${readout.cover_bytes} bytes)` && readout.cover_bytes > 0),
    $('cover-name').textContent);
  ok('cover-warning', $('cover-warnings').textContent === 'Most distributors ask for at least 3000 × 3000 px; this cover is 2000 × 2000.',
    $('cover-warnings').textContent);
  const c = tickedChoices();
  const fresh = () => invoke('release_export_names', {rows: c.rows, containers: c.containers, mp3: c.mp3});
  const coverOf = (p) => (p && p.names ? p.names.find((n) => n.endsWith('.jpg')) : undefined);
  await until(() => coverOf(plannedNames) !== undefined, 5000);
  const first = coverOf(plannedNames);
  typeInto($('md-album'), 'Second album');
  $('md-album').blur();
  let engine = null;
  const follows = await until(() => md().album === 'Second album' && coverOf(plannedNames) !== first, 5000);
  engine = await fresh();
  ok('cover-name-follows-album', follows && first !== undefined && coverOf(plannedNames) === coverOf(engine) &&
    JSON.stringify(plannedNames.names) === JSON.stringify(engine.names), `${first} → ${coverOf(plannedNames)} (engine ${coverOf(engine)})`);

  const mark = logLines.length;
  $('pick-cover').click();
  await probeDo('panel', {paths: [`${env.mixes}/notes.jpg`]});
  ok('cover-refused', await until(() => $('cover-error').textContent.startsWith('The cover was not set: ')), $('cover-error').textContent);
  ok('cover-refused-logged', since(mark).some((l) => l.startsWith('cover: ')), since(mark).join(' | '));
  ok('cover-kept', $('cover-name').textContent.startsWith('cover2000.jpg ('));

  // A cover just under 20 MiB: the readout events as the engine sends them.
  $('pick-cover').click();
  await probeDo('panel', {paths: [`${env.mixes}/cover-big.jpg`]});
  ok('big-cover-set', await until(() => readout.cover_bytes > 20 * 1024 * 1024 - 65536, 20000), readout.cover_bytes);
  const drawnAt = new Map();
  // Listened after the page's own listeners: it runs when render() is over.
  shellBridge.listen('readout', () => drawnAt.set(lastSeq, Date.now()));
  const delays = [];
  for (let i = 0; i < 5; i++) {
    const before = lastSeq;
    const at = await probeDo('readout-timed');
    await until(() => lastSeq > before && drawnAt.has(lastSeq), 10000);
    delays.push((drawnAt.get(lastSeq) || Infinity) - at);
  }
  measure('readout-emit-to-drawn-big-cover-worst-ms', Math.max(...delays));
  // The median: other work on the machine can keep one event waiting (193
  // ms beside 10 to 21 on two cores shared with busy loops), while a readout
  // that carried the cover's bytes makes every event slow.
  ok('big-cover-readout-under-100-ms', median(delays) < 100, delays.join(', '));
  // What each event cost while it carried the bytes: the same text through
  // the bridge, then one redraw.
  let t = performance.now();
  const whole = await invoke('readout', {});
  const shown = readout;
  readout = whole;
  render();
  measure('readout-command-big-cover-ms', performance.now() - t);
  readout = shown;
  render();
  ok('readout-command-keeps-cover', Array.isArray(whole.metadata.cover) ? whole.metadata.cover.length === whole.cover_bytes : true,
    typeof whole.metadata.cover);
  ok('event-cover-empty', Array.isArray(readout.metadata.cover) && readout.metadata.cover.length === 0 && readout.cover_bytes > 0);
  // An apply with the big cover set: its readouts are drawn soon after they
  // leave the engine: about 100 to 130 ms on a quiet 8-core machine now that
  // the page really paints, while readouts carrying the cover's bytes took
  // 9.8 to 27.6 s each. Judged on the median under a loose 1 s: on two cores
  // shared with busy loops an apply's readouts took 43, 87, 165 and 1394 ms
  // once, 21, 57, 388 and 339 ms another time.
  await probeDo('readout-emits');
  const now = currentControls();
  await applyControls({...now, loudness_db: numberOr0(now.loudness_db) + 1});
  await until(() => !readout.busy && !readout.applying, 20000);
  await sleep(500);
  const emits = await probeDo('readout-emits');
  const applyDelays = emits.map(([seq, at]) => (drawnAt.get(seq) || Infinity) - at);
  measure('apply-readout-emit-to-drawn-big-cover-worst-ms', Math.max(...applyDelays));
  ok('apply-readouts-under-1-s', applyDelays.length >= 2 && median(applyDelays) < 1000 &&
    numberOr0(currentControls().loudness_db) === numberOr0(now.loudness_db) + 1,
  `${applyDelays.map((d) => Math.round(d)).join(', ')} ms; ${applyFailure || 'applied'}`);
  t = performance.now();
  $('drop-cover').click();
  ok('cover-removed', await until(() => $('cover-name').textContent === 'none', 5000), $('cover-name').textContent);
}

async function threeTracks() {
  ok('three-made', await madeWith([`${env.mixes}/t1.wav`, `${env.mixes}/t2.wav`, `${env.mixes}/t3-44k.wav`]), readout.state);
  showView('release', 'the probe');
  typeInto(field('export_base', 0), 'Intro');
  await until(() => readout.tracks[0].export_base === 'Intro', 5000);
  typeInto(field('export_base', 1), 'Intro 2');
  await until(() => readout.tracks[1].export_base === 'Intro 2', 5000);
  document.activeElement.blur();
  ok('three-release-folder-line', !$('release-folder-row').hidden && $('release-folder').value === readout.release.folder);
  ok('three-what', $('export-what').textContent.startsWith(`3 tracks: this makes a folder called “${readout.release.folder}” inside the one you chose`),
    $('export-what').textContent);
  ok('three-plan', await until(() => plannedNames && plannedNames.names.some((n) => n.startsWith('Intro 2')) &&
    $('out-files').children.length > 0, 10000), JSON.stringify(plannedNames));
  const lines = Array.from($('out-files').children);
  const of = (l) => [l.getAttribute('data-t'), l.getAttribute('data-name')];
  // "Intro 24-48.wav" begins with "Intro 2" too: it stays the first track's.
  const second = (n) => n.startsWith('Intro 2 ') || n === 'Intro 2.mp3';
  ok('three-longest-base', lines.filter((l) => second(of(l)[1])).length === 10 &&
    lines.filter((l) => of(l)[1].startsWith('Intro')).every((l) => of(l)[0] === (second(of(l)[1]) ? '1' : '0')) &&
    lines.some((l) => of(l)[1] === 'Intro 24-48.wav' && of(l)[0] === '0'), lines.map((l) => of(l).join(':')).join(' | '));
  const heads = Array.from(document.querySelectorAll('#out-head p.fn')).map((p) => p.textContent);
  ok('three-report-to-head', heads.some((h) => h.endsWith('report.txt')) && lines.every((l) => !l.getAttribute('data-name').endsWith('report.txt')),
    heads.join(' | '));

  try {
    await probeDo('png', {name: 'export-three-1100x760', width: 1100, height: 760});
  } catch (e) {
    ok('png three', false, e.message);
  }

  // Two tracks with the same file name: said, and refused by the engine.
  typeInto(field('export_base', 2), 'Intro');
  ok('collision-note', await until(() => $('untitled-note').textContent.startsWith('These names belong to more than one track: Intro.') &&
    $('untitled-note').classList.contains('warn'), 5000), $('untitled-note').textContent);
  document.activeElement.blur();
  let mark = logLines.length;
  const dir = env.out3;
  openDirPanel = async () => dir;
  $('pick-dir').click();
  await until(() => exportDir === dir, 5000);
  openDirPanel = (options) => shellBridge.openPanel(options);
  await runReleaseExport(false);
  ok('collision-refused', exportRun.ended && exportRun.head.startsWith('export: ') && !exportRun.head.includes('already exist') &&
    !since(mark).some((l) => l.startsWith('export done')), exportRun.head);
  document.querySelector('#metadata-tracks button[data-default="2"]').click();
  ok('collision-gone', await until(() => !readout.release.colliding_names.length && !$('untitled-note').classList.contains('warn'), 5000));
  // A plan the engine refuses: no summary.
  const rowBox = document.querySelector('#view-release input.row-box');
  const refusedAt = logLines.length;
  rowBox.value = 'nine-bit';
  await refreshNames();
  ok('names-refused', plannedNames === null && $('names-will').hidden && since(refusedAt).some((l) => l.startsWith('names: ')), since(refusedAt).join(' | '));
  rowBox.value = '16-44.1';
  await refreshNames();
  await until(() => plannedNames && plannedNames.names.length > 0, 5000);

  // The export followed line by line.
  const box = $('view-release');
  const seen = [];
  const counts = [];
  shellBridge.listen('export-progress', (e) => {
    const p = typeof e.payload === 'string' ? JSON.parse(e.payload) : e.payload;
    if (!(p && p.kind === 'file' && p.done)) return;
    const line = Array.from($('out-files').children).find((l) => l.getAttribute('data-name') === p.name);
    const b = box.getBoundingClientRect();
    const l = line ? line.getBoundingClientRect() : null;
    const top = b.top + parseFloat(getComputedStyle(box).paddingTop);
    seen.push({name: p.name, state: line ? line.querySelector('.fstate') && line.querySelector('.fstate').textContent : null,
      want: `written · ${p.index + 1} of ${p.total}`, inView: !!l && l.top >= b.top - 0.5 && l.bottom <= b.bottom + 0.5,
      folderBelowTop: $('folder-row').getBoundingClientRect().top >= top - 0.5,
      folderAtTop: $('folder-row').getBoundingClientRect().top < top + 1.5, scrolled: box.scrollTop,
      landing: !!line && line.classList.contains('landing') && /^-?\d+ms$/.test(line.style.getPropertyValue('--land-from'))});
    counts.push($('status-detail').textContent);
  });
  // What the export reads until its report is written waits while it writes:
  // the album's fields, the names table and the cover keys.
  const edits = () => [...['md-album', 'md-album-artist', 'md-year', 'md-genre', 'md-label', 'md-catalogue', 'pick-cover',
    'drop-cover', 'take-titles'].map((id) => $(id)), ...document.querySelectorAll('#metadata-tracks input, #metadata-tracks button')];
  $('export').click();
  ok('three-edits-wait', await until(() => readout.exporting && edits().every((el) => el.disabled), 5000),
    edits().filter((el) => !el.disabled).map((el) => el.id || el.outerHTML.slice(0, 60)).join(', '));
  ok('three-done', await until(() => exportRun && exportRun.done, 180000) && exportRun.done.ok, JSON.stringify(exportRun && exportRun.done));
  ok('three-edits-back', await until(() => !readout.exporting && edits().every((el) => !el.disabled), 5000),
    edits().filter((el) => el.disabled).map((el) => el.id || el.outerHTML.slice(0, 60)).join(', '));
  ok('three-written-lines', seen.length > 0 && seen.every((s) => s.state === s.want), JSON.stringify(seen.filter((s) => s.state !== s.want).slice(0, 3)));
  // In view, or as far down as the folder line lets the view go.
  ok('three-newest-in-view', seen.every((s) => s.inView || s.folderAtTop), JSON.stringify(seen.filter((s) => !s.inView).slice(0, 3)));
  ok('three-folder-never-above', seen.every((s) => s.folderBelowTop), JSON.stringify(seen.filter((s) => !s.folderBelowTop).slice(0, 3)));
  ok('three-landing', seen.every((s) => s.landing), JSON.stringify(seen.filter((s) => !s.landing).slice(0, 3)));
  ok('three-scrolled', seen.some((s) => s.scrolled > 0), JSON.stringify(seen.map((s) => s.scrolled)));
  const parsed = counts.map((c) => c.match(/^(\d+) of (\d+)$/)).filter(Boolean).map((m) => [Number(m[1]), Number(m[2])]);
  // Every file the folder will hold is counted; the report, written after
  // the last track's files, is the one the closing count adds.
  ok('three-progress-counts', parsed.length === counts.length && parsed.length > 0 && parsed.every(([n, t], i) => t === parsed[0][1] && n === i + 1) &&
    parsed[parsed.length - 1][0] === parsed[0][1] - 1 && exportRun.done.written.length === parsed[0][1],
    `${counts.join(' | ')}; written ${exportRun.done.written.length}`);
  const text = $('export-line').textContent.split('\n');
  const at = text.findIndex((l) => /^not written \(\d+\):$/.test(l));
  const m = at < 0 ? 0 : Number(text[at].match(/\d+/)[0]);
  const skipped = text.slice(at + 1, at + 1 + m);
  const third = readout.tracks[2].export_base;
  ok('three-44k-not-written', at >= 0 && m >= 1 && text.filter((l) => l.startsWith('not written (')).length === 1 &&
    skipped.every((l) => l.startsWith(`  ${third} — `) && l.includes('48 kHz')), text.slice(at, at + 1 + m).join(' | '));
  ok('three-no-dialog', (await probeDo('dialogs')).length === 0);

  // Bad input: the release folder's name, the plan of names, a failed export.
  const rf = $('release-folder');
  typeInto(rf, 'bad/folder');
  rf.blur();
  ok('release-folder-refused', await until(() => $('release-folder-error').textContent !== '' && rf.classList.contains('bad-value')), rf.outerHTML);
  render();
  ok('release-folder-kept', rf.value === 'bad/folder' && rf.classList.contains('bad-value'));
  typeInto(rf, '');
  rf.blur();
  ok('release-folder-accepted', await until(() => $('release-folder-error').textContent === '' && !rf.classList.contains('bad-value')));
  mark = logLines.length;
  await probeDo('emit', {event: 'export-progress', payload: {kind: 'stage', stage: 'track 1 of 3: rendering', row: null, index: 0, total: 0, name: '', done: false}});
  await probeDo('emit', {event: 'export-done', payload: {ok: false, error: 'the disk is <full>', written: [], skipped: [], notes: [],
    engine_notes: ['a note'], mp3: null, seconds: 1, target_line: '', landing: '', folder: ''}});
  ok('failed-export', await until(() => exportRun.done && !exportRun.done.ok) &&
    $('export-line').textContent.endsWith('\nThe export failed: the disk is <full>') &&
    explainLast === 'The export failed: the disk is <full>' && $('status-what').textContent === 'The export failed' &&
    $('status').classList.contains('warn') && exportedFrom === null && since(mark).includes('export failed: the disk is <full>') &&
    since(mark).includes('export note: a note'), `${$('export-line').textContent.slice(-60)} | ${explainLast} | ${$('status').className}`);
  ok('three-no-js-error', !loggedLike(/^js (error|rejection):/), logLines.filter((l) => l.startsWith('js ')).join(' | '));
}

// The redraw after the 120th "file" event of a 12-track album export, beside
// JSON.parse of that event and one innerHTML write of the output panel.
async function benchmark() {
  const saved = {readout, plannedNames, exportRun, landedAt};
  const tracks = [];
  const names = [];
  for (let i = 0; i < 12; i++) {
    const base = `${String(i + 1).padStart(2, '0')} Song number ${i + 1}`;
    tracks.push({display: `Song ${i + 1}.wav`, path: `/m/${i}.wav`, state: 'done', analysed: true, export_base: base});
    for (const row of ['16-44.1', '24-44.1', '24-48']) for (const c of ['wav', 'aiff', 'flac']) names.push(`${base} ${row}.${c}`);
    names.push(`${base}.mp3`);
  }
  names.push('Album.jpg', 'Album report.txt');
  readout = {...saved.readout, tracks, exporting: true, has_master: true, made: 12};
  plannedNames = {names, skipped: []};
  const event = (k) => {
    const t = Math.floor(k / 10);
    return {kind: 'file', stage: `track ${t + 1} of 12`, name: names[k], index: k % 10, total: 10, done: true};
  };
  const BATCH = 10;
  const times = [];
  const parses = [];
  for (let i = 0; i < 15; i++) {
    let spent = 0;
    let parse = 0;
    for (let b = 0; b < BATCH; b++) {
      exportRun = {head: '', events: [], done: null, from: null, t0: nowMs(), doneAt: null, ended: false};
      for (let k = 0; k < 119; k++) exportRun.events.push(event(k));
      renderOutput(readout);
      const text = JSON.stringify(event(119));
      let t = performance.now();
      const p = JSON.parse(text);
      const html = $('out-files').innerHTML;
      $('out-files').innerHTML = html;
      parse += performance.now() - t;
      t = performance.now();
      exportRun.events.push(p);
      landedAt.set(p.name, nowMs());
      setText($('export-line'), ReleaseView.exportLines(exportRun));
      renderOutput(readout);
      renderStatus(readout);
      spent += performance.now() - t;
    }
    times.push(spent / BATCH);
    parses.push(parse / BATCH);
  }
  measure('export-event-120-redraw-median-ms', median(times));
  measure('export-event-120-parse-and-innerhtml-median-ms', median(parses));
  // A loose guard, because other work shares the machine (two loaded cores
  // gave 4.4 ms): a redraw that rebuilds the whole view costs several times it.
  ok('export-event-redraw-under-10-ms', median(times) < 10, median(times));
  readout = saved.readout;
  plannedNames = saved.plannedNames;
  exportRun = saved.exportRun;
  render();
}

(async () => {
  try {
    await shellBridge.invoke('probe_ready', {width: window.innerWidth, height: window.innerHeight});
    env = await probeDo('env');
    await firstReadout;
    ok('export-ids-once', ['export', 'show-folder', 'pick-dir', 'pick-cover', 'drop-cover', 'take-titles', 'replace-existing', 'names-show',
      'mp3', 'release-folder', 'md-album'].every((id) => document.querySelectorAll(`#${id}`).length === 1));
    await invoke('set_profile', {name: 'streaming'});
    await oneTrack();
    await namesTable();
    await details();
    await threeTracks();
    await benchmark();
    try {
      await probeDo('png', {name: 'export-1100x760', width: 1100, height: 760});
    } catch (e) {
      ok('png', false, e.message);
    }
    ok('no-js-error-at-end', !loggedLike(/^js (error|rejection):/), logLines.filter((l) => l.startsWith('js ')).join(' | '));
  } catch (e) {
    ok('scenario-ran', false, `${e && e.message} ${e && e.stack}`);
  }
  await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
})();
