// The A/B loudness match and the Low band together: the match changes only
// the gains the two sides play at, never the rendered master, and a band
// move does the same to the low band with the match on or off.
'use strict';

// [the match box, Low in dB], in the order they are driven.
const BANDS_UNDER_MATCH = [[false, 0.0], [false, 3.0], [true, 3.0], [true, 0.0], [true, -3.0]];
const AB_GAIN_TOL_DB = 0.005;
const MATCH_LOUDNESS_TOL_DB = 0.5;
const BAND_MOVE_TOL_DB = 0.05;
const BALANCE_MOVE_DB = 1.0;

// The match box set as a hand sets it, followed until the page holds the
// engine's gain pair.
async function setMatchBox(sayTo, on) {
  if ($('attenuate').checked === on) return;
  const logFrom = logLines.length;
  press('attenuate', sayTo);
  await waitFor(`the match ${on ? 'on' : 'off'}`, () => logLines.slice(logFrom).some((l) => l.startsWith(`attenuate the master: ${on} → `)), 15000);
  await asked(`the readout's match ${on ? 'on' : 'off'}`, (x) => !!x.attenuate_master === on, 15000);
}

// Low typed and applied, unless the engine already has it.
async function setLowApplied(sayTo, low) {
  const r = await settled(`Low ${low}`);
  if (Math.abs(controlsApplied(r).low - low) < 0.001) return;
  if (!(await moveControl(sayTo, 'low', low))) throw new Error(`Low ${low} was not taken by the page`);
  await applyPressed(sayTo, `Low ${TarvikFmt.signed(low, 1)} dB`);
  await waitFor(`the preview under Low ${low}`, () => !!buffers && !followBusy && releaseClock === null, 60000).catch(() => {});
}

// "The tone the master gets" (the readout's band gains) under Low ±3 against
// Low 0: the low band moves by the Low asked against both mid and high, as
// the graph draws it, held only by the ±6 dB limit on any band gain. Returns
// the moves in words.
function checkToneTheMasterGets(sayTo, toneAt) {
  const words = [];
  for (const [on, low] of [[false, 3.0], [true, -3.0]]) {
    const g0 = toneAt(on, 0.0);
    const g1 = toneAt(on, low);
    const where = `bands under the match: "the tone the master gets" under Low ${TarvikFmt.signed(low, 1)}`;
    if (!g0 || !g1) {
      failed(sayTo, `${where}: the readout has no band gains (${JSON.stringify(g0)} at Low 0, ${JSON.stringify(g1)})`);
      continue;
    }
    const offsets = [low, 0, 0];
    const mean = (offsets[0] + offsets[1] + offsets[2]) / 3;
    const want = g0.map((g, k) => Math.min(Math.max(g + offsets[k] - mean, -6), 6));
    if (!want.every((w, k) => Math.abs(g1[k] - w) <= BAND_MOVE_TOL_DB)) {
      failed(sayTo, `${where}: band gains ${g1.map((g) => g.toFixed(2)).join(' / ')} dB, where ${want.map((g) => g.toFixed(2)).join(' / ')} belong (Low 0: ${g0.map((g) => g.toFixed(2)).join(' / ')})`);
    }
    words.push(`${TarvikFmt.signed((g1[0] - g1[1]) - (g0[0] - g0[1]), 2)} / ${TarvikFmt.signed((g1[0] - g1[2]) - (g0[0] - g0[2]), 2)} dB under Low ${TarvikFmt.signed(low, 1)}`);
  }
  return words.join(', ');
}

function lowHighBalance(side) {
  return side.played_band_rms_db[0] - side.played_band_rms_db[2];
}

async function autotestBandsUnderMatch(sayTo) {
  const r0 = await settled('the bands under the match');
  if (!r0.has_master || r0.provisional || pending) {
    invalid(sayTo, `bands under the match: needs a master, a settled plan and nothing pending (master ${!!r0.has_master}, provisional ${!!r0.provisional}, pending ${!!pending})`);
    return;
  }
  await onView('sound');
  const foundMatch = $('attenuate').checked;
  const foundLow = controlsApplied(r0).low;
  const seen = [];
  try {
    for (const [on, low] of BANDS_UNDER_MATCH) {
      const where = `bands under the match (match ${on ? 'on' : 'off'}, Low ${TarvikFmt.signed(low, 1)})`;
      await setMatchBox(sayTo, on);
      await setLowApplied(sayTo, low);
      const r = await settled(where);
      const m = await checkPageIsThePlan(sayTo, where);
      if (!m || !m.input || !m.master) {
        invalid(sayTo, `${where}: measure_preview gave no measure of the two sides`);
        return;
      }
      const gains = buffers ? buffers.gains : [NaN, NaN];
      if (!(Math.abs(gains[0] - m.input.gain_db) <= AB_GAIN_TOL_DB && Math.abs(gains[1] - m.master.gain_db) <= AB_GAIN_TOL_DB)) {
        failed(sayTo, `${where}: the page plays at gains ${gains.map((g) => g.toFixed(3)).join(' / ')} dB, where the measure says ${m.input.gain_db.toFixed(3)} / ${m.master.gain_db.toFixed(3)} dB`);
      }
      seen.push({on, low, m, tone: Array.isArray(r.band_gain_db) ? r.band_gain_db.slice(0, 3) : null});
    }
    // The states must differ as they were driven, or nothing here is measured.
    const flags = seen.map((s) => s.m.attenuate === s.on);
    const lines = new Map(seen.map((s) => [s.low, s.m.target_line]));
    if (!flags.every(Boolean)) {
      invalid(sayTo, `bands under the match: the measured match flag does not follow the box (${seen.map((s) => `${s.on}→${s.m.attenuate}`).join(', ')})`);
      return;
    }
    if (new Set(lines.values()).size !== lines.size || seen.some((s) => s.m.target_line !== lines.get(s.low))) {
      invalid(sayTo, `bands under the match: the target line does not move with Low (${[...lines].map(([l, t]) => `${l}: "${t}"`).join('; ')})`);
      return;
    }
    const checksFrom = autotestFailures.length;
    const at = (on, low) => seen.find((s) => s.on === on && s.low === low).m;
    for (const low of [0.0, 3.0]) {
      const off = at(false, low).master_sum_sq;
      const on = at(true, low).master_sum_sq;
      const rel = Math.abs(off - on) / Math.max(Math.abs(off), 1e-30);
      if (!(rel <= PLAN_SUM_REL_TOL)) failed(sayTo, `bands under the match: with Low ${low} the rendered master depends on the match (sums of squares ${off} off, ${on} on)`);
    }
    for (const s of seen.filter((x) => x.on)) {
      const d = s.m.master.played_lufs_i - s.m.input.played_lufs_i;
      if (!(Math.abs(d) <= MATCH_LOUDNESS_TOL_DB)) {
        failed(sayTo, `bands under the match: with Low ${s.low} the master plays ${d.toFixed(2)} dB from the input's loudness under the match`);
      }
    }
    const lowMove = (on) => at(on, 3.0).master.band_rms_db[0] - at(on, 0.0).master.band_rms_db[0];
    if (!(Math.abs(lowMove(true) - lowMove(false)) <= BAND_MOVE_TOL_DB)) {
      failed(sayTo, `bands under the match: Low +3.0 moves the low band ${lowMove(false).toFixed(2)} dB with the match off and ${lowMove(true).toFixed(2)} dB with it on`);
    }
    const balanceMove = (on, low) => lowHighBalance(at(on, low).master) - lowHighBalance(at(on, 0.0).master);
    const up = [balanceMove(false, 3.0), balanceMove(true, 3.0)];
    const down = balanceMove(true, -3.0);
    if (!up.every((d) => d > BALANCE_MOVE_DB)) failed(sayTo, `bands under the match: Low +3.0 moves the played low − high balance by ${up.map((d) => d.toFixed(2)).join(' (off) and ')} (on) dB, where more than +1 belongs`);
    if (!(down < -BALANCE_MOVE_DB)) failed(sayTo, `bands under the match: Low −3.0 moves the played low − high balance by ${down.toFixed(2)} dB, where less than −1 belongs`);
    const toneMoves = checkToneTheMasterGets(sayTo, (on, low) => seen.find((s) => s.on === on && s.low === low).tone);
    if (autotestFailures.length === checksFrom) sayTo(`bands under the match: "the tone the master gets" moves low against mid and high by ${toneMoves}`);
    if (autotestFailures.length === checksFrom) sayTo(`bands under the match: Low +3.0 moves the low band ${lowMove(false).toFixed(2)} dB (match off) and ${lowMove(true).toFixed(2)} dB (on); the balance by ${up.map((d) => TarvikFmt.signed(d, 2)).join(' / ')} dB, Low −3.0 by ${TarvikFmt.signed(down, 2)} dB; under the match the master plays ${seen.filter((x) => x.on).map((x) => TarvikFmt.signed(x.m.master.played_lufs_i - x.m.input.played_lufs_i, 2)).join(', ')} dB from the input`);
  } finally {
    await setLowApplied(sayTo, foundLow);
    await setMatchBox(sayTo, foundMatch);
    await putControlsBack(sayTo, 'bands under the match');
  }
}
