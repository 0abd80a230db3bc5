// Discarding the masters by a change of target, and the small list moves
// the discard legs share: a make pressed on Tracks and followed to its end,
// a row removed through its own «remove», the list emptied by command.
'use strict';

const DISCARD_SAID = 'the target is changed with masters made: ';

// The profile select's other choice than `name`.
function otherProfile(name) {
  const values = [...$('profile').options].map((o) => o.value).filter((v) => v && v !== name);
  return values[0] || null;
}

// No master left anywhere: not in the engine, not on a row, not on Sound.
function assertDiscarded(sayTo, r, what) {
  const faults = [];
  if (r.made > 0) faults.push(`${r.made} made`);
  if (r.has_master) faults.push('the readout has a master');
  trackList(r).forEach((t, i) => {
    if (t.state === 'done' || t.analysed) faults.push(`track ${i + 1} still ${t.state === 'done' ? 'made' : 'analysed'}`);
    const strip = rowElement(i) && rowElement(i).querySelector('.pour');
    if (strip && strip.classList.contains('made')) faults.push(`row ${i + 1} draws its strip as made`);
  });
  if (centreOpen) faults.push('the centre is open');
  if (!r.to_work_reason) faults.push('the way to the centre is open (no to_work_reason)');
  if (faults.length) failed(sayTo, `${what}: the masters are not all gone: ${faults.join('; ')}`);
}

// The target's own words, to tell that it is the one it was.
function targetOf(r) {
  return {profile: r.profile || '', mode: r.target_mode || '', reference: r.reference || '', words: r.target_words || ''};
}

// The profile changed on Tracks and back, the second choice made once the
// first has discarded the masters; returns the readout after, drawn.
async function profileAndBack(sayTo, what) {
  await onView('tracks');
  const r0 = await settled(`${what}: the window before the change of target`);
  const own = r0.profile;
  const other = otherProfile(own);
  if (!own || !other) throw new Error(`${what}: no profile to change from "${own}" to`);
  chooseOnPage(sayTo, $('profile'), other, 'the discard check: the other profile');
  await asked(`${what}: the profile ${other} taken`, (x) => x.profile === other && !mastersExist(x), 15000);
  await waitFor(`${what}: the page to say what the change cost`, () => logLines.some((l) => l.includes(DISCARD_SAID)), 5000)
    .catch(() => {});
  await rendered(await settled(`${what}: the profile ${other}`));
  chooseOnPage(sayTo, $('profile'), own, 'the discard check: the profile back');
  const r = await asked(`${what}: the profile ${own} back`, (x) => x.profile === own, 15000);
  await rendered(r);
  await twoFrames();
  return r;
}

function discardLinesFrom(from) {
  return logLines.slice(from).filter((l) => l.includes(DISCARD_SAID)).length;
}

// Changes the profile and back with masters made: the target is the one
// before, the changes kept, no master left anywhere and the centre shut.
async function discardByTarget(sayTo, what) {
  const r0 = await settled(`${what}: the masters before the discard`);
  if (!mastersExist(r0)) {
    invalid(sayTo, `${what}: no master made, so there is nothing to discard`);
    return r0;
  }
  const from = logLines.length;
  const r = await profileAndBack(sayTo, what);
  const before = targetOf(r0);
  const after = targetOf(r);
  for (const k of Object.keys(before)) {
    if (before[k] !== after[k]) failed(sayTo, `${what}: after the change and back the target's ${k} is "${after[k]}", not "${before[k]}"`);
  }
  if (JSON.stringify(r.controls) !== JSON.stringify(r0.controls)) {
    failed(sayTo, `${what}: the changes were not kept: ${JSON.stringify(r0.controls)} → ${JSON.stringify(r.controls)}`);
  }
  assertDiscarded(sayTo, r, what);
  const said = discardLinesFrom(from);
  if (said !== 1) failed(sayTo, `${what}: the page said the discard ${said} time(s), where once belongs`);
  sayTo(`${what}: the masters discarded by the profile ${r.profile} changed and back`);
  return r;
}

// «make the masters» pressed on Tracks and followed to its end, seen on the
// readout events (a make that fails at once may never be polled as making).
async function makeOnTracks(sayTo, what) {
  await onView('tracks');
  const r0 = await settled(`${what}: the window before the make`);
  let sawMaking = false;
  const running = new Set();
  const off = await shellBridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    if (!r || typeof r !== 'object') return;
    if (r.making) sawMaking = true;
    trackList(r).forEach((t) => {
      if (isRunning(t)) running.add(rowKey(t));
    });
  });
  try {
    press('make-release', sayTo);
    await waitFor(`${what}: the readout to say making`, () => sawMaking, 20000);
    const r = await asked(`${what}: the make to end`, (x) => !x.making && !x.busy && !x.loading, 600000);
    await rendered(r);
    await twoFrames();
    return {r0, r, running};
  } finally {
    off();
  }
}

// A row removed as a person does it: clicked, then its «remove», answered
// «remove» when the page asks; returns the readout without it.
async function removeRowOnPage(sayTo, i) {
  await onView('tracks');
  const r0 = await settled(`row ${i + 1} to be removed`);
  const name = trackList(r0)[i] && trackList(r0)[i].display;
  if (r0.focused !== i) {
    await clickRow(i);
    await rendered(await asked(`row ${i + 1} focused`, (x) => x.focused === i, 10000));
    await twoFrames();
  }
  pressRowTool(i, 'remove', sayTo);
  await twoFrames();
  if (rowElement(i) && rowElement(i).querySelector('button[data-act="confirm"]')) pressRowTool(i, 'confirm', sayTo);
  const r = await asked(`${name} removed`, (x) => !trackList(x).some((t) => t.display === name), 15000);
  await rendered(await settled(`${name} removed`));
  await twoFrames();
  return r;
}

// The rows that show an error or a warning, with their words.
function rowWarnings() {
  return [...document.querySelectorAll('#track-list > li[data-row]')].map((li) => {
    const w = li.querySelector('.state .warn:not(.clips)');
    return w ? w.textContent : '';
  });
}
