// Nothing is read or analysed before the make: a fresh launch, a track
// added, rows chosen and removed, a reference chosen and cleared and a
// profile chosen must read no audio and hold none.
'use strict';

const READ_COUNTERS = ['decodes', 'file_reads', 'region_reads', 'reference_reads'];
const NO_TARGET = 'choose a profile or a reference';

function countersOf(r) {
  const c = {};
  for (const k of READ_COUNTERS) c[k] = r[k];
  return c;
}

// The state of the page after readout `r` was drawn, checked against what
// a window that has read nothing shows.
function checkNothingHeld(sayTo, r, counters, where) {
  const moved = READ_COUNTERS.filter((k) => r[k] !== counters[k]);
  if (moved.length) failed(sayTo, `${where}: audio was read (${moved.map((k) => `${k} ${counters[k]} → ${r[k]}`).join(', ')})`);
  if (r.loading) failed(sayTo, `${where}: the window is loading`);
  if (r.held_tracks > 0 || r.held_mb > 0) failed(sayTo, `${where}: audio is held for a focused track (${r.held_tracks} track(s), ${r.held_mb} MB)`);
  const lands = [...document.querySelectorAll('#track-list > li[data-row] .land')].map((e) => e.textContent);
  if (lands.some((t) => t !== '—')) failed(sayTo, `${where}: a landing cell reads ${JSON.stringify(lands)}, where "—" belongs`);
}

function checkMakeGate(sayTo, r, open, where) {
  const make = $('make-release');
  if (open) {
    if (make.disabled || r.to_target_reason) failed(sayTo, `${where}: «make the masters» is not open (reason "${r.to_target_reason}")`);
    return;
  }
  if (r.to_target_reason !== NO_TARGET) failed(sayTo, `${where}: the reason not to make is "${r.to_target_reason}", not "${NO_TARGET}"`);
  if (!make.disabled) failed(sayTo, `${where}: «make the masters» is enabled with no target`);
  if ($('key-why').textContent !== NO_TARGET) failed(sayTo, `${where}: beside «make the masters» stands "${$('key-why').textContent}", not "${NO_TARGET}"`);
}

async function drawnNow(what) {
  const r = await settled(what);
  await rendered(r);
  await twoFrames();
  return r;
}

async function clickRow(i) {
  const li = rowElement(i);
  if (!li) throw new Error(`row ${i + 1} is not on the page`);
  const name = li.querySelector('.name');
  name.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window, detail: 1}));
}

function pressRowTool(i, act, sayTo) {
  const li = rowElement(i);
  const b = li && li.querySelector(`button[data-act="${act}"]`);
  if (!b) throw new Error(`row ${i + 1} has no «${act}»`);
  if (b.disabled) {
    failed(sayTo, `a press refused: row ${i + 1}'s «${act}» is disabled`);
    throw new Error(`press refused: row ${i + 1}'s «${act}» is disabled`);
  }
  b.click();
}

async function autotestNothingBeforeMake(sayTo, extra, profile) {
  const name = 'nothing before make';
  await onView('tracks');
  const r0 = await drawnNow('the launch');
  const counters = countersOf(r0);
  const n0 = trackList(r0).length;
  const busySeen = [];
  const off = await shellBridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    if (r && (r.busy || r.loading) && busySeen.length < 3) busySeen.push(`${r.busy_what || ''}${r.loading ? ' (loading)' : ''}`);
  });
  try {
    if (r0.profile) failed(sayTo, `a profile is chosen at launch: "${r0.profile}"`);
    const names = [...$('profile').options].filter((o) => o.value).map((o) => o.textContent.split(' — ')[0]);
    const engine = choiceList(engineChoices(), 'profiles').map((p) => String(p.label).split(' — ')[0]);
    if (!engine.length || JSON.stringify(names) !== JSON.stringify(engine)) failed(sayTo, `the profiles are named ${JSON.stringify(names)}, not the engine's ${JSON.stringify(engine)}`);
    if ($('target-kind').textContent !== 'no profile, no reference') {
      failed(sayTo, `with no profile the target's kind line reads "${$('target-kind').textContent}", not "no profile, no reference"`);
    }
    const ends = [...$('loud').querySelectorAll('text.end')].map((e) => e.textContent);
    if (ends.length !== 2 || ends.some((t) => t !== '—')) failed(sayTo, `with no profile the knob's ends read ${JSON.stringify(ends)}, not "—" and "—"`);
    checkMakeGate(sayTo, r0, false, 'at launch');
    checkNothingHeld(sayTo, r0, counters, 'at launch');

    if (extra) {
      addTracks([extra]);
      let r = await asked('the short track to be listed', (x) => trackList(x).length === n0 + 1, 15000);
      r = await drawnNow('the short track added');
      checkNothingHeld(sayTo, r, counters, 'after adding the short track');
      await clickRow(n0);
      r = await asked('a click on the added row to focus it', (x) => x.focused === n0, 10000);
      await drawnNow('the row clicked');
      checkNothingHeld(sayTo, r, counters, 'after a click on a row');
      await within('focus_track 0', shellBridge.invoke('focus_track', {index: 0}), 10000);
      r = await asked('focus_track 0', (x) => x.focused === 0, 10000);
      await drawnNow('track 1 focused');
      checkNothingHeld(sayTo, r, counters, 'after focus_track');
      await clickRow(n0);
      await asked('the added row focused again', (x) => x.focused === n0, 10000);
      await drawnNow('the added row focused again');
      pressRowTool(n0, 'remove', sayTo);
      r = await asked('the focused row to be removed', (x) => trackList(x).length === n0, 10000);
      r = await drawnNow('the focused row removed');
      if (trackList(r).some((t) => t.path === extra)) failed(sayTo, 'the removed row is still listed');
      checkNothingHeld(sayTo, r, counters, 'after removing the focused row');
    }

    const ref = (await askReadout()).autotest_reference;
    if (ref) {
      await chooseReferenceOnPage(sayTo, ref);
      let r = await drawnNow('a reference alone');
      if (r.target_mode !== 'reference') failed(sayTo, `with a reference alone the target mode is "${r.target_mode}", not "reference"`);
      checkMakeGate(sayTo, r, true, 'with a reference alone');
      checkNothingHeld(sayTo, r, counters, 'after choosing a reference');
      press('clear-ref', sayTo);
      r = await asked('the reference to be cleared', (x) => !x.reference, 10000);
      r = await drawnNow('the reference cleared');
      checkMakeGate(sayTo, r, false, 'after clearing the reference');
      checkNothingHeld(sayTo, r, counters, 'after clearing the reference');
    } else {
      invalid(sayTo, 'the reference steps need TARVIK_AUTOTEST_REFERENCE');
    }

    chooseOnPage(sayTo, $('profile'), profile, `before the make: the profile ${profile}`);
    let r = await asked(`the profile ${profile}`, (x) => x.profile === profile, 10000);
    r = await drawnNow('the profile chosen');
    if (r.target_mode !== 'profile') failed(sayTo, `with a profile alone the target mode is "${r.target_mode}", not "profile"`);
    checkMakeGate(sayTo, r, true, `with ${profile} chosen`);
    checkNothingHeld(sayTo, r, counters, 'after choosing the profile');
    if (ref) {
      await chooseReferenceOnPage(sayTo, ref);
      r = await drawnNow('a profile and a reference');
      if (r.target_mode !== 'profile+reference') failed(sayTo, `with a profile and a reference the target mode is "${r.target_mode}", not "profile+reference"`);
      checkNothingHeld(sayTo, r, counters, 'with a profile and a reference');
      press('clear-ref', sayTo);
      await asked('the reference to be cleared', (x) => !x.reference, 10000);
      r = await drawnNow('the reference cleared again');
      checkNothingHeld(sayTo, r, counters, 'at the end');
    }
  } finally {
    off();
  }
  if (busySeen.length) failed(sayTo, `a busy sentence or a load came before any make: ${busySeen.join('; ')}`);
  sayTo(`${name}: done`);
}
