// The full run's stages on a new target: the adjustments ride onto it while
// the masters go and are made again from one read; a band move after that
// make is refined on the whole track and changes the master alone.
'use strict';

// The profile the stages after the launch's "streaming" work on.
const FULL_NEW_PROFILE = 'club';
const FULL_CARRIED_HIGH_DB = 1.0;
const FULL_LOW_AFTER_MAKE_DB = 1.0;

// One control applied through the page, as a hand moves it; the readout
// after the apply.
async function fullApplyControl(sayTo, id, value, what) {
  await onView('sound');
  await moveControl(sayTo, id, value);
  const r = await applyPressed(sayTo, what);
  const key = `${id}_db`;
  const got = r.controls ? r.controls[key] : undefined;
  if (!(typeof got === 'number' && Math.abs(got - value) <= 0.001)) {
    failed(sayTo, `${what}: the engine's ${id} reads ${got} after the apply, not ${value}`);
  }
  return r;
}

// The bands back at 0, applied: only what the engine holds away from 0
// is moved, and «apply» pressed only when something then waits for it.
async function fullBandsToZero(sayTo, what) {
  const r0 = await settled(`${what}: the controls before`);
  await onView('sound');
  const a = controlsApplied(r0);
  for (const band of HAND_BANDS) {
    if (Math.abs(a[band]) > 0.001) await moveControl(sayTo, band, 0);
  }
  if (pending) await applyPressed(sayTo, what);
  await putControlsBack(sayTo, `${what}: the controls put back`);
}

// The carried-changes note on Tracks, as a person reads it there.
function fullCarriedNote() {
  const el = $('carried');
  return el && el.getClientRects().length > 0 ? el.textContent : '';
}

// Stage 26. Leaves the profile FULL_NEW_PROFILE with its master made and
// the centre open on Sound, the controls back at 0 and applied, and
// c.launchProfile, the profile it found (put back by stage 35).
async function fullNewTarget(c) {
  const sayTo = (m) => say(`new target: ${m}`);
  const r0 = await settled('new target: the window');
  if (!mastersExist(r0) || !r0.profile || r0.profile === FULL_NEW_PROFILE) {
    invalid(sayTo, `the stage needs a master made on a profile other than ${FULL_NEW_PROFILE} (made ${r0.made}, profile "${r0.profile}")`);
    return;
  }
  const from = r0.profile;
  c.launchProfile = from;
  const r1 = await fullApplyControl(sayTo, 'high', FULL_CARRIED_HIGH_DB, `new target: high +${FULL_CARRIED_HIGH_DB} applied on ${from}`);
  if (!r1.adjustments_moved || !r1.adjustments) {
    invalid(sayTo, `after the apply the engine holds no adjustment to carry (adjustments "${r1.adjustments}")`);
  }

  await onView('tracks');
  const logFrom = logLines.length;
  const counters = countersOf(r1);
  chooseOnPage(sayTo, $('profile'), FULL_NEW_PROFILE, `new target: the profile ${FULL_NEW_PROFILE}`);
  await asked(`new target: the profile ${FULL_NEW_PROFILE} taken`, (x) => x.profile === FULL_NEW_PROFILE && !mastersExist(x), 15000);
  const r2 = await drawnNow('new target: the profile changed');
  if (JSON.stringify(r2.controls) !== JSON.stringify(r1.controls)) {
    failed(sayTo, `the adjustments did not ride onto ${FULL_NEW_PROFILE}: ${JSON.stringify(r1.controls)} → ${JSON.stringify(r2.controls)}`);
  }
  if (!r2.adjustments_moved || r2.adjustments !== r1.adjustments) {
    failed(sayTo, `on ${FULL_NEW_PROFILE} the engine carries "${r2.adjustments}" (moved ${!!r2.adjustments_moved}), not "${r1.adjustments}"`);
  }
  assertDiscarded(sayTo, r2, 'new target');
  const said = discardLinesFrom(logFrom);
  if (said !== 1) failed(sayTo, `the page said the discard ${said} time(s), where once belongs`);
  const note = fullCarriedNote();
  const want = `Your changes from before are kept and added to this target: ${r2.adjustments}.`;
  if (note !== want) failed(sayTo, `the Tracks view shows "${note}" of the changes, not "${want}"`);
  const moved = READ_COUNTERS.filter((k) => r2[k] !== counters[k]);
  if (moved.length) failed(sayTo, `the change of target read audio (${moved.map((k) => `${k} ${counters[k]} → ${r2[k]}`).join(', ')})`);

  const stateFrom = c.states.length;
  const made = await makeOnTracks(sayTo, 'new target');
  const r = made.r;
  const n = trackList(r).length;
  const reads = r.file_reads - made.r0.file_reads;
  if (reads !== n) failed(sayTo, `the make on ${FULL_NEW_PROFILE} read ${reads} whole file(s) for ${n} track(s), where one read per track belongs`);
  const again = trackList(r).filter((t) => !made.running.has(rowKey(t)));
  if (again.length) failed(sayTo, `${again.map((t) => t.display).join(', ')} made without running again: no fresh analysis`);
  if (c.states.slice(stateFrom).some((s) => /already read/.test(s.what))) failed(sayTo, 'the make said "already read": audio read before was reused');
  if (!trackList(r).every((t) => t.state === 'done')) failed(sayTo, `not every track is made: ${trackList(r).map((t) => t.state).join(', ')}`);
  if (JSON.stringify(r.controls) !== JSON.stringify(r1.controls)) {
    failed(sayTo, `the make dropped the carried adjustments: ${JSON.stringify(r1.controls)} → ${JSON.stringify(r.controls)}`);
  }
  await waitFor('new target: the centre to open by itself', () => centreOpen && view === 'sound', 30000);
  await waitFor('new target: the new preview', () => !!buffers, 60000);
  sayTo(`the changes "${r2.adjustments}" rode from ${from} onto ${FULL_NEW_PROFILE}; the masters went and were made again from ${reads} read(s)`);

  await fullBandsToZero(sayTo, 'new target: high back to 0');
}

// Whether two waveforms' bins differ anywhere.
function fullWavesDiffer(a, b) {
  if (!a || !b || a.frames !== b.frames || a.bins !== b.bins || a.channels.length !== b.channels.length) return true;
  return a.channels.some((ch, k) => ch.some((p, i) => p[0] !== b.channels[k][i][0] || p[1] !== b.channels[k][i][1]));
}

// What an apply whose re-plan was provisional must leave, as the engine
// does it: the refine path alone (a new analysis of the whole track under
// the new plan, no render), and a plan that the refine settled. The refined
// analysis is made under that very plan, so the re-plan from it is the
// analysis' own and nothing about it is provisional any more. One text per
// fault; the band move after the make and the match at 100 % both use it.
function refinedApplyFaults(r) {
  const faults = [];
  const lr = r.last_release || {};
  if (!(lr.refine_s > 0) || lr.render_s !== 0) {
    faults.push(`the apply did not take the refine path alone (refine ${lr.refine_s} s, render ${lr.render_s} s)`);
  }
  if (r.provisional) faults.push(`the refine left the plan provisional ("${r.target_line}"), where a refined plan is settled`);
  return faults;
}

// Stage 27. Leaves the controls back at 0, applied, on FULL_NEW_PROFILE.
async function fullBandAfterMake(c) {
  const sayTo = (m) => say(`band move after the make: ${m}`);
  const r0 = await settled('band move after the make: the window');
  if (!r0.has_master || r0.profile !== FULL_NEW_PROFILE || pending) {
    invalid(sayTo, `the stage needs a master on ${FULL_NEW_PROFILE} with nothing pending (master ${!!r0.has_master}, profile "${r0.profile}", pending ${!!pending})`);
    return;
  }
  await onView('sound');
  await waitFor('band move after the make: the waveforms of the plan', () => waveforms && waveforms.master &&
      waveforms.master_target === r0.target_line, 30000);
  const waves0 = waveforms;
  const r = await fullApplyControl(sayTo, 'low', FULL_LOW_AFTER_MAKE_DB, `low +${FULL_LOW_AFTER_MAKE_DB} applied on ${FULL_NEW_PROFILE}`);
  const lr = r.last_release || {};
  for (const f of refinedApplyFaults(r)) failed(sayTo, f);
  await waitFor('band move after the make: the waveforms sent again', () => waveforms && waveforms !== waves0 &&
      waveforms.master && waveforms.master_target === r.target_line, 30000);
  if (!fullWavesDiffer(waves0.master, waveforms.master)) failed(sayTo, 'the master\'s waveform did not change with the band move');
  if (fullWavesDiffer(waves0.source, waveforms.source)) failed(sayTo, 'the source\'s waveform changed with a band move');
  sayTo(`refined in ${TarvikFmt.num(lr.refine_s, 1)} s with no render; the plan is ${r.provisional ? 'provisional' : 'settled'}; the master's waveform changed, the source's did not`);
  await fullBandsToZero(sayTo, 'band move after the make: low back to 0');
}
