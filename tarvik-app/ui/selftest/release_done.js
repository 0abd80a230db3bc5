// What an export says once it is done, checked against its own report, the
// plan the page showed before it and the files on the disk: the account in
// the export's lines, then the Export view around it.
'use strict';

// How far the export's own time may fall short of the page's, in seconds
// and as a share: the page's clock also counts the request's way there and
// the report's way back.
const DONE_TIME_SLACK_S = 1.0;
const DONE_TIME_SLACK_SHARE = 0.1;

// Whether a time the app clocked itself (`own`, s, shown to a tenth) is the
// whole of what the page clocked around it (`page`, s): never longer, and
// shorter by no more than the slack.
function ownTimeFits(own, page) {
  return own <= page + 0.05 && page - own <= DONE_TIME_SLACK_S + DONE_TIME_SLACK_SHARE * page;
}

function doneFilesWord(k) {
  return `${k} file${k === 1 ? '' : 's'}`;
}

// The texts drawn on screen, the log drawer left out (the log is not what
// the window says).
function doneScreenText() {
  return [...$('window').children].filter((el) => el.id !== 'log-drawer' && drawnOnPage(el))
      .map((el) => el.innerText).join('\n');
}

// The names one list has that the other lacks.
function doneNamesLacking(a, b) {
  const inB = new Set(b);
  return a.filter((x) => !inB.has(x));
}

// `report`: the "export-done" payload; `planned`: the plan {names, skipped}
// read before the export; `onDisk`: the count of files found written;
// `pageSeconds`: the export from press to report on the page's clock.
async function checkDoneMessage(sayTo, report, planned, onDisk, where, pageSeconds) {
  if (!report || !report.ok) {
    failed(sayTo, `${where}: the export did not succeed: ${report ? report.error : 'no report came'}`);
    return false;
  }
  if (!planned || !Array.isArray(planned.names)) {
    invalid(sayTo, `${where}: no plan of names was read before the export`);
    return false;
  }
  const written = Array.isArray(report.written) ? report.written.map(String) : [];
  const skipped = Array.isArray(report.skipped) ? report.skipped.map(String) : [];
  const promised = planned.names.map(String);
  const said = Array.isArray(planned.skipped) ? planned.skipped.map(String) : [];
  const k = written.length;
  const line = $('export-line').textContent;
  const lines = line.split('\n');
  const dones = lines.filter((l) => l.startsWith('Done in '));
  const doneLine = dones.length === 1 ? dones[0] : '';
  const m = /^Done in (\S+) s: (\d+) files? written\.$/.exec(doneLine);
  if (!m) {
    failed(sayTo, `${where}: the account holds ${dones.length} "Done in …" line(s), where one "Done in {s} s: {k} files written." belongs: "${line}"`);
  } else {
    if (m[1] !== TarvikFmt.num(report.seconds, 1) || !/^\d+\.\d$/.test(m[1])) {
      failed(sayTo, `${where}: the done message says ${m[1]} s, the export's own time is ${report.seconds} s (one decimal: ${TarvikFmt.num(report.seconds, 1)})`);
    }
    if (Number(m[2]) !== k) failed(sayTo, `${where}: the done message says ${m[2]} file(s) written, the report ${k}`);
  }
  if (!(report.seconds > 0.05)) failed(sayTo, `${where}: the export's own time is ${report.seconds} s, not more than 0.05 s`);
  if (typeof pageSeconds !== 'number') {
    invalid(sayTo, `${where}: the page's clock of the export was not read`);
  } else if (!ownTimeFits(report.seconds, pageSeconds)) {
    failed(sayTo, `${where}: the export's own time ${report.seconds.toFixed(2)} s is not the whole export the page saw (${pageSeconds.toFixed(2)} s)`);
  }
  const extra = doneNamesLacking(written, promised);
  const missing = doneNamesLacking(promised, written);
  if (extra.length || missing.length) {
    failed(sayTo, `${where}: the files written are not the files promised (written and not promised: ${extra.join(', ') || 'none'}; promised and not written: ${missing.join(', ') || 'none'})`);
  }
  if (!(k === promised.length && k === onDisk)) {
    failed(sayTo, `${where}: ${k} file(s) written, ${promised.length} promised and ${onDisk} on the disk`);
  }
  const saidSorted = [...said].sort();
  if (JSON.stringify([...skipped].sort()) !== JSON.stringify(saidSorted)) {
    failed(sayTo, `${where}: the rows not written (${skipped.join(' | ') || 'none'}) are not the ones the preview named (${said.join(' | ') || 'none'})`);
  }
  const heads = lines.filter((l) => /^(will )?not written \(\d+\):$/.test(l));
  if (skipped.length === 0) {
    if (heads.length) failed(sayTo, `${where}: nothing was left out and the account says "${heads[0]}"`);
  } else {
    const at = lines.indexOf(`not written (${skipped.length}):`);
    const under = at < 0 ? [] : lines.slice(at + 1, at + 1 + skipped.length);
    const want = skipped.map((s) => `  ${TarvikFmt.signs(s)}`);
    if (heads.length !== 1 || at < 0 || JSON.stringify(under) !== JSON.stringify(want)) {
      failed(sayTo, `${where}: the rows not written are not said again under one heading "not written (${skipped.length}):" (${heads.length} heading(s); under it: ${JSON.stringify(under)})`);
    }
  }
  const notes = Array.isArray(report.notes) ? report.notes.map(String) : [];
  for (const note of notes) {
    if (!lines.includes(TarvikFmt.signs(note))) failed(sayTo, `${where}: the note "${note}" did not reach the done message`);
  }
  const screen = doneScreenText();
  for (const note of Array.isArray(report.engine_notes) ? report.engine_notes.map(String) : []) {
    if (!logLines.includes(`export note: ${note}`)) failed(sayTo, `${where}: the engine's note "${note}" is not in the log as "export note: …"`);
    if (screen.includes(note)) failed(sayTo, `${where}: the engine's note "${note}" is on the screen`);
  }
  const r = await settled(`${where}: the window after the export`);
  if (trackList(r).length === 1) {
    const spoken = [line, $('explain-text').textContent, $('status').innerText].filter((t) => /\brelease\b/i.test(t));
    if (spoken.length) failed(sayTo, `${where}: one track is spoken of as a release: "${spoken[0]}"`);
  }
  await checkReleaseViewAfter(sayTo, report, line, doneLine, where);
  sayTo(`${where}: done in ${TarvikFmt.num(report.seconds, 1)} s (the page saw ${typeof pageSeconds === 'number' ? pageSeconds.toFixed(2) : '?'} s): ` +
      `${doneFilesWord(k)} written, ${promised.length} promised, ${onDisk} on the disk, ${skipped.length} row(s) not written, ${notes.length} note(s)`);
  return true;
}

// The scrolling boxes of the Export view that hold more than they show.
function releaseScrollers() {
  const out = [];
  for (const el of $('view-release').querySelectorAll('*')) {
    if (!drawnOnPage(el)) continue;
    const cs = getComputedStyle(el);
    const scrolls = (o) => o === 'auto' || o === 'scroll';
    if ((scrolls(cs.overflowY) && el.scrollHeight > el.clientHeight + 1) || (scrolls(cs.overflowX) && el.scrollWidth > el.clientWidth + 1)) {
      out.push(el);
    }
  }
  return out;
}

// Boxes that scroll inside the Export view other than the names table's.
function releaseScrollFaults() {
  return releaseScrollers().filter((el) => el.id !== 'names-scroll').map(describeElement);
}

// The Export view after a successful export: the progress area says the
// result, the done sentence beside the key is the account's `doneLine`,
// "wrote N files", «show» lists every file written and then says «hide»,
// and nothing but the names table scrolls in the view.
async function checkReleaseViewAfter(sayTo, report, line, doneLine, where) {
  if (view !== 'release') {
    failed(sayTo, `${where}: after the export the window shows ${view}, not Export`);
    if (!(await onView('release'))) return;
  }
  await rendered(await askReadout());
  await twoFrames();
  const written = Array.isArray(report.written) ? report.written.map(String) : [];
  const skipped = Array.isArray(report.skipped) ? report.skipped : [];
  const k = written.length;
  const status = $('status');
  const what = $('status-what').textContent;
  const detail = $('status-detail').textContent;
  if (what !== `${doneFilesWord(k)} written` || !detail.includes(`in ${TarvikFmt.num(report.seconds, 1)} s`) ||
      status.classList.contains('warn')) {
    failed(sayTo, `${where}: the progress area says "${what}" / "${detail}"${status.classList.contains('warn') ? ' as a warning' : ''}, not the result "${doneFilesWord(k)} written … in ${TarvikFmt.num(report.seconds, 1)} s"`);
  }
  if (!line.split('\n').includes(doneLine) || !doneLine) failed(sayTo, `${where}: the account "${line}" holds no done line`);
  const beside = await pointAway();
  if (beside !== doneLine) failed(sayTo, `${where}: beside the key stands "${beside}", not the account's "${doneLine}"`);
  const wantCount = `wrote ${doneFilesWord(k)}${skipped.length ? ` · not written ${skipped.length}` : ''}`;
  const count = $('names-count').textContent;
  if (!drawnOnPage($('names-will')) || count !== wantCount) failed(sayTo, `${where}: the summary beside the key reads "${count}", not "${wantCount}"`);
  const show = $('names-show');
  const wasOpen = namesOpen;
  if (wasOpen) press('names-show', sayTo);
  await twoFrames();
  if (show.textContent !== 'show') failed(sayTo, `${where}: with the list closed the toggle says "${show.textContent}", not "show"`);
  press('names-show', sayTo);
  await twoFrames();
  const list = $('names-preview');
  const listed = list.textContent.split('\n');
  const unlisted = written.filter((name) => !listed.includes(`  ${name}`));
  if (!drawnOnPage(list) || listed[0] !== 'wrote:' || unlisted.length) {
    failed(sayTo, `${where}: «show» does not list every file written under "wrote:" (${drawnOnPage(list) ? `missing: ${unlisted.join(', ') || 'none'}; first line "${listed[0]}"` : 'the list is not shown'})`);
  }
  if (show.textContent !== 'hide' || show.getAttribute('aria-pressed') !== 'true') {
    failed(sayTo, `${where}: after «show» the toggle says "${show.textContent}" (pressed ${show.getAttribute('aria-pressed')}), not "hide"`);
  }
  const scrolling = releaseScrollFaults();
  if (scrolling.length) failed(sayTo, `${where}: inside the Export view ${scrolling.join(', ')} scroll(s), where only the names table may`);
  press('names-show', sayTo);
  await twoFrames();
  if (drawnOnPage(list) || show.textContent !== 'show') failed(sayTo, `${where}: «hide» did not close the list`);
  if (wasOpen) press('names-show', sayTo);
}
