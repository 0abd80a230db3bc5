// The full run's export of the launch track: what is refused and closed
// while it writes, the pictures of the window writing, and the files
// against the plan the preview played.
'use strict';

const FULL_EXPORT_GAIN_TOL_DB = 0.005;
const FULL_EXPORT_LANDING_TOL_DB = 0.02;
const FULL_EXPORT_BOUND_MS = 300000;
// A note of the report about the word length a file was written at.
const FULL_WORD_LENGTH_NOTE = /-bit from an? \d+-bit source/;

// The files of a folder, by name; [] when it cannot be listed.
async function fullFilesIn(dir) {
  const names = await within('autotest_list_dir', shellBridge.invoke('autotest_list_dir', {dir}), 10000).catch(() => []);
  return Array.isArray(names) ? names : [];
}

// The checks made while the export writes, each only while it still does.
async function fullWhileExporting(sayTo) {
  const still = () => !!(lastDrawn && lastDrawn.exporting);
  if (!still()) {
    invalid(sayTo, 'the export ended before the page drew it writing: nothing measured while exporting');
    return;
  }
  await checkControls(sayTo, 'while exporting');
  if (!still()) {
    invalid(sayTo, 'the export ended while its controls were read: no snapshot of the window writing');
    return;
  }
  await soundLeg('snapState', sayTo, 'exporting', still);
  await refusedWhileBusy(sayTo, 'while exporting', still);
  await soundLeg('checkSmallWindowsClose', sayTo, 'exporting');
}

// The written files against the plan and the source: the gain and the
// landing of the plan, the name typed, 24 bits kept with no note.
async function fullExportChecks(sayTo, c, plan, report, after, dir) {
  const row = trackList(after)[plan.index] || {};
  const gain = row.export_gain_db;
  if (typeof gain !== 'number' || typeof plan.gain !== 'number') {
    failed(sayTo, `the export's gain (${gain}) or the plan's (${plan.gain}) is not known`);
  } else if (!(Math.abs(gain - plan.gain) <= FULL_EXPORT_GAIN_TOL_DB)) {
    failed(sayTo, `the export rendered at a gain of ${gain.toFixed(4)} dB, the plan the preview played is at ${plan.gain.toFixed(4)} dB (allowed ${FULL_EXPORT_GAIN_TOL_DB} dB)`);
  }
  const landed = row.landed_lufs;
  if (typeof landed !== 'number') {
    failed(sayTo, `the export's landing is not known (${landed})`);
  } else if (plan.measured && !(Math.abs(landed - plan.lufs) <= FULL_EXPORT_LANDING_TOL_DB)) {
    failed(sayTo, `the export landed at ${landed.toFixed(3)} LUFS, the plan's measured master at ${plan.lufs.toFixed(3)} (allowed ${FULL_EXPORT_LANDING_TOL_DB} dB)`);
  }
  const written = Array.isArray(report.written) ? report.written : [];
  if (!written.length) failed(sayTo, 'the export wrote no file');
  if (c.exportBase) {
    const other = written.filter((n) => !fullCarriesBase(n, c.exportBase));
    if (other.length) failed(sayTo, `file(s) written without the name "${c.exportBase}": ${other.join(', ')}`);
  }
  const onDisk = await fullFilesIn(dir);
  const missing = written.filter((n) => !onDisk.includes(n));
  if (missing.length) failed(sayTo, `the report names file(s) not in ${dir}: ${missing.join(', ')}`);
  const notes = [...(report.notes || []), ...(report.engine_notes || [])].filter((n) => FULL_WORD_LENGTH_NOTE.test(n));
  if (plan.bits !== 24) {
    invalid(sayTo, `the launch track is ${plan.bits}-bit: the 24-bit check needs a 24-bit source`);
    return onDisk;
  }
  const deep = written.filter((n) => /^.* 24-[\d.]+\.(wav|aiff|flac)$/.test(n));
  if (!deep.length) failed(sayTo, `a 24-bit source wrote no 24-bit file: ${written.join(', ')}`);
  if (notes.length) failed(sayTo, `a 24-bit source's export carries a word-length note: ${notes.join(' | ')}`);
  const native = written.find((n) => n.endsWith(` 24-${TarvikFmt.num(plan.rate / 1000, 0)}.wav`));
  if (native) {
    const s = await within('autotest_audio_seconds', shellBridge.invoke('autotest_audio_seconds', {path: `${dir}/${native}`}), 30000);
    if (!(Math.abs(s - plan.seconds) <= 1 / plan.rate)) failed(sayTo, `${native} lasts ${s} s, the source ${plan.seconds} s`);
  }
  return onDisk;
}

// Stage 31. Leaves on `c` the export's report: c.report (the "export-done"
// payload), c.exportPlanned (the names planned before it), c.exportOnDisk
// (the folder's files after it), c.exportDir, c.exportPageSeconds (the
// export's time on the page's clock). Leaves the window on Export, the
// track's file name put back as it was before the file-name stage.
async function fullExport(c) {
  const sayTo = (m) => say(`export: ${m}`);
  let r0 = await settled('export: the window');
  const dir = r0.autotest_dir;
  if (!dir || !r0.has_master || pending) {
    invalid(sayTo, `the export needs a folder (TARVIK_AUTOTEST), a master and nothing pending (folder "${dir || ''}", master ${!!r0.has_master}, pending ${!!pending})`);
    return;
  }
  if (exportDir !== dir) await chooseExportDir(dir);
  await onView('sound');
  r0 = await settled('export: the plan before the export');
  if (r0.provisional || !r0.master_measured || typeof r0.master_lufs !== 'number') {
    invalid(sayTo, `the plan is not settled and measured before the export (provisional ${!!r0.provisional}, measured ${!!r0.master_measured}): the export is not compared with it`);
  }
  await checkPageIsThePlan(sayTo, 'the plan the preview plays');
  const plan = {index: r0.focused, gain: r0.plan_gain_db, lufs: r0.master_lufs, measured: !!r0.master_measured && !r0.provisional,
    bits: r0.source_bits, rate: r0.sample_rate, seconds: r0.frames / r0.sample_rate, line: r0.target_line};

  await onView('release');
  await waitFor('export: the planned names', () => plannedNames && Array.isArray(plannedNames.names) && plannedNames.names.length > 0, 10000);
  c.exportPlanned = plannedNames;
  const answer = autotestOverwriteAnswer;
  autotestOverwriteAnswer = true;
  let report;
  const t0 = nowMs();
  try {
    const ran = exportRun;
    press('export', sayTo);
    await waitFor('export: the page to draw it writing', () => (lastDrawn && lastDrawn.exporting) ||
        (exportRun && exportRun !== ran && exportRun.done), 20000);
    await fullWhileExporting(sayTo);
    await waitFor('export: the export to end', () => exportRun && exportRun !== ran && exportRun.done, FULL_EXPORT_BOUND_MS);
    report = exportRun.done;
  } finally {
    autotestOverwriteAnswer = answer;
  }
  c.exportPageSeconds = (nowMs() - t0) / 1000;
  const after = await exportOver('the export');
  c.report = report;
  c.exportDir = dir;
  if (!report.ok) failed(sayTo, `the export failed: ${report.error}`);
  if (after.target_line !== plan.line) failed(sayTo, `the plan changed through the export ("${plan.line}" → "${after.target_line}")`);
  c.exportOnDisk = await fullExportChecks(sayTo, c, plan, report, after, dir);
  const row = trackList(after)[plan.index] || {};
  sayTo(`${(report.written || []).length} files in ${TarvikFmt.num(report.seconds, 1)} s at ${TarvikFmt.num(row.export_gain_db, 3)} dB (plan ${TarvikFmt.num(plan.gain, 3)}), landing ${TarvikFmt.num(row.landed_lufs, 3)} LUFS (plan ${TarvikFmt.num(plan.lufs, 3)})`);

  // The file name back to the one it had, typed as it was typed.
  if (c.exportBaseBefore != null && row.export_base !== c.exportBaseBefore) {
    await fullTypeName(sayTo, plan.index, c.exportBaseBefore);
    const back = await asked('export: the file name put back', (x) => trackList(x)[plan.index] &&
        trackList(x)[plan.index].export_base === c.exportBaseBefore, 10000);
    await rendered(back);
  }
}
