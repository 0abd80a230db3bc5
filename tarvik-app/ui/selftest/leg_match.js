// The match leg: the launch track mastered toward the self-test's
// reference, its match data checked against the engine's own rules, the
// amount slider moved, applied and exported at 100 %, a band move, «reset
// all» back to the first plan, then the other two target modes.
'use strict';

const MATCH_MAKE_BOUND_MS = 180000;
const MATCH_APPLY_BOUND_MS = 120000;
const MATCH_EXPORT_BOUND_MS = 120000;

function matchWordsHold(text, words) {
  return typeof text === 'string' && text.includes(words);
}

// A copy of the plan a readout shows, to tell later whether it came back.
function planPrint(r) {
  return JSON.stringify([r.match, r.plan_gain_db, r.predicted_lufs, r.band_gain_db, r.target_line, r.controls]);
}

// «make the masters» pressed on Tracks, followed until the centre holds the
// focused track's master with its preview and its waveforms.
async function matchMake(what) {
  if (!(await onView('tracks'))) throw new Error(`${what}: the Tracks view could not be shown`);
  await asked(`${what}: «make the masters» to be enabled`, () => $('make-release') && !$('make-release').hidden &&
      !$('make-release').disabled, 60000);
  press('make-release');
  await asked(`${what}: the make to start`, (x) => x.making || x.made > 0, 20000);
  return matchLanded(what, null, null, MATCH_MAKE_BOUND_MS);
}

// Waits for a made, settled master whose preview and waveforms the page has
// taken since `heldBefore` / `wavesBefore`.
async function matchLanded(what, heldBefore, wavesBefore, ms) {
  await asked(`${what}: the master to be made`, (x) => !x.making && x.has_master && !x.busy && !x.loading, ms);
  await waitFor(`${what}: the page to hold the new preview`, () => centreOpen && buffers && buffers.master &&
      buffers !== heldBefore, 60000);
  await waitFor(`${what}: the waveforms of the current plan`, () => waveforms && waveforms !== wavesBefore &&
      waveforms.master && waveforms.master_target === readout.target_line, 60000);
  // The readout after the master's lane, which carries its measured loudness.
  const r = await settled(what);
  if (!(await onView('sound'))) throw new Error(`${what}: the Sound view could not be shown`);
  await rendered(r);
  return r;
}

// «apply» pressed and followed to the new plan's preview and waveforms.
async function matchApply(what) {
  const before = await askReadout();
  const held = buffers;
  const waves = waveforms;
  press('apply');
  await asked(`${what}: the apply to land`, (x) => x.applies > before.applies && !x.busy && !x.loading,
      MATCH_APPLY_BOUND_MS);
  return matchLanded(what, held, waves, MATCH_APPLY_BOUND_MS);
}

// The amount slider moved by hand to `percent`, as the range's own input and
// change; the pending amount must then be `pends` above the target's.
function slideAmount(say, percent, pends) {
  const why = pressRefusal('amount');
  if (why) {
    failed(say, `the amount slider cannot be moved: ${why}`);
    throw new Error(`amount slider refused: ${why}`);
  }
  const el = $('amount');
  el.value = String(percent);
  el.dispatchEvent(new Event('input', {bubbles: true}));
  el.dispatchEvent(new Event('change', {bubbles: true}));
  const got = pending && typeof pending.amount === 'number' ? pending.amount : null;
  if (got === null || !(Math.abs(got - pends) <= 1e-9)) {
    failed(say, `the amount slider at ${percent} % pends ${got === null ? 'nothing' : got}, not ${pends >= 0 ? '+' : ''}${pends}`);
  }
  const note = $('status-detail').textContent;
  const words = `the reference's detailed tone: ${percent} %`;
  if (!matchWordsHold(note, words)) failed(say, `the amount slider at ${percent} %: the note says "${note}", not "${words}"`);
  else say(`the amount slider at ${percent} % pends ${pends >= 0 ? '+' : ''}${pends} and the note says "${words}"`);
}

// The checks every settled match plan gets.
async function matchPlanChecks(say, r, where) {
  const m = r.match;
  const shape = matchShapeProblems(m);
  for (const p of shape) failed(say, `${where}: ${p}`);
  if (m && typeof m === 'object') {
    const v = predictionVerdict(m);
    const whole = allFinite(m.curve_db) ? rmsOf(m.curve_db) : 0;
    if (v.invalid && m.amount < 1 && whole >= MATCH_MIN_APPLIED_RMS) {
      // Part of a curve big enough: the prediction is judged where the whole
      // curve is applied.
      say(`${where}: the applied curve is ${v.size.toFixed(3)} dB rms at ${m.amount * 100} % (the whole curve ${whole.toFixed(3)}): the prediction is judged at 100 %`);
    } else if (v.invalid) invalid(say, `${where}: ${v.invalid}`);
    else {
      for (const p of v.problems) failed(say, `${where}: ${p}`);
      if (v.problems.length === 0) {
        say(`${where}: the prediction is the mix through the applied curve (${v.figures.dist.toFixed(3)} dB rms off, worst band ${v.figures.worst.toFixed(3)} dB, curve ${v.figures.size.toFixed(3)} dB rms)`);
      }
    }
  }
  if (shape.length === 0) say(`${where}: thirty bands, 31 edges, the realised grid, the group edges and the twelve report lines hold`);
  checkGraphCurves(say, r, where);
  const measured = await checkPageIsThePlan(say, where);
  checkMasterBins(r, say, where);
  checkWaveforms(r, say, where);
  return measured;
}

function sameNumbers(a, b) {
  return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => v === b[i]);
}

async function autotestMatch(states) {
  const start = await settled('the match leg to start');
  const ref = start.autotest_reference;
  if (!ref) {
    invalid(say, 'the match leg needs TARVIK_AUTOTEST_REFERENCE (the reference it matches)');
    return;
  }
  if (trackList(start).length === 0) {
    invalid(say, 'the match leg needs the launch track listed');
    return;
  }
  const found = {reference: start.reference || null, mode: start.target_mode || 'profile'};
  try {
    await matchSequence(ref);
  } finally {
    await putMatchBack(found);
  }
}

async function matchSequence(ref) {
  await within('set_reference', shellBridge.invoke('set_reference', {path: ref}), 10000);
  let r = await settled('the reference chosen');
  if (r.target_mode !== 'reference') {
    await within('set_target_mode', shellBridge.invoke('set_target_mode', {mode: 'reference'}), 10000);
    r = await settled('the reference mode');
  }

  // The first plan: the reference's detailed tone at half.
  r = await matchMake('the match at 50 %');
  const first = r;
  const where = 'the match at 50 %';
  if (!r.match) throw new Error(`${where}: the reference mode made a master with no match`);
  const line = "match 50.0 % of the reference's spectrum";
  if (!matchWordsHold(r.target_line, line)) failed(say, `${where}: the target line "${r.target_line}" does not carry "${line}"`);
  if (r.match.amount !== 0.5) failed(say, `${where}: the plan's amount is ${r.match.amount}, not 0.5`);
  if ($('amount').value !== '50' || $('amount-v').textContent !== '50') {
    failed(say, `${where}: the amount control shows ${$('amount').value} (${$('amount-v').textContent}), not 50 %`);
  }
  if (r.match.lines) for (const l of r.match.lines) say(`${where}: ${l}`);
  say(`${where}: ${r.match.region_words}`);
  await checkLoudnessRange(r, say, where, 'reference');
  const firstMeasure = await matchPlanChecks(say, r, where);

  // The slider: 70 %, 100 %, back with «reset all», then 100 % applied.
  slideAmount(say, 70, 0.2);
  slideAmount(say, 100, 0.5);
  press('reset-controls');
  if (pending !== null || $('amount').value !== '50') {
    failed(say, `«reset all» after the slider left ${JSON.stringify(pending)} pending and the slider at ${$('amount').value}`);
  }
  slideAmount(say, 100, 0.5);
  r = await matchApply('the match at 100 %');
  await matchFullChecks(say, first, r);

  r = await matchExport(say, r);
  r = await matchBandMove(say, r);
  await matchResetAll(say, first, firstMeasure);
  await matchOtherModes(say);
}

async function matchFullChecks(say, first, r) {
  const where = 'the match at 100 %';
  const a = first.match;
  const b = r.match;
  if (!b) {
    failed(say, `${where}: the apply left no match`);
    return;
  }
  if (b.amount !== 1) failed(say, `${where}: the amount is ${b.amount}, not exactly 1.0`);
  if (!sameNumbers(a.mix_db, b.mix_db)) failed(say, `${where}: the mix's spectrum changed with the amount`);
  if (!sameNumbers(a.curve_db, b.curve_db)) failed(say, `${where}: the curve changed with the amount`);
  if (!sameNumbers(a.applied_db.map((v) => 2 * v), b.applied_db)) failed(say, `${where}: the applied curve is not exactly doubled`);
  const gainOff = b.gains_db.findIndex((g, i) => !(Math.abs(g - 2 * a.gains_db[i]) <= 0.05));
  if (gainOff >= 0) failed(say, `${where}: band ${gainOff + 1}'s gain is ${b.gains_db[gainOff]} dB, not about twice ${a.gains_db[gainOff]}`);
  if (sameNumbers(a.predicted_db, b.predicted_db)) failed(say, `${where}: the prediction was not redone`);
  for (const f of refinedApplyFaults(r)) failed(say, `${where}: ${f}`);
  const line = "match 100.0 % of the reference's spectrum";
  if (!matchWordsHold(r.target_line, line)) failed(say, `${where}: the target line "${r.target_line}" does not carry "${line}"`);
  await matchPlanChecks(say, r, where);
}

// The export at 100 %: into the self-test's folder, chosen through the
// page's own button with the folder panel answered here.
async function matchExport(say, r) {
  const where = 'the export at 100 %';
  const dir = r.autotest_dir;
  if (!dir) {
    invalid(say, `${where}: TARVIK_AUTOTEST names no folder to export into`);
    return r;
  }
  if (!(await onView('release'))) throw new Error(`${where}: the Export view could not be shown`);
  await chooseExportFolder(say, dir, `${where}: the folder`);
  const restore = exportOneFile(say, where);
  // Earlier legs may have written a file of the same name there: replaced.
  const answer = autotestOverwriteAnswer;
  autotestOverwriteAnswer = true;
  let done;
  let after;
  try {
    const ran = exportRun;
    press('export');
    await waitFor(`${where}: the export to end`, () => exportRun && exportRun !== ran && exportRun.done, MATCH_EXPORT_BOUND_MS);
    done = exportRun.done;
    after = await exportOver(where);
  } finally {
    autotestOverwriteAnswer = answer;
    restore();
  }
  if (!done.ok) failed(say, `${where}: the export did not end well: ${JSON.stringify(done)}`);
  // Earlier legs may have written into the same folder: what this export
  // wrote is its report's, and each of those must be in the folder.
  const names = await within(`${where}: the folder's files`, shellBridge.invoke('autotest_list_dir', {dir}), 10000);
  const written = (Array.isArray(done.written) ? done.written : []).map((w) => String(w).split('/').pop());
  const audio = written.filter((n) => /\.(wav|aiff|flac|mp3)$/.test(n));
  if (audio.length !== 1 || !audio[0].endsWith('.flac')) failed(say, `${where}: the one FLAC asked for is not what was written into ${dir} (${audio.join(', ')})`);
  const missing = written.filter((n) => !(Array.isArray(names) && names.includes(n)));
  if (missing.length) failed(say, `${where}: the export reports ${missing.join(', ')}, which ${dir} does not hold`);
  if (after.target_line !== r.target_line) failed(say, `${where}: the plan changed through the export ("${r.target_line}" before, "${after.target_line}" after)`);
  const line = "match 100.0 % of the reference's spectrum";
  if (!matchWordsHold(after.target_line, line)) failed(say, `${where}: the exported plan's target line "${after.target_line}" does not read ${line}`);
  const summary = $('export-summary').textContent;
  if (!matchWordsHold(summary, 'its detailed tone at 100 %')) failed(say, `${where}: the Export view's target words "${summary}" do not read 100 %`);
  else say(`${where}: ${audio.length} files written under "${after.target_line}"`);
  if (!(await onView('sound'))) throw new Error(`${where}: the Sound view could not be shown again`);
  return after;
}

// The Export view's boxes ticked for one file (16-bit 44.1 kHz FLAC), as a
// hand ticks them: the match needs one written master, not the whole set.
// Returns what puts the boxes back.
function exportOneFile(say, where) {
  const boxes = [...document.querySelectorAll('#view-release input.row-box, #view-release input.cont-box, #mp3')];
  const want = (b) => b.value === '16-44.1' || b.value === 'flac';
  const was = boxes.map((b) => b.checked);
  const tick = (b, on) => {
    if (b.checked === on) return;
    if (b.disabled || !seenOnScreen(b)) throw new Error(`${where}: the export's box ${b.value || b.id} cannot be ticked`);
    b.click();
  };
  boxes.forEach((b) => tick(b, want(b)));
  const wrong = boxes.filter((b) => b.checked !== want(b));
  if (wrong.length) failed(say, `${where}: the export's boxes did not follow a click (${wrong.map((b) => b.value || b.id).join(', ')})`);
  return () => boxes.forEach((b, i) => {
    if (b.checked !== was[i]) b.click();
  });
}

// Low moved by hand and applied: the mix is measured again through it, the
// curve derived again, and the applied curve stays the curve × the amount.
async function matchBandMove(say, before) {
  const where = 'a band move under the match';
  await moveControl(say, 'low', 2.0);
  const r = await matchApply(where);
  const a = before.match;
  const b = r.match;
  if (!b) {
    failed(say, `${where}: the apply left no match`);
    return r;
  }
  const diff = b.mix_db.map((v, i) => v - a.mix_db[i]);
  if (diff.every((d) => d === 0)) failed(say, `${where}: the mix's spectrum did not change`);
  const groups = [[0, 250], [250, 2000], [2000, Infinity]].map(([lo, hi]) =>
    diff.filter((_, i) => b.centres_hz[i] >= lo && b.centres_hz[i] < hi));
  const spread = Math.max(...groups.map((g) => (g.length ? Math.max(...g) - Math.min(...g) : 0)));
  if (!(spread > 0.01)) failed(say, `${where}: the mix's spectrum moved by one number per group (spread ${spread.toFixed(4)} dB): not measured again`);
  if (sameNumbers(a.curve_db, b.curve_db)) failed(say, `${where}: the curve was not derived again`);
  const off = b.applied_db.findIndex((v, i) => v !== b.curve_db[i] * b.amount);
  if (off >= 0) failed(say, `${where}: band ${off + 1} applies ${b.applied_db[off]}, not the curve ${b.curve_db[off]} × ${b.amount}`);
  else say(`${where}: the mix measured again (spread within a group ${spread.toFixed(3)} dB), the curve derived again, applied = curve × ${b.amount}`);
  return r;
}

// «reset all» pends every control at its default; applied, it gives the
// first plan back bit for bit.
async function matchResetAll(say, first, firstMeasure) {
  const where = '«reset all» under the match';
  press('reset-controls');
  const p = pending;
  const atDefault = p && ['loudness_db', 'low_db', 'mid_db', 'high_db', 'amount'].every((k) => p[k] === 0);
  if (!atDefault || $('amount').value !== '50') {
    failed(say, `${where}: pends ${JSON.stringify(p)} with the slider at ${$('amount').value}, not every control at its default and the amount at 50`);
  }
  const r = await matchApply(where);
  if (planPrint(r) !== planPrint(first)) failed(say, `${where}: the plan is not the first one again`);
  const m = await within(`${where}: measure_preview`, shellBridge.invoke('measure_preview', {}), 120000);
  if (!firstMeasure || m.master_sum_sq !== firstMeasure.master_sum_sq) {
    failed(say, `${where}: the master's bytes are not the first plan's (sums of squares ${m.master_sum_sq} and ${firstMeasure && firstMeasure.master_sum_sq})`);
  } else {
    say(`${where}: the first plan again, bit for bit`);
  }
  await checkPageIsThePlan(say, where);
}

// "profile+reference" carries the match; "profile" keeps the carried amount
// and says it is not used.
async function matchOtherModes(say) {
  let where = 'the match on "profile+reference"';
  slideAmount(say, 100, 0.5);
  await matchApply('the match at 100 % again');
  let r = await askReadout();
  if (!r.profile) {
    await within('set_profile', shellBridge.invoke('set_profile', {name: 'streaming'}), 10000);
    r = await settled('a profile chosen');
  }
  await within('set_target_mode', shellBridge.invoke('set_target_mode', {mode: 'profile+reference'}), 10000);
  r = await settled('the "profile+reference" mode');
  if (!r.has_master) r = await matchMake(where);
  if (r.target_mode !== 'profile+reference') failed(say, `${where}: the mode is "${r.target_mode}"`);
  if (!r.match || !matchWordsHold(r.target_line, "% of the reference's spectrum")) {
    failed(say, `${where}: the target carries no match ("${r.target_line}")`);
  } else {
    say(`${where}: ${r.target_line}`);
  }
  // One made track from a profile and a reference: the Export view's
  // summary names the reference once and keeps the profile's sentence.
  await checkFromOnce('the Export view from "profile+reference"');
  where = 'the match on "profile"';
  await within('set_target_mode', shellBridge.invoke('set_target_mode', {mode: 'profile'}), 10000);
  r = await settled('the "profile" mode');
  const kept = 'match +50 % (kept, not used by this target: it has no reference tone to match)';
  if (!matchWordsHold(r.adjustments, kept)) failed(say, `${where}: the carried changes read "${r.adjustments}", not "${kept}"`);
  if (typeof r.target_line === 'string' && r.target_line.includes('match')) failed(say, `${where}: the target line "${r.target_line}" carries a match`);
  else say(`${where}: ${r.adjustments}; the line carries no match`);
  // With no match and no band moved, the graph's tone is the zero line.
  r = await matchMake(where);
  checkGraphCurves(say, r, where);
}

// The reference and the mode as the leg found them.
async function putMatchBack(found) {
  try {
    const r = await settled('the match leg to end');
    if (r.target_mode !== found.mode && found.reference) {
      await within('set_target_mode', shellBridge.invoke('set_target_mode', {mode: found.mode}), 10000);
    }
    if ((r.reference || null) !== found.reference) {
      await within('set_reference', shellBridge.invoke('set_reference', {path: found.reference}), 10000);
    }
    await settled('the match leg put back');
  } catch (e) {
    failed(say, `the match leg could not put the target back: ${errorText(e)}`);
  }
}
