// The full run's stages of the Sound view's sound and parts: the preview
// played from 0 and its sides switched, then the Sound view's legs in the
// order a person meets them.
'use strict';

const SIDE_GAIN_TOL = 1e-3;

// One side chosen while playing: heard, marked and said, its gain up and
// the other's down, the sound going on.
async function playSideChosen(sayTo, id, want) {
  press(id, sayTo);
  const gains = buffers.gains;
  const level = (db) => Math.pow(10, db / 20);
  const wantIn = want === 'input' ? level(gains[0]) : 0;
  const wantMaster = want === 'master' ? level(gains[1]) : 0;
  const near = () => sources && Math.abs(sources.gainIn.gain.value - wantIn) <= SIDE_GAIN_TOL &&
      Math.abs(sources.gainMaster.gain.value - wantMaster) <= SIDE_GAIN_TOL;
  try {
    await waitFor(`the ${want} side to be heard`, near, 2000);
  } catch (e) {
    failed(sayTo, `playing and A/B: after «${id}» the gains are ${sources ? `${sources.gainIn.gain.value.toFixed(4)} / ${sources.gainMaster.gain.value.toFixed(4)}` : 'gone'}, not ${wantIn.toFixed(4)} / ${wantMaster.toFixed(4)}`);
  }
  const other = id === 'ab-input' ? 'ab-master' : 'ab-input';
  const line = $('play-line').textContent;
  const words = SOUND_WORDS.playing + (want === 'master' ? SOUND_WORDS.sideB : SOUND_WORDS.sideA);
  const faults = [];
  if (heardSide() !== want) faults.push(`the side heard is ${heardSide()}`);
  if (!$(id).classList.contains('on') || $(other).classList.contains('on')) faults.push(`«${id}» is not the one marked`);
  if (line !== words) faults.push(`the play line says "${line}", not "${words}"`);
  if (!playingNow()) faults.push('the sound stopped');
  if (faults.length) failed(sayTo, `playing and A/B: after «${id}»: ${faults.join('; ')}`);
  return faults.length === 0;
}

// Stage 19: the preview buffers, the master from 0, the sides switched.
async function fullPlaying(c) {
  await onView('sound');
  await waitFor('the preview buffers with a master', () => !!buffers && !!buffers.master && !followBusy, 60000);
  await playMasterFromZero(say);
  const a = await playSideChosen(say, 'ab-input', 'input');
  const b = await playSideChosen(say, 'ab-master', 'master');
  if (a && b) say(`playing and A/B: A then B heard, each alone at its gain (${buffers.gains.map((g) => g.toFixed(2)).join(' / ')} dB)`);
}

// Stage 20: the Sound view's legs, in this order.
async function fullSoundParts(c) {
  await soundViewLegs(say);
  await soundLeg('autotestThemeAndSettings', say);
}
