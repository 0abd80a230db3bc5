// The album's export through the page: an unfinished folder left first, the
// staging name seen while it writes and the release's own name only after,
// the quit questions while it writes, and what it wrote against what it said.
'use strict';

const ALBUM_STAGING = ' (writing…)';
const ALBUM_EXPORT_BOUND_MS = 300000;
const ALBUM_EXPORTING_PATTERN = /^The export is still writing\. Quit and leave it unfinished\?$/;
const REPORT_BANNED = ['tarvik', 'target', 'asked', 'reached', 'criterion', 'made at', 'short of'];

function albumJoin(dir, name) {
  return `${String(dir).replace(/\/+$/, '')}/${name}`;
}

async function albumListDir(dir) {
  try {
    const names = await within(`autotest_list_dir ${dir}`, shellBridge.invoke('autotest_list_dir', {dir}), 10000);
    return Array.isArray(names) ? names : [];
  } catch (e) {
    if (e instanceof WaitTimeout) throw e;
    return null;
  }
}

// The release export's lines and report: `report` is {events, done, text}
// (the progress events, the done payload, the report file read back).
function checkReleaseExport(say, report) {
  const events = Array.isArray(report.events) ? report.events : [];
  const done = report.done || {};
  const r = readout;
  const rows = trackList(r);
  const bases = rows.map((t) => t.export_base);
  const owner = (name) => {
    const fit = bases.map((b, i) => ({b, i})).filter((x) => x.b && String(name).startsWith(x.b));
    fit.sort((a, b) => b.b.length - a.b.length);
    return fit.length ? fit[0].i : -1;
  };
  const stages = events.filter((e) => e.kind === 'stage' || e.kind === 'track');
  const starts = events.map((e, at) => ({e, at})).filter((x) => x.e.kind === 'track');
  const fileLines = events.map((e, at) => ({e, at})).filter((x) => x.e.kind === 'file' && x.e.done);
  if (!stages.length) failed(say, 'the export said no progress in words');
  rows.forEach((t, i) => {
    if (!starts.some((x) => x.e.index === i)) failed(say, `the export has no line of its own for track ${i + 1}`);
    const own = fileLines.filter((x) => owner(x.e.name) === i);
    if (!own.length) failed(say, `the export has no file line naming track ${i + 1}'s file (base "${t.export_base}")`);
  });
  const stray = fileLines.filter((x) => owner(x.e.name) < 0);
  if (stray.length) failed(say, `file lines name no track's file: ${stray.map((x) => x.e.name).join(', ')}`);
  // Two workers: a later track starts before an earlier one is all written.
  const lastWritten = (i) => Math.max(-1, ...fileLines.filter((x) => owner(x.e.name) === i).map((x) => x.at));
  const overlap = starts.some((s) => starts.some((o) => o.e.index < s.e.index && s.at < lastWritten(o.e.index)));
  if ((r.jobs || 0) >= 2 && rows.length >= 2) {
    if (!overlap) invalid(say, `with ${r.jobs} workers no later track started before an earlier one was written`);
  }
  const md = r.metadata || {};
  const cover = events.filter((e) => e.kind === 'cover' && e.done);
  const coverName = r.release && r.release.cover_named;
  if (md.cover_name) {
    if (!cover.length || !$('export-line').textContent.includes(`the cover: ${cover[0].name}`)) failed(say, 'the release has a cover and no line "the cover: {name}" says it was written');
    if (fileLines.some((x) => x.e.name === coverName)) failed(say, `the cover ${coverName} is counted among a track's files`);
  }
  const written = Array.isArray(done.written) ? done.written : [];
  const reportName = written.find((w) => / report\.txt$/.test(w));
  if (!reportName) {
    failed(say, `no "… report.txt" among the files written (${written.join(', ')})`);
    return;
  }
  const text = String(report.text || '');
  if (!text) {
    failed(say, `the report ${reportName} could not be read back`);
    return;
  }
  const low = text.toLowerCase();
  for (const word of REPORT_BANNED) if (low.includes(word)) failed(say, `the report says "${word}"`);
  const lufs = [];
  rows.forEach((t, i) => {
    const line = text.split('\n').find((l) => new RegExp(`^${i + 1}\\s`).test(l) && /-?\d+\.\d\d\s/.test(l));
    const m = line && /\s(-\d+\.\d\d)\s/.exec(line);
    if (!m) failed(say, `the report lists no track ${i + 1} with its LUFS to two decimals`);
    else lufs.push(Number(m[1]));
  });
  const range = /^loudest to quietest: (\d+\.\d\d) dB$/m.exec(text);
  if (!range) failed(say, 'the report has no line "loudest to quietest: {} dB" to two decimals');
  else if (lufs.length === rows.length && Math.abs(Number(range[1]) - (Math.max(...lufs) - Math.min(...lufs))) > 0.0101) {
    failed(say, `the report's "loudest to quietest: ${range[1]} dB" is not the range of its tracks (${lufs.join(', ')})`);
  }
  say(`export lines: ${starts.length} track lines, ${fileLines.length} file lines${overlap ? ', tracks written side by side' : ''}; the report ${reportName} lists ${lufs.join(', ')} LUFS, range ${range ? range[1] : '—'} dB`);
}

// The export folder chosen through «choose…» with the panel answered; the
// page's own panel put back whatever happens.
async function albumChooseDir(sayTo, dir) {
  await chooseExportFolder(sayTo, dir, 'the album\'s export folder');
}

// Exports the made album into `dir`; returns the readout after.
async function albumExport(sayTo, dir) {
  const r0 = await settled('the album before its export');
  const n = trackList(r0).length;
  const name = r0.release && r0.release.folder;
  if (!name) {
    failed(sayTo, 'the release names no folder');
    return r0;
  }
  await onView('release');
  const summary = $('export-summary').textContent;
  if (!summary.startsWith(`${n} tracks`)) failed(sayTo, `the Export view does not describe the release: "${summary.split('\n')[0]}"`);
  await albumChooseDir(sayTo, dir);
  const staging = albumJoin(dir, `${name}${ALBUM_STAGING}`);
  const final = albumJoin(dir, name);
  await within('autotest_make_unfinished', shellBridge.invoke('autotest_make_unfinished', {dir: staging}), 10000);
  const before = await albumListDir(dir);
  if (!before || !before.includes(`${name}${ALBUM_STAGING}`)) invalid(sayTo, `the unfinished folder was not left in ${dir} (${JSON.stringify(before)})`);
  if (before && before.includes(name)) invalid(sayTo, `${final} is there before the export; old files could pass as new`);
  // The release folder gets its name after its last file is written, but the
  // page hears that the export ended a moment later: the folder seen while
  // the page still shows the export writing is no fault if it already holds
  // everything, so what it holds each time it is seen is kept for the end.
  const seen = {staging: false, finalHeld: []};
  let watching = true;
  const watcher = (async () => {
    while (watching) {
      const names = await albumListDir(dir);
      if (names && watching && lastDrawn && lastDrawn.exporting) {
        if (names.includes(`${name}${ALBUM_STAGING}`)) seen.staging = true;
        if (names.includes(name)) seen.finalHeld.push((await albumListDir(final)) || []);
      }
      await waitMs(50);
    }
  })();
  const ran = exportRun;
  let run;
  try {
    press('export', sayTo);
    await waitFor('the export to start', () => (lastDrawn && lastDrawn.exporting) || (exportRun && exportRun !== ran && exportRun.done), 20000);
    const still = () => !!(lastDrawn && lastDrawn.exporting);
    if (still()) {
      const q = await within('autotest_quit_question', shellBridge.invoke('autotest_quit_question', {}), 10000);
      const s = await within('autotest_system_quit', shellBridge.invoke('autotest_system_quit', {}), 15000);
      if (still()) {
        if (!q || !ALBUM_EXPORTING_PATTERN.test(q.question || '')) failed(sayTo, `while the export writes the quit question is ${JSON.stringify(q && q.question)}`);
        if (!(s && s.installed === true && s.calls === 1 && s.would_quit === false && s.dialogs === 1 && ALBUM_EXPORTING_PATTERN.test(s.question || ''))) {
          failed(sayTo, `while the export writes the system's quit is not held with the export's question: ${JSON.stringify(s)}`);
        }
        await quitFromEachView(sayTo, 'while exporting', ALBUM_EXPORTING_PATTERN, still);
        await soundLeg('checkSmallWindowsClose', sayTo, 'exporting');
        await soundLeg('snapState', sayTo, 'exporting', still);
      } else {
        invalid(sayTo, 'the export ended while its quit questions were asked');
      }
    } else {
      invalid(sayTo, 'the export was never seen writing');
    }
    await waitFor('the export to end', () => exportRun && exportRun !== ran && exportRun.done, ALBUM_EXPORT_BOUND_MS);
    run = exportRun;
  } finally {
    watching = false;
    await watcher.catch(() => {});
  }
  const r = await exportOver('the album export');
  await settled('the album after its export');
  await twoFrames();
  const done = run.done;
  if (!done.ok) {
    failed(sayTo, `the export did not end well: ${done.error}`);
    return r;
  }
  if (!seen.staging) failed(sayTo, `the staging folder "${name}${ALBUM_STAGING}" was never seen while the export wrote`);
  const after = await albumListDir(dir);
  if (!after || after.includes(`${name}${ALBUM_STAGING}`) || !after.includes(name)) failed(sayTo, `after the export ${dir} holds ${JSON.stringify(after)}`);
  const files = (await albumListDir(final)) || [];
  const written = Array.isArray(done.written) ? done.written.slice() : [];
  const partial = seen.finalHeld.find((held) => written.some((w) => !held.includes(w)));
  if (partial) failed(sayTo, `the release folder "${name}" was there while the export still wrote (it held ${JSON.stringify(partial)})`);
  if (files.includes('stale.txt')) failed(sayTo, 'the unfinished folder\'s "stale.txt" is in the release folder');
  if (JSON.stringify([...files].sort()) !== JSON.stringify([...written].sort())) {
    failed(sayTo, `the release folder holds ${JSON.stringify(files)}, the export says it wrote ${JSON.stringify(written)}`);
  }
  if (done.folder !== name) failed(sayTo, `the export names its folder "${done.folder}", not "${name}"`);
  const level = new RegExp(`^${n} tracks at −?-?\\d+\\.\\d LUFS\\. The loudest and quietest are \\d+\\.\\d\\d dB apart`);
  if (!level.test(done.landing || '')) failed(sayTo, `the done message does not state the album's level: "${done.landing}"`);
  const doneText = $('export-line').textContent;
  if (!doneText.includes(`${files.length} file${files.length === 1 ? '' : 's'} written`)) {
    failed(sayTo, `the done message does not count the ${files.length} files in the folder: "${doneText.split('\n').slice(-3).join(' / ')}"`);
  }
  const bases = trackList(r).map((t) => t.export_base);
  const unnamed = written.filter((w) => !/ report\.txt$/.test(w) && w !== (r.release && r.release.cover_named) && !bases.some((b) => b && w.startsWith(b)));
  if (unnamed.length) failed(sayTo, `files named from no row: ${unnamed.join(', ')}`);
  const reportName = written.find((w) => / report\.txt$/.test(w));
  let text = '';
  if (reportName) {
    try {
      text = await within('autotest_read_text', shellBridge.invoke('autotest_read_text', {path: albumJoin(final, reportName)}), 10000);
    } catch (e) {
      if (e instanceof WaitTimeout) throw e;
      failed(sayTo, `the report could not be read back: ${errorText(e)}`);
    }
  }
  checkReleaseExport(sayTo, {events: run.events, done, text});
  const early = seen.finalHeld.length ? `; "${name}" seen whole ${seen.finalHeld.length} time(s) before the page heard the end` : '';
  sayTo(`the export: ${files.length} files in "${name}" in ${Number(done.seconds).toFixed(1)} s${early}; "${done.landing.split(' The report')[0]}"`);
  return r;
}
