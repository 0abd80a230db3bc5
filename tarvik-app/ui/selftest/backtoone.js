// Back to one: with the centre open, a change of target and back takes
// every master away but leaves the track on screen listed, loaded and
// focused; the next make is a fresh analysis from one read, shown and heard.
'use strict';

async function autotestBackToOne(states) {
  const sayTo = (m) => say(`back to one: ${m}`);
  const r0 = await settled('back to one: the centre open');
  if (!centreOpen || !mastersExist(r0)) {
    invalid(sayTo, `the leg needs the centre open with masters made (centre ${centreOpen ? 'open' : 'shut'}, ${r0.made} made)`);
    return;
  }
  const track = trackList(r0)[r0.focused];
  const rows = trackList(r0).length;
  const r1 = await discardByTarget(sayTo, 'a target change');
  if (trackList(r1).length !== rows) failed(sayTo, `the list went from ${rows} to ${trackList(r1).length} track(s) with the discard`);
  if (r1.focused !== r0.focused) failed(sayTo, `the focus moved from track ${r0.focused + 1} to ${r1.focused + 1} with the discard`);
  if (!track || r1.file !== track.path) failed(sayTo, `the track on screen is no longer loaded after the discard (file "${r1.file}")`);
  const stateFrom = states.length;
  const made = await makeOnTracks(sayTo, 'back to one');
  const r = made.r;
  const reads = r.file_reads - made.r0.file_reads;
  if (reads !== rows) failed(sayTo, `the make read ${reads} whole file(s) for ${rows} track(s), where one read per track belongs`);
  const again = trackList(r).filter((t) => !made.running.has(rowKey(t)));
  if (again.length) failed(sayTo, `${again.map((t) => t.display).join(', ')} made without running again (no fresh analysis)`);
  const reused = states.slice(stateFrom).filter((s) => /already read/.test(JSON.stringify(s)));
  if (reused.length) failed(sayTo, 'the make said "already read": audio read before was reused');
  if (!trackList(r).every((t) => t.state === 'done')) failed(sayTo, `not every track is made: ${trackList(r).map((t) => t.state).join(', ')}`);
  await waitFor('back to one: the page to open the centre by itself', () => centreOpen && view === 'sound', 30000);
  await waitFor('back to one: the new preview', () => !!buffers, 60000);
  const shown = await settled('back to one: the new master shown');
  if (shown.focused !== r0.focused || !shown.has_master) failed(sayTo, `the new master is not shown on track ${r0.focused + 1}`);
  await playMasterFromZero(sayTo);
  press('stop', sayTo);
  await waitFor('back to one: the preview to stop', () => !playingNow(), 5000);
  sayTo(`one make of ${rows} track(s) from ${reads} read(s), the new master shown and played`);
}
