// The sound-only run: the make, the centre and every leg of the Sound view,
// in the order a person meets them, over the launch track with the short
// track and the reference as its extra inputs.
'use strict';

// A leg reached by its function's name: one not built yet is a failed
// check, and the run goes on to the next leg.
async function soundLeg(name, ...args) {
  const fn = legFunction(name);
  if (!fn) {
    failed(say, `the ${name} check is not built yet`);
    return undefined;
  }
  return fn(...args);
}

// The Sound view's legs in the order a person meets them, one list for the
// full run and the sound run alike: each a leg's name and its arguments
// after `say`; null stands for the Sound view shown.
const SOUND_VIEW_LEGS = [
  ['autotestSoundParts'], ['checkKnobGeometry'], ['checkRowInset'], ['autotestTracksView'], ['releaseSigns'],
  [null], ['checkGraphEdge'], ['autotestSoundView'], ['checkOneLanding'], ['autotestMeter'], ['checkMotion'],
  ['autotestStepButtons', 'made'], ['autotestApplyGate'], ['autotestTrackPick', 1], ['checkSwitchStops'],
  ['checkApplyHoldsStill'],
];

async function soundViewLegs(sayTo) {
  for (const [name, ...args] of SOUND_VIEW_LEGS) {
    if (name === null) await onView('sound');
    else await soundLeg(name, sayTo, ...args);
  }
}

// The master playing from 0, heard: the audio clock has moved past the start.
async function playMasterFromZero(sayTo) {
  await onView('sound');
  chooseSide('master');
  await waitFor('«play» to be enabled with the preview held', () => !!buffers && !$('play').disabled, 30000);
  if (pendingOffset !== 0) failed(sayTo, `«play» would start ${pendingOffset.toFixed(2)} s into the selection, not from 0`);
  press('play', sayTo);
  await waitFor('the master to sound after «play»', () => playingNow() && heardSide() === 'master' && playhead() > 0.05, 10000);
  if (playhead() > 1) failed(sayTo, `the master sounds ${playhead().toFixed(2)} s into the selection right after «play», not from 0`);
  sayTo(`the master plays from 0: ${playhead().toFixed(2)} s in, ${playWords()}`);
}

// The checks counted by reads and the reads the sound run owes of each.
const SOUND_READS_OWED = [
  ['rowProgress', 'the row-progress check', 1],
  ['shadedChange', 'the shaded change', 1],
  ['landing', 'the landing check', 3],
];

// The closing audit: the legs that end with a "done" line reached it, and
// the checks counted by reads were read.
function soundRunAudit(sayTo) {
  for (const name of ['nothing before make', 'apply gate', 'track pick']) {
    if (!legEnded(name)) failed(sayTo, `the ${name} check did not log its closing "${name}: done" line`);
  }
  for (const f of readCountFaults(SOUND_READS_OWED)) failed(sayTo, f);
  pourHoldsProbe(sayTo);
}

async function autotestSoundOnly(r) {
  if (!r.autotest_reference) throw new Error('the sound leg needs TARVIK_AUTOTEST_REFERENCE (its tone comparison)');
  const short = r.autotest_short;
  if (!short) invalid(say, 'the before-make check needs TARVIK_AUTOTEST_SHORT (a short track to add)');
  await soundLeg('autotestNothingBeforeMake', say, short || null, 'streaming');
  await chooseReferenceOnPage(say, r.autotest_reference);
  await settled('the reference chosen');
  await soundLeg('checkEmptyList', say);
  await soundLeg('autotestStepButtons', say, 'idle');
  const made = await makeTheMasters(runReadouts, say, {
    readDelayMs: 1500,
    whileMaking: (q) => soundLeg('checkMovesWhileMaking', say, q),
    madeNotLoaded: (q) => soundLeg('gateOnPage', say, q),
  });
  await centreShowsTrackOne(say, made.logFrom);
  await waitFor('the preview buffers', () => !!buffers, 60000);
  await playMasterFromZero(say);
  await soundViewLegs(say);
  await soundLeg('checkLandingMoves', say);
  soundRunAudit(say);
}
