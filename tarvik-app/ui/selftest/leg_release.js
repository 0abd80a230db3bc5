// The Export view with an album: two storeys (names and files) over the
// output panel, the planned files one list in track order, the untitled
// note, and an export through the page followed file by file to its
// account.
'use strict';

const RELEASE_EXPORT_BOUND_MS = 300000;
const RELEASE_OUTPUT_MIN_PX = 100;

function releaseRect(id) {
  return $(id).getBoundingClientRect();
}

function releasePx(v) {
  return `${v.toFixed(0)} px`;
}

// The lines a text takes on screen, by its own boxes.
function releaseTextLines(el) {
  const range = document.createRange();
  range.selectNodeContents(el);
  const tops = new Set();
  for (const box of range.getClientRects()) {
    if (box.width > 0 && box.height > 0) tops.add(Math.round(box.top + box.height / 2));
  }
  const sorted = [...tops].sort((a, b) => a - b);
  return sorted.filter((t, i) => i === 0 || t - sorted[i - 1] > 3).length;
}

// Names and files side by side with their tops level, the output panel
// across the window under both, «export» and the summary each on one line,
// the summary in the output panel's foot.
function checkReleaseStoreys(sayTo) {
  const names = releaseRect('names-panel');
  const files = releaseRect('files-panel');
  const out = releaseRect('output');
  if (Math.abs(names.top - files.top) > 1) failed(sayTo, `export view: the names and files panels' tops stand at ${releasePx(names.top)} and ${releasePx(files.top)}, not level`);
  if (names.right > files.left + 1) failed(sayTo, `export view: the names panel (to ${releasePx(names.right)}) and the files panel (from ${releasePx(files.left)}) are not side by side`);
  if (out.top < Math.max(names.bottom, files.bottom) - 1) failed(sayTo, `export view: the output panel's top (${releasePx(out.top)}) is not under both panels (${releasePx(names.bottom)}, ${releasePx(files.bottom)})`);
  if (out.left > names.left + 1 || out.right < files.right - 1) failed(sayTo, `export view: the output panel (${releasePx(out.left)}–${releasePx(out.right)}) does not run across under both panels (${releasePx(names.left)}–${releasePx(files.right)})`);
  if (out.height < RELEASE_OUTPUT_MIN_PX) failed(sayTo, `export view: the output panel is ${releasePx(out.height)} high, under ${RELEASE_OUTPUT_MIN_PX} px`);
  const will = $('names-will');
  if (!drawnOnPage(will)) {
    failed(sayTo, 'export view: the summary beside «export» is not shown');
  } else {
    if (!$('output').querySelector('.pfoot-row').contains(will)) failed(sayTo, 'export view: the summary is not in the output panel\'s foot');
    const parts = [$('names-count'), will.querySelector('.sep'), $('names-show')].map((el) => el.getBoundingClientRect());
    const mid = (b) => b.top + b.height / 2;
    const level = parts.every((b) => Math.abs(mid(b) - mid(parts[0])) <= 2);
    const lines = releaseTextLines(will);
    if (!level || lines !== 1) failed(sayTo, `export view: the summary "${will.textContent}" takes ${lines} line(s)${level ? '' : ', its parts not level'}`);
  }
  const key = $('export');
  if (!drawnOnPage(key) || !$('bottom').contains(key)) failed(sayTo, 'export view: «export» is not drawn in the bottom bar');
  else if (releaseTextLines(key) !== 1) failed(sayTo, `export view: «export» takes ${releaseTextLines(key)} lines`);
}

// The output panel against the plan: one line per track file in the plan's
// order, the tracks in list order, each line under its own track's name;
// the names of no track (the report and the cover) in the head.
function checkReleaseOutput(sayTo, r, planned, where) {
  const rows = trackList(r);
  const lines = [...$('out-files').children];
  const lineNames = lines.map((el) => el.getAttribute('data-name'));
  const head = [...$('out-head').querySelectorAll('p')].map((p) => p.textContent);
  const headNames = head.slice(1);
  const promised = planned.names.map(String);
  const inOrder = promised.filter((n) => lineNames.includes(n));
  if (JSON.stringify(inOrder) !== JSON.stringify(lineNames)) failed(sayTo, `${where}: the output's lines are not the planned files in the plan's order`);
  const lost = promised.filter((n) => !lineNames.includes(n) && !headNames.includes(n));
  if (lost.length) failed(sayTo, `${where}: planned files shown nowhere in the output: ${lost.join(', ')}`);
  let last = -1;
  const tracksSeen = new Set();
  const faults = [];
  lines.forEach((el, i) => {
    const t = Number(el.getAttribute('data-t'));
    const base = rows[t] ? rows[t].export_base : null;
    if (!(t >= last)) faults.push(`output line ${i + 1} (${lineNames[i]}) belongs to track ${t + 1} after track ${last + 1}`);
    if (!base || !lineNames[i].startsWith(base)) faults.push(`output line ${i + 1} (${lineNames[i]}) is not under track ${t + 1}'s name "${base}"`);
    last = Math.max(last, t);
    tracksSeen.add(t);
  });
  if (faults.length) failed(sayTo, `${where}: the output is not in track order: ${faults[0]}${faults.length > 1 ? ` (and ${faults.length - 1} more)` : ''}`);
  if (tracksSeen.size !== rows.length) failed(sayTo, `${where}: the output lists files of ${tracksSeen.size} of ${rows.length} tracks`);
  const report = headNames.filter((n) => n.endsWith('report.txt'));
  if (report.length !== 1) failed(sayTo, `${where}: the output's head names ${report.length} report(s): ${JSON.stringify(head)}`);
  const cover = r.release && r.release.cover_named;
  if (cover && !headNames.includes(cover)) failed(sayTo, `${where}: the output's head does not name the cover "${cover}": ${JSON.stringify(head)}`);
  return {lines: lineNames.length, head};
}

// While the export writes: each written line reads "written · n of N" with
// its mark and check, and the newest stays in view. Returns the listener's
// record and what stops it.
async function followReleaseLines(sayTo) {
  const seen = {files: 0, lines: 0, heldByFolder: 0, faults: new Set()};
  const fault = (key, text) => {
    if (seen.faults.has(key)) return;
    seen.faults.add(key);
    failed(sayTo, text);
  };
  const off = await shellBridge.listen('export-progress', (e) => {
    const p = readoutOf(e.payload);
    if (!p || p.kind !== 'file' || !p.done) return;
    seen.files += 1;
    const name = String(p.name);
    const line = lineOf(name);
    if (!line) return;
    seen.lines += 1;
    const state = line.querySelector('.fstate');
    const want = `written · ${Number(p.index) + 1} of ${p.total}`;
    if (!line.classList.contains('done') || !state || state.textContent !== want) {
      fault('words', `export view: the line of ${name} reads "${state ? state.textContent : ''}" once written, not "${want}"`);
    }
    if (!line.querySelector('svg.fmark') || !line.querySelector('svg.tick')) fault('mark', `export view: the written line of ${name} lacks its mark or its check`);
    // The view follows down only until the folder line reaches its top:
    // «choose a folder…» stays reachable while a long album is written.
    const box = releaseRect('view-release');
    const b = line.getBoundingClientRect();
    const topEdge = box.top + (parseFloat(getComputedStyle($('view-release')).paddingTop) || 0);
    const folderAtTop = Math.abs(releaseRect('folder-row').top - topEdge) <= 1;
    if (b.top < box.top - 1 || (b.bottom > box.bottom + 1 && !folderAtTop)) {
      fault('view', `export view: the newest written line (${name}, ${releasePx(b.top)}–${releasePx(b.bottom)}) is not kept in view (${releasePx(box.top)}–${releasePx(box.bottom)}; the folder line at ${releasePx(releaseRect('folder-row').top)})`);
    }
    if (b.bottom > box.bottom + 1) seen.heldByFolder += 1;
  });
  return {seen, off};
}

// The files inside the release folder the report names.
async function releaseFilesOnDisk(dir, report) {
  const folder = String(report.folder || '');
  const path = folder.startsWith('/') ? folder : `${dir.replace(/\/+$/, '')}/${folder}`;
  const names = await within(`the files in ${path}`, shellBridge.invoke('autotest_list_dir', {dir: path}), 10000);
  return Array.isArray(names) ? names.length : 0;
}

async function autotestReleaseView(sayTo = say) {
  const r0 = await settled('the Export view leg');
  const n = trackList(r0).length;
  const dir = r0.autotest_album_out || r0.autotest_dir;
  if (n < 2 || !mastersExist(r0) || !trackList(r0).every((t) => t.state === 'done')) {
    invalid(sayTo, `export view: the leg needs an album with every master made (${n} track(s), made ${r0.made})`);
    return;
  }
  if (!dir) {
    invalid(sayTo, 'export view: the leg needs TARVIK_AUTOTEST_ALBUM_OUT or TARVIK_AUTOTEST (a folder to export into)');
    return;
  }
  const answerFound = autotestOverwriteAnswer;
  const coverPath = r0.autotest_cover;
  const coverBefore = r0.metadata && r0.metadata.cover_name;
  let coverSet = false;
  let follow = null;
  try {
    if (!coverPath) {
      invalid(sayTo, 'export view: the output\'s head is read with a cover, and TARVIK_AUTOTEST_COVER names none');
    } else if (!coverBefore) {
      await within('set_cover', shellBridge.invoke('set_cover', {path: coverPath}), 10000);
      coverSet = true;
      await asked('the cover to be set', (x) => !!(x.metadata && x.metadata.cover_name && x.release && x.release.cover_named), 10000);
    }
    if (!(await pickFolderAsAPerson(dir, sayTo, 'inside the one you'))) return;
    const r = await settled('the Export view with its folder');
    await waitFor('the plan of names with the release\'s cover', () => !!plannedNames && (!(r.release && r.release.cover_named) ||
        plannedNames.names.includes(r.release.cover_named)), 10000);
    await rendered(r);
    await twoFrames();
    checkReleaseStoreys(sayTo);
    const planned = {names: plannedNames.names.slice(), skipped: (plannedNames.skipped || []).slice()};
    const before = checkReleaseOutput(sayTo, r, planned, 'export view before the export');
    if (before.head[0] !== 'will write:') failed(sayTo, `export view: before the export the output's head says "${before.head[0]}", not "will write:"`);
    const note = $('untitled-note');
    const untitled = r.release && typeof r.release.untitled === 'number' ? r.release.untitled : 0;
    if (untitled < 1) {
      invalid(sayTo, 'export view: the untitled note needs tracks without a title, and every track has one');
    } else if (!note.textContent || note.classList.contains('warn') || lookOf(note).mark) {
      failed(sayTo, `export view: before «export» the untitled note is not a quiet note ("${note.textContent}", class "${note.className}")`);
    }
    autotestOverwriteAnswer = true;
    follow = await followReleaseLines(sayTo);
    const ran = exportRun;
    press('export', sayTo);
    await waitFor('the release export to end', () => !!exportRun && exportRun !== ran && !!exportRun.done, RELEASE_EXPORT_BOUND_MS);
    const run = exportRun;
    const report = run.done;
    const pageSeconds = (run.doneAt - run.t0) / 1000;
    const lines = follow.seen;
    follow.off();
    follow = null;
    if (lines.lines === 0) invalid(sayTo, `export view: no written line was seen while the export wrote (${lines.files} file event(s))`);
    const after = await exportOver('the release export');
    await rendered(after);
    await twoFrames();
    if (!report.ok) {
      failed(sayTo, `export view: the export failed: ${report.error}`);
      return;
    }
    const written = [...$('out-files').children].filter((el) => !el.classList.contains('done')).map((el) => el.getAttribute('data-name'));
    if (written.length) failed(sayTo, `export view: after the export planned rows are not written: ${written.join(', ')}`);
    const head = $('out-head').firstElementChild;
    if (!head || head.textContent !== 'wrote:') failed(sayTo, `export view: after the export the output's head says "${head ? head.textContent : ''}", not "wrote:"`);
    const scrolling = releaseScrollFaults();
    if (scrolling.length) failed(sayTo, `export view: after the export ${scrolling.join(', ')} scroll(s) inside the view`);
    if (untitled >= 1) checkWarning(sayTo, note, 'export view: after «export» the untitled note');
    const onDisk = await releaseFilesOnDisk(dir, report);
    await checkDoneMessage(sayTo, report, planned, onDisk, 'the release export', pageSeconds);
    sayTo(`export view: ${before.lines} planned lines under "${before.head.join(' · ')}", ${report.written.length} files written into ${dir}, ${lines.lines} lines followed while writing (${lines.heldByFolder} held below by the folder line)`);
  } finally {
    if (follow) follow.off();
    autotestOverwriteAnswer = answerFound;
    if (coverSet) await within('clear_cover', shellBridge.invoke('clear_cover', {}), 10000);
  }
}
