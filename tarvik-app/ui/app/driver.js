// The self-test's driver, loaded only when the self-test is on: a start
// without it fetches and parses none of the driver's files before the
// page's first picture. The shell's start script says the mode is on (set
// by the environment for the life of the process); the driver's files then
// follow the page's own scripts into the same global scope, fetched at once
// and run one after another in the order below (dynamic scripts that are
// not async run in the order they were inserted), so every run finds the
// driver as it always was. run.js comes last and starts the run itself.
'use strict';

const SELF_TEST_DRIVER = [
  'selftest/tables.js', 'selftest/count.js', 'selftest/waits.js', 'selftest/backend.js', 'selftest/press.js',
  'selftest/move.js', 'selftest/leg_meter.js', 'selftest/leg_motion.js', 'selftest/leg_signs.js',
  'selftest/leg_tracksview.js', 'selftest/controls.js', 'selftest/soundparts.js', 'selftest/knobgeom.js',
  'selftest/graphedge.js', 'selftest/soundlook.js', 'selftest/applygate.js', 'selftest/applystill.js',
  'selftest/landing.js', 'selftest/reads.js', 'selftest/choose.js', 'selftest/smallwin.js', 'selftest/pourprobe.js',
  'selftest/beforemake.js', 'selftest/emptylist.js', 'selftest/looks.js', 'selftest/makingmoves.js',
  'selftest/busy.js', 'selftest/quitviews.js', 'selftest/stepbuttons.js', 'selftest/trackpick.js',
  'selftest/switchstops.js', 'selftest/make.js', 'selftest/discard.js', 'selftest/backtoone.js',
  'selftest/queuefailure.js', 'selftest/failedthengood.js', 'selftest/onewindow.js', 'selftest/run_sound.js',
  'selftest/listset.js', 'selftest/clipping.js', 'selftest/folder.js', 'selftest/follow.js', 'selftest/regions.js',
  'selftest/bandsmatch.js', 'selftest/match_data.js', 'selftest/check_graph.js', 'selftest/check_master.js',
  'selftest/check_loudness_range.js', 'selftest/leg_match.js', 'selftest/snap.js', 'selftest/rows.js',
  'selftest/leg_list.js', 'selftest/leg_probe.js', 'selftest/check_controls.js', 'selftest/check_viewof.js',
  'selftest/primary.js', 'selftest/clearlist.js', 'selftest/planline.js', 'selftest/album_add.js',
  'selftest/album_make.js', 'selftest/album_stop.js', 'selftest/album_export.js', 'selftest/album_verdict.js',
  'selftest/album_range.js', 'selftest/album_leg.js', 'selftest/full_null.js', 'selftest/full_play.js',
  'selftest/full_apply.js', 'selftest/full_moves.js', 'selftest/viewlines.js', 'selftest/ruler.js',
  'selftest/drawer.js', 'selftest/themeset.js', 'selftest/views.js', 'selftest/full_launch.js',
  'selftest/full_targets.js', 'selftest/full_make.js', 'selftest/full_after.js', 'selftest/release_folder.js',
  'selftest/release_done.js', 'selftest/release_from.js', 'selftest/leg_release.js', 'selftest/run_release.js',
  'selftest/leg_panic.js', 'selftest/leg_sixteen.js', 'selftest/leg_refmode.js', 'selftest/exportstatus.js',
  'selftest/full_close.js', 'selftest/full_target.js', 'selftest/full_export_gate.js', 'selftest/full_cover.js',
  'selftest/full_export.js', 'selftest/full_discards.js', 'selftest/fullrun.js', 'selftest/run.js',
];

// Appends the driver's scripts; `ready` is called once the last has run.
// A file that cannot be loaded fails the run at once: without it the
// driver is not whole and the run would only stall.
function loadSelfTestDriver(files, ready) {
  const started = performance.now();
  let loaded = 0;
  let broken = false;
  for (const file of files) {
    const script = document.createElement('script');
    script.async = false;
    script.src = file;
    script.addEventListener('load', () => {
      loaded += 1;
      if (loaded === files.length && !broken) ready(performance.now() - started);
    });
    script.addEventListener('error', () => {
      if (broken) return;
      broken = true;
      log(`autotest: FAILED — the self-test's driver did not load: ${file}`);
      shellBridge.invoke('quit', {code: 1}).catch((e) => log(`autotest: quit refused: ${errorText(e)}`));
    });
    document.body.appendChild(script);
  }
}

if (typeof globalThis.tarvikSelfTest !== 'undefined' && globalThis.tarvikSelfTest === true) {
  loadSelfTestDriver(SELF_TEST_DRIVER, (ms) => log(`autotest: the driver's ${SELF_TEST_DRIVER.length} scripts loaded in ${Math.round(ms)} ms`));
}
