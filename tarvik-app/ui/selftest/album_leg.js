// One album leg, named by its tag, over a folder of tracks: the add, the
// make watched and stopped, the Export view and the export, the regions,
// the follow, a track made quieter, the Loudness past its ends and a change
// of target after the export.
//
// autotestAlbum(sleep, tag, opts); `sleep` is handed to the region flurry.
// opts:
//   dir          the folder added (default: the readout's autotest_album)
//   profile      the profile chosen before the make (default "streaming")
//   stopAt       "first": «stop after this track» pressed while the first
//                tracks run, the stop checked, then a second make for the
//                rest; "last": pressed while the last track runs, which
//                must leave every master made and nothing said; absent: no stop
//   exportTo     the folder exported into (default autotest_album_out, else
//                autotest_dir); the export is left out with regionsOnly
//   regionsOnly  the leg ends after the regions: no export, follow or later step
//   quieter      {index, db}: that track taken down by db on Sound and applied,
//                the verdict over the acceptance, then put back and OK
//   loudnessEnds the Loudness typed past its top and under its bottom
//   targetChange after the export, a change of target drops every master and
//                a second make makes every one again, changes carried kept
//   cover        an image taken as the release's cover for the export (its
//                written file then said on a line of its own), removed after
// The full run's calls: "quiet" {stopAt: 'first', loudnessEnds, targetChange};
// "flac" and "long" {dir, profile: 'club', regionsOnly}; "club" {profile:
// 'club', quieter: {index: 1, db: 2.5}, stopAt: 'last', exportTo: album_out + "-club",
// cover: autotest_cover}.
'use strict';

async function albumChooseProfile(sayTo, name) {
  await onView('tracks');
  const r0 = await settled(`the profile ${name}`);
  if (r0.profile === name) return r0;
  chooseOnPage(sayTo, $('profile'), name, `the album's profile ${name}`);
  const r = await asked(`the profile ${name} taken`, (x) => x.profile === name, 15000);
  await rendered(r);
  return r;
}

// The Export view straight after the make describes the release.
async function albumExportViewAfterMake(sayTo) {
  const r = await settled('the Export view after the make');
  await onView('release');
  await rendered(r);
  await twoFrames();
  const n = trackList(r).length;
  const head = $('export-summary').textContent.split('\n')[0];
  if (head !== `${n} tracks`) failed(sayTo, `the Export view after the make says "${head}", not "${n} tracks"`);
  checkNoAdjustmentWord(sayTo, 'the Export view after the make');
}

// After the export: a change of target drops every master, the changes
// carried are said by the release's own sentence, and a make makes every
// master again keeping them.
async function albumTargetChange(sayTo) {
  let r0 = await settled('the album before the change of target');
  // A fresh change of the person's to carry through (Low moved on the track
  // shown): the make after it cannot be answered from analyses made before,
  // so it runs long enough to be watched.
  await onView('sound');
  const low = Number($('low').value);
  if (await moveControl(sayTo, 'low', Math.abs(low) < 5 ? low + 1.0 : low - 1.0)) await applyPressed(sayTo, 'a change to carry');
  r0 = await settled('the album with a change to carry');
  const changes = JSON.stringify(trackList(r0).map((t) => t.adjustments || ''));
  await discardByTarget(sayTo, 'the change of target after the export');
  await onView('tracks');
  const r1 = await settled('the masters dropped');
  await rendered(r1);
  if (trackList(r1).some((t) => t.state === 'done')) failed(sayTo, 'a change of target after the export left a master');
  if ($('carried').textContent) failed(sayTo, `a release says the one track's sentence about changes: "${$('carried').textContent}"`);
  const carried = r1.release ? r1.release.carried_adjustments : 0;
  const said = $('release-carried').textContent;
  if (!(carried > 0)) invalid(sayTo, 'no track carries a change into the make after the change of target');
  else if (!said.startsWith(carried === 1 ? '1 track carries your changes from before.' : `${carried} tracks carry your changes from before.`)) {
    failed(sayTo, `${carried} track(s) carry changes and the release says "${said}"`);
  }
  const made = await albumMake(sayTo, 'the make after the change of target', null, false);
  const n = trackList(made.r).length;
  if (made.r.made !== n || trackList(made.r).some((t) => t.state !== 'done')) failed(sayTo, `the make after the change of target made ${made.r.made} of ${n}`);
  const after = JSON.stringify(trackList(made.r).map((t) => t.adjustments || ''));
  if (after !== changes) failed(sayTo, `the changes carried in were not kept through the make: ${changes} → ${after}`);
  await waitFor('the centre to open after the make', () => centreOpen, 60000);
  sayTo(`the change of target after the export: every master dropped and made again (${made.seconds.toFixed(1)} s)`);
}

async function autotestAlbum(sleep, tag, opts = {}) {
  const sayTo = (m) => say(`autotest album ${tag}: ${m}`);
  const r0 = await settled(`the album leg ${tag}`);
  const dir = opts.dir || r0.autotest_album;
  if (!dir) {
    invalid(sayTo, 'the album leg needs TARVIK_AUTOTEST_ALBUM (a folder of three tracks)');
    return;
  }
  const started = nowMs();
  try {
    await albumAdd(sayTo, dir);
    await albumChooseProfile(sayTo, opts.profile || 'streaming');
    await albumQuitAtRest(sayTo, 'before the make');
    const first = await albumMake(sayTo, 'the make', opts.stopAt || null, true);
    let made = first;
    if (opts.stopAt === 'first' && first.stopped) {
      checkStoppedEarly(sayTo, first);
      made = await albumMake(sayTo, 'the make after the stop', null, false);
    } else if (opts.stopAt === 'last' && first.stopped) {
      checkStoppedLast(sayTo, first);
    }
    const n = trackList(made.r).length;
    if (made.r.made !== n) failed(sayTo, `the album ends its make with ${made.r.made} of ${n} made`);
    await waitFor('the centre to open after the make', () => centreOpen, 60000);
    await checkMadeIn(sayTo, made);
    await albumQuitAtRest(sayTo, 'after the make');
    if (!opts.regionsOnly) {
      await albumExportViewAfterMake(sayTo);
      const out = opts.exportTo || r0.autotest_album_out || r0.autotest_dir;
      if (!out) invalid(sayTo, 'no folder to export into (TARVIK_AUTOTEST_ALBUM_OUT, else TARVIK_AUTOTEST)');
      else if (!opts.cover) await albumExport(sayTo, out);
      else {
        await fullChooseCover(sayTo, opts.cover, (x) => !!fullCoverName(x), 'the album\'s cover');
        try {
          await albumExport(sayTo, out);
        } finally {
          await onView('release');
          press('drop-cover', sayTo);
          await asked('the album\'s cover removed', (x) => !fullCoverName(x), 10000);
        }
      }
    }
    await autotestRegions(sleep, sayTo);
    if (opts.regionsOnly) return;
    await checkFollow(sayTo, n);
    await onView('tracks');
    checkReleaseVerdict(sayTo, 'the album made', 'within');
    checkNoAdjustmentWord(sayTo, 'the album made');
    if (opts.quieter) await albumQuieter(sayTo, opts.quieter.index, opts.quieter.db);
    if (opts.loudnessEnds) await albumLoudnessEnds(sayTo);
    if (opts.targetChange) await albumTargetChange(sayTo);
  } finally {
    // The profile and the album stay: the stages after a leg work on its masters.
    sayTo(`${((nowMs() - started) / 1000).toFixed(1)} s`);
  }
}
