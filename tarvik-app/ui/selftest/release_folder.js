// The export folder chosen as a person chooses it: «choose a folder…» on
// the Files panel's folder line, the system's panel answered by a
// substitute that records what it was asked, and the sentence of what the
// export writes turning from "you choose" to "you chose".
'use strict';

// The words before "choose" in the sentence of what the export writes.
function releaseFolderPhrase(r) {
  return trackList(r).length > 1 ? 'inside the one you' : 'into the folder you';
}

// "{phrase} {word}" as whole words in `text`.
function releaseSaysWord(text, phrase, word) {
  const at = text.indexOf(`${phrase} ${word}`);
  if (at < 0) return false;
  const next = text.charAt(at + phrase.length + 1 + word.length);
  return next === '' || !/[a-z]/i.test(next);
}

// The folder's line: «choose a folder…» inside the Files panel on that line,
// inside the window above the bottom bar and pressable; the chip names the
// folder chosen (`chosen`, or null before one is); the release folder's
// line drawn exactly when several tracks are listed.
function folderLineCheck(sayTo, chosen) {
  const where = chosen ? `the folder line with ${chosen} chosen` : 'the folder line with no folder chosen';
  const button = $('pick-dir');
  if (!$('files-panel').contains(button) || !$('folder-row').contains(button)) {
    failed(sayTo, `${where}: «choose a folder…» is not on the Files panel's folder line`);
  } else {
    const b = button.getBoundingClientRect();
    const line = $('folder-row').getBoundingClientRect();
    const bar = $('bottom').getBoundingClientRect();
    if (b.top < line.top - 1 || b.bottom > line.bottom + 1) failed(sayTo, `${where}: «choose a folder…» (${b.top.toFixed(0)}–${b.bottom.toFixed(0)} px) stands outside its line (${line.top.toFixed(0)}–${line.bottom.toFixed(0)} px)`);
    if (b.left < 0 || b.top < 0 || b.right > window.innerWidth || b.bottom > bar.top) {
      failed(sayTo, `${where}: «choose a folder…» (${b.left.toFixed(0)}, ${b.top.toFixed(0)} to ${b.right.toFixed(0)}, ${b.bottom.toFixed(0)}) is not inside the window above the bottom bar (its top at ${bar.top.toFixed(0)} px)`);
    }
    const why = pressRefusal('pick-dir');
    if (why) failed(sayTo, `${where}: «choose a folder…» cannot be pressed: ${why}`);
  }
  const chip = $('dir');
  const shown = chip.firstElementChild ? chip.firstElementChild.textContent : chip.textContent;
  if (!chosen) {
    if (shown !== 'none') failed(sayTo, `${where}: the folder's chip reads "${shown}", not "none"`);
  } else {
    const cut = shown.startsWith('…/') && chosen.endsWith(shown.slice(1));
    if (shown !== chosen && !cut) failed(sayTo, `${where}: the folder's chip reads "${shown}", neither the folder nor its end after "…/"`);
    if (chip.title !== chosen) failed(sayTo, `${where}: the folder's chip's hover is "${chip.title}", not the whole folder`);
  }
  const r = lastDrawn || readout;
  const n = trackList(r).length;
  const row = $('release-folder-row');
  if (drawnOnPage(row) !== n > 1) {
    failed(sayTo, `${where}: the release folder's line is ${drawnOnPage(row) ? 'shown' : 'not shown'} with ${n} track(s)`);
  } else if (n > 1) {
    const folder = (r.release && r.release.folder) || '';
    if ($('release-folder').value !== folder) failed(sayTo, `${where}: the release folder's field holds "${$('release-folder').value}", the release's folder is "${folder}"`);
  }
}

// The export folder chosen through «choose a folder…» on the Export view,
// the panel answered with `dir` by a substitute that records how it was
// asked (once, for one folder); the page's own panel is put back whatever
// happens. Every leg that exports chooses its folder through this. Returns
// the readout the page has drawn after the choice.
async function chooseExportFolder(sayTo, dir, what = `the export folder ${dir}`) {
  await onView('release');
  const asks = [];
  const own = openDirPanel;
  openDirPanel = (options) => {
    asks.push(options);
    return Promise.resolve([dir]);
  };
  try {
    press('pick-dir', sayTo);
    await waitFor(`${what} to be chosen`, () => exportDir === dir, 10000);
  } finally {
    openDirPanel = own;
  }
  if (asks.length !== 1 || !asks[0] || asks[0].directory !== true || asks[0].multiple !== false) {
    failed(sayTo, `${what}: «choose a folder…» must ask the panel once for one folder; it asked ${JSON.stringify(asks)}`);
  }
  const r = await askReadout();
  await rendered(r);
  return r;
}

// Chooses `dir` through «choose a folder…» on the Export view. `phrase` is
// what the export's sentence says before "choose" ("inside the one you" for
// several tracks, "into the folder you" for one); null takes it from the
// list. A folder chosen before is forgotten first, as on a first choice.
// The page's panel is put back whatever happens. True when chosen.
async function pickFolderAsAPerson(dir, sayTo, phrase) {
  if (!(await onView('release'))) throw new Error('the export folder: the Export view could not be shown');
  const r0 = await settled('the export folder before it is chosen');
  const words = phrase || releaseFolderPhrase(r0);
  if (exportDir !== null) {
    exportDir = null;
    render();
  }
  await rendered(r0);
  await twoFrames();
  const before = $('export-what').textContent;
  if (!releaseSaysWord(before, words, 'choose')) failed(sayTo, `the export folder: before one is chosen the sentence reads "${before}", not "… ${words} choose …"`);
  folderLineCheck(sayTo, null);
  await chooseExportFolder(sayTo, dir, 'the export folder');
  await twoFrames();
  const after = $('export-what').textContent;
  if (!releaseSaysWord(after, words, 'chose')) failed(sayTo, `the export folder: once chosen the sentence reads "${after}", not "… ${words} chose …"`);
  folderLineCheck(sayTo, dir);
  sayTo(`the export folder chosen through «choose a folder…»: ${dir}`);
  return exportDir === dir;
}
