// The full run's stages after the first make: the bands under the match,
// and the null pair: the same master exported twice, with a discard and a
// second make between, so that the two files can be compared from outside.
'use strict';

const NULL_EXPORT_BOUND_MS = 300000;
const NULL_VIEW_LINE = 'view: sound → release (export)';

// Stage 17.
async function fullBandsUnderMatch(c) {
  // The comparison needs the master's preview the centre asked for.
  await onView('sound');
  await waitFor('the preview buffers before the bands under the match', () => !!buffers, 60000);
  await soundLeg('autotestBandsUnderMatch', say);
}

// The folder the null pair is written into: the self-test folder followed
// by "-null".
function nullFolderOf(dir) {
  return `${String(dir).replace(/\/+$/, '')}-null`;
}

// The export folder chosen through the page's «choose folder», the panel
// answered here; the page's panel comes back whatever happens.
async function nullChooseFolder(dir) {
  await chooseExportFolder(say, dir, `the null's export folder ${dir}`);
}

// Track 1 exported as `base` into `dir`, started from the Sound view with
// an overwrite answered yes. The export's record and the readout it ran
// under, or null when it could not start.
async function nullExportAs(sayTo, dir, base) {
  const where = `the null: the export of "${base}"`;
  await within(`${where}: set_track_field`, shellBridge.invoke('set_track_field', {index: 0, field: 'export_base', value: base}), 10000);
  if (exportDir !== dir) await nullChooseFolder(dir);
  await onView('sound');
  const r = await settled(`${where}: the window before it`);
  await rendered(r);
  await twoFrames();
  const t = trackList(r)[0] || {};
  if (t.export_base !== base) failed(sayTo, `${where}: track 1's export name is "${t.export_base}", not "${base}"`);
  const moved = CONTROL_KEYS.filter((k) => Math.abs(numberOr0((r.controls || {})[k])) > 1e-9);
  if (pending || moved.length || r.adjustments_moved || t.adjustments) {
    failed(sayTo, `${where}: the export is not of the target as it is (pending ${!!pending}, moved ${moved.join(', ') || 'none'}, adjustments "${t.adjustments || ''}")`);
  }
  if (isDisabled($('export'))) {
    failed(sayTo, `${where}: «export» is off on the Sound view: "${exportReason(r)}"`);
    return null;
  }
  const logFrom = logLines.length;
  const ran = exportRun;
  const answer = autotestOverwriteAnswer;
  autotestOverwriteAnswer = true;
  let done;
  try {
    pressExport();
    await waitFor(`${where}: the export to end`, () => exportRun && exportRun !== ran && exportRun.done, NULL_EXPORT_BOUND_MS);
    done = exportRun.done;
    await exportOver(where);
  } finally {
    autotestOverwriteAnswer = answer;
  }
  await twoFrames();
  const lines = logLines.slice(logFrom);
  const switches = lines.filter((l) => l === NULL_VIEW_LINE).length;
  if (switches !== 1) failed(sayTo, `${where}: the log shows ${switches} "${NULL_VIEW_LINE}" line(s), where exactly one belongs`);
  const other = lines.filter((l) => l.startsWith('view: ') && l !== NULL_VIEW_LINE);
  if (other.length) failed(sayTo, `${where}: the export moved the view again: ${other.join(' | ')}`);
  if (!showsAlone('release')) failed(sayTo, `${where}: the window does not show Export alone after the export (${JSON.stringify(viewsOnPage())})`);
  const written = Array.isArray(done.written) ? done.written : [];
  if (!done.ok || written.length === 0) {
    failed(sayTo, `${where}: the export did not write: ${done.ok ? 'no file' : done.error}`);
  } else {
    const strays = written.filter((n) => !baseName(n).startsWith(base));
    if (strays.length) failed(sayTo, `${where}: files not named "${base}" were written: ${strays.join(', ')}`);
  }
  const summary = $('export-summary').textContent;
  if (!summary.split('\n').includes(EXPORT_WORDS.noChanges)) failed(sayTo, `${where}: the Export view's words do not say "${EXPORT_WORDS.noChanges}": "${summary}"`);
  return {done, r, written};
}

// Stage 18: "make-1", a discard and a second make, "make-2".
async function fullNull(c) {
  const what = 'the null';
  const dir0 = c.r && c.r.autotest_dir;
  if (!dir0) {
    invalid(say, `${what}: TARVIK_AUTOTEST names no folder, so the null pair cannot be written`);
    return;
  }
  const dir = nullFolderOf(dir0);
  const r0 = await settled(`${what}: the window`);
  if (!r0.has_master || r0.provisional || pending || trackList(r0).length !== 1 || !centreOpen) {
    invalid(say, `${what}: needs one track with its master made and loaded, nothing pending (tracks ${trackList(r0).length}, master ${!!r0.has_master}, pending ${!!pending})`);
    return;
  }
  const found = {dir: exportDir};
  const from = autotestFailures.length;
  try {
    const one = await nullExportAs(say, dir, 'make-1');
    if (!one) return;
    await discardByTarget(say, `${what}: the masters discarded`);
    const made = await makeOnTracks(say, `${what}: the second make`);
    const reads = made.r.file_reads - made.r0.file_reads;
    const refReads = made.r.reference_reads - made.r0.reference_reads;
    if (reads !== 1) failed(say, `${what}: the second make read the file ${reads} time(s), where once belongs`);
    if (refReads !== 0) failed(say, `${what}: the second make read the unchanged reference ${refReads} time(s) again`);
    await waitFor(`${what}: the centre to open on Sound`, () => centreOpen && view === 'sound' && !!buffers, 60000);
    const two = await nullExportAs(say, dir, 'make-2');
    if (!two) return;
    if (!one.r.target_line || one.r.target_line !== two.r.target_line) {
      failed(say, `${what}: the two exports ran under "${one.r.target_line}" and "${two.r.target_line}", where one target line belongs`);
    }
    const pair = (w) => w.map((n) => baseName(n).replace(/^make-[12]/, '')).sort().join('|');
    if (pair(one.written) !== pair(two.written)) {
      failed(say, `${what}: the two exports wrote different sets of files (${one.written.map(baseName).join(', ')} / ${two.written.map(baseName).join(', ')})`);
    }
    if (autotestFailures.length === from) say(`${what}: ${one.written.length} files each as "make-1" and "make-2" in ${dir}, both under "${one.r.target_line}"`);
  } finally {
    await within(`${what}: the export name put back`, shellBridge.invoke('set_track_field', {index: 0, field: 'export_base_default', value: ''}), 10000);
    exportDir = found.dir;
    await onView('sound');
    await rendered(await settled(`${what}: put back`));
  }
}
