// The bottom bar's steps: «back», «next» and the one key of each view,
// read against the flags, and each step button pressed as a person would.
'use strict';

const BAR_KEYS = ['make-release', 'stop-release', 'step-next', 'apply', 'export', 'show-folder'];

function keyFlagsOf(r) {
  const n = trackList(r).length;
  return {making: !!r.making, exporting: !!r.exporting, allMade: n > 0 && r.made >= n && !r.making,
    hasMaster: !!r.has_master, pending: !!pending, provisional: !!r.provisional, applying: applyingNow(r),
    exportedWell: exportedNow(r)};
}

// What a person would call the window's shape: a step button must change
// none of it.
function windowShape(r) {
  return JSON.stringify({state: stateByFlags(r), tracks: trackList(r).map((t) => [t.path, t.state]), profile: r.profile,
    mode: r.target_mode, reference: r.reference, focused: r.focused, file: r.file, master: r.has_master,
    controls: r.controls, pending});
}

function shownKeys() {
  return BAR_KEYS.filter((id) => $(id) && !$(id).hidden && drawnOnPage($(id)));
}

// The bottom bar of the view shown, read once.
function checkStepButtons(sayTo, label) {
  const r = lastDrawn || readout;
  const at = view;
  const back = $('step-back');
  const wantBack = STEP_TO[at].back;
  if (wantBack) {
    if (isDisabled(back) || !drawnOnPage(back) || !visibleChain(back)) failed(sayTo, `${label}: «back» is not an enabled key`);
    if (back.classList.contains('primary')) failed(sayTo, `${label}: «back» is drawn as a primary key`);
    if (back.textContent !== WORDS.stepBack[at]) failed(sayTo, `${label}: «back» says "${back.textContent}", not "${WORDS.stepBack[at]}"`);
  } else if (getComputedStyle(back).visibility !== 'hidden' && back.textContent) {
    failed(sayTo, `${label}: a «back» is shown on the first view ("${back.textContent}")`);
  }
  const want = keyByFlags(at, keyFlagsOf(r));
  const keys = shownKeys();
  if (keys.length !== 1 || keys[0] !== want) {
    failed(sayTo, `${label}: the bar shows ${JSON.stringify(keys)}, where the flags name «${want}» alone`);
    return;
  }
  const key = $(want);
  const why = $('key-why').textContent;
  if (want === 'step-next') {
    if (isDisabled(key) || !key.classList.contains('primary') || why) {
      failed(sayTo, `${label}: «next» must be enabled, primary and without a reason (disabled ${isDisabled(key)}, reason "${why}")`);
    }
    if (key.textContent !== WORDS.stepNext[at]) failed(sayTo, `${label}: «next» says "${key.textContent}", not "${WORDS.stepNext[at]}"`);
  } else if (isDisabled(key) && want !== 'apply') {
    const wantWhy = want === 'make-release' ? r.to_target_reason || r.busy_reason || '' : null;
    if (!why) failed(sayTo, `${label}: the disabled «${want}» has no reason beside it`);
    else if (wantWhy !== null && why !== wantWhy) failed(sayTo, `${label}: beside the disabled «make the masters» stands "${why}", not "${wantWhy}"`);
    if ($('key-why').title !== why) failed(sayTo, `${label}: the reason beside «${want}» is not its own hover`);
    if ((want === 'make-release' || want === 'export') && key.title !== why) {
      failed(sayTo, `${label}: the disabled «${want}» carries the hover "${key.title}", not its reason "${why}"`);
    }
  } else if (!isDisabled(key) && why) {
    failed(sayTo, `${label}: the enabled «${want}» has a reason beside it: "${why}"`);
  }
  const bar = $('bottom').getBoundingClientRect();
  for (const el of [$('key-why'), back, key]) {
    if (!drawnOnPage(el) || !el.textContent) continue;
    const b = el.getBoundingClientRect();
    if (b.left < bar.left - 0.5 || b.right > bar.right + 0.5 || b.top < bar.top - 0.5 || b.bottom > bar.bottom + 0.5) {
      failed(sayTo, `${label}: ${describeElement(el)} stands outside the bottom bar`);
    }
  }
  const kb = key.getBoundingClientRect();
  if (bar.right - kb.right > 24) failed(sayTo, `${label}: the key stands ${Math.round(bar.right - kb.right)} px from the bar's right end`);
  if (wantBack) {
    const gap = kb.left - back.getBoundingClientRect().right;
    if (gap > 24 || gap < 0) failed(sayTo, `${label}: «back» stands ${Math.round(gap)} px from the key`);
  }
  const tabs = VIEWS.map((v) => document.querySelector(`#tab-${v} .tabname`).textContent);
  if (JSON.stringify(tabs) !== JSON.stringify(['Tracks', 'Sound', 'Export'])) failed(sayTo, `${label}: the tabs read ${JSON.stringify(tabs)}`);
  if ($('release-title').textContent !== 'Release') failed(sayTo, `${label}: the names panel is titled "${$('release-title').textContent}", not "Release"`);
}

// A step button pressed: one view line with its cause, the view shown
// alone, and nothing else changed.
async function pressStep(sayTo, id, label) {
  const from = view;
  const to = id === 'step-back' ? STEP_TO[from].back : STEP_TO[from].next;
  const cause = id === 'step-back' ? 'the back button' : 'the next button';
  const before = windowShape(await askReadout());
  const logFrom = logLines.length;
  clickAsPointer(id, sayTo);
  await twoFrames();
  const r = await askReadout();
  await rendered(r);
  const lines = logLines.slice(logFrom).filter((l) => l.startsWith('view: '));
  const line = `view: ${from} → ${to} (${cause})`;
  if (lines.length !== 1 || lines[0] !== line) failed(sayTo, `${label}: «${id}» logged ${JSON.stringify(lines)}, not "${line}" once`);
  if (!showsAlone(to)) failed(sayTo, `${label}: after «${id}» the page shows ${JSON.stringify(viewsOnPage())}, not ${to} alone`);
  if (windowShape(r) !== before) failed(sayTo, `${label}: «${id}» changed more than the view: ${before} → ${windowShape(r)}`);
}

async function stepsOnEveryView(sayTo, label) {
  for (const v of VIEWS) {
    await onView(v);
    checkStepButtons(sayTo, `${label}, ${v}`);
  }
  // From Export back to Tracks by «back», then forward by «next» where the
  // step is done.
  await onView('release');
  await pressStep(sayTo, 'step-back', label);
  await pressStep(sayTo, 'step-back', label);
  for (const v of ['tracks', 'sound']) {
    if (view !== v) break;
    if ($('step-next').hidden) break;
    await pressStep(sayTo, 'step-next', label);
    checkStepButtons(sayTo, `${label}, ${view} after «next»`);
  }
}

async function autotestStepButtons(sayTo, phase) {
  const found = view;
  await settled(`the step buttons (${phase})`);
  await stepsOnEveryView(sayTo, phase);
  if (phase === 'made') {
    await onView('sound');
    const low = $('low');
    const was = low.value;
    low.value = '1.0';
    low.dispatchEvent(new Event('input', {bubbles: true}));
    low.dispatchEvent(new Event('change', {bubbles: true}));
    await twoFrames();
    try {
      if (!pending) invalid(sayTo, 'a move of Low left nothing pending: the pending step measured nothing');
      checkStepButtons(sayTo, `${phase}, sound with a move pending`);
      await pressStep(sayTo, 'step-back', `${phase} with a move pending`);
      if (!pending) failed(sayTo, '«back» dropped the pending move');
      await onView('sound');
    } finally {
      low.value = was;
      low.dispatchEvent(new Event('input', {bubbles: true}));
      low.dispatchEvent(new Event('change', {bubbles: true}));
      await twoFrames();
    }
    if (pending) failed(sayTo, `Low put back to ${was} leaves a move pending: ${describeControls(pending)}`);
  }
  await onView(found);
  sayTo(`step buttons (${phase}): back, next and the key read on every view`);
}
