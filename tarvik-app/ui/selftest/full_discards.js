// The full run's stages after the export: the log drawer keeps every
// master; an add with masters made discards them and keeps the track on
// screen; a track with no master is not read until the next make.
'use strict';

// What the drawer must leave as it was: the masters, the analyses, the
// applies and the plan.
function fullMadeShape(r) {
  return JSON.stringify({
    made: r.made, master: !!r.has_master, applies: r.applies, plan: r.target_line, gain: r.plan_gain_db,
    controls: r.controls, focused: r.focused, file: r.file || '',
    tracks: trackList(r).map((t) => [rowKey(t), t.state, !!t.analysed, t.landed_lufs]),
    reads: countersOf(r),
  });
}

// Stage 33. Leaves the drawer closed and the view as it was.
async function fullDrawerKeeps(c) {
  const sayTo = (m) => say(`log drawer: ${m}`);
  const r0 = await settled('log drawer: the window');
  if (!mastersExist(r0)) invalid(sayTo, 'no master is made: the drawer has nothing to discard');
  if (logDrawerOpen()) invalid(sayTo, 'the log drawer is open already');
  const shape0 = fullMadeShape(r0);
  const centre0 = centreOpen;
  const view0 = view;
  press('log-toggle', sayTo);
  await waitFor('log drawer: the drawer to open', () => logDrawerOpen(), 5000);
  await twoFrames();
  press('log-toggle', sayTo);
  await waitFor('log drawer: the drawer to close', () => !logDrawerOpen(), 5000);
  const r1 = await settled('log drawer: opened and closed');
  await rendered(r1);
  const shape1 = fullMadeShape(r1);
  if (shape1 !== shape0) failed(sayTo, `opening and closing the drawer changed the window: ${shape0} → ${shape1}`);
  if (centreOpen !== centre0) failed(sayTo, `the centre went from ${centre0 ? 'open' : 'shut'} to ${centreOpen ? 'open' : 'shut'}`);
  if (view !== view0) failed(sayTo, `the view went from ${view0} to ${view}`);
  sayTo(`opened and closed: ${r1.made} master(s), ${r1.applies} apply(s) and the plan as they were`);
}

// The footer key drawn on Tracks and whether it is live.
async function fullTracksKey() {
  await onView('tracks');
  await twoFrames();
  const shown = KEYS.filter((k) => $(k) && !$(k).hidden);
  return {shown, live: shown.length === 1 && !isDisabled($(shown[0]))};
}

// Stage 34. Leaves the list as it was (the added file removed), no master.
async function fullAddDiscards(c) {
  const sayTo = (m) => say(`add discards: ${m}`);
  const r0 = await settled('add discards: the window');
  const extra = r0.autotest_short;
  if (!extra || !mastersExist(r0)) {
    invalid(sayTo, `the stage needs TARVIK_AUTOTEST_SHORT and masters made (short "${extra || ''}", made ${r0.made})`);
    return;
  }
  const rows0 = listedPaths(r0);
  const focus0 = r0.focused;
  const track = trackList(r0)[focus0];
  await onView('tracks');
  const logFrom = logLines.length;
  addTracks([extra]);
  await asked('add discards: the file listed', (x) => listedPaths(x).includes(extra) && !mastersExist(x), 15000);
  const r1 = await drawnNow('add discards: the file added');
  assertDiscarded(sayTo, r1, 'an add with masters made');
  const said = logLines.slice(logFrom).filter((l) => l.startsWith('the list is changed with masters made: ') && l.endsWith('; the masters are discarded')).length;
  if (said !== 1) failed(sayTo, `the page said the discard ${said} time(s), where once belongs`);
  if (r1.focused !== focus0) failed(sayTo, `the focus moved from track ${focus0 + 1} to ${r1.focused + 1} with the add`);
  if (!track || !listedPaths(r1).includes(track.path)) failed(sayTo, 'the track on screen is no longer listed after the add');
  if (!track || r1.file !== track.path) failed(sayTo, `the track on screen is no longer loaded after the add (file "${r1.file}")`);
  const key = await fullTracksKey();
  if (key.shown.length !== 1 || key.shown[0] !== 'make-release' || !key.live) {
    failed(sayTo, `after the discard Tracks' way forward is ${JSON.stringify(key.shown)} (${key.live ? 'live' : 'off'}), not «make the masters» live`);
  }

  const added = listedPaths(r1).indexOf(extra);
  const r2 = await removeRowOnPage(sayTo, added);
  if (JSON.stringify(listedPaths(r2)) !== JSON.stringify(rows0)) failed(sayTo, `the list is ${JSON.stringify(listedPaths(r2))} after the added file was removed, not ${JSON.stringify(rows0)}`);
  if (r2.focused !== focus0) {
    await within(`focus_track ${focus0}`, shellBridge.invoke('focus_track', {index: focus0}), 10000);
    await drawnNow('add discards: the track on screen focused again');
  }
  sayTo(`adding ${baseName(extra)} discarded the masters, kept ${track ? track.display : '?'} listed, loaded and focused, and left «make the masters»; the file removed again`);
}

// The read counters as they were: no audio read since `counters`.
function fullNothingRead(sayTo, r, counters, where) {
  const moved = READ_COUNTERS.filter((k) => r[k] !== counters[k]);
  if (moved.length) failed(sayTo, `${where}: audio was read (${moved.map((k) => `${k} ${counters[k]} → ${r[k]}`).join(', ')})`);
  if (r.loading) failed(sayTo, `${where}: the window is loading`);
}

// Stage 35. Leaves the profile back at the launch's (c.launchProfile, else
// "streaming"), the masters made again and the centre open on Sound.
async function fullUnmadeNotRead(c) {
  const sayTo = (m) => say(`unmade not read: ${m}`);
  const r0 = await settled('unmade not read: the window');
  const extra = r0.autotest_short;
  if (mastersExist(r0) || !extra) {
    invalid(sayTo, `the stage needs the masters discarded and TARVIK_AUTOTEST_SHORT (made ${r0.made}, short "${extra || ''}")`);
  }
  const focus0 = typeof r0.focused === 'number' ? r0.focused : 0;
  const counters = countersOf(r0);
  if (extra && !mastersExist(r0)) {
    // A second unmade row to click: the click away and back must read nothing.
    await onView('tracks');
    addTracks([extra]);
    await asked('unmade not read: a second row listed', (x) => listedPaths(x).includes(extra), 15000);
    let r = await drawnNow('unmade not read: the second row');
    const other = listedPaths(r).indexOf(extra);
    await clickRow(other);
    await asked(`unmade not read: row ${other + 1} focused`, (x) => x.focused === other, 10000);
    await drawnNow('unmade not read: the click on the unmade row');
    await clickRow(focus0);
    r = await asked(`unmade not read: row ${focus0 + 1} focused again`, (x) => x.focused === focus0, 10000);
    r = await drawnNow('unmade not read: back');
    fullNothingRead(sayTo, r, counters, 'a click on the unmade row and back');
    await onView('sound');
    await twoFrames();
    const why = $('adjust-why').textContent;
    if (why !== SENTENCES.notMade) failed(sayTo, `Sound says "${why}" of a track with no master, not "${SENTENCES.notMade}"`);
    r = await removeRowOnPage(sayTo, listedPaths(await askReadout()).indexOf(extra));
    if (r.focused !== focus0) {
      await within(`focus_track ${focus0}`, shellBridge.invoke('focus_track', {index: focus0}), 10000);
      r = await drawnNow('unmade not read: the first row focused');
    }
    fullNothingRead(sayTo, r, counters, 'the second row removed');
  }

  const profile = c.launchProfile || 'streaming';
  await onView('tracks');
  if ((await settled('unmade not read: the profile')).profile !== profile) {
    chooseOnPage(sayTo, $('profile'), profile, `unmade not read: the profile ${profile} back`);
    await asked(`unmade not read: the profile ${profile}`, (x) => x.profile === profile, 15000);
    await drawnNow('unmade not read: the profile back');
  }
  const made = await makeOnTracks(sayTo, 'unmade not read');
  const n = trackList(made.r).length;
  const reads = made.r.file_reads - made.r0.file_reads;
  if (reads !== n) failed(sayTo, `the next make read ${reads} whole file(s) for ${n} track(s), where one read per track belongs`);
  await waitFor('unmade not read: the centre to open by itself', () => centreOpen && view === 'sound', 30000);
  await waitFor('unmade not read: the preview', () => !!buffers, 60000);
  sayTo(`nothing read before the make; the make read ${reads} file(s) on ${profile}`);
}
