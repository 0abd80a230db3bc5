// While the masters are made or an export writes, every command that would
// change the list or the target is refused with the window's own busy
// sentence, and the window keeps its shape.
'use strict';

// What a refused command must leave exactly as it was.
function busyShape(r) {
  return JSON.stringify({
    state: stateByFlags(r),
    tracks: trackList(r).map((t) => rowKey(t)),
    profile: r.profile || '',
    mode: r.target_mode || '',
    reference: r.reference || '',
    focused: r.focused,
    file: r.file || '',
    master: !!r.has_master,
  });
}

// The commands tried while busy, each as [what, command, args].
function busyTries(r, unreadable) {
  const other = r.profile === 'streaming' ? 'club' : 'streaming';
  return [
    ['add_tracks (an unreadable file)', 'add_tracks', {paths: [unreadable]}],
    ['remove_track 0', 'remove_track', {index: 0}],
    ['move_track 0 → 0', 'move_track', {from: 0, to: 0}],
    ['focus_track 0', 'focus_track', {index: 0}],
    [`set_profile ${other}`, 'set_profile', {name: other}],
    ['set_target_mode profile', 'set_target_mode', {mode: 'profile'}],
    ['set_reference null', 'set_reference', {path: null}],
    ['make_release', 'make_release', {}],
  ];
}

async function refusedWhileBusy(sayTo, what, still) {
  const r0 = await askReadout();
  if (!r0.making && !r0.exporting) {
    invalid(sayTo, `${what}: nothing is made or exported, so no move can be refused as busy`);
    return;
  }
  const why = r0.busy_reason;
  if (!why) failed(sayTo, `${what}: the window is ${stateByFlags(r0)} and the readout gives no busy_reason`);
  const launch = autotestTrack || (trackList(r0)[0] && trackList(r0)[0].path) || '';
  const unreadable = r0.autotest_bad || `${launch}.nope.wav`;
  const shape0 = busyShape(r0);
  let through = 0;
  for (const [label, command, args] of busyTries(r0, unreadable)) {
    const refusal = await rejected(shellBridge.invoke(command, args), sayTo);
    if (refusal === null) {
      through += 1;
      failed(sayTo, `${what}: ${label} went through while ${stateByFlags(r0)}`);
    } else if (refusal !== 'TIMEOUT' && refusal !== why) {
      failed(sayTo, `${what}: ${label} was refused with "${refusal}", not the busy sentence "${why}"`);
    }
  }
  const r1 = await askReadout();
  takeAnswer(r1);
  if (still && !still()) {
    invalid(sayTo, `${what}: the ${stateByFlags(r0)} state ended while the moves were tried: the refusals measured nothing`);
    return;
  }
  const shape1 = busyShape(r1);
  if (shape1 !== shape0) failed(sayTo, `${what}: the refused moves changed the window from ${shape0} to ${shape1}`);
  sayTo(`${what}: ${busyTries(r0, unreadable).length - through} move(s) refused while ${stateByFlags(r0)} with "${why}"; the window kept its shape`);
}
