// The long list: a folder of many tracks added through «choose a folder…»,
// made, and the list scrolled to its end — the rows past the window stay
// laid out, the drop row follows the last one and «remove every track» is
// still reachable there.
'use strict';

const LIST_MAKE_BOUND_MS = 150000;

function listBaseName(path) {
  const s = String(path);
  return s.slice(s.lastIndexOf('/') + 1);
}

function listRowsOnPage() {
  return [...document.querySelectorAll('#track-list > li.track-row[data-row]')];
}

// Whether `el`'s centre lies inside the list's scrolled box and the window,
// with `el` the thing drawn there.
function seenInList(el) {
  const box = el.getBoundingClientRect();
  const port = $('lists').getBoundingClientRect();
  const cx = box.left + box.width / 2, cy = box.top + box.height / 2;
  if (cy < port.top || cy >= port.bottom || cx < port.left || cx >= port.right) return false;
  if (cx < 0 || cy < 0 || cx >= window.innerWidth || cy >= window.innerHeight) return false;
  const top = document.elementFromPoint(cx, cy);
  return !!top && (top === el || el.contains(top));
}

// The folder's WAV files, as the engine lists the folder; null (with the
// leg marked INVALID) when it cannot be read.
async function listFolderWavs(sayTo, dir) {
  let names;
  try {
    names = await within('autotest_list_dir', shellBridge.invoke('autotest_list_dir', {dir}), 10000);
  } catch (e) {
    invalid(sayTo, `the long list: TARVIK_AUTOTEST_LIST (${dir}) cannot be listed: ${errorText(e)}`);
    return null;
  }
  const wavs = (Array.isArray(names) ? names : []).filter((n) => /\.wav$/i.test(n));
  if (wavs.length < 2) {
    invalid(sayTo, `the long list: TARVIK_AUTOTEST_LIST (${dir}) holds ${wavs.length} WAV file(s); the leg needs many`);
    return null;
  }
  return wavs;
}

async function listEmptied(sayTo, what) {
  press('clear-list', sayTo);
  return asked(`${what}: the list to empty`, (r) => trackList(r).length === 0 && flaggedList(r).length === 0, 30000);
}

// The checks of the made list at 1100 × 760: it scrolls, its last row is
// laid out but below the window, with a landing in the true minus; scrolled
// to the end the last row shows and the drop row follows it.
async function checkListScrolls(sayTo) {
  const lists = $('lists');
  lists.scrollTop = 0;
  await twoFrames();
  const rows = listRowsOnPage();
  const last = rows[rows.length - 1];
  if (!last) {
    failed(sayTo, 'the long list: no row is drawn');
    return;
  }
  if (!(lists.scrollHeight > lists.clientHeight + 1)) {
    failed(sayTo, `the long list at ${window.innerWidth} × ${window.innerHeight}: the list does not scroll (${lists.scrollHeight} px of rows in ${lists.clientHeight} px)`);
  }
  if (last.getClientRects().length === 0) failed(sayTo, `the long list: the last row (${rows.length}) is not laid out`);
  else if (seenInList(last)) failed(sayTo, `the long list: the last row (${rows.length}) is on screen before the list is scrolled`);
  const land = last.querySelector('.land');
  const landing = land ? land.textContent : '';
  if (!/^\u2212\d+\.\d\d LUFS (measured|expected)$/.test(landing)) {
    failed(sayTo, `the long list: the last row's landing reads "${landing}", not a negative loudness in LUFS written with the true minus (U+2212)`);
  }
  lists.scrollTop = lists.scrollHeight;
  await twoFrames();
  if (!(lists.scrollTop > 0)) failed(sayTo, 'the long list: scrolled to its end, the list did not move');
  if (!seenInList(last)) failed(sayTo, `the long list: scrolled to its end, the last row (${rows.length}) is not on screen`);
  const drop = $('drop');
  const rowBox = last.getBoundingClientRect();
  const dropBox = drop.getBoundingClientRect();
  const gap = dropBox.top - rowBox.bottom;
  if (drop.classList.contains('big') || drop.getClientRects().length === 0) {
    failed(sayTo, 'the long list: the drop zone is not the slim row under the tracks');
  } else if (gap < -0.5 || gap > 8.5) {
    failed(sayTo, `the long list: the drop row does not follow the last row (${gap.toFixed(1)} px between them)`);
  } else if (!seenInList(drop.querySelector('.words') || drop)) {
    failed(sayTo, 'the long list: scrolled to its end, the drop row is not on screen');
  }
  sayTo(`the long list: ${rows.length} rows, ${lists.scrollHeight} px of list in ${lists.clientHeight} px; the last row lands at ${landing}`);
}

// Adds the list folder to an empty list, makes it, scrolls it, takes the
// "list" snapshots and empties it with «remove every track»; the launch
// track is listed again at the end.
async function autotestLongList(sayTo) {
  const s = typeof sayTo === 'function' ? sayTo : say;
  const r0 = await settled('the long list: the start');
  const dir = r0.autotest_list;
  if (typeof dir !== 'string' || dir === '') {
    invalid(s, 'the long list needs TARVIK_AUTOTEST_LIST (a folder of many tracks)');
    return;
  }
  const wavs = await listFolderWavs(s, dir);
  if (!wavs) return;
  const launch = autotestTrack || (trackList(r0)[0] && trackList(r0)[0].path) || null;
  const panel = openFolderPanel;
  try {
    await pageAtSize(s, SNAP_SIZES[0]);
    if (!(await onView('tracks'))) throw new Error('the long list: the Tracks view could not be shown');
    if (listedRows(r0) > 0) await listEmptied(s, 'the long list: the start');
    await rendered(await askReadout());
    let asks = 0;
    openFolderPanel = async () => {
      asks++;
      return [dir];
    };
    press('pick-folder', s);
    let r = await asked('the long list: the folder\'s tracks to be listed', (x) => trackList(x).length >= wavs.length, 30000);
    openFolderPanel = panel;
    const listed = trackList(r).map((t) => listBaseName(t.path));
    if (asks !== 1) failed(s, `the long list: «choose a folder…» asked the panel ${asks} times`);
    if (listed.join('|') !== wavs.join('|')) {
      failed(s, `the long list: the tracks listed are not the folder's WAV files — listed ${listed.length}: ${listed.join(', ')}; the folder's ${wavs.length}: ${wavs.join(', ')}`);
    }
    if (!r.profile) {
      const select = $('profile');
      if (select.disabled || !seenOnScreen($('profile-chip'))) throw new Error(`the long list: the profile cannot be chosen (${select.disabled ? 'disabled' : offScreenWhy($('profile-chip'))})`);
      select.value = 'streaming';
      select.dispatchEvent(new Event('change', {bubbles: true}));
      r = await asked('the long list: the profile streaming', (x) => x.profile === 'streaming', 10000);
    }
    await rendered(r);
    await waitFor('the long list: «make the masters» to be live', () => !$('make-release').disabled, 30000);
    press('make-release', s);
    await asked('the long list: the make to start', (x) => !!x.making, 20000);
    r = await asked('the long list: the make to end', (x) => !x.making, LIST_MAKE_BOUND_MS);
    const notMade = trackList(r).filter((t) => t.state !== 'done').map((t) => `${listBaseName(t.path)} (${t.state})`);
    if (notMade.length > 0) failed(s, `the long list: the make left ${notMade.length} track(s) not made: ${notMade.join(', ')}`);
    r = await settled('the long list: the masters made');
    await pageAtSize(s, SNAP_SIZES[0]);
    if (!(await onView('tracks'))) throw new Error('the long list: the Tracks view could not be shown after the make');
    await rendered(r);
    await checkListScrolls(s);
    const count = trackList(r).length;
    await snapState(s, 'list', () => trackList(lastDrawn).length === count && !lastDrawn.making);
    if (!(await onView('tracks'))) throw new Error('the long list: the Tracks view could not be shown after the snapshots');
    $('lists').scrollTop = $('lists').scrollHeight;
    await twoFrames();
    await listEmptied(s, 'the long list: «remove every track» at the end');
  } finally {
    openFolderPanel = panel;
    try {
      await listPutBack(launch);
    } catch (e) {
      failed(s, `the long list: the launch track could not be listed alone again: ${errorText(e)}`);
    }
  }
}

// The launch track listed alone, as the leg found the window; nothing is
// tried while a make or an export runs.
async function listPutBack(launch) {
  if (!launch) return;
  const r = await askReadout();
  const paths = trackList(r).map((t) => t.path);
  if (paths.length === 1 && paths[0] === launch && flaggedList(r).length === 0) return;
  if (r.making || r.exporting) throw new Error(`the window is ${stateByFlags(r)}`);
  if (listedRows(r) > 0) {
    await removeEveryTrack();
    await asked('the long list: the list to empty', (x) => listedRows(x) === 0, 30000);
  }
  await addTracks([launch]);
  await asked('the long list: the launch track listed again', (x) => trackList(x).length === 1, 30000);
}
