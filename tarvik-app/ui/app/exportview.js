// The Export view's page logic: its share of the redraw (details and cover,
// the names table, what the export writes, the files form, the summary and
// the output panel), the engine's plan of names, the export and how it is
// followed, the chosen folder's chip and the landing of a written file.
'use strict';

// The export folder's and the cover's panels; the self-test replaces them.
let openDirPanel = (options) => shellBridge.openPanel(options);
let openCoverPanel = (options) => shellBridge.openPanel(options);

// "export" pressed while tracks had no title, and for which list.
const untitled = {pressed: false, pressedFor: ''};
// The names table's refusals: "index|field" → {value, msg}, the list they
// were made for, and a count of changes (the map is changed in place).
const trackRefusals = {byKey: new Map(), list: '', version: 0};
// The plan of names: the latest request (older answers are dropped), what
// it was last asked for, and the readout that key was read from.
const namesPlan = {asked: 0, key: null, keyFrom: null};
// What is on the page already, so that an unchanged part is not redrawn:
// the logged export state, the names table and what it was drawn from, the
// output's head and lines, the folder chip's text and the folder it fits.
const exportDrawn = {exportState: null, table: '', tableFrom: [], outHead: null, outLines: [], chip: null, chipFor: null};

const MD_FIELDS = [['md-album', 'album'], ['md-album-artist', 'album_artist'], ['md-year', 'year'], ['md-genre', 'genre'],
  ['md-label', 'label'], ['md-catalogue', 'catalogue']];
const EXPORT_WORDS = Object.freeze({
  none: 'none',
  chose: 'chose',
  choose: 'choose',
  show: 'show',
  hide: 'hide',
  showHint: 'show the list of files',
  hideHint: 'hide the list of files',
  noChanges: 'no changes: the target as it is',
  mp3: 'encoded by the LAME library, under the LGPL-2.0-or-later',
});

function listKeyOf(r) {
  return trackList(r).map((t) => t.display).join('\n');
}

// The first letter in capitals.
function cap(s) {
  const t = String(s == null ? '' : s);
  return t.charAt(0).toUpperCase() + t.slice(1);
}

function setValue(el, value) {
  if (!el) return;
  const v = value == null ? '' : String(value);
  if (el.value !== v) el.value = v;
}

// What the plan of names depends on in a readout: the file-name bases, the
// album and the cover (which name the cover's and the report's files), and
// each track's state (a track read tells which deliveries its rate allows).
function namesKeyOf(r) {
  const md = (r && r.metadata) || {};
  return JSON.stringify([trackList(r).map((t) => [t.export_base, t.state]), md.album, md.cover_name]);
}

// Asks the engine which files the current choices write.
async function refreshNames() {
  const r = readout;
  if (!hasReadout(r) || trackList(r).length === 0) {
    plannedNames = null;
    return;
  }
  const c = tickedChoices();
  const asked = ++namesPlan.asked;
  try {
    const answer = await shellBridge.invoke('release_export_names', {rows: c.rows, containers: c.containers, mp3: c.mp3});
    if (asked !== namesPlan.asked) return;
    plannedNames = answer && Array.isArray(answer.names) ? answer : null;
  } catch (e) {
    if (asked !== namesPlan.asked) return;
    plannedNames = null;
    log(`names: ${errorText(e)}`);
  }
  render();
}

// ---- drawing ----

function namesFieldFocused() {
  const a = typeof document !== 'undefined' ? document.activeElement : null;
  const table = $('metadata-tracks');
  return !!(a && table && table.contains(a) && a.matches('input[data-field]'));
}

// Refusals belong to the list they were made for; another list drops them.
function dropStaleRefusals(r) {
  const list = listKeyOf(r);
  if (list !== trackRefusals.list) {
    if (trackRefusals.byKey.size) trackRefusals.byKey = new Map();
    trackRefusals.list = list;
  }
}

function renderCover(r, md) {
  const name = md.cover_name ? `${md.cover_name} (${r.cover_bytes} bytes)` : EXPORT_WORDS.none;
  setText($('cover-name'), name);
  hint($('cover-name'), md.cover_name ? name : '');
  setText($('cover-warnings'), Array.isArray(r && r.cover_warnings) ? r.cover_warnings.join('\n') : '');
}

// The names table's box as tall as its rows, within the bounds of its
// stylesheet. The box is sized by its own style alone, so that a key typed
// in the table lays out the table, not the view: it follows its rows here,
// measured once for each table drawn, while the view shows (a hidden view
// measures nothing), and once more when the page's fonts are in.
let namesBoxFor = null;
function fitNamesBox() {
  if (view !== 'release' || namesBoxFor === exportDrawn.table) return;
  namesBoxFor = exportDrawn.table;
  const box = $('names-scroll');
  const h = `${Math.ceil($('metadata-tracks').getBoundingClientRect().height)}px`;
  if (box.style.height !== h) box.style.height = h;
  if (!namesBoxFontsAsked && document.fonts && document.fonts.ready) {
    namesBoxFontsAsked = true;
    document.fonts.ready.then(() => {
      namesBoxFor = null;
      fitNamesBox();
    });
  }
}
let namesBoxFontsAsked = false;

// A field of the table being typed in is never rebuilt under the person.
// The same readout with the same refusals draws the same table.
function renderNamesTable(r, md) {
  const byKey = trackRefusals.byKey;
  const drawnFrom = [r, byKey, byKey.size, trackRefusals.version];
  if (namesFieldFocused() || drawnFrom.every((v, i) => v === exportDrawn.tableFrom[i])) return;
  exportDrawn.tableFrom = drawnFrom;
  const html = ReleaseView.trackRows(trackList(r), md.album_artist, byKey);
  if (html !== exportDrawn.table) {
    const table = $('metadata-tracks');
    keepingFocus(table, () => { table.innerHTML = html; });
    exportDrawn.table = html;
  }
  fitNamesBox();
}

function renderMetadata(r) {
  dropStaleRefusals(r);
  const md = (r && r.metadata) || {};
  renderCover(r, md);
  const a = document.activeElement;
  if (a && typeof a.id === 'string' && a.id.startsWith('md-')) return;
  for (const [id, key] of MD_FIELDS) setValue($(id), md[key]);
  renderNamesTable(r, md);
  setText($('names-error'), ReleaseView.refusals(trackRefusals.byKey));
}

function exportWhatText(r) {
  const n = trackList(r).length;
  if (n === 0) return '';
  const chose = exportDir ? EXPORT_WORDS.chose : EXPORT_WORDS.choose;
  if (n === 1) {
    return `One track: this writes its files into the folder you ${chose}. Title, artist and the rest are optional; the master sounds the same with or without them.`;
  }
  const rel = (r && r.release) || {};
  const cover = rel.cover_named ? `and the cover as ${rel.cover_named}.` : 'and the cover if you set one.';
  return `${n} tracks: this makes a folder called “${rel.folder || '—'}” inside the one you ${chose} and writes the release into it — every track's files, a report of what it landed at, ${cover}`;
}

function renderExportWhat(r) {
  const n = trackList(r).length;
  const rel = (r && r.release) || {};
  setHidden($('release-folder-row'), n <= 1);
  const field = $('release-folder');
  setDisabled(field, !!(r && r.exporting));
  // A refused name stays as typed beside its sentence.
  if (document.activeElement !== field && !field.classList.contains('bad-value')) setValue(field, rel.folder);
  const text = exportWhatText(r);
  setText($('export-what'), text);
  return text;
}

function renderUntitled(r) {
  const note = $('untitled-note');
  const rel = (r && r.release) || {};
  const n = trackList(r).length;
  let text = '';
  let warn = false;
  if (Array.isArray(rel.colliding_names) && rel.colliding_names.length > 0) {
    text = `These names belong to more than one track: ${rel.colliding_names.join(', ')}. They would write the same files and the later track would replace the earlier one, so the export will not run until they differ. Edit the file names above.`;
    warn = true;
  } else {
    if (untitled.pressed && untitled.pressedFor !== listKeyOf(r)) untitled.pressed = false;
    const u = typeof rel.untitled === 'number' ? rel.untitled : 0;
    if (n === 0 || u <= 0) {
      untitled.pressed = false;
    } else {
      const which = u === n ? 'No track has a title.' : `${u} of ${n} tracks have no title.`;
      text = `${which} Distributors need one. You can fill them in above, take the file names as titles, or export without — an empty title writes no title tag at all.`;
      warn = untitled.pressed;
    }
  }
  setText(note, text);
  setClass(note, 'warn', warn);
  setClass(note, 'note', !warn);
}

function renderFilesForm(r, whatText) {
  const exporting = !!(r && r.exporting);
  const flow = exporting ? (r.busy_reason || '') : '';
  for (const box of document.querySelectorAll('#files-form input[type="checkbox"]')) {
    setDisabled(box, exporting);
    hint(box, flow || (box.id === 'mp3' ? EXPORT_WORDS.mp3 : ''));
    hint(box.parentElement, flow || (box.id === 'mp3' ? EXPORT_WORDS.mp3 : ''));
  }
  setDisabled($('pick-dir'), exporting);
  hint($('pick-dir'), flow);
  const why = exportReason(r);
  const key = $('export');
  setDisabled(key, why !== '');
  setClass(key, 'primary', why === '');
  hint(key, why || whatText);
  logExportState(r);
}

function helper(name) {
  return typeof globalThis[name] === 'function' ? globalThis[name] : null;
}

// The words of Tracks' helpers where they are loaded; the text as it is else.
function shortened(text, r) {
  const f = helper('inShort');
  return f ? f(text, r) : text;
}

function summaryText(r) {
  if (!(r && r.has_master)) return '';
  const n = trackList(r).length;
  const lines = [];
  if (n > 1) {
    const rel = r.release || {};
    lines.push(`${n} tracks`, TarvikFmt.signs(rel.sentence || ''));
    const spread = helper('spreadWords');
    if (rel.spread_db != null && spread) lines.push(spread(rel));
    const c = typeof rel.carried_adjustments === 'number' ? rel.carried_adjustments : 0;
    lines.push(c > 0 ? `${c} track${c === 1 ? ' carries' : 's carry'} your changes` : EXPORT_WORDS.noChanges);
  } else {
    lines.push(TarvikFmt.signs(shortened(r.target_words || '', r)));
    const after = helper('sourceAfterWords');
    if (after) lines.push(TarvikFmt.signs(shortened(after(r) || '', r)));
    lines.push(r.adjustments_moved ? `your changes: ${TarvikFmt.signs(r.adjustments || '')}` : EXPORT_WORDS.noChanges);
    if (typeof r.master_lufs === 'number') {
      lines.push(`the master lands at ${TarvikFmt.num(r.master_lufs, 2)} LUFS${r.master_measured ? '' : ' (expected)'}` +
        `${r.reached === false ? ' — the target was not reached' : ''}`);
    }
  }
  return lines.filter((l) => l).join('\n');
}

// "N files will be written · show", and the list it opens.
function renderWillWrite(r) {
  const wrote = exportRun && exportRun.done && exportRun.done.ok && exportCurrent(r) ? exportRun.done : null;
  const w = ReleaseView.willWrite(plannedNames, namesOpen, !!(r && r.has_master), wrote);
  setHidden($('names-will'), w.hidden);
  setText($('names-count'), w.count);
  const show = $('names-show');
  setText(show, w.open ? EXPORT_WORDS.hide : EXPORT_WORDS.show);
  hint(show, w.open ? EXPORT_WORDS.hideHint : EXPORT_WORDS.showHint);
  setAttr(show, 'aria-pressed', w.open ? 'true' : 'false');
  setClass(show, 'on', w.open);
  const list = $('names-preview');
  setText(list, w.list);
  setHidden(list, w.hidden || !w.open);
}

function renderSkipped(r) {
  const skipped = plannedNames && Array.isArray(plannedNames.skipped) && trackList(r).length > 0 ? plannedNames.skipped : [];
  setText($('files-skipped'), skipped.length ? [`will not write (${skipped.length}):`, ...skipped.map((s) => `  ${TarvikFmt.signs(s)}`)].join('\n') : '');
}

function renderSummary(r) {
  const el = $('export-summary');
  setText(el, summaryText(r));
  const one = trackList(r).length === 1;
  hint(el, r && r.has_master && one && r.reference ? TarvikFmt.signs(r.target_source || '') : '');
  if (!mastersExist(r)) {
    exportedFrom = null;
    if (exportRun) exportRun.from = null;
  }
  renderWillWrite(r);
  renderSkipped(r);
}

function drawOutHead(out) {
  const headKey = JSON.stringify([out.head, out.stage]);
  if (headKey === exportDrawn.outHead) return;
  exportDrawn.outHead = headKey;
  $('out-head').innerHTML = out.head.map((line, i) => {
    const cls = i === 0 ? (out.stage ? 'stage run' : 'stage') : 'fn';
    return `<p class="${cls}">${ReleaseView.esc(line)}</p>`;
  }).join('');
}

// The file lines, each redrawn only when it changed; the lines redrawn.
function drawOutLines(out) {
  const box = $('out-files');
  const changed = [];
  if (out.html.length !== exportDrawn.outLines.length || box.children.length !== out.html.length) {
    box.innerHTML = out.html.join('');
    changed.push(...box.children);
  } else {
    out.html.forEach((html, i) => {
      if (html !== exportDrawn.outLines[i]) {
        box.children[i].outerHTML = html;
        changed.push(box.children[i]);
      }
    });
  }
  exportDrawn.outLines = out.html;
  return changed;
}

// The planned files, the stage and the landing of each written file.
function renderOutput(r) {
  setText($('export-line'), ReleaseView.exportLines(exportRun));
  const out = ReleaseView.outputList(plannedNames, trackList(r).map((t) => t.export_base), exportRun, exportCurrent(r));
  drawOutHead(out);
  const changed = drawOutLines(out);
  if (changed.length) runLanding(changed);
}

// The landing's length, read once: reading a token makes the engine work
// out the page's style, which would cost every export event a whole pass.
let landSpan = null;

// Written lines that landed less than the landing's time ago take the class
// `landing`, delayed by the time already run so a rebuild carries it on.
function runLanding(lines) {
  if (landSpan == null) landSpan = tokenMs('--t-land') + 40;
  const span = landSpan;
  const now = nowMs();
  for (const el of lines) {
    if (!el.classList.contains('done')) continue;
    const at = landedAt.get(el.getAttribute('data-name'));
    if (at == null || now - at >= span) continue;
    el.style.setProperty('--land-from', `${-(now - at).toFixed(0)}ms`);
    el.classList.add('landing');
  }
}

function centreOpenNow() {
  return typeof centreOpen !== 'undefined' && !!centreOpen;
}

// "export state: …" once per change of the key's state, the engine's state
// or the centre's openness.
function logExportState(r) {
  const reasons = [];
  if (r && r.exporting) reasons.push('exporting');
  if (!exportDir) reasons.push('no export dir');
  if (!(r && r.has_master)) reasons.push('no master');
  const state = reasons.length ? `disabled (${reasons.join(', ')})` : 'enabled';
  const open = centreOpenNow() ? ', the centre open' : '';
  const engine = r && r.state != null ? r.state : '';
  const key = JSON.stringify([state, engine, open]);
  if (key === exportDrawn.exportState) return;
  exportDrawn.exportState = key;
  let track = 'none';
  if (r && typeof r.focused === 'number') {
    const row = trackList(r)[r.focused];
    track = `${r.focused + 1} ${row && row.display != null ? row.display : '?'}`;
  }
  log(`export state: ${state}; state ${engine}${open}; focused track: ${track}`);
}

// The chosen folder in its chip: whole when it fits, else cut at a "/"
// from its start, one leading folder at a time.
function fitPath() {
  const chip = $('dir');
  const cut = chip.firstElementChild;
  hint(chip, exportDir || '');
  if (!exportDir) {
    setText(cut, EXPORT_WORDS.none);
    exportDrawn.chip = null;
    exportDrawn.chipFor = exportDir;
    return;
  }
  const at = $('folder-at');
  if (!drawnOnPage(at)) return;
  exportDrawn.chipFor = exportDir;
  const gap = parseFloat(getComputedStyle(at).columnGap) || 0;
  const cs = getComputedStyle(chip);
  const pad = (parseFloat(cs.paddingLeft) || 0) + (parseFloat(cs.paddingRight) || 0) +
    (parseFloat(cs.borderLeftWidth) || 0) + (parseFloat(cs.borderRightWidth) || 0);
  const room = at.clientWidth - $('pick-dir').offsetWidth - gap - pad;
  const key = `${exportDir}\n${room}`;
  if (key === exportDrawn.chip) return;
  exportDrawn.chip = key;
  const parts = exportDir.split('/');
  const tries = [exportDir];
  for (let k = 2; k < parts.length; k++) tries.push(`…/${parts.slice(k).join('/')}`);
  for (const text of tries) {
    setText(cut, text);
    if (cut.scrollWidth <= room) return;
  }
}

// Asks for the plan of names again when what it depends on has changed.
function followNamesKey(r) {
  if (r === namesPlan.keyFrom) return;
  namesPlan.keyFrom = r;
  const key = namesKeyOf(r);
  if (key !== namesPlan.key) {
    namesPlan.key = key;
    refreshNames();
  }
}

// The export reads the album's fields, the names and the cover until its
// report is written: they wait, as the rest of the window does.
function holdDetailsWhile(exporting) {
  for (const [id] of MD_FIELDS) setDisabled($(id), exporting);
  for (const id of ['pick-cover', 'drop-cover', 'take-titles']) setDisabled($(id), exporting);
  for (const field of document.querySelectorAll('#metadata-tracks input, #metadata-tracks button')) setDisabled(field, exporting);
}

function renderExport(r) {
  followNamesKey(r);
  renderMetadata(r);
  const exporting = !!(r && r.exporting);
  holdDetailsWhile(exporting);
  const what = renderExportWhat(r);
  renderUntitled(r);
  renderFilesForm(r, what);
  renderSummary(r);
  renderOutput(r);
  setClass($('files-form'), 'dim-group', exporting);
  setClass($('folder-sec'), 'dim-group', exporting);
  // A new folder is fitted here; a new room, by the line's resize observer.
  if (exportDir !== exportDrawn.chipFor) fitPath();
}

// ---- the export ----

function exportHead(text) {
  exportRun = {head: text, events: [], done: null, from: null, t0: nowMs(), doneAt: null, ended: false};
  setText($('export-line'), ReleaseView.exportLines(exportRun));
}

// A refusal ends the record it answers; a newer record is left alone.
function endWithHead(run, text) {
  run.head = text;
  run.ended = true;
  if (run === exportRun) setText($('export-line'), ReleaseView.exportLines(exportRun));
}

async function runReleaseExport(overwrite) {
  showView('release', 'export');
  const c = tickedChoices();
  setHidden($('replace-row'), true);
  if (pending) {
    const why = exportReason(readout);
    exportHead(`export: ${why}`);
    exportRun.ended = true;
    log(`export: refused — ${why}`);
    render();
    return;
  }
  exportHead('');
  const run = exportRun;
  render();
  log(`export: starting the release into ${exportDir}`);
  keepInView($('view-release'), $('export-line'), $('folder-row'));
  try {
    await shellBridge.invoke('export_release', {request: {dir: exportDir, rows: c.rows, containers: c.containers, mp3: c.mp3,
      overwrite: !!overwrite}});
  } catch (e) {
    const error = errorText(e);
    if (error.startsWith('EXISTS')) {
      if (answerExisting(run, error.split('\n').slice(1))) return runReleaseExport(true);
    } else {
      endWithHead(run, `export: ${error}`);
    }
    render();
  }
}

// Files of that name are in the folder already: says which, then asks the
// person (or takes the self-test's answer). True when they are to be
// replaced now.
function answerExisting(run, names) {
  endWithHead(run, `export: these already exist in that folder:\n  ${names.join('\n  ')}\nNothing has been written. Change the names, choose another folder, or confirm replacing them.`);
  if (autotestOverwriteAnswer !== null) {
    log(`release export: ${names.length} existing file(s); replace? ${autotestOverwriteAnswer}`);
    if (autotestOverwriteAnswer) return true;
    endWithHead(run, 'export: nothing written — the files already there were kept');
  } else {
    log(`release export: ${names.length} existing file(s); waiting for an answer`);
    setHidden($('replace-row'), false);
  }
  return false;
}

function pressExport() {
  if ($('export').disabled) return;
  const r = readout;
  const u = r && r.release && typeof r.release.untitled === 'number' ? r.release.untitled : 0;
  if (u > 0) {
    untitled.pressed = true;
    untitled.pressedFor = listKeyOf(r);
  }
  runReleaseExport(false);
}

// Scrolls `box` so that `el` shows, never moving `keep` above the box's top
// and never up from where the person scrolled when following down.
function keepInView(box, el, keep) {
  if (!box || !el || !box.contains(el)) return;
  const b = box.getBoundingClientRect();
  const e = el.getBoundingClientRect();
  const pad = Math.max(0, Math.min(8, (b.height - e.height) / 2));
  if (e.bottom > b.bottom - pad) {
    let by = e.bottom - b.bottom + pad;
    if (keep && box.contains(keep)) {
      const top = b.top + (parseFloat(getComputedStyle(box).paddingTop) || 0);
      by = Math.min(by, keep.getBoundingClientRect().top - top);
    }
    if (by > 0) box.scrollTop += by;
  } else if (e.top < b.top + pad) {
    box.scrollTop -= b.top - e.top + pad;
  }
}

function lineOf(name) {
  for (const el of $('out-files').children) {
    if (el.getAttribute('data-name') === name) return el;
  }
  return null;
}

function takeExportProgress(p) {
  if (!p || typeof p !== 'object') return;
  // An event after a done belongs to a new export.
  if (!exportRun || exportRun.done) exportHead('');
  exportRun.events.push(p);
  const landed = p.kind === 'file' && p.done;
  if (landed) landedAt.set(String(p.name), nowMs());
  setText($('export-line'), ReleaseView.exportLines(exportRun));
  renderOutput(readout);
  renderStatus(readout);
  if (landed) keepInView($('view-release'), lineOf(String(p.name)), $('folder-row'));
}

function takeExportDone(d) {
  if (!d || typeof d !== 'object') return;
  if (!exportRun) exportHead('');
  exportRun.done = d;
  exportRun.doneAt = nowMs();
  exportRun.from = exportSource(readout);
  setText($('export-line'), ReleaseView.exportLines(exportRun));
  renderOutput(readout);
  const written = Array.isArray(d.written) ? d.written : [];
  log(d.ok ? `export done: ${written.length} files in ${fmt(d.seconds, 1)} s: ${written.join(' | ')}` : `export failed: ${d.error}`);
  explainAction(ReleaseView.doneSentence(d, true).text);
  exportedFrom = d.ok ? exportRun.from : null;
  render();
  let newest = null;
  for (const name of written) {
    if (landedAt.has(name) && (newest == null || landedAt.get(name) >= landedAt.get(newest))) newest = name;
  }
  if (newest != null) keepInView($('view-release'), lineOf(newest), $('folder-row'));
  for (const note of Array.isArray(d.engine_notes) ? d.engine_notes : []) log(`export note: ${note}`);
}

// ---- the form ----

function sendMetadata() {
  const metadata = {};
  for (const [id, key] of MD_FIELDS) metadata[key] = $(id).value;
  shellBridge.invoke('set_metadata', {metadata}).catch((e) => pageFailure(`the release's details were not saved: ${errorText(e)}`));
}

async function changeTrackField(input) {
  const index = Number(input.getAttribute('data-index'));
  const field = input.getAttribute('data-field');
  const value = input.value;
  const key = `${index}|${field}`;
  try {
    await shellBridge.invoke('set_track_field', {index, field, value});
    trackRefusals.byKey.delete(key);
    trackRefusals.version += 1;
    input.classList.remove('bad-value');
    input.removeAttribute('aria-invalid');
    if (field === 'export_base') {
      plannedNames = null;
      refreshNames();
    }
  } catch (e) {
    const msg = errorText(e);
    if (trackRefusals.byKey.size === 0) trackRefusals.list = listKeyOf(readout);
    trackRefusals.byKey.set(key, {value, msg});
    trackRefusals.version += 1;
    input.classList.add('bad-value');
    input.setAttribute('aria-invalid', 'true');
    log(`${field}: ${msg}`);
  }
  render();
}

async function useDefaultName(index) {
  try {
    await shellBridge.invoke('set_track_field', {index, field: 'export_base_default', value: ''});
    trackRefusals.byKey.delete(`${index}|export_base`);
    trackRefusals.version += 1;
  } catch (e) {
    pageFailure(`list: ${errorText(e)}`);
  }
  refreshNames();
}

async function pickCover() {
  let path;
  try {
    path = await openCoverPanel({multiple: false, filters: [{name: 'image', extensions: ['jpg', 'jpeg', 'png']}]});
  } catch (e) {
    log(`cover: ${errorText(e)}`);
    return;
  }
  if (typeof path !== 'string' || path === '') return;
  try {
    const sentence = await shellBridge.invoke('set_cover', {path});
    log(`cover ${sentence}`);
    setText($('cover-error'), '');
  } catch (e) {
    const error = errorText(e);
    setText($('cover-error'), `The cover was not set: ${error}`);
    log(`cover: ${error}`);
  }
}

async function setReleaseFolder(field) {
  try {
    await shellBridge.invoke('set_release_folder', {name: field.value});
    setText($('release-folder-error'), '');
    setClass(field, 'bad-value', false);
    setAttr(field, 'aria-invalid', null);
  } catch (e) {
    setText($('release-folder-error'), errorText(e));
    setClass(field, 'bad-value', true);
    setAttr(field, 'aria-invalid', 'true');
  }
  render();
}

async function pickDir() {
  let chosen;
  try {
    chosen = await openDirPanel({directory: true, multiple: false});
  } catch (e) {
    log(`folder: ${errorText(e)}`);
    return;
  }
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (typeof path !== 'string' || path === '') return;
  exportDir = path;
  render();
  refreshNames();
}

function listenExport() {
  const bridge = shellBridge;
  bridge.listen('export-progress', (e) => takeExportProgress(readoutOf(e.payload)));
  bridge.listen('export-done', (e) => takeExportDone(readoutOf(e.payload)));
  hint($('replace-existing'), SENTENCES.replace);
  for (const [id] of MD_FIELDS) $(id).addEventListener('change', () => sendMetadata());
  document.addEventListener('change', (e) => {
    const t = e.target;
    if (t && t.matches && t.matches('input[data-field]')) changeTrackField(t);
  });
  const table = $('metadata-tracks');
  table.addEventListener('click', (e) => {
    const b = e.target && e.target.closest ? e.target.closest('button[data-default]') : null;
    if (b) useDefaultName(Number(b.getAttribute('data-default')));
  });
  table.addEventListener('focusin', (e) => {
    if (e.target && e.target.matches && e.target.matches('input[data-field="export_base"]')) ReleaseView.showEnd(e.target);
  });
  // The table waits while typed in; once the focus leaves it, it catches up.
  table.addEventListener('focusout', () => setTimeout(() => {
    if (!namesFieldFocused()) render();
  }, 0));
  $('pick-cover').addEventListener('click', () => pickCover());
  $('drop-cover').addEventListener('click', () => {
    setText($('cover-error'), '');
    shellBridge.invoke('clear_cover', {});
  });
  $('take-titles').addEventListener('click', () => shellBridge.invoke('use_suggested_titles', {}));
  $('release-folder').addEventListener('change', (e) => setReleaseFolder(e.target));
  for (const box of document.querySelectorAll('#files-form input[type="checkbox"]')) {
    box.addEventListener('change', () => {
      render();
      refreshNames();
    });
  }
  $('pick-dir').addEventListener('click', () => pickDir());
  $('names-show').addEventListener('click', () => {
    namesOpen = !namesOpen;
    render();
  });
  $('export').addEventListener('click', () => pressExport());
  $('replace-existing').addEventListener('click', () => runReleaseExport(true));
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => fitPath()).observe($('folder-at'));
}
