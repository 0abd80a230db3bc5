// A failure in the queue: the launch track and a file that passes the add
// but fails inside the make. The failed row keeps its error through a
// discard and shuts the way on until it is removed.
'use strict';

// The checks shared by the two failure legs: the gate's sentence names the
// file and sends the person to Tracks, «make the masters» is shut and the
// command is refused with the same sentence.
async function checkFailedGate(sayTo, r, name, where) {
  const why = r.to_target_reason || '';
  if (!why.includes(name) || !why.endsWith('on Tracks')) {
    failed(sayTo, `${where}: the reason not to make is "${why}", which must name ${name} and end "on Tracks"`);
  }
  if (!isDisabled($('make-release'))) failed(sayTo, `${where}: «make the masters» is open with ${name} failed and listed`);
  if ($('key-why').textContent !== why) failed(sayTo, `${where}: beside «make the masters» stands "${$('key-why').textContent}", not "${why}"`);
  const refusal = await rejected(shellBridge.invoke('make_release', {}), sayTo);
  if (refusal === null) failed(sayTo, `${where}: make_release went through with ${name} failed and listed`);
  else if (refusal !== why) failed(sayTo, `${where}: make_release was refused with "${refusal}", not the gate's "${why}"`);
}

// The failed row alone shows an error, `error` word for word.
function checkOnlyFailedRow(sayTo, r, name, error, where) {
  const warns = rowWarnings();
  trackList(r).forEach((t, i) => {
    if (t.display === name) {
      if (t.state !== 'failed') failed(sayTo, `${where}: ${name}'s row is "${t.state}", not failed`);
      if (warns[i] !== error) failed(sayTo, `${where}: ${name}'s row says "${warns[i]}", not the make's "${error}"`);
    } else if (warns[i]) {
      failed(sayTo, `${where}: row ${i + 1} (${t.display}) shows the error "${warns[i]}"`);
    }
  });
}

async function autotestQueueFailure(states) {
  const sayTo = (m) => say(`queue failure: ${m}`);
  const r00 = await settled('queue failure: the window before');
  const broken = r00.autotest_broken;
  const launch = autotestTrack || (trackList(r00)[0] && trackList(r00)[0].path);
  if (!broken || !launch) {
    invalid(sayTo, `the leg needs TARVIK_AUTOTEST_BROKEN and the launch track (broken "${broken || ''}", launch "${launch || ''}")`);
    return;
  }
  const name = baseName(broken);
  await clearTrackList();
  await onView('tracks');
  const r0 = await settled('queue failure: the empty list');
  await addTracks([launch]);
  await addTracks([broken]);
  const r1 = await asked('queue failure: both files listed', (x) => trackList(x).length === 2, 10000);
  await rendered(await settled('queue failure: both listed'));
  await twoFrames();
  const moved = READ_COUNTERS.filter((k) => r1[k] !== r0[k]);
  if (moved.length) failed(sayTo, `adding read audio (${moved.map((k) => `${k} ${r0[k]} → ${r1[k]}`).join(', ')})`);
  if (stateByFlags(r1) !== 'idle' || r1.to_target_reason || isDisabled($('make-release'))) {
    failed(sayTo, `after the adds the window is ${stateByFlags(r1)} with «make the masters» ${isDisabled($('make-release')) ? 'shut' : 'open'} ("${r1.to_target_reason}")`);
  }
  const made = await makeOnTracks(sayTo, 'queue failure');
  const r = made.r;
  const bad = trackList(r).find((t) => t.display === name);
  const error = bad ? bad.error || '' : '';
  if (!bad || bad.state !== 'failed') failed(sayTo, `the make did not mark ${name} failed (${bad ? bad.state : 'not listed'})`);
  if (!error) failed(sayTo, `the make gives ${name} no error`);
  const why = r.to_work_reason || '';
  if (!why.includes(name) || !why.endsWith('on Tracks')) failed(sayTo, `the centre is refused with "${why}", which must name ${name} and end "on Tracks"`);
  if ($('adjust-why').textContent !== why) failed(sayTo, `beside the Adjust column stands "${$('adjust-why').textContent}", not "${why}"`);
  const live = ['loudness', 'low', 'mid', 'high', 'reset-controls'].filter((id) => !isDisabled($(id)));
  if (live.length) failed(sayTo, `with the centre refused the Adjust column's ${live.map((id) => `«${id}»`).join(', ')} are live`);
  if (centreOpen) failed(sayTo, 'the centre opened with a track failed');
  checkOnlyFailedRow(sayTo, r, name, error, 'after the make');
  await checkFailedGate(sayTo, r, name, 'after the make');
  const from = logLines.length;
  const r2 = await discardByTarget(sayTo, 'a target change');
  const refusals = logLines.slice(from).filter((l) => /refused|not changed/i.test(l));
  if (refusals.length) failed(sayTo, `the change of target was refused: ${JSON.stringify(refusals)}`);
  if ($('page-error').textContent) failed(sayTo, `the change of target left the page's failure "${$('page-error').textContent}"`);
  checkOnlyFailedRow(sayTo, r2, name, error, 'after the discard');
  await checkFailedGate(sayTo, r2, name, 'after the discard');
  const r3 = await removeRowOnPage(sayTo, trackList(r2).findIndex((t) => t.display === name));
  const left = rowWarnings().filter((w) => w);
  if (left.length) failed(sayTo, `with ${name} removed the list still shows ${JSON.stringify(left)}`);
  if (r3.to_target_reason || isDisabled($('make-release'))) failed(sayTo, `with ${name} removed the make is not open ("${r3.to_target_reason}")`);
  await makeOnTracks(sayTo, 'queue failure, again');
  await waitFor('queue failure: the new masters to open the centre', () => centreOpen, 30000);
  await settled('queue failure: the centre open');
  sayTo(`done: ${name} failed in the make with "${error}", a target change and back, the row removed, the make again`);
}
