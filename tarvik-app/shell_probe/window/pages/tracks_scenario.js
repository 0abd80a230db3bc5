// The Tracks view's scenario in the real window: loaded after the page's
// own scripts on an empty list, it drags files from another window, answers
// the file panel, makes real masters and stops them, and reports each check
// through the page's log: "ok {name}", "FAIL {name}: {detail}",
// "measure {name} {value}".
'use strict';

// The shared helpers (ok, measure, probeDo, sleep, until, logged, since) come
// from scenario_base.js, loaded before this file.
const rowsNow = () => trackList(readout);
const names = () => rowsNow().map((t) => t.display);
const cell = (i, cls) => document.querySelector(`#track-list > li[data-row="${i}"] > .${cls}`);
const wordsOf = (i) => {
  const w = document.querySelector(`#track-list > li[data-row="${i}"] .state .words`);
  return w ? w.textContent : '';
};
const files = {};

// Every readout, after the page drew it: the release sentence never shows
// for one track, and each row's words as they ran.
const wordRuns = new Map();
let oneTrackSentence = [];
let watchWords = false;
let partMade = [];
shellBridge.listen('readout', () => {
  const rows = rowsNow();
  if (rows.length <= 1 && $('release-sentence').textContent !== '') oneTrackSentence.push($('release-sentence').textContent);
  if (!watchWords) return;
  const k = rows.filter((t) => t.state === 'done').length;
  if (k > 0 && k < rows.length) partMade.push([k, $('release-sentence').textContent]);
  rows.forEach((t, i) => {
    const run = wordRuns.get(t.display) || [];
    const w = wordsOf(i);
    if (run[run.length - 1] !== w) run.push(w);
    wordRuns.set(t.display, run);
  });
});

async function emptyZone(name) {
  const drop = $('drop');
  const stations = Array.from(document.querySelectorAll('#stations > li')).filter((li) => drawnOnPage(li));
  ok(`${name}-empty-zone`, drop.classList.contains('big') && $('tracks').classList.contains('empty') && stations.length === 3 &&
    stations[0].classList.contains('lit') && $('track-head').hidden && $('track-list').hidden && $('clear-list').hidden &&
    drawnOnPage($('pick')) && drawnOnPage($('pick-folder')) && $('drop-formats').textContent === SENTENCES.formats &&
    drop.querySelector('.words').textContent === WORDS.dropEmpty,
  `${drop.className} ${stations.length} ${drop.querySelector('.words').textContent}`);
}

async function firstLightChecks() {
  await emptyZone('launch');
  const d = document.querySelector('#first-light .wave').getAttribute('d') || '';
  const pts = d.split(/\s*[ML]/).filter(Boolean);
  ok('first-light-path', pts.length === 242 && pts[0] === '0 28' && pts[241] === '620 28' && d === firstLightPath() &&
    d.startsWith('M0 28 L1.3 22.5 L3.9 35.2 L6.5 22.1 L9.0 35.5'), d.slice(0, 80));
  const box = $('first-light').getBoundingClientRect();
  ok('first-light-box', box.height === 56 && box.width > 300 && box.width <= 620, `${box.width} × ${box.height}`);
  const blurred = blurredLargeBoxes($('view-tracks'));
  ok('no-blur-over-a-large-box', blurred.length === 0, blurred.join(' | '));
}

// What the drop zone says as the page has taken a drag's entry (with the
// view marked too when `withView`), read in the event's own dispatch after
// the page's listener: a timer's look can fall after the drop on a busy
// machine.
async function watchOver(withView) {
  const seen = {over: false, words: ''};
  const unlisten = await shellBridge.listen('shell:drag-enter', () => {
    if ($('drop').classList.contains('over') && (!withView || $('tracks').classList.contains('over'))) {
      seen.over = true;
      seen.words = $('drop').querySelector('.words').textContent;
    }
  });
  return {stop: () => {
    unlisten();
    return seen;
  }};
}

async function drops() {
  // Two WAVs held over the window, then taken away.
  let watch = await watchOver(true);
  let mark = logLines.length;
  await probeDo('drag', {paths: [files.mixes[0], files.mixes[1]], drop: false});
  let seen = watch.stop();
  ok('drag-two-wavs', seen.over && seen.words === '2 tracks — drop to add them', JSON.stringify(seen));
  ok('drag-leave-clears', await until(() => !$('drop').classList.contains('over') && !$('tracks').classList.contains('over') && dragOver === ''),
    $('drop').className);
  ok('drag-leave-adds-nothing', !since(mark).some((l) => l.startsWith('add ')) && rowsNow().length === 0, since(mark).join(' | '));
  // A folder and a file, dropped.
  watch = await watchOver(false);
  mark = logLines.length;
  await probeDo('drag', {paths: [files.folder, files.mixes[2]], drop: true});
  seen = watch.stop();
  ok('drag-folder-and-file', seen.over && seen.words === 'a folder — drop to add its tracks', JSON.stringify(seen));
  const want = files.folderTracks.concat([files.mixes[2]]).map((p) => p.split('/').pop()).sort();
  ok('drop-adds-every-path', await until(() => rowsNow().length === want.length, 10000) && since(mark).includes('add 2 path(s)') &&
    JSON.stringify(names().slice().sort()) === JSON.stringify(want), `${since(mark).join(' | ')} / ${names()}`);
  ok('drop-clears-over', !$('drop').classList.contains('over') && !$('drop').classList.contains('big') && !$('clear-list').hidden);
  // The slim zone: the two buttons moved into the sentence, never copied.
  const say = $('drop-say');
  ok('slim-sentence', say.textContent === 'Drop unmastered tracks here, or choose files… or choose a folder…' &&
    document.querySelectorAll('#pick').length === 1 && $('pick').parentElement === say && !$('pick').classList.contains('primary') &&
    say.title === SENTENCES.formats && $('stations').hidden, `"${say.textContent}"`);
  // A drop without paths sends nothing.
  mark = logLines.length;
  await probeDo('emit', {event: 'shell:drag-drop', payload: {paths: []}});
  await sleep(300);
  ok('drop-without-paths', !since(mark).some((l) => l.startsWith('add ')), since(mark).join(' | '));
  // Remove every track: back to the empty zone.
  $('clear-list').click();
  ok('remove-every-track', await until(() => listedRows(readout) === 0, 10000), names());
  await sleep(100);
  await emptyZone('after-clear');
}

async function panels() {
  let mark = logLines.length;
  $('pick').click();
  // The panel lists audio only: a text file beside the mixes cannot be chosen.
  let refused = '';
  try {
    await probeDo('panel', {paths: [files.mixes[0], files.txt]});
  } catch (e) {
    refused = e.message;
  }
  ok('panel-filters-audio', /did not take the paths/.test(refused) && !refused.includes('notes.txt'), refused);
  await probeDo('panel', {paths: files.mixes});
  ok('panel-several-files', await until(() => rowsNow().length === 3, 10000) && since(mark).includes('add 3 path(s)'),
    `${since(mark).join(' | ')} / ${names()}`);
  mark = logLines.length;
  $('pick').click();
  let open = 0;
  for (let k = 0; k < 50 && open !== 1; k++) {
    await sleep(100);
    open = await probeDo('panels');
  }
  ok('panel-open', open === 1, open);
  await probeDo('panel', {paths: null});
  await sleep(300);
  ok('panel-cancel-sends-nothing', !since(mark).some((l) => l.startsWith('add ')) && rowsNow().length === 3 && (await probeDo('panels')) === 0,
    since(mark).join(' | '));
}

// The header's two labels and every row's cells at one x.
function columnsLine() {
  const head = $('track-head');
  const hx = [head.querySelector('.land').getBoundingClientRect(), head.querySelector('.state').getBoundingClientRect()];
  const bad = [];
  rowsNow().forEach((t, i) => {
    const land = cell(i, 'land');
    const state = cell(i, 'state');
    if (!land || !state) return;
    const l = land.getBoundingClientRect();
    const s = state.getBoundingClientRect();
    if (Math.abs(l.left - hx[0].left) > 0.5 || Math.abs(l.right - hx[0].right) > 0.5 || Math.abs(s.left - hx[1].left) > 0.5) {
      bad.push(`row ${i + 1}: ${l.left}/${hx[0].left} ${s.left}/${hx[1].left}`);
    }
  });
  return {x: [hx[0].left, hx[1].left], bad};
}

let columnWrites = 0;
new MutationObserver((list) => {
  columnWrites += list.length;
}).observe($('lists'), {attributes: true, attributeFilter: ['style']});

// The columns' measurements that came to widths, counted wherever they are
// asked for (the page calls the function by its name).
let columnMeasures = 0;
const measureColumns = sizeTrackColumns;
sizeTrackColumns = function () {
  const measured = measureColumns();
  if (measured) columnMeasures += 1;
  return measured;
};

// Rows in every state the columns must hold on one line, drawn from a
// readout of the page's own; the header stays where it was.
async function columnTable(size) {
  const saved = readout;
  const at = columnsLine().x;
  const rows = [
    {state: 'queued'}, {state: 'reading', seconds: 999.9},
    ...Object.keys(STAGE_STATION).map((stage) => ({state: 'analysing', stage, seconds: 999.9})),
    {state: 'done', landed_lufs: -99.99}, {state: 'queued', predicted_lufs: -99.99}, {state: 'queued'}];
  const tracks = rows.map((r, i) => ({display: `Column ${i}.wav`, path: `/columns/${i}`, ...r}));
  readout = {...saved, tracks, flagged: [], making: true, stop_requested: true, focused: 0, running: 2, made: 1};
  render();
  const line = columnsLine();
  const wrapped = [];
  tracks.forEach((t, i) => {
    const words = document.querySelector(`#track-list > li[data-row="${i}"] .state .words`);
    const land = cell(i, 'land');
    // A text's lines are its range's boxes.
    const range = document.createRange();
    if (words) range.selectNodeContents(words);
    if (words && range.getClientRects().length !== 1) wrapped.push(words.textContent);
    if (words && words.scrollWidth > cell(i, 'state').clientWidth + 0.5) wrapped.push(`${words.textContent} (wider)`);
    if (land.scrollWidth > land.clientWidth + 0.5) wrapped.push(land.textContent);
  });
  const texts = tracks.map((t, i) => wordsOf(i));
  const widest = ['will not be made (stopped)', 'checking the peaks · 999.9 s', 'setting the loudness · 999.9 s'];
  ok(`columns-hold-widest ${size}`, wrapped.length === 0 && widest.every((w) => texts.includes(w)) &&
    cell(tracks.length - 3, 'land').textContent === `${TarvikFmt.MINUS}99.99 LUFS measured`, wrapped.join(' | '));
  ok(`columns-one-x ${size}`, line.bad.length === 0 && Math.abs(line.x[0] - at[0]) < 0.5 && Math.abs(line.x[1] - at[1]) < 0.5,
    `${line.bad.join(' | ')} header ${at} → ${line.x}`);
  readout = saved;
  render();
}

async function columns() {
  ok('columns-measured', await until(() => trackColumnsSized && trackColumnsAgain) &&
    /^\d+px$/.test($('lists').style.getPropertyValue('--col-land')) && /^\d+px$/.test($('lists').style.getPropertyValue('--col-state')),
  $('lists').getAttribute('style'));
  await document.fonts.ready;
  await sleep(100);
  // Switching views measures nothing once the columns are measured.
  for (let k = 0; k < 3; k++) {
    showView('sound', 'the probe');
    showView('tracks', 'the probe');
  }
  ok('columns-written-at-most-twice', columnMeasures >= 1 && columnMeasures <= 2 && columnWrites <= 3 * columnMeasures,
    `${columnMeasures} measurement(s), ${columnWrites} write(s) of the style`);
  for (const [w, h] of [[1100, 760], [1400, 900]]) {
    await probeDo('png', {name: `tracks-${w}x${h}`, width: w, height: h});
    await columnTable(`${w}x${h}`);
  }
}

async function targetPanel() {
  const modes = Array.from(document.querySelectorAll('input[name="target-mode"]'));
  const byValue = (v) => modes.find((m) => m.value === v);
  const noRef = 'choose a reference track to use one';
  ok('no-reference-modes-off', byValue('reference').disabled && byValue('profile+reference').disabled &&
    byValue('reference').title === noRef && byValue('reference').parentElement.title === noRef &&
    $('target-mode-why').textContent === noRef && $('ref-name').textContent === 'none' && $('clear-ref').disabled,
  `${byValue('reference').disabled} "${byValue('reference').title}" "${$('target-mode-why').textContent}"`);
  const mark = logLines.length;
  const select = $('profile');
  select.value = 'club';
  select.dispatchEvent(new Event('change', {bubbles: true}));
  ok('profile-club-logged', since(mark)[0] === 'profile club', since(mark).join(' | '));
  ok('profile-club-taken', await until(() => readout.profile === 'club' && presentText(readout.target_words), 15000), readout.profile);
  const chip = $('profile-chip');
  ok('profile-chip-words', chip.querySelector('.main').textContent === `Club — ${TarvikFmt.MINUS}9 LUFS` &&
    chip.querySelector('.tail').textContent === 'loud, with the clipper', chip.textContent);
  const line = $('target-line');
  const first = TarvikFmt.signs(readout.target_words.split('\n')[0]);
  const pieces = Array.from(line.children);
  ok('target-line-first-line', line.textContent === first && !/(^|[ (])-\d/.test(line.textContent) &&
    pieces.length === first.split(' · ').length && pieces.every((p) => getComputedStyle(p).whiteSpace === 'nowrap') &&
    pieces.slice(0, -1).every((p) => p.textContent.endsWith(' ·')), `"${line.textContent}" / "${first}"`);
  ok('target-line-logged', logged(readout.target_line), readout.target_line);
  // A reference chosen through the page's panel hook, then its mode.
  const saved = openRefPanel;
  openRefPanel = async (options) => (options.multiple === false ? {path: files.ref} : null);
  $('pick-ref').click();
  ok('reference-chosen', await until(() => readout.reference === files.ref && !readout.busy, 30000) && logged(`reference ${files.ref}`),
    `${readout.reference} ${readout.busy_reason}`);
  openRefPanel = saved;
  ok('reference-chip', $('ref-name').textContent === files.ref.split('/').pop() && $('ref-name').title === files.ref &&
    !$('ref-chip').classList.contains('off') === (readout.target_mode !== 'profile') && $('reference-note').textContent === SENTENCES.reference,
  $('ref-name').textContent);
  byValue('reference').click();
  ok('reference-mode', await until(() => readout.target_mode === 'reference' && !readout.busy, 30000) && logged('target mode reference'),
    readout.target_mode);
  ok('reference-mode-profile-off', select.disabled && select.title === 'not used in the reference mode' && chip.classList.contains('off'),
    `${select.disabled} "${select.title}"`);
  byValue('profile').click();
  ok('profile-mode-again', await until(() => readout.target_mode === 'profile' && !readout.busy, 30000), readout.target_mode);
  $('clear-ref').click();
  ok('reference-cleared', await until(() => !readout.reference && !readout.busy, 15000) && $('ref-name').textContent === 'none',
    readout.reference);
}

// The strips: kept across rebuilds, their clip never widening back.
const stripSeen = new Map();
let stripLost = [];
let clipBack = [];
function watchStrips() {
  for (const [path, strip] of rowStrips) {
    const before = stripSeen.get(path);
    const m = strip.el.children[1];
    const share = Number(strip.el.getAttribute('data-share'));
    if (before && before.el !== strip.el) stripLost.push(path);
    if (before && share < before.share - 1e-9) clipBack.push(`${path}: ${before.share} → ${share} (${m.style.clipPath})`);
    if (!strip.el.isConnected && strip.el.parentNode == null && rowsNow().some((t) => t.path === path && t.state !== 'queued' && t.state !== 'failed')) {
      stripLost.push(`${path} detached`);
    }
    stripSeen.set(path, {el: strip.el, share});
  }
}

async function makeThree() {
  const flashes = new Map();
  const flashWhen = [];
  new MutationObserver((list) => {
    for (const m of list) {
      const li = m.target;
      if (li.tagName === 'LI' && li.classList.contains('just-made') && !(m.oldValue || '').includes('just-made') && !li.style.getPropertyValue('--made-from')) {
        // One replay may make two records on its element: it counts once.
        const name = li.querySelector('.name').textContent;
        const els = flashes.get(name) || new Set();
        if (!els.has(li)) flashWhen.push(`${name} at ${Math.round(performance.now())} ms, ${rowsNow().map((t) => t.state).join('/')}`);
        els.add(li);
        flashes.set(name, els);
      }
    }
  }).observe($('track-list'), {subtree: true, attributes: true, attributeFilter: ['class'], attributeOldValue: true});
  ok('rows-not-made-yet', rowsNow().every((t, i) => wordsOf(i) === 'not made yet'), rowsNow().map((t, i) => wordsOf(i)).join());
  rowsNow().forEach((t, i) => wordRuns.set(t.display, [wordsOf(i)]));
  watchWords = true;
  const strips = setInterval(watchStrips, 10);
  partMade = [];
  const mark = logLines.length;
  $('make-release').click();
  ok('make-three-running', await until(() => readout.making, 15000), readout.state);
  await until(() => rowsNow().some((t) => t.state === 'analysing'), 60000);
  // A refusal shows the engine's sentence with the table's prefix, and the
  // list stays as the engine has it. Asked first, as soon as a track is
  // being made: a make that ends before the move arrives takes the move
  // (and discards its masters).
  const listed = JSON.stringify(names());
  await moveTrack(0, 1);
  const refusal = $('page-error').textContent;
  ok('move-refused-while-making', refusal.startsWith('list: ') && refusal.length > 6 && JSON.stringify(names()) === listed, refusal);
  await columnsDuring('being made');
  const made = await until(() => !readout.making && rowsNow().every((t) => t.state === 'done') && !(readout.release && readout.release.scanning), 240000);
  clearInterval(strips);
  watchWords = false;
  ok('make-three-made', made, rowsNow().map((t) => t.state).join());
  const STATION = /^(listening|shaping the tone|setting the loudness|checking the peaks) · \d+\.\d s$/;
  const rank = (w) => (w === 'not made yet' ? 0 : w === 'waiting' ? 1 : w === 'listening' ? 2 : STATION.test(w) ? 3 : /^made( · |$)/.test(w) ? 4 : -1);
  const runs = Array.from(wordRuns.entries());
  const order = runs.every(([, run]) => run.every((w, k) => rank(w) >= 0 && (k === 0 || rank(w) >= rank(run[k - 1]) || (rank(w) >= 2 && rank(run[k - 1]) === 3))));
  const each = runs.every(([, run]) => run[0] === 'not made yet' && run.some((w) => STATION.test(w)) && rank(run[run.length - 1]) === 4);
  ok('row-words-run', order && each && runs.some(([, run]) => run.includes('waiting')) && runs.some(([, run]) => run.some((w) => w.startsWith('listening'))),
    runs.map(([d, run]) => `${d}: ${run.join(' → ')}`).join(' || '));
  const peakLines = since(mark).filter((l) => l.startsWith('peaks: '));
  const per = rowsNow().map((t) => peakLines.filter((l) => l.startsWith(`peaks: ${t.display} read, its waveform shown (`)).length);
  ok('peaks-line-once-per-file', per.every((n) => n === 1) && peakLines.every((l) => /\(\d+ columns\)$/.test(l)), peakLines.join(' | '));
  ok('strips-survive-rebuilds', stripLost.length === 0 && rowStrips.size === 3 &&
    rowsNow().every((t, i) => cell(i, 'state').contains(rowStrips.get(t.path).el)), stripLost.join(' | '));
  ok('strip-clip-never-widens-back', clipBack.length === 0, clipBack.join(' | '));
  ok('strips-made', Array.from(rowStrips.values()).every((s) => s.el.classList.contains('made') && s.el.getAttribute('data-share') === '1.000'),
    Array.from(rowStrips.values()).map((s) => `${s.el.className} ${s.el.getAttribute('data-share')}`).join());
  ok('made-rows-flash-once', rowsNow().every((t) => flashes.has(t.display) && flashes.get(t.display).size === 1), flashWhen.join(' | '));
  // Every readout with some but not all made, as drawn (two tracks may
  // finish within one readout, so which counts were seen is said).
  const wrong = partMade.filter(([k, said]) => said !== `${k} of 3 masters made. The album's level is worked out when every master is made.`);
  ok('k-of-n-sentence', partMade.length > 0 && wrong.length === 0 && partMade.some(([k]) => k === 2),
    `${partMade.map(([k]) => k).join()} / ${wrong.map(([k, w]) => `${k}: "${w}"`).join(' | ')}`);
  const p = readout.release || {};
  const sentence = $('release-sentence').textContent;
  ok('release-sentence', sentence.startsWith(TarvikFmt.signs(p.sentence || '—')) &&
    sentence.includes(typeof p.spread_db === 'number' ? spreadWords(p) : 'How far apart the tracks are is not known yet') &&
    $('release-sentence').title.startsWith('spread '), `${sentence} / ${JSON.stringify(p).slice(0, 300)}`);
  await columnsDuring('made');
  // Once every master is made the page opens the centre and shows the Sound
  // view by itself; a person comes back with the Tracks tab.
  ok('make-three-centre-opens', await until(() => centreOpen && view === 'sound', 15000), `${centreOpen} ${view}`);
  $('tab-tracks').click();
  await until(() => view === 'tracks', 5000);
}

async function columnsDuring(what) {
  const line = columnsLine();
  ok(`columns-one-x while ${what}`, line.bad.length === 0, line.bad.join(' | '));
}

async function listWithMasters() {
  const n = rowsNow().length;
  await until(() => !readout.busy_reason, 30000);
  const focused = readout.focused;
  const other = focused === 1 ? 2 : 1;
  let mark = logLines.length;
  cell(other, 'name').click();
  ok('click-row-focuses', await until(() => readout.focused === other, 15000) &&
    since(mark).includes(`the list: a click on row ${other + 1} → track ${other + 1} on screen`), since(mark).join(' | '));
  await until(() => !readout.busy_reason, 30000);
  // ↑ and ↓ on the focused list move the focus.
  $('track-list').focus();
  mark = logLines.length;
  const key = readout.focused === 0 ? 'ArrowDown' : 'ArrowUp';
  const to = readout.focused + (key === 'ArrowDown' ? 1 : -1);
  $('track-list').dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true}));
  ok('arrow-moves-focus', await until(() => readout.focused === to, 15000) &&
    since(mark).includes(`the list: ${key === 'ArrowDown' ? '↓' : '↑'} → track ${to + 1} on screen`), since(mark).join(' | '));
  await until(() => !readout.busy_reason, 30000);
  await focusThroughRowRedraws();
  // "remove" with masters asks on the row; "keep" keeps.
  const i = readout.focused;
  const display = rowsNow()[i].display;
  mark = logLines.length;
  document.querySelector(`#track-list > li[data-row="${i}"] button[data-act="remove"]`).click();
  const ask = document.querySelector(`#track-list > li[data-row="${i}"] .ask`);
  ok('remove-asks', !!ask && ask.firstElementChild.textContent === `Remove “${display}”? Discards the masters; the target and your changes are kept` &&
    Array.from(ask.querySelectorAll('button')).map((b) => b.textContent).join() === 'remove,keep', ask ? ask.textContent : 'no question');
  ask.querySelector('button[data-act="keep"]').click();
  ok('remove-keep', since(mark).includes(`remove: answered "keep" on row ${i + 1}; the list is as it was`) && rowsNow().length === n &&
    !document.querySelector('#track-list .ask'), since(mark).join(' | '));
  // Re-adding a listed file discards nothing.
  mark = logLines.length;
  await addTracks([rowsNow()[0].path]);
  ok('re-add-no-discard', mastersExist(readout) && !since(mark).some((l) => l.startsWith('the list is changed')), since(mark).join(' | '));
  // "↓" with masters: the order changes and the masters go.
  await until(() => !readout.busy_reason, 30000);
  if (readout.focused === n - 1) {
    stepTrack(-1);
    await until(() => readout.focused === n - 2 && !readout.busy_reason, 30000);
  }
  const j = readout.focused;
  mark = logLines.length;
  document.querySelector(`#track-list > li[data-row="${j}"] button[data-act="down"]`).click();
  ok('down-with-masters', await until(() => logged('the list is changed with masters made: the order changed; the masters are discarded'), 15000) &&
    !mastersExist(readout), since(mark).join(' | '));
}

// A readout that changes a row while one of its buttons has the keyboard
// focus writes the row anew: the same button of the new row keeps the focus,
// and the explanation line keeps saying its cost.
async function focusThroughRowRedraws() {
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const i = readout.focused;
  const removeOf = () => document.querySelector(`#track-list > li[data-row="${i}"] button[data-act="remove"]`);
  const first = removeOf();
  first.focus();
  await frame();
  await frame();
  const said = $('explain-text').textContent;
  const changed = JSON.parse(JSON.stringify(readout));
  changed.tracks[i].display += ' (renamed)';
  const seen = [];
  for (const r of [changed, readout]) {
    renderRows(r);
    await frame();
    await frame();
    seen.push(`${document.activeElement === removeOf() ? 'its remove' : `${document.activeElement.tagName} ${document.activeElement.getAttribute('data-act') || ''}`} / "${$('explain-text').textContent}"`);
  }
  ok('row-redraw-keeps-focus', said !== '' && said === readout.remove_cost && !first.isConnected &&
    seen.every((s) => s === `its remove / "${said}"`), `before "${said}"; ${seen.join(' | ')}`);
  document.activeElement.blur();
}

async function stopByPress() {
  await until(() => !readout.busy, 30000);
  // A make of rows already analysed ends within a second: three longer
  // mixes never made before are listed instead, so that two of them are
  // really running when stopped.
  while (rowsNow().length > 0) {
    const n = rowsNow().length;
    await shellBridge.invoke('remove_track', {index: 0});
    await until(() => rowsNow().length < n, 5000);
  }
  await addTracks(files.stopMixes);
  await until(() => rowsNow().length === 3 && !readout.busy, 30000);
  const stopKey = $('stop-release');
  $('make-release').click();
  ok('two-running', await until(() => readout.making && readout.running === 2 && !stopKey.hidden, 30000), readout.running);
  ok('stop-words-two', stopKey.textContent === 'stop after the 2 tracks that are running' && !stopKey.disabled, stopKey.textContent);
  const mark = logLines.length;
  const box = stopKey.getBoundingClientRect();
  const at = {bubbles: true, button: 0, pointerId: 1, isPrimary: true, clientX: box.x + 4, clientY: box.y + 4};
  stopKey.dispatchEvent(new PointerEvent('pointerdown', at));
  $('status').dispatchEvent(new PointerEvent('pointerup', {...at, clientY: box.y - 20}));
  ok('stop-on-press', await until(() => logged('stop taken: 2 running (they finish), 1 queued (they do not start), 0 made'), 10000) &&
    since(mark).some((l) => /^stop after the 2 tracks that are running \(press; [12] of 3 running\)$/.test(l)) && lastStop && lastStop.queued === 1,
  since(mark).join(' | '));
  ok('stopping-key', await until(() => stopKey.textContent === 'stopping after the running tracks…' && stopKey.disabled, 5000),
    `${stopKey.textContent} ${stopKey.disabled}`);
  const queued = rowsNow().findIndex((t) => t.state === 'queued');
  ok('queued-not-made', queued >= 0 && wordsOf(queued) === 'will not be made (stopped)', queued >= 0 ? wordsOf(queued) : 'no queued row');
  ok('stop-once', since(mark).filter((l) => l.startsWith('stop taken: ')).length === 1, since(mark).join(' | '));
  ok('stop-ends', await until(() => !readout.making, 120000), readout.state);
}

async function stopByKeyboard() {
  await until(() => !readout.busy, 30000);
  const stopKey = $('stop-release');
  $('make-release').click();
  ok('make-again-running', await until(() => readout.making && readout.running > 0 && !stopKey.hidden && !stopKey.disabled, 30000), readout.running);
  const mark = logLines.length;
  stopKey.focus();
  try {
    await probeDo('key', {accelerator: 'Return'});
  } catch (e) {
    ok('enter-pressed', false, e.message);
  }
  ok('enter-stops-once', await until(() => since(mark).some((l) => l.startsWith('stop taken: ')), 10000) &&
    since(mark).filter((l) => / \(keyboard; /.test(l)).length === 1 && since(mark).filter((l) => l.startsWith('stop taken: ')).length === 1,
  since(mark).join(' | '));
  await until(() => !readout.making, 120000);
}

async function badInput() {
  await until(() => !readout.busy, 30000);
  // Flagged files and names with markup characters.
  const mark = logLines.length;
  await addTracks([files.bad, files.odd]);
  ok('odd-and-bad-listed', await until(() => names().includes(files.odd.split('/').pop()) && flaggedList(readout).length === 1, 15000),
    `${since(mark).join(' | ')} / ${names()} / ${JSON.stringify(readout.flagged)}`);
  const odd = files.odd.split('/').pop();
  const i = names().indexOf(odd);
  ok('markup-shows-as-typed', cell(i, 'name').textContent === odd && cell(i, 'name').title === odd, cell(i, 'name').innerHTML);
  const flagged = document.querySelector('#track-list > li.flagged');
  const buttons = flagged ? Array.from(flagged.querySelectorAll('button')) : [];
  ok('flagged-row', !!flagged && flagged.querySelector('.n').textContent === '—' && flagged.querySelector('.land').textContent === '—' &&
    flagged.querySelector('.warn').textContent === readout.flagged[0].words && buttons.length === 1 && buttons[0].textContent === 'remove' &&
    flagged.title === SENTENCES.flagged, flagged ? flagged.innerHTML : 'none');
  let m2 = logLines.length;
  buttons[0].click();
  ok('flagged-removed-without-asking', await until(() => flaggedList(readout).length === 0, 10000) &&
    since(m2)[0] === `remove: the flagged ${files.bad.split('/').pop()}` && !document.querySelector('#track-list .ask'), since(m2).join(' | '));
  // Peaks of a path no longer listed draw nothing.
  m2 = logLines.length;
  const strips = rowStrips.size;
  await probeDo('emit', {event: 'track_peaks', payload: {index: 0, path: '/nowhere/gone.wav', kind: 'source',
    peaks: {frames: 100, bins: 2, frames_per_bin: 50, channels: [[[-1, 1], [-0.5, 0.5]]]}}});
  await sleep(300);
  ok('stale-peaks-draw-nothing', rowStrips.size === strips && !rowPeaks.has('/nowhere/gone.wav') && !since(m2).some((l) => l.startsWith('peaks:')),
    since(m2).join(' | '));
  // The add changed the list: the masters went, and a remove goes at once.
  const n = rowsNow().length;
  m2 = logLines.length;
  if (!readout.remove_cost) {
    const k = readout.focused;
    document.querySelector(`#track-list > li[data-row="${k}"] button[data-act="remove"]`).click();
    ok('remove-without-masters', await until(() => rowsNow().length === n - 1, 10000) && !since(m2).some((l) => l.startsWith('remove: asked')),
      since(m2).join(' | '));
  } else {
    ok('remove-without-masters', false, `masters still held: ${readout.remove_cost}`);
  }
}

// A readout of a 30-track make every 20th of a second: rows, strips and the
// progress area, beside writing the same rows' markup once.
async function benchmark() {
  // A readout from the engine (the remove's last ones can still be on their
  // way) would put the real list back in place of the timed rows and take
  // their strips with it: it is held until the timed rows are done.
  const take = takeReadout;
  let held = null;
  takeReadout = (payload) => {
    held = payload;
  };
  try {
    await timedReadouts();
  } finally {
    takeReadout = take;
  }
  if (held) takeReadout(held);
}

// True once the layout has reported the size of the elements given (an
// observer made now is told after the page's own older ones); false after
// `ms`.
function sizesReported(elements, ms) {
  return new Promise((resolve) => {
    const seen = new ResizeObserver(() => {
      seen.disconnect();
      resolve(true);
    });
    for (const el of elements) seen.observe(el);
    setTimeout(() => {
      seen.disconnect();
      resolve(false);
    }, ms);
  });
}

async function timedReadouts() {
  const saved = readout;
  const peaks = {frames: 44100 * 8, bins: 400, frames_per_bin: 882, channels: [Array.from({length: 400}, (_, k) => [-Math.abs(Math.sin(k)), Math.abs(Math.sin(k))])]};
  const tracks = [];
  for (let i = 0; i < 30; i++) {
    const path = `/bench/Track ${i}.wav`;
    tracks.push({display: `Track ${i}.wav`, path, state: i < 10 ? 'done' : i < 14 ? 'analysing' : 'queued', analysed: i < 10,
      stage: 'limiter', fraction: 0.5, seconds: 1, landed_lufs: i < 10 ? -14.02 : null, adjustments: i < 10 ? 'a gentle shelf' : ''});
  }
  const base = {...saved, tracks, flagged: [], making: true, made: 10, running: 4, focused: 0, busy: true, busy_reason: 'the masters are being made'};
  for (const t of tracks) if (t.state !== 'queued') rowPeaks.set(t.path, {source: {...peaks, serial: ++peaksSerial}, master: null});
  readout = base;
  render();
  // Each strip is painted once the layout has given it its size.
  const paintedNow = () => Array.from(rowStrips.values()).filter((s) => s.key !== '').length;
  await until(() => paintedNow() === 14, 10000);
  const painted = paintedNow();
  const paints = stripPaints;
  const times = [];
  const markup = [];
  // Each sample times ten readouts, each with every running row's seconds
  // and fraction changed (the page's clock ticks in whole milliseconds).
  const readouts = (k) => Array.from({length: 10}, (_, b) => ({...base, tracks: tracks.map((t) => (t.state === 'analysing'
    ? {...t, seconds: 1 + 0.1 * (10 * k + b + 1), fraction: 0.5 + (10 * k + b) / 400} : t))}));
  for (let k = 0; k < 20; k++) {
    const batch = readouts(k);
    let t0 = performance.now();
    for (const r of batch) {
      readout = r;
      renderRows(r);
      renderStatus(r);
    }
    times.push((performance.now() - t0) / batch.length);
    t0 = performance.now();
    for (const r of batch) document.createElement('ol').innerHTML = rowsHtml(r, null);
    markup.push((performance.now() - t0) / batch.length);
  }
  const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
  measure('tracks-readout-30-median-ms', median(times));
  measure('tracks-markup-30-detached-median-ms', median(markup));
  // A loose guard, because other work shares the machine: rebuilding the 30
  // rows on every readout costs several times what a loaded machine takes.
  ok('tracks-readout-under-12-ms', median(times) < 12, median(times));
  // The rebuilt rows' strips are laid out again: whatever their sizes say
  // has reached the page's observer before this one hears of them.
  const reported = await sizesReported(Array.from(rowStrips.values(), (s) => s.el.children[0]), 10000);
  ok('no-strip-repainted', painted === 14 && reported && stripPaints === paints,
    `${painted} strips painted; ${stripPaints - paints} repaints${reported ? '' : '; no size reported in 10 s'}`);
  for (const t of tracks) rowPeaks.delete(t.path);
  readout = saved;
  render();
}

(async () => {
  try {
    await shellBridge.invoke('probe_ready', {width: window.innerWidth, height: window.innerHeight});
    Object.assign(files, await probeDo('files'));
    await firstReadout;
    await firstLightChecks();
    await drops();
    await panels();
    await columns();
    await targetPanel();
    await makeThree();
    await listWithMasters();
    await stopByPress();
    await stopByKeyboard();
    await badInput();
    await benchmark();
    ok('one-track-no-release-sentence', oneTrackSentence.length === 0, oneTrackSentence.join(' | '));
    ok('no-js-error-at-end', !logLines.some((l) => /^js (error|rejection):/.test(l)), logLines.filter((l) => l.startsWith('js ')).join(' | '));
  } catch (e) {
    ok('scenario-ran', false, `${e && e.message} ${e && e.stack}`);
  }
  await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
})();
