// The full run: one long sequence over the launch track, then the legs over
// the other inputs, then the album, then the closing audits. Each stage is a
// function of the run's context `c` reached by its name; the context carries
// what one stage leaves for the next (the first readout, the states seen,
// the make's result, the export's report).
'use strict';

const FULL_STAGES = [
  ['the folder', 'fullFolder'],
  ['the log\'s clock', 'fullLogClock'],
  ['the launch', 'fullLaunch'],
  ['nothing analysed', 'fullNothingAnalysed'],
  ['no cost without a master', 'fullNoCost'],
  ['the target line follows the profile', 'fullTargetLine'],
  ['an unreadable reference', 'fullBadReference'],
  ['the reference', 'fullReference'],
  ['the three target modes', 'fullTargetModes'],
  ['in again', 'fullInAgain'],
  ['one button', 'fullOneButton'],
  ['the make', 'fullMake'],
  ['after the make', 'fullAfterMake'],
  ['remove asks, keep keeps', 'fullRemoveAsks'],
  ['no-op changes', 'fullNoOpChanges'],
  ['no step command', 'fullNoStepCommand'],
  ['the bands under the match', 'fullBandsUnderMatch'],
  ['the null', 'fullNull'],
  ['playing and A/B', 'fullPlaying'],
  ['the Sound view\'s parts', 'fullSoundParts'],
  ['the person\'s path', 'fullPersonsPath'],
  ['a moved control waits for «apply»', 'fullPendingUntilApply'],
  ['a selection move keeps the pending controls', 'fullSelectionMove'],
  ['a move made while an apply runs', 'fullMoveWhileApply'],
  ['an apply while stopped, a pause, then Play', 'fullApplyStopped'],
  ['a new target keeps the adjustments', 'fullNewTarget'],
  ['a band move after the make', 'fullBandAfterMake'],
  ['a pending move and «export»', 'fullPendingExport'],
  ['the file name', 'fullFileName'],
  ['the cover', 'fullCover'],
  ['the export', 'fullExport'],
  ['the three views after an export', 'fullViews'],
  ['the log drawer discards nothing', 'fullDrawerKeeps'],
  ['an add with masters made discards them', 'fullAddDiscards'],
  ['a track with no master is not read', 'fullUnmadeNotRead'],
  ['the legs', 'fullLegs'],
  ['the album legs', 'fullAlbumLegs'],
  ['the closing audits', 'fullAudits'],
];

// Stages not built yet are named together at the end instead of passing
// by their absence.
async function autotestFullRun(r) {
  const c = {r, states: runReadouts};
  const missing = [];
  for (const [what, name] of FULL_STAGES) {
    const fn = legFunction(name);
    if (!fn) {
      missing.push(what);
      continue;
    }
    say(`stage: ${what}`);
    await fn(c);
  }
  if (missing.length > 0) throw new Error(`the full run is not built yet: ${missing.join(', ')}`);
}
