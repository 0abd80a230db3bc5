// One window: the page's own moves on Tracks, with and without masters.
// With no master nothing speaks of a discard; with masters every move that
// discards says its cost under the pointer and under the focus, and after
// the discard the window says what it cost and keeps the changes.
'use strict';

const COST_TARGET = 'discards the masters; your changes are kept and added to the new target';
const COST_LIST = 'discards the masters; the tracks stay listed, the target and your changes are kept';
const COST_REMOVE = 'discards the masters; the target and your changes are kept';
const ONE_WINDOW_LOUDNESS = 0.5;

function focusedRemove() {
  const li = document.querySelector('#track-list > li.focused');
  return li && li.querySelector('button[data-act="remove"]');
}

// The explanation line with the pointer on the control `find` gives, then
// with it focused. The control is found again before each step: a readout
// may write its row anew in between, as it may under a person's pointer.
async function costSaidBothWays(sayTo, find, want, what) {
  const atPointer = await pointAt(find());
  if (atPointer !== want) failed(sayTo, `with the pointer on ${what} the explanation line says "${atPointer}", not "${want}"`);
  await pointAway();
  find().focus();
  await twoFrames();
  const atFocus = $('explain-text').textContent;
  if (atFocus !== want) failed(sayTo, `with ${what} focused the explanation line says "${atFocus}", not "${want}"`);
  document.activeElement.blur();
  await twoFrames();
}

function checkNoDiscardWords(sayTo, r, where) {
  const costs = ['list_cost', 'remove_cost', 'target_cost'].filter((k) => r[k]);
  if (costs.length) failed(sayTo, `${where}: the readout gives ${costs.map((k) => `${k} "${r[k]}"`).join(', ')}`);
  const els = [...TARGET_CONTROLS, ...LIST_TOOLS].map((id) => $(id));
  els.push(...document.querySelectorAll('#track-list button.tool'));
  els.push(...document.querySelectorAll('input[name="target-mode"]'));
  const saying = els.filter((el) => el && /discard/i.test(el.title || '')).map(describeElement);
  if (saying.length) failed(sayTo, `${where}: ${saying.join(', ')} speak of a discard`);
}

// After a discard: said once, its cost on the explanation line, the
// loudness change still carried, the make live, nothing analysed by itself.
async function checkAfterDiscard(sayTo, r, from, cost, what) {
  const said = logLines.slice(from).filter((l) => / with masters made: .*the masters are discarded/.test(l)).length;
  if (said !== 1) failed(sayTo, `${what}: the page said the discard ${said} time(s), where once belongs`);
  await pointAway();
  if ($('explain-text').textContent !== cost) failed(sayTo, `${what}: after the discard the explanation line says "${$('explain-text').textContent}", not "${cost}"`);
  if (mastersExist(r)) failed(sayTo, `${what}: masters are left after the discard`);
  // The track keeps its changes; the readout's controls are the loaded
  // session's, so they are read only while the track is loaded.
  const carried = `loudness +${ONE_WINDOW_LOUDNESS.toFixed(1)} dB`;
  const row = trackList(r)[r.focused];
  if (!row || !String(row.adjustments || '').includes(carried)) {
    failed(sayTo, `${what}: the track on screen carries "${row ? row.adjustments : ''}" after the discard, not "${carried}"`);
  }
  const loud = r.controls ? r.controls.loudness_db : null;
  if (r.file && loud !== ONE_WINDOW_LOUDNESS) failed(sayTo, `${what}: the loaded track's loudness change is ${loud}, not ${ONE_WINDOW_LOUDNESS}, after the discard`);
  if (isDisabled($('make-release'))) failed(sayTo, `${what}: «make the masters» is not live after the discard ("${r.to_target_reason}")`);
  const decodes = r.decodes;
  await stays((x) => !x.making && !mastersExist(x) && x.decodes === decodes, `${what}: nothing analysed after the discard`, 1000, sayTo);
}

async function makeAndOpen(sayTo, what) {
  await makeOnTracks(sayTo, what);
  await waitFor(`${what}: the centre to open`, () => centreOpen, 30000);
  await settled(`${what}: the centre open`);
  await onView('tracks');
  return drawnNow(`${what}: Tracks with masters`);
}

async function autotestOneWindow(states) {
  const sayTo = (m) => say(`one window: ${m}`);
  const r00 = await settled('one window: the window before');
  const ref = r00.autotest_reference;
  const short = r00.autotest_short;
  const launch = autotestTrack || (trackList(r00)[0] && trackList(r00)[0].path);
  if (!ref || !short || !launch) {
    invalid(sayTo, `the leg needs TARVIK_AUTOTEST_REFERENCE and TARVIK_AUTOTEST_SHORT (reference "${ref || ''}", short "${short || ''}")`);
    return;
  }
  const found = targetOf(r00);
  await clearTrackList();
  await onView('tracks');
  await addTracks([launch]);
  await asked('one window: the launch track listed', (x) => trackList(x).length === 1, 10000);
  let r = await drawnNow('one window: the launch track alone');
  checkNoDiscardWords(sayTo, r, 'with no master');
  const remove0 = focusedRemove();
  if (remove0 && /discard/.test(await pointAt(remove0))) failed(sayTo, 'with no master a row\'s «remove» speaks of a discard under the pointer');
  if (/discard/.test(await pointAt($('profile')))) failed(sayTo, 'with no master the profile speaks of a discard under the pointer');

  // An add, a click on a row, ↑ and ↓: nothing read, nothing said.
  let from = logLines.length;
  await addTracks([short]);
  await asked('one window: the short track listed', (x) => trackList(x).length === 2, 10000);
  r = await drawnNow('one window: the short track added');
  const counters = countersOf(r);
  if (logLines.slice(from).some((l) => l.includes('the masters are discarded'))) failed(sayTo, 'an add with no master spoke of a discard');
  const other = r.focused === 0 ? 1 : 0;
  await clickRow(other);
  r = await asked('one window: the clicked row focused', (x) => x.focused === other, 10000);
  await drawnNow('one window: the clicked row');
  checkNothingHeld(sayTo, r, counters, 'a click on a row');
  if (r.focused !== 1) {
    await clickRow(1);
    await asked('one window: row 2 focused', (x) => x.focused === 1, 10000);
  }
  $('track-list').focus();
  $('track-list').dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', bubbles: true, cancelable: true}));
  await asked('one window: ↑ on the focused list to move up', (x) => x.focused === 0, 10000);
  $('track-list').blur();
  document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true, cancelable: true}));
  await stays((x) => x.focused === 0, '↓ with the list not focused', 1000, sayTo);

  // A row's «remove» with no master: live, and it does not ask.
  await clickRow(1);
  await rendered(await asked('one window: the short track focused', (x) => x.focused === 1, 10000));
  await twoFrames();
  const remove = focusedRemove();
  if (!remove || isDisabled(remove)) failed(sayTo, 'with nothing made the focused row has no live «remove»');
  pressRowTool(1, 'remove', sayTo);
  await twoFrames();
  if (rowElement(1) && rowElement(1).querySelector('button[data-act="confirm"]')) failed(sayTo, 'a row\'s «remove» asks with no master');
  r = await asked('one window: the short track removed', (x) => trackList(x).length === 1, 10000);

  // Masters made, a changed loudness applied; every discard's cost said.
  r = await makeAndOpen(sayTo, 'one window');
  await onView('sound');
  await applyControls({...currentControls(), loudness_db: ONE_WINDOW_LOUDNESS});
  await asked('one window: the loudness change applied', (x) => x.controls && x.controls.loudness_db === ONE_WINDOW_LOUDNESS, 30000);
  await onView('tracks');
  r = await drawnNow('one window: masters made');
  await costSaidBothWays(sayTo, () => $('profile'), COST_TARGET, 'the profile');
  // «remove every track» keeps no track listed: it says the cost of a remove.
  for (const id of LIST_TOOLS) await costSaidBothWays(sayTo, () => $(id), id === 'clear-list' ? COST_REMOVE : COST_LIST, `«${id}»`);
  if (focusedRemove()) await costSaidBothWays(sayTo, focusedRemove, COST_REMOVE, 'a row\'s «remove»');
  else failed(sayTo, 'with masters made the focused row has no «remove»');

  // A target change with masters.
  from = logLines.length;
  r = await profileAndBack(sayTo, 'one window');
  await checkAfterDiscard(sayTo, await drawnNow('one window: the target changed'), from, COST_TARGET, 'a target change');

  // A list change with masters.
  await makeAndOpen(sayTo, 'one window, again');
  from = logLines.length;
  await addTracks([short]);
  await asked('one window: the short track added with masters', (x) => trackList(x).length === 2 && !mastersExist(x), 10000);
  await checkAfterDiscard(sayTo, await drawnNow('one window: the list changed'), from, COST_LIST, 'a list change');

  // A row's «remove» with masters asks on the row first.
  await makeAndOpen(sayTo, 'one window, two tracks');
  const shortRow = trackList(readout).findIndex((t) => t.path === short);
  await clickRow(shortRow);
  await rendered(await asked('one window: the short track focused with masters', (x) => x.focused === shortRow, 10000));
  await twoFrames();
  from = logLines.length;
  pressRowTool(shortRow, 'remove', sayTo);
  await twoFrames();
  const ask = rowElement(shortRow) && rowElement(shortRow).querySelector('.ask');
  if (!ask) failed(sayTo, 'a row\'s «remove» with masters does not ask on the row');
  else {
    if (!ask.textContent.includes(capitalised(COST_REMOVE))) failed(sayTo, `the row asks "${ask.textContent}", without the cost`);
    if (trackList(await askReadout()).length !== 2) failed(sayTo, 'the row was removed before the answer');
    pressRowTool(shortRow, 'confirm', sayTo);
  }
  await asked('one window: the short track removed with masters', (x) => trackList(x).length === 1, 10000);
  await checkAfterDiscard(sayTo, await drawnNow('one window: a row removed'), from, COST_REMOVE, 'a row\'s «remove»');

  // The reference cleared and chosen again through the page's panel (a
  // window found without one gets it first, so that «clear» has one to clear).
  if (!(await askReadout()).reference) await chooseReferenceOnPage(sayTo, ref);
  press('clear-ref', sayTo);
  await asked('one window: the reference cleared', (x) => !x.reference, 10000);
  await chooseReferenceOnPage(sayTo, ref);

  // Back as found: no changes carried, the target it found.
  await within('reset_adjustments', shellBridge.invoke('reset_adjustments', {}), 10000);
  r = await settled('one window: the changes reset');
  if (found.reference !== (r.reference || '')) {
    if (found.reference) await chooseReferenceOnPage(sayTo, found.reference);
    else press('clear-ref', sayTo);
  }
  const radio = document.querySelector(`input[name="target-mode"][value="${found.mode}"]`);
  if (found.mode && r.target_mode !== found.mode && radio) {
    if (isDisabled(radio)) throw new Error(`one window: the target mode ${found.mode} cannot be chosen again`);
    radio.click();
  }
  if (found.profile && $('profile').value !== found.profile) chooseOnPage(sayTo, $('profile'), found.profile, 'the one-window check: the profile put back');
  r = await drawnNow('one window: the end');
  // A reference chosen again has no words until the next make.
  const chosen = (t) => JSON.stringify({profile: t.profile, mode: t.mode, reference: t.reference});
  if (chosen(targetOf(r)) !== chosen(found)) {
    failed(sayTo, `the leg ends with the target ${chosen(targetOf(r))}, not the one it found, ${chosen(found)}`);
  }
  const carried = CONTROL_KEYS.filter((k) => r.controls && numberOr0(r.controls[k]) !== 0);
  if (carried.length || trackList(r).some((t) => t.adjustments)) {
    failed(sayTo, `the leg ends with changes carried: ${carried.join(', ')} ${trackList(r).map((t) => t.adjustments).join(' ')}`);
  }
  if (stateByFlags(r) !== 'idle' || trackList(r).length !== 1 || trackList(r)[0].path !== launch) {
    failed(sayTo, `the leg ends ${stateByFlags(r)} with ${trackList(r).map((t) => t.display).join(', ')}, not idle with the launch track alone`);
  }
  sayTo('done: an add, a click, ↑ and ↓, «remove» with and without masters, three discards, the reference cleared and chosen');
}
