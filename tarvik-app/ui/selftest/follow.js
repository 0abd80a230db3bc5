// The sound follows the track on screen: a change while playing plays the
// new track, a change while stopped starts nothing but fetches the new
// preview, and a change followed at once by a switch to Tracks lands there
// silent.
'use strict';

function previewLines(from) {
  return logLines.slice(from).filter((l) => l.startsWith('preview: ') && l.includes(' frames × ')).length;
}

// The arrow that moves from track `from` to a neighbour among `n`, and where it lands.
function followStep(from, n) {
  return from + 1 < n ? {id: 'next-track', to: from + 1} : {id: 'prev-track', to: from - 1};
}

// The track change through Sound's arrow, the engine answering with the new file loaded.
async function changeTrackOnSound(sayTo, step, what) {
  press(step.id, sayTo);
  return asked(`${what}: track ${step.to + 1} loaded`, (x) => x.focused === step.to && !x.loading && !!x.has_master, 60000);
}

async function checkFollow(sayTo, n) {
  const r0 = await settled('the follow');
  const count = trackList(r0).length;
  if (!(n >= 2) || count < 2) {
    invalid(sayTo, `the follow needs several made tracks (asked for ${n}, ${count} listed)`);
    return;
  }
  const home = r0.focused;
  await onView('sound');
  await waitFor('the preview before the follow', () => !!buffers && !followBusy && !isDisabled($('play')), 60000);
  // Playing: the new track plays.
  press('play', sayTo);
  try {
    await waitFor('the preview to play before the change', () => playingNow() && playhead() > 0.02, 10000);
  } catch (e) {
    invalid(sayTo, `«play» did not start before the change while playing (${errorText(e)})`);
    return;
  }
  const there = followStep(home, Math.min(n, count));
  let logFrom = logLines.length;
  let r = await changeTrackOnSound(sayTo, there, 'a change while playing');
  const playingFrom = autotestFailures.length;
  try {
    await waitFor('the new track to play', () => !followBusy && previewLines(logFrom) >= 1 && playingNow() && playhead() > 0.02, 60000);
    if (!logLines.slice(logFrom).some((l) => l === `the new track plays: ${r.file}`)) {
      failed(sayTo, `a change while playing: the page did not say "the new track plays: ${r.file}"`);
    }
    if (autotestFailures.length === playingFrom) sayTo(`a change while playing: track ${there.to + 1} plays (${playWords()})`);
  } catch (e) {
    failed(sayTo, `a change while playing: the new track does not play (${errorText(e)})`);
  }
  // Stopped: nothing starts, and the new preview is what «play» plays.
  press('stop', sayTo);
  await waitFor('the preview to stop', () => !playingNow(), 5000);
  const back = {id: there.id === 'next-track' ? 'prev-track' : 'next-track', to: home};
  logFrom = logLines.length;
  const held = buffers;
  r = await changeTrackOnSound(sayTo, back, 'a change while stopped');
  try {
    await waitFor('the new track\'s preview', () => !followBusy && previewLines(logFrom) >= 1 && !!buffers && buffers !== held, 60000);
  } catch (e) {
    failed(sayTo, `a change while stopped: the new track's preview was not fetched (${errorText(e)})`);
  }
  const stoppedFrom = autotestFailures.length;
  const startedAt = nowMs();
  while (nowMs() - startedAt < 1000) {
    if (playingNow()) {
      failed(sayTo, 'a change while stopped started the sound');
      press('stop', sayTo);
      break;
    }
    await waitMs(100);
  }
  const fetched = buffers;
  press('play', sayTo);
  try {
    await waitFor('«play» after a change while stopped', () => playingNow() && playhead() > 0.02, 10000);
    if (buffers !== fetched) failed(sayTo, '«play» after a change while stopped fetched another preview instead of playing the one fetched');
    if (readout.file !== r.file) failed(sayTo, `«play» plays while ${readout.file} is on screen, not ${r.file}`);
    if (autotestFailures.length === stoppedFrom) sayTo(`a change while stopped: nothing started, the preview of track ${home + 1} was fetched and «play» plays it`);
  } catch (e) {
    invalid(sayTo, `«play» did not start after a change while stopped (${errorText(e)})`);
  }
  press('stop', sayTo);
  await settled('the follow\'s end');
}

// «next track» while playing, then Tracks at once: the new preview lands
// on Tracks and nothing starts.
async function checkFollowStops(sayTo) {
  const r0 = await settled('the follow stops');
  const count = trackList(r0).length;
  if (count < 2) {
    invalid(sayTo, `«next track» while playing needs several made tracks (${count} listed)`);
    return;
  }
  const home = r0.focused;
  await playOnSound(sayTo, '«next track» and Tracks');
  const step = followStep(home, count);
  const logFrom = logLines.length;
  press(step.id, sayTo);
  press('tab-tracks', sayTo);
  await waitFor('the page to show Tracks', () => showsAlone('tracks'), 10000);
  await asked(`track ${step.to + 1} loaded`, (x) => x.focused === step.to && !x.loading && !!x.has_master, 60000);
  try {
    await waitFor('the next track\'s preview to land on Tracks', () => !followBusy && previewLines(logFrom) >= 1 && !!buffers, 60000);
  } catch (e) {
    failed(sayTo, `«next track» then Tracks: the next track's preview never landed (${errorText(e)})`);
  }
  const since = nowMs();
  let faults = [];
  while (nowMs() - since < 1000 && !faults.length) {
    faults = stoppedAsStopDoes();
    await waitMs(100);
  }
  if (faults.length) failed(sayTo, `«next track» while playing, then Tracks: the preview landed on Tracks and sounds (${faults.join('; ')})`);
  else if (!showsAlone('tracks')) failed(sayTo, `«next track» then Tracks: the page left Tracks (${JSON.stringify(viewsOnPage())})`);
  else sayTo(`«next track» while playing, then Tracks: track ${step.to + 1}'s preview landed on Tracks and nothing started`);
  focusTrack(home);
  await asked(`track ${home + 1} on screen again`, (x) => x.focused === home && !x.loading, 60000);
  await settled('the follow stops\' end');
}
