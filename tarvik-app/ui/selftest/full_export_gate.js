// The full run's stages before the export: a move left pending keeps
// «export» shut with the apply note's words and gates the Export tab while
// the sound goes on; the file name refused and then taken.
'use strict';

const FULL_PENDING_MID_DB = 2.0;
// A name every file system refuses, and the name the export then carries.
const FULL_BAD_FILE_NAME = 'bad/name';
const FULL_FILE_NAME = 'full run take';

// The preview sounding on Sound, started with «play» when it is not.
async function fullSoundOn(sayTo, what) {
  await onView('sound');
  if (playingNow()) return;
  await waitFor(`${what}: «play» to be enabled`, () => !!buffers && !$('play').disabled, 30000);
  press('play', sayTo);
  await waitFor(`${what}: the preview to sound`, () => playingNow() && playhead() > 0.05, 10000);
}

// A gated control clicked as a pointer clicks it: on screen, on the view
// shown; the gate itself is what is tried, so aria-disabled does not stop it.
function fullClickGated(sayTo, id) {
  const el = $(id);
  const why = offScreenWhy(el);
  if (why) {
    failed(sayTo, `a click refused: «${id}» is not on screen (${why})`);
    throw new Error(`click refused: «${id}» (${why})`);
  }
  const box = el.getBoundingClientRect();
  el.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window, detail: 1,
    clientX: box.left + box.width / 2, clientY: box.top + box.height / 2}));
}

// Stage 28. Leaves the export folder chosen (`autotest_dir`), nothing
// pending, the sound stopped, on Sound.
async function fullPendingExport(c) {
  const sayTo = (m) => say(`pending move and export: ${m}`);
  const r0 = await settled('pending move and export: the window');
  const dir = r0.autotest_dir;
  if (!dir || !r0.has_master || pending || r0.provisional) {
    invalid(sayTo, `the stage needs a folder (TARVIK_AUTOTEST), a settled master and nothing pending (folder "${dir || ''}", master ${!!r0.has_master}, provisional ${!!r0.provisional}, pending ${!!pending})`);
    return;
  }
  await chooseExportDir(dir);
  checkExportWhy(sayTo, await exportWhyOnPage('a folder chosen, nothing pending'), '');
  await fullSoundOn(sayTo, 'pending move and export');
  await moveControl(sayTo, 'mid', FULL_PENDING_MID_DB);
  await rendered(await askReadout());
  await twoFrames();
  const move = `mid ${TarvikFmt.signed(FULL_PENDING_MID_DB, 1)} dB`;
  const held = JSON.stringify(pending);
  const note = `${$('status-what').textContent} · ${$('status-detail').textContent}`;
  if (note !== `Not applied yet · ${move}`) failed(sayTo, `the apply note reads "${note}", not "Not applied yet · ${move}"`);

  // The Export tab: gated, the move as its hover; its click switches
  // nothing and the sound goes on.
  const tab = $('tab-release');
  const hover = `not applied yet — press apply (${move})`;
  if (tab.getAttribute('aria-disabled') !== 'true') failed(sayTo, 'the Export tab is not gated with a move pending');
  if (tab.title !== hover) failed(sayTo, `the gated Export tab's hover is "${tab.title}", not "${hover}"`);
  const heard = sources;
  const t0 = ctx ? ctx.currentTime : 0;
  const logFrom = logLines.length;
  fullClickGated(sayTo, 'tab-release');
  await staysOnView('sound', 500, sayTo, 'the gated Export tab clicked');
  const gateLines = logLines.slice(logFrom).filter((l) => l.startsWith('gate: the tab to release refused'));
  if (gateLines.length !== 1) failed(sayTo, `the gated Export tab's click was said ${gateLines.length} time(s) in the log, where once belongs`);
  if (!playingNow() || sources !== heard || !(ctx.currentTime > t0)) failed(sayTo, 'the sound did not go on through the gated Export tab\'s click');
  countRead('gatedPress');

  // «export» on its view: off, the apply note's sentence beside it.
  const got = await exportWhyOnPage('a move pending');
  checkExportWhy(sayTo, got, `not applied yet — press apply on Sound (${move})`);
  checkFlow(sayTo, $('key-why'), 'the reason beside «export» with a move pending');
  const files0 = await fullFilesIn(dir);
  await exportWithPending(sayTo, dir, 'the export function with a move pending');
  // An export that went through would still be writing: its end is awaited
  // before the folder is read again.
  let r = await asked('pending move and export: nothing exporting', (x) => !x.exporting, FULL_EXPORT_BOUND_MS);
  const files1 = await fullFilesIn(dir);
  if (JSON.stringify(files1) !== JSON.stringify(files0)) failed(sayTo, `the export function with a move pending wrote into ${dir}: ${files1.filter((f) => !files0.includes(f)).join(', ') || 'files replaced'}`);
  r = await settled('pending move and export: after the export tried');
  if (r.applies !== r0.applies) failed(sayTo, `an apply ran while the move was pending (${r0.applies} → ${r.applies})`);
  if (JSON.stringify(pending) !== held) failed(sayTo, `the move did not stay pending: ${held} → ${JSON.stringify(pending)}`);
  if (JSON.stringify(r.controls) !== JSON.stringify(r0.controls)) failed(sayTo, `the engine's controls moved with nothing applied: ${JSON.stringify(r0.controls)} → ${JSON.stringify(r.controls)}`);

  await putControlsBack(sayTo, 'pending move and export: the move taken back');
  checkExportWhy(sayTo, await exportWhyOnPage('the move taken back'), '');
  await onView('sound');
  if (playingNow()) {
    press('stop', sayTo);
    await waitFor('pending move and export: the preview to stop', () => !playingNow(), 5000);
  }
  r = await settled('pending move and export: the end');
  if (r.applies !== r0.applies) failed(sayTo, `the stage applied something (${r0.applies} → ${r.applies})`);
  sayTo(`with ${move} pending «export» was off with its reason, the Export tab gated, the sound went on; nothing written, applied or dropped`);
}

// The file-name field of row `i` in the Export view's table.
function fullNameField(i) {
  return document.querySelector(`#metadata-tracks input[data-field="export_base"][data-index="${i}"]`);
}

// A name typed into the field as a hand types it, the change sent on leaving.
async function fullTypeName(sayTo, i, text) {
  const field = fullNameField(i);
  if (!field) throw new Error(`row ${i + 1}'s file-name field is not on the page`);
  const why = offScreenWhy(field);
  if (why) {
    failed(sayTo, `a field refused: row ${i + 1}'s file name is not on screen (${why})`);
    throw new Error(`field refused: row ${i + 1}'s file name (${why})`);
  }
  field.focus();
  field.value = text;
  field.dispatchEvent(new Event('input', {bubbles: true}));
  field.dispatchEvent(new Event('change', {bubbles: true}));
  field.blur();
}

// A file name carries the base when the base is followed by the row's
// words or by the extension.
function fullCarriesBase(name, base) {
  return String(name).startsWith(`${base} `) || String(name).startsWith(`${base}.`);
}

function fullFieldMarked(field) {
  return !!field && field.classList.contains('bad-value') && field.getAttribute('aria-invalid') === 'true';
}

// Stage 29. Leaves track 1's file name FULL_FILE_NAME (c.exportBase) and
// c.exportBaseBefore, the name it had, for the export to put back.
async function fullFileName(c) {
  const sayTo = (m) => say(`file name: ${m}`);
  await onView('release');
  const r0 = await drawnNow('file name: the window');
  const i = typeof r0.focused === 'number' ? r0.focused : 0;
  const row = trackList(r0)[i];
  if (!row) {
    invalid(sayTo, 'no track is listed: no file name to type');
    return;
  }
  c.exportBaseBefore = row.export_base;

  const logFrom = logLines.length;
  await fullTypeName(sayTo, i, FULL_BAD_FILE_NAME);
  await waitFor('file name: the refusal to be said', () => $('names-error').textContent !== '' ||
      logLines.slice(logFrom).some((l) => l.startsWith('export_base: ')), 10000);
  await twoFrames();
  const said = $('names-error').textContent;
  const head = `Track ${i + 1}, file name "${FULL_BAD_FILE_NAME}": `;
  const tail = ' — not saved; the file keeps its previous name.';
  if (!said.startsWith(head) || !said.endsWith(tail) || said.length <= head.length + tail.length) {
    failed(sayTo, `the refusal under the table reads "${said}", not "${head}{why}${tail}"`);
  }
  checkWarning(sayTo, $('names-error'), 'the file name\'s refusal');
  const table = $('metadata-tracks').getBoundingClientRect();
  if (!($('names-error').getBoundingClientRect().top >= table.bottom - 0.5)) failed(sayTo, 'the refusal is not said under the table');
  let r = await askReadout();
  if (trackList(r)[i].export_base !== row.export_base) failed(sayTo, `the refused name reached the engine: "${trackList(r)[i].export_base}"`);
  // A redraw from a fresh readout keeps what was typed, marked.
  takeAnswer(r);
  render();
  await twoFrames();
  const field = fullNameField(i);
  if (!field || field.value !== FULL_BAD_FILE_NAME || !fullFieldMarked(field)) {
    failed(sayTo, `through a redraw the field reads "${field && field.value}" (${fullFieldMarked(field) ? 'marked' : 'not marked'}), where the typed "${FULL_BAD_FILE_NAME}" stays marked`);
  }

  await fullTypeName(sayTo, i, FULL_FILE_NAME);
  r = await asked('file name: the accepted name to reach the row', (x) => trackList(x)[i] && trackList(x)[i].export_base === FULL_FILE_NAME, 10000);
  await rendered(r);
  await waitFor('file name: the planned names to follow', () => plannedNames && Array.isArray(plannedNames.names) &&
      plannedNames.names.length > 0 && plannedNames.names.every((n) => fullCarriesBase(n, FULL_FILE_NAME)), 10000)
    .catch(() => failed(sayTo, `the planned names do not all carry "${FULL_FILE_NAME}": ${JSON.stringify(plannedNames && plannedNames.names)}`));
  await twoFrames();
  if ($('names-error').textContent !== '') failed(sayTo, `the accepted name left the refusal standing: "${$('names-error').textContent}"`);
  const taken = fullNameField(i);
  if (!taken || taken.value !== FULL_FILE_NAME || fullFieldMarked(taken)) {
    failed(sayTo, `the accepted name's field reads "${taken && taken.value}" (${fullFieldMarked(taken) ? 'marked' : 'not marked'})`);
  }
  c.exportBase = FULL_FILE_NAME;
  sayTo(`"${FULL_BAD_FILE_NAME}" refused under the table and kept marked; "${FULL_FILE_NAME}" taken by the row and the ${plannedNames ? plannedNames.names.length : 0} planned names`);
}
