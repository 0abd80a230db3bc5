// «apply» open exactly while the controls differ from the applied ones,
// however a hand brings them back, with Sound's «next» following; an apply
// shades its change on the plot until the next move.
'use strict';

// What is wrong with the gate as drawn, for controls that `differ` from
// the applied ones; one text per fault.
function gateFaults(r, differ) {
  const faults = [];
  const apply = $('apply');
  if (apply.disabled === differ) faults.push(`«apply» is ${apply.disabled ? 'disabled' : 'enabled'} with the controls ${differ ? 'moved' : 'where they were applied'}`);
  if (!!pending !== differ) faults.push(`the page ${pending ? 'holds' : 'holds no'} pending move`);
  const want = keyByFlags('sound', {hasMaster: !!r.has_master, pending: differ, provisional: !!r.provisional,
    applying: applyingNow(r), making: !!r.making});
  const shown = KEYS.filter((k) => $(k) && !$(k).hidden);
  if (shown.length !== 1 || shown[0] !== want) faults.push(`Sound's footer shows ${JSON.stringify(shown)}, where «${want}» belongs`);
  return faults;
}

async function gateStep(sayTo, what, differ) {
  await twoFrames();
  const r = lastDrawn || readout;
  for (const f of gateFaults(r, differ)) failed(sayTo, `apply gate, ${what}: ${f}`);
}

// The shading of the last apply on the plot: its height in px, or 0.
function shadedHeight() {
  const shade = document.querySelector('#graph svg polygon.change');
  return shade ? shade.getBoundingClientRect().height : 0;
}

function dblclickOn(id) {
  const el = $(id);
  const box = el.getBoundingClientRect();
  const at = {bubbles: true, cancelable: true, view: window, detail: 2,
    clientX: box.left + box.width / 2, clientY: box.top + box.height / 2};
  el.dispatchEvent(new MouseEvent('dblclick', at));
}

async function gateShading(sayTo, change) {
  const h = shadedHeight();
  if (!(h >= 2)) failed(sayTo, `apply gate: after the apply of ${change} the change is shaded ${h.toFixed(1)} px tall on the plot, where at least 2 px belongs`);
  const what = $('status-what').textContent;
  if (what !== WORDS.applied) failed(sayTo, `apply gate: after the apply the progress area says "${what}", not "${WORDS.applied}"`);
  if ($('status').hasAttribute('title') && $('status').title !== '') failed(sayTo, `apply gate: the status line carries a hover of its own: "${$('status').title}"`);
  // A readout drawn again keeps the shading: only a move takes it away.
  readout = await askReadout();
  render();
  await twoFrames();
  const kept = shadedHeight();
  if (!(kept >= 2)) failed(sayTo, `apply gate: the shading went (${kept.toFixed(1)} px) with a readout drawn and no move`);
  await moveControl(sayTo, 'mid', soundGraph.values().mid + 0.5);
  const after = shadedHeight();
  if (after > 0) failed(sayTo, `apply gate: the shading stands (${after.toFixed(1)} px) after the next move`);
  countRead('shadedChange');
  sayTo(`apply gate: the apply of ${change} shaded ${h.toFixed(1)} px until the next move; the progress area says "${what}"`);
}

async function autotestApplyGate(sayTo) {
  const r0 = await settled('apply gate: the window');
  await onView('sound');
  if (!r0.has_master || r0.provisional || pending) {
    invalid(sayTo, `apply gate: needs a master, a settled plan and nothing pending (master ${!!r0.has_master}, provisional ${!!r0.provisional}, pending ${!!pending})`);
    return;
  }
  const a0 = controlsApplied(r0);
  const low0 = a0.low;
  try {
    await gateStep(sayTo, 'at the start', false);
    // A hand moving a control away and back.
    await moveControl(sayTo, 'low', low0 + 1.0);
    await gateStep(sayTo, 'Low moved', true);
    await moveControl(sayTo, 'low', low0);
    await gateStep(sayTo, 'Low moved back by hand', false);
    // A double-click back to the default.
    await moveControl(sayTo, 'mid', a0.mid === 1.5 ? -1.5 : 1.5);
    await gateStep(sayTo, 'Mid moved', true);
    dblclickOn('mid');
    await gateStep(sayTo, 'Mid double-clicked back to its default', a0.mid !== 0);
    await putControlsBack(sayTo, 'apply gate');
    // «reset all» back to the defaults.
    await moveControl(sayTo, 'high', -1.0);
    await moveKnob(sayTo, Math.round((a0.loudness - 0.5) * 10) / 10);
    await gateStep(sayTo, 'High and the loudness moved', true);
    press('reset-controls', sayTo);
    const atDefaults = CONTROL_KEYS.every((k) => Math.abs(currentControls()[k]) < 1e-9);
    await gateStep(sayTo, '«reset all» pressed', !atDefaults);
    await putControlsBack(sayTo, 'apply gate');
    // The apply of Low +1.0 dB.
    await moveControl(sayTo, 'low', 1.0);
    await gateStep(sayTo, 'Low at +1.0 dB', Math.abs(low0 - 1.0) > 0.05);
    const r1 = await applyPressed(sayTo, 'apply gate: Low +1.0 dB');
    if (Math.abs(controlsApplied(r1).low - 1.0) > 0.001) failed(sayTo, `apply gate: after the apply the engine's Low is ${controlsApplied(r1).low}, not +1.0`);
    await gateStep(sayTo, 'after the apply', false);
    await gateShading(sayTo, 'Low +1.0 dB');
    await moveControl(sayTo, 'mid', controlsApplied(r1).mid);
    await gateStep(sayTo, 'Mid back by hand after the apply', false);
    // «reset all» away from an applied non-default is a move.
    press('reset-controls', sayTo);
    await gateStep(sayTo, '«reset all» away from the applied Low +1.0 dB', true);
    await moveControl(sayTo, 'low', 1.0);
    await gateStep(sayTo, 'Low back at the applied +1.0 dB by hand', false);
  } finally {
    await putControlsBack(sayTo, 'apply gate');
    // The window as found: the Low this leg applied taken back and applied.
    const r = await settled('apply gate: the end');
    if (Math.abs(controlsApplied(r).low - low0) > 0.001) {
      await moveControl(sayTo, 'low', low0);
      await applyPressed(sayTo, 'apply gate: Low put back');
    }
  }
  sayTo('apply gate: done');
}

// A track whose plan is provisional: «apply» stays open and says why, and
// Sound's step is not done.
async function checkProvisionalGate(sayTo, where) {
  const r = await settled(`provisional gate (${where}): the window`);
  if (!r.provisional) {
    invalid(sayTo, `provisional gate (${where}): the plan is not provisional: nothing to measure`);
    return;
  }
  await rendered(r);
  await twoFrames();
  const apply = $('apply');
  if (apply.disabled) failed(sayTo, `provisional gate (${where}): «apply» is disabled with a provisional plan`);
  const says = [$('key-why').textContent, apply.title, $('status-what').textContent, $('tab-sound').title].join(' | ');
  if (!/provisional/.test(says)) failed(sayTo, `provisional gate (${where}): nothing beside «apply» says the plan is provisional (${says})`);
  if (stepDoneHere('sound', r)) failed(sayTo, `provisional gate (${where}): Sound's step counts as done with a provisional plan`);
  if ($('tab-sound').getAttribute('data-lamp') === 'done') failed(sayTo, `provisional gate (${where}): the Sound tab is marked done with a provisional plan`);
  if (onViewNow('sound') && !$('step-next').hidden) failed(sayTo, `provisional gate (${where}): Sound's footer offers «next» with a provisional plan`);
  sayTo(`provisional gate (${where}): «apply» open and said: "${$('status-what').textContent}"`);
}

function onViewNow(name) {
  return view === name;
}
