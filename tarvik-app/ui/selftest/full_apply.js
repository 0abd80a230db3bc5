// The full run's stages of «apply» as a person meets it: controls moved by
// hand and applied, what is checked asked back from the engine; a moved
// control waits for «apply», and one press is one recompute.
'use strict';

// The four controls a hand moves on Sound, as the engine's keys.
const STAGE_HAND_KEYS = ['loudness_db', 'low_db', 'mid_db', 'high_db'];
const STAGE_APPLY_BOUND_MS = 120000;

function stageControlsAtRest(r) {
  const c = (r && r.controls) || {};
  // A control put back through arithmetic may hold a few nano-decibels.
  return CONTROL_KEYS.every((k) => Math.abs(numberOr0(c[k])) < 1e-6);
}

// The controls as words, for a failed line.
function stageControlsWords(r) {
  const c = (r && r.controls) || {};
  return CONTROL_KEYS.map((k) => `${k} ${numberOr0(c[k]).toPrecision(4)}`).join(', ');
}

// The engine's controls back at rest with nothing pending, as a hand does
// it («reset all», then «apply» when the engine had moved), read back.
async function stageControlsToRest(sayTo, what) {
  await onView('sound');
  let r = await settled(`${what}: the controls to put back`);
  if (!stageControlsAtRest(r) || pending) {
    press('reset-controls', sayTo);
    await twoFrames();
    if (pending) r = await applyPressed(sayTo, `${what}: the controls put back to rest`);
  }
  r = await settled(`${what}: the controls back at rest`);
  await rendered(r);
  if (!stageControlsAtRest(r) || pending) {
    failed(sayTo, `${what}: the controls are not back at rest (${stageControlsWords(r)}; pending ${pending ? describeControls(pending) : 'none'})`);
  }
  return r;
}

// The page's own Sound commands seen while `body` runs: each call to the
// page's `soundInvoke` by name; `hold`, when given, is awaited before an
// «apply» reply reaches the page. The page's function comes back whatever
// happens.
async function withSoundCalls(body, hold) {
  const own = soundInvoke;
  const calls = [];
  soundInvoke = (command, args) => {
    calls.push(command);
    const p = own(command, args);
    return command === 'apply' && hold ? p.then(async (v) => {
      await hold();
      return v;
    }) : p;
  };
  try {
    return await body(calls);
  } finally {
    soundInvoke = own;
  }
}

// A master waveform's identity: its plan and its peaks.
function masterWaveKey(p) {
  return p && p.master ? `${p.master_target}\n${JSON.stringify(p.master.channels)}` : '';
}

// The "waveforms" events from now: how many, and the master waveforms
// they carried other than `own`'s (an event of the same plan again only
// adds the meter's trace). `off()` stops counting.
async function countWaveforms(own) {
  const seen = {n: 0, peaks: new Set(), off: null};
  const ownKey = masterWaveKey(own);
  seen.off = await shellBridge.listen('waveforms', (e) => {
    const p = typeof e.payload === 'string' ? JSON.parse(e.payload) : e.payload;
    seen.n += 1;
    const key = masterWaveKey(p);
    if (key && key !== ownKey) seen.peaks.add(key);
  });
  return seen;
}

// The page's apply followed to its return after a click or press already
// made; the readout after it, drawn.
async function stageApplyReturned(sayTo, what) {
  await waitFor(`${what}: the apply to return`, () => appliedShown !== null || applyFailure !== '', STAGE_APPLY_BOUND_MS);
  if (applyFailure) failed(sayTo, `${what}: the apply failed: ${applyFailure}`);
  const r = await settled(`${what}: the apply done`);
  await rendered(r);
  await twoFrames();
  return r;
}

// The loudness a tenth-grid step `by` away from the knob, inside its range.
function knobStepFrom(by) {
  const knob = $('loudness-knob');
  const lo = Number(knob.getAttribute('aria-valuemin'));
  const hi = Number(knob.getAttribute('aria-valuemax'));
  const now = soundKnob.value();
  const to = now + by <= hi ? now + by : now - by;
  return Math.round(Math.min(hi, Math.max(lo, to)) * 10) / 10;
}

// Stage 21: Low, Mid and High typed, the loudness turned, «apply» clicked;
// the engine is asked what it holds.
async function fullPersonsPath(c) {
  const what = 'the person\'s path';
  const r0 = await settled(`${what}: the window`);
  await onView('sound');
  if (!r0.has_master || pending || !stageControlsAtRest(r0)) {
    invalid(say, `${what}: needs a master with the controls at rest and nothing pending (master ${!!r0.has_master}, pending ${!!pending}, ${stageControlsWords(r0)})`);
    return;
  }
  const want = {low_db: 2.0, mid_db: -1.5, high_db: 1.0};
  const loud = knobStepFrom(1.0);
  const from = autotestFailures.length;
  try {
    for (const band of ['low', 'mid', 'high']) {
      if (!(await moveControl(say, band, want[`${band}_db`]))) throw new Error(`${what}: ${band} was not taken by the page`);
    }
    if (!(await moveKnob(say, loud))) throw new Error(`${what}: the knob was not turned to ${loud}`);
    const asked0 = await askReadout();
    clickAsPointer('apply', say);
    await stageApplyReturned(say, what);
    const r = await asked(`${what}: the engine's answer`, (x) => !x.busy && !x.loading, 10000);
    const got = r.controls || {};
    const faults = [];
    for (const k of ['low_db', 'mid_db', 'high_db']) {
      if (Math.abs(numberOr0(got[k]) - want[k]) > 0.001) faults.push(`${k} ${numberOr0(got[k])}, not ${want[k]}`);
    }
    const landed = numberOr0(r.base_lufs) + numberOr0(got.loudness_db);
    if (Math.abs(landed - loud) > 0.051) faults.push(`the loudness ${landed.toFixed(2)} LUFS, not the knob's ${loud}`);
    if (r.applies !== asked0.applies + 1) faults.push(`${r.applies - asked0.applies} applies counted for one click`);
    const lr = r.last_release;
    if (!lr || !(lr.total_s > 0) || JSON.stringify(lr) === JSON.stringify(asked0.last_release)) {
      faults.push(`the last apply's timing is not a new one (${JSON.stringify(lr)})`);
    }
    if (faults.length) failed(say, `${what}: the engine holds ${faults.join('; ')}`);
    if (autotestFailures.length === from) {
      say(`${what}: the engine holds Low +2.0, Mid −1.5, High +1.0 and ${TarvikFmt.num(loud, 1)} LUFS after one click on «apply» (applied in ${lr.total_s.toFixed(2)} s)`);
    }
  } finally {
    await stageControlsToRest(say, what);
  }
}

// The High point and field where the hand put them, after a readout is drawn.
async function pendingSurvivesReadout(sayTo, band, value, what) {
  readout = await askReadout();
  render();
  await twoFrames();
  const point = soundGraph.values()[band];
  const field = Number($(band).value);
  const p = pending ? pending[`${band}_db`] : null;
  if (Math.abs(point - value) > 0.001 || Math.abs(field - value) > 0.001 || p === null || Math.abs(p - value) > 0.001) {
    failed(sayTo, `${what}: after a readout the ${band} point reads ${point}, its field ${$(band).value} and the pending move ${p}, where ${value} was put`);
  }
}

// While the page's apply runs: the key shut, and the engine refusing a
// second apply with its own words. 'unseen' when the apply ended first.
async function secondApplyRefused(sayTo, what, controls) {
  let running = null;
  try {
    running = await asked(`${what}: the engine to say it applies`, (x) => applyingNow(x) || appliedShown !== null, 10000);
  } catch (e) {
    running = null;
  }
  if (!running || !applyingNow(running) || appliedShown !== null) return 'unseen';
  // The key as the page draws the readout that says it applies.
  try {
    await rendered(running, 2000);
  } catch (e) {
    return 'unseen';
  }
  if (!applyingNow(lastDrawn) || appliedShown !== null) return 'unseen';
  const shut = pressRefusal('apply');
  if (!shut) failed(sayTo, `${what}: «apply» can be pressed while an apply runs`);
  let refusal = '';
  try {
    await within(`${what}: a second apply`, shellBridge.invoke('apply', {controls}), 30000);
  } catch (e) {
    refusal = errorText(e);
  }
  if (refusal !== 'an apply is already running') {
    failed(sayTo, `${what}: a second apply while one runs was ${refusal ? `refused with "${refusal}"` : 'taken'}, not refused with "an apply is already running"`);
  }
  return shut ? `refused ("${refusal}"), «apply» shut: ${shut}` : `refused ("${refusal}")`;
}

// Stage 22: a moved control changes nothing until «apply»; one press is
// one recompute.
async function fullPendingUntilApply(c) {
  const what = 'a moved control waits for «apply»';
  const r0 = await settled(`${what}: the window`);
  await onView('sound');
  if (!r0.has_master || r0.provisional || pending || !stageControlsAtRest(r0) || !waveforms || !waveforms.master) {
    invalid(say, `${what}: needs a settled master with its waveforms, the controls at rest and nothing pending (master ${!!r0.has_master}, provisional ${!!r0.provisional}, pending ${!!pending}, ${stageControlsWords(r0)})`);
    return;
  }
  const waves0 = waveforms;
  const source0 = JSON.stringify(waves0.source);
  const height0 = waveHeight(waves0.master).mean;
  const seen = await countWaveforms(waves0);
  const from = autotestFailures.length;
  try {
    const loud = Math.round((soundKnob.value() + 1.5) * 10) / 10;
    if (loud > Number($('loudness-knob').getAttribute('aria-valuemax'))) {
      invalid(say, `${what}: the knob cannot go 1.5 dB louder than ${soundKnob.value()}`);
      return;
    }
    const moves = [['low', 1.5], ['mid', -1.0], ['high', 2.0]];
    for (const [band, v] of moves) {
      if (!(await moveControl(say, band, v))) throw new Error(`${what}: ${band} was not taken by the page`);
    }
    if (!(await moveKnob(say, loud))) throw new Error(`${what}: the knob was not turned to ${loud}`);
    const held = pending ? {...pending} : null;
    if (!held) throw new Error(`${what}: four controls moved and nothing is pending`);

    // Before the press: for a second of readouts the engine neither
    // applies nor changes its controls.
    const still = (x) => JSON.stringify(x.controls) === JSON.stringify(r0.controls) && x.applies === r0.applies && !applyingNow(x);
    await stays(still, `${what}: the engine with a move pending`, 1000);
    const before = await askReadout();
    if (JSON.stringify(before.controls) !== JSON.stringify(r0.controls) || before.applies !== r0.applies) {
      failed(say, `${what}: the engine changed before «apply» (${stageControlsWords(before)}, ${before.applies - r0.applies} applies)`);
    }
    await pendingSurvivesReadout(say, 'high', 2.0, what);
    if (isDisabled($('apply'))) failed(say, `${what}: «apply» is off with a move pending`);
    else if ($('apply').title !== SENTENCES.apply) failed(say, `${what}: «apply»'s hover reads "${$('apply').title}" with a move pending, not "${SENTENCES.apply}"`);
    const note = $('status-what').textContent;
    const detail = $('status-detail').textContent;
    const words = changeWords(held, before.controls);
    if (note !== WORDS.notApplied || detail !== words) failed(say, `${what}: with the move pending the progress area reads "${note} · ${detail}", not "${WORDS.notApplied} · ${words}"`);
    if (seen.peaks.size !== 0) failed(say, `${what}: ${seen.peaks.size} new master waveform(s) were sent before «apply»`);

    // The press, and a second apply tried while it runs.
    let tried = '';
    const calls = await withSoundCalls(async (sent) => {
      press('apply', say);
      tried = await secondApplyRefused(say, what, held);
      await stageApplyReturned(say, what);
      return sent.slice();
    });
    if (tried === 'unseen') invalid(say, `${what}: the apply ended before a second one could be tried while it ran`);
    const applies = calls.filter((x) => x === 'apply').length;
    if (applies !== 1) failed(say, `${what}: the page sent ${applies} applies for one press`);

    // After it.
    await waitFor(`${what}: the waveforms of the applied plan`, () => seen.peaks.size >= 1 && waveforms && waveforms !== waves0 &&
        waveforms.master_target === readout.target_line, 60000);
    const r = await settled(`${what}: after the apply`);
    await rendered(r);
    await twoFrames();
    if (r.applies !== r0.applies + 1) failed(say, `${what}: ${r.applies - r0.applies} applies counted for one press`);
    if (r.provisional) failed(say, `${what}: the plan is provisional after the apply`);
    for (const k of STAGE_HAND_KEYS) {
      if (Math.abs(numberOr0(r.controls[k]) - numberOr0(held[k])) > 0.001) {
        failed(say, `${what}: the engine holds ${k} ${numberOr0(r.controls[k])}, the move pending was ${numberOr0(held[k])}`);
      }
    }
    if (pending) failed(say, `${what}: a move is still pending after the apply (${describeControls(pending)})`);
    if (seen.peaks.size !== 1) failed(say, `${what}: ${seen.peaks.size} different master waveforms were sent for one apply (${seen.n} events)`);
    const height1 = waveHeight(waveforms.master).mean;
    if (!(height1 > height0)) failed(say, `${what}: the master's waveform is not taller for a plan 1.5 dB louder (mean height ${height0.toFixed(4)} → ${height1.toFixed(4)})`);
    if (JSON.stringify(waveforms.source) !== source0) failed(say, `${what}: the source's waveform changed through an apply`);
    if ($('status-what').textContent !== WORDS.applied) failed(say, `${what}: the progress area reads "${$('status-what').textContent}" after the apply, not "${WORDS.applied}"`);
    await checkPageIsThePlan(say, what);
    if (autotestFailures.length === from) say(`${what}: the engine unchanged until the press; one press, one apply (a second ${tried}); the master's waveform ${height0.toFixed(4)} → ${height1.toFixed(4)}`);
  } finally {
    seen.off();
    await stageControlsToRest(say, what);
  }
}
