// The Sound view's readings and fields: the mode chip is a reading that
// only leads to Tracks, the band fields read a decimal comma and step on
// the 0.5 grid within their range, and the ceiling is a read-only line
// under the knob.
'use strict';

// The window's shape a press of a reading must not change.
function lookShape(r) {
  return JSON.stringify({state: r.state, profile: r.profile, mode: r.target_mode, reference: r.reference,
    focused: r.focused, file: r.file, master: r.has_master, controls: r.controls, made: r.made,
    tracks: trackList(r).map((t) => t.path)});
}

async function lookModeChip(sayTo) {
  const chip = $('mode-chip');
  const inside = chip.querySelectorAll('button, input, select, textarea, a, [tabindex], [role="button"]');
  if (inside.length) failed(sayTo, `sound view: the mode chip holds ${inside.length} control(s) of its own (${describeElement(inside[0])})`);
  const r0 = await settled('sound view: the mode chip');
  const want = MODE_WORDS[r0.target_mode];
  if (chip.textContent.trim() !== want) failed(sayTo, `sound view: the mode chip reads "${chip.textContent.trim()}" in the mode ${r0.target_mode}, where "${want}" belongs`);
  const before = lookShape(r0);
  const pendingBefore = JSON.stringify(pending);
  const from = logLines.length;
  press('mode-chip', sayTo);
  await twoFrames();
  if (!showsAlone('tracks')) failed(sayTo, `sound view: a press of the mode chip shows ${JSON.stringify(viewsOnPage())}, not Tracks alone`);
  const lines = logLines.slice(from).filter((l) => l.startsWith('view: '));
  if (lines.length !== 1 || lines[0] !== 'view: sound → tracks (the mode chip)') {
    failed(sayTo, `sound view: a press of the mode chip logged ${JSON.stringify(lines)}, where one "view: sound → tracks (the mode chip)" belongs`);
  }
  const r1 = await settled('sound view: after the mode chip');
  if (lookShape(r1) !== before || JSON.stringify(pending) !== pendingBefore) {
    failed(sayTo, `sound view: a press of the mode chip changed the window: ${before} → ${lookShape(r1)}`);
  }
  await onView('sound');
  sayTo(`sound view: the mode chip reads "${want}" and leads to Tracks`);
}

// Words typed into a band field as its own events carry them.
async function lookType(field, text) {
  field.focus();
  field.value = text;
  field.dispatchEvent(new Event('input', {bubbles: true}));
  field.dispatchEvent(new Event('change', {bubbles: true}));
  field.blur();
  await twoFrames();
}

async function lookDecimalComma(sayTo) {
  const field = $('low');
  reachableOrThrow('low', sayTo);
  await lookType(field, '1,5');
  const v = soundGraph.values().low;
  const p = pending ? pending.low_db : null;
  if (field.value !== '1.5' || Math.abs(v - 1.5) > 0.001 || p === null || Math.abs(p - 1.5) > 0.001) {
    failed(sayTo, `sound view: "1,5" typed into Low reads "${field.value}", the point ${v}, pending ${p}, where 1.5 belongs`);
  }
}

async function lookStepsStop(sayTo, range) {
  const field = $('mid');
  const cases = [
    [(range - 0.2).toFixed(1), 'ArrowUp', range],
    [range.toFixed(1), 'ArrowUp', range],
    [(-range + 0.2).toFixed(1), 'ArrowDown', -range],
    [(-range).toFixed(1), 'ArrowDown', -range],
    ['1.2', 'ArrowUp', 1.5],
    ['1.2', 'ArrowDown', 1.0],
  ];
  for (const [from, key, want] of cases) {
    await lookType(field, from);
    field.focus();
    handKey(field, key);
    field.blur();
    await twoFrames();
    const v = Number(field.value);
    const g = soundGraph.values().mid;
    if (Math.abs(v - want) > 0.001 || Math.abs(g - want) > 0.001) {
      failed(sayTo, `sound view: ${key} on Mid at ${from} gives "${field.value}" (the point ${g}), where ${want.toFixed(1)} belongs`);
    }
  }
}

function lookCeilingLine(sayTo) {
  const line = $('loud').querySelector('.tp');
  const knob = $('loudness-knob');
  if (!line || line.getClientRects().length === 0 || !line.textContent) {
    failed(sayTo, 'sound view: no ceiling line is drawn under the knob');
    return;
  }
  if (!/dBTP/.test(line.textContent)) failed(sayTo, `sound view: the ceiling line "${line.textContent}" names no dBTP`);
  if (line.matches('input, select, textarea, button') || line.querySelector('input, select, textarea, button') || line.isContentEditable) {
    failed(sayTo, 'sound view: the ceiling line can be edited');
  }
  if (line.getBoundingClientRect().top < knob.getBoundingClientRect().bottom - 0.5) {
    failed(sayTo, 'sound view: the ceiling line does not stand under the knob');
  }
  sayTo(`sound view: the ceiling line "${line.textContent}" under the knob`);
}

async function autotestSoundView(sayTo) {
  const r = await settled('sound view: the window');
  await onView('sound');
  if (!r.has_master) {
    invalid(sayTo, 'sound view: no master: the fields are off and measure nothing');
    return;
  }
  try {
    await lookModeChip(sayTo);
    await lookDecimalComma(sayTo);
    await lookStepsStop(sayTo, bandRange(r));
    lookCeilingLine(sayTo);
  } finally {
    await putControlsBack(sayTo, 'sound view');
  }
}
