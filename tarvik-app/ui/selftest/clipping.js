// A source that clips is said on its own row once the make has read it: a
// warning, never a block, that belongs to the source and so outlives its
// master.
'use strict';

// Both numbers of a clipping warning, signed with one decimal.
const CLIPS_NUMBERS = /sample peak [+-]\d+\.\d dBFS, true peak [+-]\d+\.\d dBTP/;

// The true peak a row's clipping words give, or null.
function clipsTruePeak(words) {
  const m = /true peak ([+-]\d+\.\d) dBTP/.exec(String(words || ''));
  return m ? Number(m[1]) : null;
}

// What the page draws as row i's clipping warning ('' for none).
function rowClipsText(i) {
  const li = rowElement(i);
  const el = li && li.querySelector('.state .clips');
  return el ? el.textContent : '';
}

// Faults of the rows' warnings against `want`: index → the words that row
// must show, every other row showing none.
function clipsFaults(r, want) {
  const faults = [];
  trackList(r).forEach((t, i) => {
    const drawn = rowClipsText(i);
    const name = baseName(t.path);
    if (Object.prototype.hasOwnProperty.call(want, i)) {
      if (!t.clips) faults.push(`${name} (row ${i + 1}) gives no clipping warning`);
      else if (drawn !== TarvikFmt.signs(t.clips)) faults.push(`${name} (row ${i + 1}) draws "${drawn}" where the engine says "${t.clips}"`);
      else if (want[i] !== null && t.clips !== want[i]) faults.push(`${name} (row ${i + 1}) says "${t.clips}", where "${want[i]}" was said before`);
      else if (!CLIPS_NUMBERS.test(t.clips)) faults.push(`${name} (row ${i + 1}) says "${t.clips}", without both its sample peak and its true peak`);
    } else {
      const li = rowElement(i);
      const warn = li && li.querySelector('.state .warn');
      if (t.clips || drawn || warn) faults.push(`${name} (row ${i + 1}) warns "${t.clips || drawn || warn.textContent}", where no warning belongs`);
    }
  });
  return faults;
}

// Listed, not made: no warning, nothing read, the make open.
function checkListedUnread(sayTo, r, reads0, what) {
  for (const f of clipsFaults(r, {})) failed(sayTo, `${what}, listed and not made: ${f}`);
  if (r.file_reads !== reads0.file_reads || r.decodes !== reads0.decodes) {
    failed(sayTo, `${what}: listing read audio (file reads ${reads0.file_reads} → ${r.file_reads}, decodes ${reads0.decodes} → ${r.decodes})`);
  }
  if (isDisabled($('make-release'))) {
    failed(sayTo, `${what}: «make the masters» is refused with a clipping source listed ("${$('make-release').title}")`);
  }
}

// The focused, loaded track's true peak as the engine measured it.
async function focusedTruePeak(sayTo, index) {
  let r = await settled('the true peak');
  if (r.focused !== index) {
    focusTrack(index);
    r = await asked(`track ${index + 1} focused`, (x) => x.focused === index, 15000);
    r = await settled(`track ${index + 1} loaded`);
  }
  return isFiniteNumber(r.input_dbtp) ? r.input_dbtp : null;
}

async function autotestClipping(states) {
  const sayTo = (m) => say(`clipping: ${m}`);
  const r0 = await settled('the clipping leg');
  const clips = r0.autotest_clips;
  const launch = autotestTrack || (trackList(r0)[0] && trackList(r0)[0].path);
  if (!clips || !launch) {
    invalid(sayTo, clips ? 'no launch track to list beside the clipping source' : 'the clipping leg needs TARVIK_AUTOTEST_CLIPS');
    return;
  }
  const profile = r0.profile;
  try {
    await onView('tracks');
    // The source alone.
    let r = await listExactly(sayTo, [clips], 'the clipping source alone');
    checkListedUnread(sayTo, r, r0, 'the clipping source alone');
    await makeTheMasters(states, sayTo);
    r = await settled('the clipping source made');
    await rendered(r);
    const aloneFrom = autotestFailures.length;
    const said = trackList(r)[0] && trackList(r)[0].clips;
    for (const f of clipsFaults(r, {0: null})) failed(sayTo, `made alone: ${f}`);
    const tp = await focusedTruePeak(sayTo, 0);
    const written = clipsTruePeak(said);
    if (tp === null) invalid(sayTo, 'the clipping source\'s true peak was not measured');
    else if (tp <= 0) invalid(sayTo, `the clipping source's true peak is ${tp.toFixed(2)} dBTP: it does not clip`);
    else if (written === null || Math.abs(written - tp) > 0.05 + 1e-9) {
      failed(sayTo, `the warning "${said}" does not write the file's true peak ${tp >= 0 ? '+' : ''}${tp.toFixed(2)} dBTP`);
    }
    if (autotestFailures.length === aloneFrom) sayTo(`alone: "${said}" (true peak measured ${tp === null ? '—' : tp.toFixed(2)} dBTP)`);

    // The launch track beside it.
    await onView('tracks');
    const before = await settled('the two rows');
    r = await listExactly(sayTo, [launch, clips], 'the launch track and the clipping source');
    checkListedUnread(sayTo, r, before, 'two rows');
    await makeTheMasters(states, sayTo);
    r = await settled('both made');
    await rendered(r);
    for (const f of clipsFaults(r, {1: said || null})) failed(sayTo, `made with the launch track: ${f}`);
    const twoFrom = autotestFailures.length;
    const launchTp = await focusedTruePeak(sayTo, 0);
    if (launchTp === null || launchTp > 0) {
      invalid(sayTo, `the launch track's true peak is ${launchTp === null ? 'not measured' : `${launchTp.toFixed(2)} dBTP`}: it is not clean`);
    }

    // The masters discarded by a target change and back.
    await onView('tracks');
    const other = (profile === 'club') ? 'streaming' : 'club';
    const back = profile || 'streaming';
    chooseOnPage(sayTo, $('profile'), other, 'the clipping check: the other profile');
    r = await asked(`the profile ${other}`, (x) => x.profile === other, 15000);
    chooseOnPage(sayTo, $('profile'), back, 'the clipping check: the profile back');
    r = await asked(`the profile ${back} again`, (x) => x.profile === back, 15000);
    r = await settled('the masters discarded');
    await rendered(r);
    if (mastersExist(r)) failed(sayTo, 'a target change and back left a master');
    const row = trackList(r)[1];
    if (row && (row.analysed || row.state === 'done')) failed(sayTo, 'the clipping row still has a master after the discard');
    for (const f of clipsFaults(r, {1: said || null})) failed(sayTo, `after the discard: ${f}`);
    if (autotestFailures.length === twoFrom) sayTo(`two rows: the launch track clean (${launchTp === null ? '—' : launchTp.toFixed(2)} dBTP), the clipping row warns, and its warning outlives the discard`);
  } finally {
    await onView('tracks');
    await listExactly(sayTo, [launch], 'the launch track alone again');
    if (profile && (await askReadout()).profile !== profile) {
      chooseOnPage(sayTo, $('profile'), profile, 'the clipping check: the profile put back');
      await asked(`the profile ${profile} put back`, (x) => x.profile === profile, 15000);
    }
    const end = await settled('the clipping leg\'s end');
    if (stateByFlags(end) !== 'idle' || listedPaths(end).join() !== launch) {
      failed(sayTo, `the leg ends ${stateByFlags(end)} with ${listedPaths(end).map(baseName).join(', ')} listed, not idle with the launch track alone`);
    }
  }
}
