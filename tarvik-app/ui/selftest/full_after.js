// The full run's stages with the masters made: «remove» asks and «keep»
// keeps, choices that change nothing discard nothing, and the window has
// no step command.
'use strict';

// What must stay exactly as it was while the masters are kept.
function madeShapeOf(r) {
  return JSON.stringify({
    tracks: trackList(r).map((t) => [rowKey(t), t.state, !!t.analysed]),
    made: r.made, master: !!r.has_master, line: r.target_line || '', focused: r.focused,
    reads: countersOf(r),
  });
}

async function fullRemoveAsks() {
  await onView('tracks');
  const r0 = await drawnNow('«remove» with masters made');
  if (!mastersExist(r0) || !r0.remove_cost) {
    invalid(say, `«remove» asks: no master made or no cost to say (made ${r0.made}, cost "${r0.remove_cost}")`);
    return;
  }
  const i = r0.focused;
  const from = logLines.length;
  pressRowTool(i, 'remove', say);
  await twoFrames();
  const ask = rowElement(i) && rowElement(i).querySelector('.ask');
  const sentence = ask ? ask.querySelector('span').textContent : '';
  if (!ask || !drawnOnPage(ask)) failed(say, '«remove» with masters made asked nothing');
  else if (!sentence.toLowerCase().includes(r0.remove_cost.toLowerCase())) failed(say, `«remove» asks "${sentence}", without the engine's cost "${r0.remove_cost}"`);
  const answers = ask ? [...ask.querySelectorAll('button')].map((b) => [b.getAttribute('data-act'), b.textContent]) : [];
  if (JSON.stringify(answers) !== JSON.stringify([['confirm', 'remove'], ['keep', 'keep']])) {
    failed(say, `«remove» offers ${JSON.stringify(answers)}, not «remove» and «keep»`);
  }
  const r1 = await askReadout();
  if (madeShapeOf(r1) !== madeShapeOf(r0)) failed(say, '«remove» changed the list or the masters before it was answered');
  pressRowTool(i, 'keep', say);
  await twoFrames();
  const r = await drawnNow('«keep» pressed');
  if (madeShapeOf(r) !== madeShapeOf(r0)) failed(say, `«keep» changed the window: ${madeShapeOf(r0)} → ${madeShapeOf(r)}`);
  if (rowElement(i) && rowElement(i).querySelector('.ask')) failed(say, 'after «keep» the question still stands');
  if (discardLinesFrom(from) || logLines.slice(from).some((l) => l.startsWith('the list is changed with masters made'))) {
    failed(say, '«keep» was followed by a discard');
  }
  say(`remove asks "${sentence}"; keep keeps the list and the masters`);
}

// One change that must change nothing: the masters and the reads as they
// were, and no discard said.
async function noOpChange(sayTo, what, change) {
  const r0 = await drawnNow(`${what}: before`);
  if (!mastersExist(r0)) {
    invalid(sayTo, `${what}: no master made before it, so nothing to keep`);
    return;
  }
  const from = logLines.length;
  await change(r0);
  const r = await drawnNow(`${what}: after`);
  if (!mastersExist(r)) failed(sayTo, `${what}: the masters were discarded`);
  else if (madeShapeOf(r) !== madeShapeOf(r0)) failed(sayTo, `${what}: the window changed: ${madeShapeOf(r0)} → ${madeShapeOf(r)}`);
  if (discardLinesFrom(from) || logLines.slice(from).some((l) => l.includes('with masters made'))) failed(sayTo, `${what}: the page said a discard`);
}

async function fullNoOpChanges() {
  const r0 = await drawnNow('no-op changes');
  if (!mastersExist(r0)) {
    invalid(say, 'no-op changes: no master made to keep');
    return;
  }
  await onView('tracks');
  const heldBuffers = buffers;
  await noOpChange(say, 'the same profile', async (r) => {
    const at = logLines.length;
    chooseOnPage(say, $('profile'), r.profile, 'the same profile');
    await waitFor('the same profile\'s command', () => logLines.slice(at).includes(`profile ${r.profile}`), 5000);
  });
  await noOpChange(say, 'the same mode', (r) => within('set_target_mode (the same)', shellBridge.invoke('set_target_mode', {mode: r.target_mode}), 10000));
  if (r0.reference) {
    await noOpChange(say, 'the same reference', (r) => chooseReferenceOnPage(say, r.reference));
  } else {
    invalid(say, 'no-op changes: no reference to choose again');
  }
  await noOpChange(say, 'the same file added again', () => addTracks([autotestTrack]));
  await noOpChange(say, 'a row moved onto itself', (r) => within('move_track onto itself', shellBridge.invoke('move_track', {from: r.focused, to: r.focused}), 10000));
  // Nothing changed, so the sound the Sound view holds is still the one to play.
  if (heldBuffers && buffers !== heldBuffers) failed(say, `no-op changes: the Sound view's preview was ${buffers ? 'fetched again' : 'dropped'}`);
  say('no-op changes: the same profile, mode, reference and file, and a row onto itself, kept every master and the preview');
}

async function fullNoStepCommand() {
  const refusal = await rejected(shellBridge.invoke('go_to_step', {step: 1}));
  if (refusal === null) failed(say, 'the command go_to_step went through');
  say(`no step command: go_to_step refused ("${refusal}")`);
}
