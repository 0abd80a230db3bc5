// A 16-bit, 44.1 kHz source exported as WAV at 16-bit/44.1 kHz,
// 24-bit/44.1 kHz and 24-bit/48 kHz: the preview keeps its promise (no
// 48 kHz file from a 44.1 kHz source, and why), the window is shut while it
// writes and says why, and the widened 24-bit file is said once.
'use strict';

const SIXTEEN_ROWS = ['16-44.1', '24-44.1', '24-48'];
const SIXTEEN_WRITING = 'the export is writing; nothing can be done until it has';
const SIXTEEN_MOVES = 'available when the export has finished';
const SIXTEEN_NOTE = '24-bit from a 16-bit source: written as 24-bit as you asked (some distributors require it), but it holds no more detail than the 16-bit original.';
const SIXTEEN_ENGINE_NOTE = '24-bit / 44.1 kHz: warning: writing 24-bit from a 16-bit source: ';

// The Export view's boxes ticked as a hand ticks them, so that exactly the
// values in `want` are on; returns what puts them back.
function sixteenTickBoxes(sayTo, where, want) {
  const boxes = [...document.querySelectorAll('#view-release input.row-box, #view-release input.cont-box, #mp3')];
  const on = (b) => want.includes(b.id === 'mp3' ? 'mp3' : b.value);
  const was = boxes.map((b) => b.checked);
  for (const b of boxes) {
    if (b.checked === on(b)) continue;
    if (isDisabled(b) || !seenOnScreen(b)) throw new Error(`${where}: the export's box ${b.value || b.id} cannot be ticked`);
    b.click();
  }
  const wrong = boxes.filter((b) => b.checked !== on(b));
  if (wrong.length) failed(sayTo, `${where}: the export's boxes did not follow a click (${wrong.map((b) => b.value || b.id).join(', ')})`);
  return () => boxes.forEach((b, i) => {
    if (b.checked !== was[i] && !isDisabled(b)) b.click();
  });
}

// What the window says while the export writes, read from a readout the
// page has just drawn; one text per fault.
function sixteenWritingFaults(r) {
  const faults = [];
  if (r.busy_reason !== SIXTEEN_WRITING) faults.push(`busy_reason "${r.busy_reason}", not "${SIXTEEN_WRITING}"`);
  if (r.moves_reason !== SIXTEEN_MOVES) faults.push(`moves_reason "${r.moves_reason}", not "${SIXTEEN_MOVES}"`);
  if (r.state !== 'exporting' || stateName(r) !== 'exporting') faults.push(`the state is "${r.state}" (the page's "${stateName(r)}"), not "exporting"`);
  const key = $('export');
  if (!isDisabled(key) || key.title !== 'writing…') faults.push(`«export» is ${isDisabled(key) ? 'disabled' : 'enabled'} saying "${key.title}", not disabled saying "writing…"`);
  const line = $('explain-text').textContent;
  if (!explainHover && line !== SIXTEEN_WRITING) faults.push(`the explanation line says "${line}", not "${SIXTEEN_WRITING}"`);
  return faults;
}

// The preview of the three rows: the two 44.1 kHz files promised, the
// 48 kHz row named as not written because the source is 44.1 kHz.
function checkSixteenPreview(sayTo, planned) {
  const names = planned && Array.isArray(planned.names) ? planned.names : [];
  const skipped = planned && Array.isArray(planned.skipped) ? planned.skipped : [];
  const ends = names.map((n) => String(n).replace(/^.* (?=\d\d-)/, ''));
  if (JSON.stringify(ends) !== JSON.stringify(['16-44.1.wav', '24-44.1.wav'])) {
    failed(sayTo, `the preview promises ${JSON.stringify(names)}, not the 16-bit and 24-bit 44.1 kHz WAV files`);
  }
  if (skipped.length !== 1 || !skipped[0].startsWith('24-bit / 48 kHz') || !skipped[0].includes('the source is 44.1 kHz')) {
    failed(sayTo, `the preview's rows not written are ${JSON.stringify(skipped)}, not the 48 kHz row because the source is 44.1 kHz`);
  }
  const shown = $('files-skipped').textContent;
  if (!drawnOnPage($('files-skipped')) || !skipped.every((s) => shown.includes(TarvikFmt.signs(s)))) {
    failed(sayTo, `the Export view does not say which row it will not write and why ("${shown}")`);
  }
  const count = $('names-count').textContent;
  if (count !== 'will write 2 files · will not write 1') failed(sayTo, `the files' count reads "${count}", not "will write 2 files · will not write 1"`);
  return {names, skipped};
}

// The report of the export: one word-length note, said on a line of its
// own after the export, and one engine note of the 24-bit row.
function checkSixteenReport(sayTo, done) {
  const notes = Array.isArray(done.notes) ? done.notes : [];
  const engine = Array.isArray(done.engine_notes) ? done.engine_notes : [];
  if (notes.length !== 1 || notes[0] !== SIXTEEN_NOTE) failed(sayTo, `the export's notes are ${JSON.stringify(notes)}, not the one note "${SIXTEEN_NOTE}"`);
  const lines = $('export-line').textContent.split('\n');
  const at = lines.indexOf(SIXTEEN_NOTE);
  if (at < 0 || at < lines.findIndex((l) => l.startsWith('Done in '))) {
    failed(sayTo, `the note is not a line of its own after the export: ${JSON.stringify(lines.slice(-4))}`);
  }
  const widened = engine.filter((n) => String(n).startsWith(SIXTEEN_ENGINE_NOTE));
  if (engine.length !== 1 || widened.length !== 1) {
    failed(sayTo, `the engine's notes are ${JSON.stringify(engine)}, not one note beginning "${SIXTEEN_ENGINE_NOTE}"`);
  }
  const written = Array.isArray(done.written) ? done.written : [];
  if (written.length !== 2) failed(sayTo, `the export wrote ${JSON.stringify(written)}, not the two 44.1 kHz files`);
}

// The export watched while it writes: each readout the page draws is read
// as it is drawn, and «choose files…» on Tracks is pointed at once.
async function sixteenExportWatched(sayTo) {
  const seen = {samples: 0, faults: new Set(), pointed: null};
  const off = await shellBridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    if (!r || typeof r !== 'object' || !r.exporting || r.seq !== lastSeq) return;
    seen.samples += 1;
    for (const f of sixteenWritingFaults(r)) {
      if (seen.faults.has(f)) continue;
      seen.faults.add(f);
      failed(sayTo, `while the export writes ${f}`);
    }
  });
  let done;
  try {
    const ran = exportRun;
    press('export', sayTo);
    await waitFor('the 16-bit export to start', () => (lastDrawn && lastDrawn.exporting) || (exportRun !== ran && exportRun && exportRun.done), 10000);
    if (lastDrawn && lastDrawn.exporting) {
      await onView('tracks');
      const said = await pointAt($('pick'));
      const still = lastDrawn && lastDrawn.exporting;
      if (still) seen.pointed = said;
      await pointAway();
      await onView('release');
    }
    await waitFor('the 16-bit export to end', () => exportRun && exportRun !== ran && exportRun.done, 300000);
    done = exportRun.done;
  } finally {
    off();
  }
  const r = await exportOver('the 16-bit export');
  await twoFrames();
  if (seen.samples === 0) invalid(sayTo, 'no readout was drawn while the export wrote: nothing measured while writing');
  if (seen.pointed === null) invalid(sayTo, 'the export ended before the pointer rested on «choose files…»');
  else if (seen.pointed !== SIXTEEN_WRITING) failed(sayTo, `with the pointer on «choose files…» while writing the explanation line says "${seen.pointed}", not "${SIXTEEN_WRITING}"`);
  return {done, r, samples: seen.samples};
}

async function autotestSixteenBit(states) {
  const sayTo = (m) => say(`16-bit: ${m}`);
  const from = autotestFailures.length;
  const r0 = await settled('the 16-bit leg');
  const source = r0.autotest_16bit;
  const dir = r0.autotest_dir;
  if (!source || !dir) {
    invalid(sayTo, source ? 'the 16-bit leg needs TARVIK_AUTOTEST (the folder to export into)' : 'the 16-bit leg needs TARVIK_AUTOTEST_16BIT');
    return;
  }
  const found = {paths: listedPaths(r0), profile: r0.profile, dir: exportDir};
  let restoreBoxes = null;
  const answer = autotestOverwriteAnswer;
  try {
    await onView('tracks');
    let r = await listExactly(sayTo, [source], 'the 16-bit track alone');
    if (!r.profile) {
      chooseOnPage(sayTo, $('profile'), 'streaming', 'the 16-bit leg: streaming');
      await asked('the profile streaming', (x) => x.profile === 'streaming', 15000);
    }
    await makeTheMasters(states, sayTo);
    r = await settled('the 16-bit track made');
    await rendered(r);
    const row = trackList(r)[0];
    if (!(row && row.path === source && r.focused === 0 && r.file === source && r.source_bits === 16 && r.sample_rate === 44100)) {
      invalid(sayTo, `the track on screen is ${r.file || 'none'} (${r.source_bits}-bit, ${r.sample_rate} Hz), not the 16-bit 44.1 kHz source ${source}`);
      return;
    }

    await chooseExportFolder(sayTo, dir, 'the self-test folder');
    restoreBoxes = sixteenTickBoxes(sayTo, 'the 16-bit export', [...SIXTEEN_ROWS, 'wav']);
    // A wrong preview is a failed check below, not a stalled run.
    await waitFor('the preview of the WAV rows', () => {
      const p = plannedNames;
      return !!(p && Array.isArray(p.names) && Array.isArray(p.skipped) && p.skipped.length > 0 &&
          p.names.every((n) => String(n).endsWith('.wav')));
    }, 10000).catch(() => {});
    await rendered(await askReadout());
    await twoFrames();
    const preview = checkSixteenPreview(sayTo, plannedNames);

    autotestOverwriteAnswer = true;
    const {done, samples} = await sixteenExportWatched(sayTo);
    if (!done.ok) failed(sayTo, `the 16-bit export failed: ${done.error}`);
    else checkSixteenReport(sayTo, done);
    if (autotestFailures.length === from) {
      sayTo(`done: ${preview.names.join(', ')} written, "${preview.skipped[0]}"; ${samples} readout(s) read while writing; the note said once`);
    }
  } finally {
    autotestOverwriteAnswer = answer;
    if (restoreBoxes) {
      await onView('release');
      restoreBoxes();
    }
    exportDir = found.dir;
    await onView('tracks');
    await listExactly(sayTo, found.paths, 'the list put back');
    if (found.profile && (await askReadout()).profile !== found.profile) {
      chooseOnPage(sayTo, $('profile'), found.profile, 'the 16-bit leg: the profile put back');
      await asked(`the profile ${found.profile} put back`, (x) => x.profile === found.profile, 15000);
    }
    await rendered(await settled('the 16-bit leg put back'));
  }
}
