// The add's probe, driven from the page: files that cannot be read are
// flagged rows after the tracks, never tracks, and they neither block nor
// join a make. The probe folder holds three files that are not audio, an
// MP3 and two files of a kind this reads, one of them cut short.
'use strict';

const PROBE_FILES = ['not-audio.wav', 'empty.wav', 'text.wav', 'real.mp3', 'real.flac', 'broken.wav'];

// The words each bad file of the folder must be flagged with.
const PROBE_WORDS = Object.freeze({
  'not-audio.wav': 'not an audio file',
  'text.wav': 'not an audio file',
  'empty.wav': 'the file is empty',
  'real.mp3': 'an MP3 file: Halvane reads WAV, AIFF and FLAC',
});

const PROBE_BROKEN_WORDS = 'the file is damaged or cut short';

function probeSay(m) {
  log(`autotest probe: ${m}`);
}

function sameList(a, b) {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

function listText(names) {
  return names.length === 0 ? 'none' : names.map((n) => `"${n}"`).join(', ');
}

function probeReadNothing(sayTo, what, before, r) {
  if (r.decodes !== before.decodes || r.file_reads !== before.file_reads) {
    failed(sayTo, `${what}: the add should decode nothing and read no file whole: decodes ${before.decodes} → ${r.decodes}, ` +
        `whole reads ${before.file_reads} → ${r.file_reads}`);
  }
}

// The page's own add (what a drop or a panel leads to), then the readout
// settled and drawn. The add's probe looks at each file's first bytes: it
// decodes nothing and reads no file whole.
async function probeAdd(sayTo, what, paths) {
  const before = await settled(`the window before ${what}`);
  await within(what, addTracks(paths), 30000);
  const r = await settled(what);
  probeReadNothing(sayTo, what, before, r);
  await rendered(r);
  await twoFrames();
  return r;
}

// The readout's list against what the step must leave: the tracks, then
// the flagged files with their words.
function probeListIs(sayTo, step, r, wantTracks, wantFlagged) {
  const tracks = trackList(r).map((t) => t.display);
  const flagged = flaggedList(r);
  for (const name of tracks) {
    if (PROBE_WORDS[name] !== undefined) {
      failed(sayTo, `(${step}) "${name}" is listed as a track, where the add should flag it "${PROBE_WORDS[name]}"`);
    }
  }
  if (!sameList(tracks, wantTracks)) {
    failed(sayTo, `(${step}) the tracks should be ${listText(wantTracks)} and are ${listText(tracks)}`);
  }
  const names = flagged.map((f) => f.display);
  if (!sameList(names, wantFlagged)) {
    failed(sayTo, `(${step}) the flagged files should be ${listText(wantFlagged)} and are ${listText(names)}`);
  }
  for (const f of flagged) {
    const want = PROBE_WORDS[f.display];
    if (want !== undefined && f.words !== want) failed(sayTo, `(${step}) "${f.display}" is flagged "${f.words}", where it should be "${want}"`);
  }
  const toMake = r.release && typeof r.release.tracks === 'number' ? r.release.tracks : null;
  if (toMake !== tracks.length) {
    failed(sayTo, `(${step}) the tracks to make should be the ${tracks.length} listed and are ${toMake}`);
  }
}

function textOf(el, selector) {
  const part = el ? el.querySelector(selector) : null;
  return part ? part.textContent : null;
}

// The rows as drawn from readout `r`: the tracks numbered 1 to n, then the
// flagged files unnumbered, with their words and a live «remove».
async function probeRowsDrawn(sayTo, step, r) {
  await rendered(r);
  await twoFrames();
  const items = [...$('track-list').children];
  const tracks = trackList(r);
  const flagged = flaggedList(r);
  if (items.length !== tracks.length + flagged.length) {
    failed(sayTo, `(${step}) the list draws ${items.length} rows for ${tracks.length} track(s) and ${flagged.length} flagged file(s)`);
    return;
  }
  tracks.forEach((t, i) => {
    const li = items[i];
    const n = textOf(li, '.n');
    if (li.getAttribute('data-row') !== String(i) || n !== String(i + 1) || textOf(li, '.name') !== t.display) {
      failed(sayTo, `(${step}) row ${i + 1} should be track ${i + 1} "${t.display}" and reads number "${n}", name "${textOf(li, '.name')}"`);
    }
    const warn = textOf(li, '.state .warn');
    if (t.state === 'failed' && warn !== t.error) {
      failed(sayTo, `(${step}) the failed row of "${t.display}" should show "${t.error}" and shows "${warn}"`);
    }
  });
  flagged.forEach((f, j) => {
    const li = items[tracks.length + j];
    const where = `(${step}) the flagged row of "${f.display}"`;
    if (li.getAttribute('data-flagged') !== String(j) || textOf(li, '.name') !== f.display) {
      failed(sayTo, `${where} is not drawn after the tracks in its place (row ${tracks.length + j + 1} reads "${textOf(li, '.name')}")`);
      return;
    }
    if (textOf(li, '.n') !== '—') failed(sayTo, `${where} is numbered "${textOf(li, '.n')}", where it should read "—"`);
    const words = li.querySelector('.state .warn');
    if (!words || words.textContent !== f.words || words.getClientRects().length === 0) {
      failed(sayTo, `${where} should show "${f.words}" and shows "${words ? words.textContent : ''}"`);
    }
    const remove = li.querySelector('button[data-act="remove-flagged"]');
    if (!remove || isDisabled(remove)) failed(sayTo, `${where} has no live «remove»`);
  });
}

// A button of a row pressed as a person would: on the Tracks view shown,
// enabled and on screen.
function probePressRow(sayTo, button, what) {
  let why = '';
  if (!button) why = 'it is not drawn';
  else if (view !== 'tracks') why = `the page shows ${view}`;
  else if (isDisabled(button)) why = 'it is disabled';
  else why = offScreenWhy(button);
  if (why) {
    failed(sayTo, `a press refused: ${what}: ${why}`);
    throw new Error(`press refused: ${what}: ${why}`);
  }
  button.click();
}

function madeShape(r) {
  return {made: r.made, hasMaster: !!r.has_master, focused: r.focused,
    tracks: trackList(r).map((t) => `${t.display}:${t.state}`).join(', ')};
}

// (A) the bad files alone: flagged, the list drawn, nothing to make.
async function probeBadAlone(sayTo, at) {
  const bad = ['not-audio.wav', 'empty.wav', 'real.mp3'];
  const r = await probeAdd(sayTo, '(A) the three bad files added', bad.map(at));
  probeListIs(sayTo, 'A', r, [], bad);
  await probeRowsDrawn(sayTo, 'A', r);
  if (!isDisabled($('make-release'))) failed(sayTo, '(A) «make the masters» is live with only flagged files listed');
  if ($('track-list').hidden || $('track-list').getClientRects().length === 0 || $('drop').classList.contains('big')) {
    failed(sayTo, '(A) with only flagged files listed the list should be drawn, not the empty window');
  }
  sayTo(`(A) ${listText(flaggedList(r).map((f) => `${f.display}: ${f.words}`))}`);
}

// (B) the two readable files: tracks, found without a decode or a whole read.
async function probeGoodOnes(sayTo, at) {
  const r = await probeAdd(sayTo, '(B) the two good files added', ['real.flac', 'broken.wav'].map(at));
  probeListIs(sayTo, 'B', r, ['real.flac', 'broken.wav'], ['not-audio.wav', 'empty.wav', 'real.mp3']);
  await probeRowsDrawn(sayTo, 'B', r);
  if (isDisabled($('make-release'))) {
    failed(sayTo, `(B) the flagged files block «make the masters» (${$('make-release').title || 'no reason given'})`);
  }
}

// (C) the make: the FLAC made, the cut-short file failed in plain words.
async function probeMake(sayTo) {
  press('make-release', sayTo);
  await asked('(C) the make to start', (x) => x.making || x.made > 0, 20000);
  const done = await asked('(C) the make to end', (x) => !x.making && !x.busy, 120000);
  const r = await settled('(C) the window after the make');
  const flac = trackList(r).find((t) => t.display === 'real.flac');
  const broken = trackList(r).find((t) => t.display === 'broken.wav');
  if (!flac || flac.state !== 'done') failed(sayTo, `(C) "real.flac" should be made and is ${flac ? flac.state : 'not listed'}`);
  if (!broken || broken.state !== 'failed' || broken.error !== PROBE_BROKEN_WORDS) {
    failed(sayTo, `(C) "broken.wav" should fail with "${PROBE_BROKEN_WORDS}" and is ${broken ? `${broken.state} "${broken.error || ''}"` : 'not listed'}`);
  }
  if (r.made !== 1) failed(sayTo, `(C) one master should be made, and the window counts ${r.made}`);
  sayTo(`(C) the make ended: ${madeShape(done).tracks}; ${r.made} master(s) made`);
  await onView('tracks');
  await probeRowsDrawn(sayTo, 'C', r);
  return r;
}

// (D) a bad file added with a master made: flagged, nothing discarded, the
// focus kept; the flagged snapshots.
async function probeFlaggedWithMaster(sayTo, at) {
  const before = await settled('(D) the window before text.wav');
  const r = await probeAdd(sayTo, '(D) text.wav added with a master made', [at('text.wav')]);
  probeListIs(sayTo, 'D', r, ['real.flac', 'broken.wav'], ['not-audio.wav', 'empty.wav', 'real.mp3', 'text.wav']);
  const was = madeShape(before), now = madeShape(r);
  if (JSON.stringify(was) !== JSON.stringify(now)) {
    failed(sayTo, `(D) adding a flagged file should discard no master and move no focus: ${JSON.stringify(was)} → ${JSON.stringify(now)}`);
  }
  await probeRowsDrawn(sayTo, 'D', r);
  await snapState(sayTo, 'flagged', async () => flaggedList(await askReadout()).length > 0);
  await onView('tracks');
}

// (F) each flagged row's «remove» takes that row off and nothing else.
async function probeRemoveFlagged(sayTo) {
  let r = await settled('(F) the list before the removes');
  while (flaggedList(r).length > 0) {
    const names = flaggedList(r).map((f) => f.display);
    const shape = madeShape(r);
    const row = $('track-list').querySelector('li[data-flagged="0"]');
    probePressRow(sayTo, row && row.querySelector('button[data-act="remove-flagged"]'), `the «remove» of the flagged "${names[0]}"`);
    r = await asked(`(F) the flagged "${names[0]}" to go`, (x) => flaggedList(x).length < names.length, 10000);
    r = await settled(`(F) the list after removing "${names[0]}"`);
    const left = flaggedList(r).map((f) => f.display);
    if (!sameList(left, names.slice(1)) || JSON.stringify(madeShape(r)) !== JSON.stringify(shape)) {
      failed(sayTo, `(F) the «remove» of "${names[0]}" should take that row off and nothing else: flagged ${listText(names)} → ` +
          `${listText(left)}, ${JSON.stringify(shape)} → ${JSON.stringify(madeShape(r))}`);
      break;
    }
    await probeRowsDrawn(sayTo, 'F', r);
  }
}

// (G) files added again are said to be listed and are not listed twice.
async function probeAddedAgain(sayTo, at) {
  const checkNote = async (step, r, name) => {
    const want = `${name} is already in the list`;
    if (r.add_note !== want) failed(sayTo, `(${step}) the add note should be "${want}" and is "${r.add_note}"`);
    if (stateName(r) === 'idle' && $('add-note').textContent !== want) {
      failed(sayTo, `(${step}) the page should say "${want}" and says "${$('add-note').textContent}"`);
    }
  };
  let r = await probeAdd(sayTo, '(G) real.flac again with empty.wav', [at('real.flac'), at('empty.wav')]);
  probeListIs(sayTo, 'G', r, ['real.flac', 'broken.wav'], ['empty.wav']);
  await checkNote('G', r, 'real.flac');
  r = await probeAdd(sayTo, '(G) empty.wav again', [at('empty.wav')]);
  probeListIs(sayTo, 'G', r, ['real.flac', 'broken.wav'], ['empty.wav']);
  await checkNote('G', r, 'empty.wav');
  await probeRowsDrawn(sayTo, 'G', r);
}

// (H) «remove every track» takes the flagged rows too.
async function probeRemoveEvery(sayTo) {
  press('clear-list', sayTo);
  let r = await asked('(H) the list to be empty', (x) => listedRows(x) === 0, 20000);
  r = await settled('(H) the empty window');
  await rendered(r);
  await twoFrames();
  if (trackList(r).length !== 0 || flaggedList(r).length !== 0 || r.state !== 'idle') {
    failed(sayTo, `(H) «remove every track» should leave the empty window and leaves ${trackList(r).length} track(s), ` +
        `${flaggedList(r).length} flagged, state ${r.state}`);
  }
  if (!$('drop').classList.contains('big') || !$('track-list').hidden || !$('track-head').hidden) {
    failed(sayTo, '(H) the page should draw the empty window once the list is empty');
  }
}

// (I) the folder itself through «choose a folder…»: its files of a kind
// this reads, in name order, the bad ones flagged; the MP3 is not one.
async function probeFolder(sayTo, folder) {
  const panel = openFolderPanel;
  const asks = [];
  openFolderPanel = async (options) => {
    asks.push(options);
    return [folder];
  };
  const before = await settled('(I) the empty window before the folder');
  let r;
  try {
    press('pick-folder', sayTo);
    await asked('(I) the folder to be added', (x) => listedRows(x) > 0, 30000);
    r = await settled('(I) the folder added');
  } finally {
    openFolderPanel = panel;
  }
  if (asks.length !== 1) failed(sayTo, `(I) «choose a folder…» should ask for a folder once and asked ${asks.length} times`);
  probeReadNothing(sayTo, '(I) the folder added', before, r);
  probeListIs(sayTo, 'I', r, ['broken.wav', 'real.flac'], ['empty.wav', 'not-audio.wav', 'text.wav']);
  await probeRowsDrawn(sayTo, 'I', r);
}

// The list as found: emptied and the tracks found added again.
async function probePutBack(tracks) {
  let r = await settled('the probe leg to put the list back');
  if (view !== 'tracks') await onView('tracks');
  if (listedRows(r) > 0 && !isDisabled($('clear-list'))) {
    press('clear-list', probeSay);
    r = await asked('the probe leg to empty the list', (x) => listedRows(x) === 0, 20000);
  }
  if (tracks.length > 0) await probeAdd(probeSay, 'the tracks found put back', tracks);
}

async function autotestProbe() {
  const sayTo = probeSay;
  const r = await settled('the probe leg to start');
  const folder = r.autotest_probe;
  if (!folder) {
    invalid(sayTo, 'the probe leg needs its folder: TARVIK_AUTOTEST_PROBE is not set');
    return;
  }
  let names;
  try {
    names = await within('autotest_list_dir', shellBridge.invoke('autotest_list_dir', {dir: folder}), 10000);
  } catch (e) {
    if (e instanceof WaitTimeout) throw e;
    invalid(sayTo, `the probe folder ${folder} (TARVIK_AUTOTEST_PROBE) cannot be listed: ${errorText(e)}`);
    return;
  }
  const missing = PROBE_FILES.filter((n) => !names.includes(n));
  if (missing.length > 0) {
    invalid(sayTo, `the probe folder ${folder} (TARVIK_AUTOTEST_PROBE) lacks ${listText(missing)}`);
    return;
  }
  if (r.autotest_unflag) {
    sayTo('the add\'s probe is skipped (TARVIK_AUTOTEST_UNFLAG): every file is listed as a track, so this leg must fail');
  }
  const at = (name) => `${folder}/${name}`;
  const found = trackList(r).map((t) => t.path);
  await onView('tracks');
  if (!r.profile && !r.reference) {
    // A target, so that only the list decides whether a make can start.
    chooseOnPage(sayTo, $('profile'), 'streaming', 'the probe leg: the streaming profile');
    await asked('the probe leg\'s profile', (x) => x.profile === 'streaming', 10000);
  }
  let thrown = null;
  try {
    if (listedRows(r) > 0) {
      press('clear-list', sayTo);
      await asked('the list to be empty before the probe', (x) => listedRows(x) === 0, 20000);
    }
    await probeBadAlone(sayTo, at);
    await probeGoodOnes(sayTo, at);
    await probeMake(sayTo);
    await probeFlaggedWithMaster(sayTo, at);
    await probeRemoveFlagged(sayTo);
    await probeAddedAgain(sayTo, at);
    await probeRemoveEvery(sayTo);
    await probeFolder(sayTo, folder);
  } catch (e) {
    thrown = e;
  }
  // Put back whatever happened; a failure to put back is the leg's error
  // only when nothing went wrong before it.
  try {
    await probePutBack(found);
  } catch (e) {
    if (thrown === null) thrown = e;
  }
  if (thrown !== null) throw thrown;
}
