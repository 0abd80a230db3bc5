// What the Sound view's legs share about its controls: reading where they
// stand on the page, an apply pressed and followed to its return, and the
// controls put back where the engine has them.
'use strict';

// The controls as the page shows them: the bands off the graph and the
// fields, the loudness off the knob and its model.
function controlsOnPage() {
  const g = soundGraph.values();
  return {
    low: g.low, mid: g.mid, high: g.high,
    fields: {low: $('low').value, mid: $('mid').value, high: $('high').value},
    knob: soundKnob.value(),
    loudness: Number($('loudness').value),
  };
}

// The applied controls as absolute values the page should show.
function controlsApplied(r) {
  const c = (r && r.controls) || {};
  const n = (v) => finiteOr(v, 0);
  return {low: n(c.low_db), mid: n(c.mid_db), high: n(c.high_db), loudness: n(r && r.base_lufs) + n(c.loudness_db)};
}

// Where the page differs from the engine's applied controls, one text per
// difference; empty when the page shows exactly them with nothing pending.
function controlsAwayFromEngine(r) {
  const a = controlsApplied(r);
  const p = controlsOnPage();
  const away = [];
  for (const band of ['low', 'mid', 'high']) {
    if (Math.abs(p[band] - a[band]) > 0.001) away.push(`the ${band} point reads ${p[band]}, the engine ${a[band]}`);
    if (Math.abs(Number(p.fields[band]) - a[band]) > 0.001) away.push(`the ${band} field reads "${p.fields[band]}", the engine ${a[band]}`);
  }
  if (Math.abs(p.knob - a.loudness) > 0.051) away.push(`the knob reads ${p.knob}, the engine ${a.loudness.toFixed(2)}`);
  if (Math.abs(p.loudness - a.loudness) > 0.051) away.push(`the loudness model reads ${p.loudness}, the engine ${a.loudness.toFixed(2)}`);
  if (pending) away.push(`a move is pending (${describeControls(pending)})`);
  return away;
}

// «apply» pressed and followed until its reply is on the page and the
// applied master's lane, which follows the reply, is drawn; the readout
// after it. A failed apply is a failed line.
async function applyPressed(sayTo, what) {
  press('apply', sayTo);
  await waitFor(`${what}: the apply to return`, () => appliedShown !== null || applyFailure !== '', 120000);
  if (applyFailure) failed(sayTo, `${what}: the apply failed: ${applyFailure}`);
  else await appliedMasterDrawn(what);
  const r = await settled(`${what}: the apply done`);
  await rendered(r);
  await twoFrames();
  return r;
}

// The controls back where the engine has them: every moved control taken
// back as a hand does (a band typed, the knob turned), so nothing pends.
async function putControlsBack(sayTo, what) {
  const r = await settled(`${what}: the controls to put back`);
  await onView('sound');
  const a = controlsApplied(r);
  for (const band of ['low', 'mid', 'high']) {
    if (Math.abs(soundGraph.values()[band] - a[band]) > 0.001 || Math.abs(Number($(band).value) - a[band]) > 0.001) {
      await moveControl(sayTo, band, a[band]);
    }
  }
  if (Math.abs(soundKnob.value() - a.loudness) > 0.05) await moveKnob(sayTo, Math.round(a.loudness * 10) / 10);
  if (pending) {
    // What a hand cannot take back (a loudness off the tenth grid): the
    // page's own "reset all" when the engine's are the defaults.
    const c = currentControls();
    if (CONTROL_KEYS.every((k) => Math.abs(c[k]) < 1e-9)) press('reset-controls', sayTo);
  }
  await twoFrames();
  const away = controlsAwayFromEngine(r);
  if (away.length) failed(sayTo, `${what}: the controls are not back at the engine's values: ${away.join('; ')}`);
}

// The master's lane of the plan the page's readout names: what follows an
// apply's reply.
async function appliedMasterDrawn(what) {
  await waitFor(`${what}: the applied master's lane`, () => waveforms && waveforms.master && readout &&
      waveforms.master_target === readout.target_line, 60000);
}
