// A failed file first, then a good one: the failure is said once on its
// row in the window's own words, blocks the make while listed, and an add
// while the masters are made is refused on the page.
'use strict';

const DAMAGED = 'the file is damaged or cut short';
const ADD_WHILE_MAKING = 'add: the masters are being made; the rest of the window waits until they are';

async function autotestFailedThenGood(states) {
  const sayTo = (m) => say(`failed then good: ${m}`);
  const r00 = await settled('failed then good: the window before');
  const broken = r00.autotest_broken;
  const launch = autotestTrack || (trackList(r00)[0] && trackList(r00)[0].path);
  if (!broken || !launch) {
    invalid(sayTo, `the leg needs TARVIK_AUTOTEST_BROKEN and the launch track (broken "${broken || ''}", launch "${launch || ''}")`);
    return;
  }
  const name = baseName(broken);
  await clearTrackList();
  await onView('tracks');
  const r0 = await drawnNow('failed then good: the empty list');
  const make = $('make-release');
  if (make.hidden || !isDisabled(make) || !r0.to_target_reason || $('key-why').textContent !== r0.to_target_reason) {
    failed(sayTo, `on the empty list «make the masters» is ${make.hidden ? 'hidden' : isDisabled(make) ? 'disabled' : 'enabled'} with "${$('key-why').textContent}" beside it (reason "${r0.to_target_reason}")`);
  }
  await addTracks([broken]);
  const r1 = await asked(`failed then good: ${name} listed`, (x) => trackList(x).length === 1, 10000);
  await drawnNow(`failed then good: ${name} listed`);
  const moved = READ_COUNTERS.filter((k) => r1[k] !== r0[k]);
  if (moved.length) failed(sayTo, `adding ${name} read audio (${moved.map((k) => `${k} ${r0[k]} → ${r1[k]}`).join(', ')})`);
  if (trackList(r1)[0].state === 'failed' || r1.to_target_reason || isDisabled(make)) {
    failed(sayTo, `after the add ${name} is ${trackList(r1)[0].state} and the make ${isDisabled(make) ? 'shut' : 'open'} ("${r1.to_target_reason}")`);
  }
  const from = logLines.length;
  const made = await makeOnTracks(sayTo, 'failed then good');
  const r2 = made.r;
  const bad = trackList(r2)[0];
  if (!bad || bad.state !== 'failed') failed(sayTo, `the make did not fail ${name} (${bad ? bad.state : 'not listed'})`);
  if (!bad || bad.error !== DAMAGED) failed(sayTo, `${name} failed with "${bad && bad.error}", not "${DAMAGED}"`);
  if (r2.error) failed(sayTo, `the failure is said on the error line too: "${r2.error}"`);
  const shown = shownTexts(document.body).filter((t) => t.includes(DAMAGED));
  if (shown.length !== 1) failed(sayTo, `"${DAMAGED}" is shown ${shown.length} time(s), where once (on the row) belongs`);
  if (rowWarnings()[0] !== DAMAGED) failed(sayTo, `${name}'s row says "${rowWarnings()[0]}", not "${DAMAGED}"`);
  const said = logLines.slice(from).filter((l) => l.includes(name) && /fail|damaged/i.test(l));
  if (said.length > 1) failed(sayTo, `the failure is said ${said.length} times in the log: ${JSON.stringify(said)}`);
  await checkFailedGate(sayTo, r2, name, 'the failed file alone');
  await addTracks([launch]);
  await asked('failed then good: the launch track listed', (x) => trackList(x).length === 2, 10000);
  const r3 = await drawnNow('failed then good: the launch track listed');
  const good = trackList(r3).findIndex((t) => t.path === launch);
  const gt = trackList(r3)[good];
  if (good < 0 || r3.focused !== good) failed(sayTo, `the good file is not focused (focused ${r3.focused}, good row ${good + 1})`);
  if (stateByFlags(r3) !== 'idle') failed(sayTo, `with the good file added the window is ${stateByFlags(r3)}, not idle`);
  const readNow = READ_COUNTERS.filter((k) => r3[k] !== r2[k]);
  if (readNow.length) failed(sayTo, `adding the good file read audio (${readNow.join(', ')})`);
  if (gt && (gt.state === 'failed' || gt.error || rowWarnings()[good])) failed(sayTo, `the good file's row is not clean: ${gt.state} "${rowWarnings()[good]}"`);
  checkOnlyFailedRow(sayTo, r3, name, DAMAGED, 'with the good file added');
  await checkFailedGate(sayTo, r3, name, 'with the good file added');
  const r4 = await removeRowOnPage(sayTo, trackList(r3).findIndex((t) => t.display === name));
  if (r4.to_target_reason || isDisabled(make)) failed(sayTo, `with ${name} removed the make is not open ("${r4.to_target_reason}")`);
  await within('autotest_read_delay', shellBridge.invoke('autotest_read_delay', {ms: 1500}), 10000);
  try {
    press('make-release', sayTo);
    await asked('failed then good: the readout to say making', (x) => !!x.making, 20000);
    await addTracks([broken]);
    await waitFor('failed then good: the page to refuse the add', () => $('page-error').textContent !== '', 10000);
    const r5 = await askReadout();
    if ($('page-error').textContent !== ADD_WHILE_MAKING) failed(sayTo, `the add while making was refused as "${$('page-error').textContent}", not "${ADD_WHILE_MAKING}"`);
    if (trackList(r5).length !== 1) failed(sayTo, `the add while making listed a file (${trackList(r5).length} tracks)`);
    await asked('failed then good: the make to end', (x) => !x.making, 600000);
  } finally {
    await within('autotest_read_delay 0', shellBridge.invoke('autotest_read_delay', {ms: 0}), 10000);
  }
  await waitFor('failed then good: the page\'s failure line to clear with the state', () => $('page-error').textContent === '', 10000)
    .catch(() => failed(sayTo, `the page's failure line still says "${$('page-error').textContent}" after the make ended`));
  await waitFor('failed then good: the centre to open', () => centreOpen, 30000);
  await settled('failed then good: the centre open');
  sayTo(`done: ${name} failed in the make with "${bad ? bad.error : ''}", the launch track added, the failed row removed, an add tried while making`);
}
