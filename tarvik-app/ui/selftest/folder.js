// «choose a folder…» reads a folder one level deep: its own audio files,
// never those of its subfolders; a folder holding only folders is refused
// by name. The system's panel is answered by a substitute.
'use strict';

// The answers given to the panel, each with the files the add must list
// (relative to the test folder) or the folder whose name the refusal says.
const FOLDER_ANSWERS = [
  {what: 'the test folder', answer: [''], adds: ['one.wav']},
  {what: 'the test folder with its album subfolder', answer: ['', 'album'],
    adds: ['one.wav', 'album/track-1.wav', 'album/track-2.wav', 'album/track-3 with a title longer than the drop-down.wav']},
  {what: 'a folder that holds only folders', answer: ['deep'], adds: [], refused: 'deep'},
  {what: 'the subfolder of that folder', answer: ['deep/inner'], adds: ['deep/inner/inner-one.wav']},
  {what: 'a cancel', answer: null, adds: []},
];

function underFolder(root, rel) {
  const base = String(root).replace(/\/+$/, '');
  return rel ? `${base}/${rel}` : base;
}

// The page's add has ended when the list shows what it must, or when the
// page said the add was refused.
async function folderAddEnded(c, root, before, logFrom) {
  const want = c.adds.map((rel) => underFolder(root, rel));
  if (c.refused) {
    await waitFor(`the page to refuse ${c.what}`, () => logLines.slice(logFrom).some((l) => l.startsWith('add: ')), 15000);
    return askReadout();
  }
  if (!want.length) {
    await twoFrames();
    return askReadout();
  }
  return asked(`the add of ${c.what}`, (x) => want.every((p) => listedPaths(x).includes(p)), 15000);
}

async function autotestFolder() {
  const sayTo = (m) => say(`folder: ${m}`);
  const r0 = await settled('the folder leg');
  const root = r0.autotest_folder;
  if (!root) {
    invalid(sayTo, 'the folder leg needs TARVIK_AUTOTEST_FOLDER');
    return;
  }
  await onView('tracks');
  const button = $('pick-folder');
  if (pageViewOf(button) !== 'tracks' || isDisabled(button) || !seenOnScreen(button)) {
    failed(sayTo, `«choose a folder…» is not on Tracks, enabled and on screen (${pageViewOf(button)}, ${isDisabled(button) ? 'disabled' : offScreenWhy(button) || 'seen'})`);
  }
  const asks = [];
  let answer = null;
  const own = openFolderPanel;
  openFolderPanel = (options) => {
    asks.push(options);
    return Promise.resolve(answer);
  };
  const kept = listedPaths(r0);
  try {
    for (const c of FOLDER_ANSWERS) {
      const before = await settled(`before ${c.what}`);
      const caseFrom = autotestFailures.length;
      const had = listedPaths(before);
      answer = c.answer === null ? null : c.answer.map((rel) => underFolder(root, rel));
      const logFrom = logLines.length;
      const asked0 = asks.length;
      press('pick-folder', sayTo);
      await waitFor(`the folder panel asked for ${c.what}`, () => asks.length > asked0, 10000);
      const o = asks[asks.length - 1];
      if (!o || !o.directory || !o.multiple) failed(sayTo, `${c.what}: the panel was not asked for folders with several allowed (${JSON.stringify(o)})`);
      const r = await folderAddEnded(c, root, before, logFrom);
      await waitMs(500);
      const later = await askReadout();
      if (listedRows(later) !== listedRows(r)) {
        failed(sayTo, `${c.what}: the rows went from ${listedRows(r)} to ${listedRows(later)} in half a second after the add`);
      }
      const added = listedPaths(later).filter((p) => !had.includes(p));
      const want = c.adds.map((rel) => underFolder(root, rel)).filter((p) => !had.includes(p));
      if (JSON.stringify(added) !== JSON.stringify(want)) {
        failed(sayTo, `${c.what} added ${added.map((p) => p.slice(root.length)).join(', ') || 'nothing'}, where ${want.map((p) => p.slice(root.length)).join(', ') || 'nothing'} belongs`);
      }
      if (flaggedList(later).length !== flaggedList(before).length) failed(sayTo, `${c.what} flagged ${flaggedList(later).length - flaggedList(before).length} file(s)`);
      const refusal = logLines.slice(logFrom).find((l) => l.startsWith('add: '));
      if (c.refused) {
        if (!refusal || !refusal.includes(c.refused)) failed(sayTo, `${c.what}: the refusal does not name "${c.refused}" (${refusal || 'nothing said'})`);
        else sayTo(`${c.what}: refused as "${refusal.slice(5)}"`);
      } else if (refusal) {
        failed(sayTo, `${c.what} was refused: "${refusal}"`);
      }
      // What this answer added is taken off again, from the end.
      for (let i = listedPaths(later).length - 1; i >= 0; i--) {
        if (added.includes(listedPaths(later)[i])) await removeTrackAt(i);
      }
      await asked(`${c.what}: the list as before`, (x) => JSON.stringify(listedPaths(x)) === JSON.stringify(had), 15000);
      if (!c.refused && autotestFailures.length === caseFrom) sayTo(added.length ? `${c.what}: ${added.length} track(s) added and removed again` : `${c.what}: nothing added`);
    }
  } finally {
    openFolderPanel = own;
  }
  const end = await settled('the folder leg\'s end');
  if (JSON.stringify(listedPaths(end)) !== JSON.stringify(kept)) failed(sayTo, 'the leg did not leave the list as it found it');
}
