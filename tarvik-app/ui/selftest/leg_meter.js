// The Sound view's meter read against the engine's curves while each side
// plays: the frame it shows at the playhead, its paced numbers, the held
// peak and its colour, the marks, and the ladders after a stop.
'use strict';

const METER_HOP_S = 0.1;
const METER_WINDOW_S = 0.4;
const METER_READ_MS = 250;
const METER_HOLD_HOPS = 20;
const METER_FALL_DB_S = 15;
const METER_EMPTY_AFTER_MS = 2800;
const METER_WATCH_MS = 3000;
// [side, its A/B key, its curve in the "waveforms" payload]
const METER_SIDES = Object.freeze([['master', 'ab-master', 'master_meter'], ['input', 'ab-input', 'source_meter']]);

// What is wrong with a side's curve for a track of `trackFrames` frames at
// `rate` Hz: one sentence per fault, none when it is as the meter needs it.
function meterCurveFaults(curve, trackFrames, rate) {
  if (!curve || typeof curve !== 'object') return ['there is no curve'];
  const faults = [];
  if (!(Math.abs(curve.hop_s - METER_HOP_S) < 1e-9)) faults.push(`its hop is ${curve.hop_s} s, not ${METER_HOP_S} s`);
  if (!(Math.abs(curve.window_s - METER_WINDOW_S) < 1e-9)) faults.push(`its window is ${curve.window_s} s, not ${METER_WINDOW_S} s`);
  const hopFrames = Math.round(rate * curve.hop_s);
  const want = hopFrames > 0 && trackFrames > 0 ? Math.ceil(trackFrames / hopFrames) : NaN;
  if (curve.frames !== want) {
    faults.push(`it has ${curve.frames} frames where one per hop of the track (rounded up) makes ${want}`);
  }
  for (const key of ['momentary_lufs', 'true_peak_dbtp']) {
    const n = Array.isArray(curve[key]) ? curve[key].length : 'no';
    if (n !== curve.frames) faults.push(`${key} holds ${n} values for ${curve.frames} frames`);
  }
  return faults;
}

// The frame the meter may show at t seconds into the track: the integer
// part of t ÷ hop less one (−1 before the first), never past the last.
function meterFrameFor(curve, t) {
  if (!(t >= 0)) return -1;
  return Math.max(-1, Math.min(Math.floor(t / curve.hop_s + 1e-9) - 1, curve.frames - 1));
}

// The held peak at frame k: the highest true peak of the last 20 hops up
// to k, a hop of silence (null) skipped; null when there is none.
function meterHeldPeak(curve, k) {
  let held = null;
  for (let i = Math.max(0, k - (METER_HOLD_HOPS - 1)); i <= k; i++) {
    const v = curve.true_peak_dbtp[i];
    if (isFiniteNumber(v) && (held === null || v > held)) held = v;
  }
  return held;
}

// A peak as it must read: two decimals within 0.1 dB of the ceiling, else one.
function meterPeakText(v, ceiling) {
  const near = typeof ceiling === 'number' && typeof v === 'number' && Math.abs(v - ceiling) <= 0.1 + 1e-9;
  return TarvikFmt.num(v, near ? 2 : 1);
}

// Whether a written reading stands above the ceiling.
function meterTextAbove(text, ceiling) {
  const v = Number(String(text).replace(TarvikFmt.MINUS, '-'));
  return typeof ceiling === 'number' && Number.isFinite(v) && v > ceiling + 1e-9;
}

// The two readings frame k must show: {m, p}.
function meterReadingsAt(curve, k, ceiling) {
  if (k < 0) return {m: TarvikFmt.num(null), p: TarvikFmt.num(null)};
  return {m: TarvikFmt.num(curve.momentary_lufs[k], 1), p: meterPeakText(meterHeldPeak(curve, k), ceiling)};
}

// The fall's rate in dB/s from samples {ms, db} taken after a stop, read
// between the first sample below `from` and the last above `floor`; null
// when those stand less than 200 ms apart.
function meterFallRate(samples, from, floor) {
  const a = samples.find((s) => s.db < from - 0.5);
  const below = samples.filter((s) => s.db > floor + 0.5);
  const b = below.length ? below[below.length - 1] : null;
  if (!a || !b || b.ms - a.ms < 200) return null;
  return (a.db - b.db) / ((b.ms - a.ms) / 1000);
}

// ---- in the window ----

function meterParts() {
  const el = $('meter');
  return {
    el,
    readM: el.querySelector('.reads .m'),
    readP: el.querySelector('.reads .p'),
    units: [...el.querySelectorAll('.units > div')].map((d) => d.textContent),
    aimM: el.querySelector('.ladder.st .aim'),
    aimP: el.querySelector('.ladder.peak .aim'),
    wellM: el.querySelector('.ladder.st .lw'),
    wellP: el.querySelector('.ladder.peak .lw'),
  };
}

// Seconds into the track of what plays now, from the audio clock.
function meterHeadTime() {
  const r = readout;
  if (!sources || !ctx || !(r && r.sample_rate > 0)) return null;
  const sel = Array.isArray(r.selection) ? r.selection : [0, 0];
  let p = ctx.currentTime - sources.startedAt;
  p = p > 0 && sources.duration > 0 ? p % sources.duration : 0;
  return sel[0] / r.sample_rate + p;
}

// The colour the page gives a warning, read from a probe of its token.
function meterWarnColour() {
  const probe = document.createElement('span');
  probe.style.color = 'var(--warn)';
  $('meter').append(probe);
  const c = getComputedStyle(probe).color;
  probe.remove();
  return c;
}

function meterPlanMarks(r) {
  const plan = r.plan_target_lufs != null;
  return {target: plan ? r.plan_target_lufs : r.target_lufs, ceiling: plan ? r.plan_ceiling_dbtp : r.target_ceiling_dbtp};
}

// A mark must stand at its value's height in its well (within 1.5 px) with
// its hover naming it.
function checkMeterMark(sayTo, what, aim, well, value, range, words) {
  if (!aim || aim.hidden || aim.getClientRects().length === 0) {
    failed(sayTo, `meter: the ${what} mark is not drawn (the plan's value ${value})`);
    return;
  }
  if (aim.title !== words) failed(sayTo, `meter: the ${what} mark's hover reads "${aim.title}", not "${words}"`);
  const h = well.clientHeight;
  const segments = Math.max(1, Math.floor((h - 4) / 4));
  const share = Math.min(1, Math.max(0, (value - range[0]) / (range[1] - range[0])));
  const want = 2 + share * segments * 4;
  const w = well.getBoundingClientRect();
  const a = aim.getBoundingClientRect();
  const at = w.bottom - (a.top + a.height / 2);
  if (Math.abs(at - want) > 1.5) {
    failed(sayTo, `meter: the ${what} mark stands ${at.toFixed(1)} px above its well's foot, where ${value} is at ${want.toFixed(1)} px`);
  }
}

function checkMeterMarks(sayTo, r) {
  const parts = meterParts();
  const {target, ceiling} = meterPlanMarks(r);
  if (typeof target !== 'number' || typeof ceiling !== 'number') {
    invalid(sayTo, `meter: the plan gives no target (${target}) or ceiling (${ceiling}) to mark`);
    return;
  }
  checkMeterMark(sayTo, 'integrated target', parts.aimM, parts.wellM, target, [-30, 0],
      `${METER_WORDS.target} ${TarvikFmt.num(target, 1)} ${METER_WORDS.lufs}`);
  checkMeterMark(sayTo, 'ceiling', parts.aimP, parts.wellP, ceiling, [-12, 0],
      `${METER_WORDS.ceiling} ${TarvikFmt.num(ceiling, 1)} ${METER_WORDS.dbtp}`);
  if (parts.units.join('|') !== 'LUFS|dBTP') {
    failed(sayTo, `meter: the ladders are named ${JSON.stringify(parts.units)}, not "LUFS" and "dBTP"`);
  }
}

// Watches one side playing for `ms`: the frame shown against the playhead
// at every poll, and every write of the numbers as it happens.
async function watchMeterSide(sayTo, name, curve, ceiling, ms) {
  const parts = meterParts();
  const warn = meterWarnColour();
  const writes = [];
  const payload = waveforms;
  const watcher = new MutationObserver(() => {
    const t = meterHeadTime();
    // The time of the write is the meter's own: this callback runs at the
    // end of the task that wrote, later by whatever that task still drew,
    // and a loaded machine stretches that tail.
    const at = soundMeter.writtenAt;
    writes.push({ms: typeof at === 'number' ? at : nowMs(), frame: soundMeter.writtenFrame, t, m: parts.readM.textContent, p: parts.readP.textContent,
      over: parts.readP.classList.contains('over'), colour: getComputedStyle(parts.readP).color, same: waveforms === payload});
  });
  watcher.observe(parts.readM, {childList: true, characterData: true, subtree: true});
  watcher.observe(parts.readP, {childList: true, characterData: true, subtree: true});
  const clock = {wall: nowMs(), audio: ctx ? ctx.currentTime : 0};
  let later = 0;
  let exact = 0;
  let exactChecks = 0;
  const start = nowMs();
  try {
    while (nowMs() - start < ms) {
      if (!playingNow()) throw new Error(`meter: the ${name} side stopped playing by itself`);
      const t = meterHeadTime();
      const k = soundMeter.frame;
      if (t !== null && k > meterFrameFor(curve, t) && later++ === 0) {
        failed(sayTo, `meter (${name}): frame ${k} shown at ${t.toFixed(3)} s, later than frame ${meterFrameFor(curve, t)} at the playhead`);
      }
      // The page's own draw of the playhead, bracketed by the clock.
      const t0 = meterHeadTime();
      drawHead();
      const t1 = meterHeadTime();
      const shown = soundMeter.frame;
      exactChecks++;
      if (t0 !== null && t1 !== null && (shown < meterFrameFor(curve, t0) || shown > meterFrameFor(curve, t1)) && exact++ === 0) {
        failed(sayTo, `meter (${name}): drawn between ${t0.toFixed(3)} s and ${t1.toFixed(3)} s it shows frame ${shown}, not the integer part of time ÷ hop less one (${meterFrameFor(curve, t0)}…${meterFrameFor(curve, t1)})`);
      }
      await waitMs(40);
    }
  } finally {
    watcher.disconnect();
  }
  const wallS = (nowMs() - clock.wall) / 1000;
  const audioS = ctx ? ctx.currentTime - clock.audio : 0;
  sayTo(`meter (${name}): ${exactChecks} draws checked against the playhead, ${writes.length} writes; the audio clock ran ${audioS.toFixed(3)} s in ${wallS.toFixed(3)} s`);
  if (!(Math.abs(audioS - wallS) <= 0.02 * wallS)) {
    failed(sayTo, `meter (${name}): the audio clock ran ${audioS.toFixed(3)} s in ${wallS.toFixed(3)} s of wall time, not at wall speed (within 2 %)`);
  }
  return checkMeterWrites(sayTo, name, curve, ceiling, writes, warn);
}

// The writes of one side: paced, of a frame already passed, the numbers
// that frame holds, the warning exactly when the master reads above the
// ceiling. Returns the loudness readings seen.
function checkMeterWrites(sayTo, name, curve, ceiling, writes, warn) {
  const seen = new Set();
  let fault = 0;
  const once = (what) => {
    if (fault++ === 0) failed(sayTo, `meter (${name}): ${what}`);
  };
  writes.forEach((w, i) => {
    seen.add(w.m);
    if (w.t === null) return;
    const at = meterFrameFor(curve, w.t);
    if (w.frame > at) once(`numbers of frame ${w.frame} written at ${w.t.toFixed(3)} s, before that frame had passed (frame ${at})`);
    const want = meterReadingsAt(curve, w.frame, ceiling);
    if (w.m !== want.m || w.p !== want.p) {
      once(`frame ${w.frame} reads ${w.m} / ${w.p}, where its loudness and the held peak of the last ${METER_HOLD_HOPS} hops read ${want.m} / ${want.p}`);
    }
    const over = name.startsWith('master') && meterTextAbove(w.p, ceiling);
    if (w.over !== over) once(`the peak ${w.p} ${w.over ? 'carries' : 'lacks'} the warning against the ceiling ${ceiling} on the ${name} side`);
    if ((w.colour === warn) !== over) once(`the peak ${w.p} is drawn in ${w.colour} (the warning colour is ${warn}) on the ${name} side`);
    const prev = writes[i - 1];
    if (prev && prev.same && w.same && w.ms - prev.ms < METER_READ_MS - 2) {
      once(`two writes ${(w.ms - prev.ms).toFixed(0)} ms apart, under ${METER_READ_MS} ms`);
    }
  });
  const near = writes.filter((w) => /\.\d\d$/.test(w.p)).length;
  const above = writes.filter((w) => w.over).length;
  if (name.includes('the mark at its peak') && (near === 0 || above === 0)) {
    failed(sayTo, `meter (${name}): with the ceiling mark under the peak, ${near} peaks read with two decimals and ${above} in the warning colour`);
  }
  sayTo(`meter (${name}): ${seen.size} loudness readings; ${near} peaks written with two decimals near the ceiling ${ceiling}, ${above} in the warning colour`);
  if (seen.size < 2) failed(sayTo, `meter (${name}): the loudness reading did not change while playing (${[...seen].join(', ')})`);
  return seen;
}

// The frame of the selection whose held peak comes nearest the ceiling
// (at least a second in, so a second of play leads to it), or -1.
function meterNearestCeiling(curve, ceiling, firstS, lastS) {
  let best = -1;
  const from = Math.ceil(firstS / curve.hop_s) + 10;
  const to = Math.min(curve.frames - 1, Math.floor(lastS / curve.hop_s) - 2);
  for (let k = from; k <= to; k++) {
    const held = meterHeldPeak(curve, k);
    if (held === null) continue;
    if (best < 0 || Math.abs(held - ceiling) < Math.abs(meterHeldPeak(curve, best) - ceiling)) best = k;
  }
  return best;
}

// The lane's click inside the selection, at `frame`.
function meterClickAt(frame) {
  $('centre').dispatchEvent(new CustomEvent('tarvik-waves:click', {bubbles: true, detail: {frame, inside: true}}));
}

// The master played from a second before the frame nearest the ceiling:
// the peak written with two decimals there, and in the warning colour
// exactly when it reads above the ceiling.
async function watchMeterNearCeiling(sayTo, curve, ceiling) {
  const r = readout;
  const sel = Array.isArray(r.selection) ? r.selection : [0, 0];
  const k = meterNearestCeiling(curve, ceiling, sel[0] / r.sample_rate, sel[1] / r.sample_rate);
  if (k < 0) {
    invalid(sayTo, 'meter: the selection holds no peak to read against the ceiling');
    return;
  }
  const held = meterHeldPeak(curve, k);
  const at = (k + 1) * curve.hop_s - 1;
  press('ab-master', sayTo);
  meterClickAt(Math.round(at * r.sample_rate));
  if (!playingNow()) press('play', sayTo);
  await waitMs(METER_READ_MS + 150);
  sayTo(`meter: the held peak nearest the ceiling ${ceiling} is ${TarvikFmt.num(held, 2)} at frame ${k}; played from ${at.toFixed(1)} s`);
  await watchMeterSide(sayTo, 'master near the ceiling', curve, ceiling, 1500);
  if (Math.abs(held - ceiling) <= 0.1) return;
  // This master never comes within 0.1 dB of its ceiling: the meter's own
  // mark is put just under that peak for a while, so that the two decimals
  // and the warning are read too; the plan's marks are put back after.
  const mark = Math.round((held - 0.05) * 100) / 100;
  sayTo(`meter: the master stays ${(ceiling - held).toFixed(2)} dB under its ceiling; the meter's ceiling mark is put at ${mark} for 1.5 s`);
  const {target} = meterPlanMarks(r);
  meterClickAt(Math.round(at * r.sample_rate));
  soundMeter.setTarget(target, mark);
  try {
    await waitMs(METER_READ_MS + 150);
    await watchMeterSide(sayTo, 'master, the mark at its peak', curve, mark, 1500);
  } finally {
    soundMeter.setTarget(target, ceiling);
  }
}

async function meterLadderAt(bottomDb, ms) {
  const samples = [];
  const start = nowMs();
  await new Promise((resolve) => {
    const step = () => {
      samples.push({ms: nowMs() - start, db: soundMeter.ladders()[0].drawn, written: soundMeter.ladders()[0].written});
      if (nowMs() - start >= ms) resolve();
      else requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
    setTimeout(resolve, ms + 2000);
  });
  return samples;
}

// Stopped: the readings "—" at once, the loudness ladder falling at its
// rate and empty 2.8 s after the stop.
async function checkMeterFall(sayTo) {
  const bottom = -30;
  const from = soundMeter.ladders()[0].drawn;
  if (!(from > bottom + 5)) {
    invalid(sayTo, `meter: the loudness ladder stood at ${from} dB when stopped; nothing to watch fall`);
    return;
  }
  press('stop', sayTo);
  const parts = meterParts();
  const none = TarvikFmt.num(null);
  if (parts.readM.textContent !== none || parts.readP.textContent !== none) {
    failed(sayTo, `meter: stopped, the readings are "${parts.readM.textContent}" / "${parts.readP.textContent}", not "${none}" / "${none}"`);
  }
  const samples = await meterLadderAt(bottom, METER_EMPTY_AFTER_MS);
  const rate = meterFallRate(samples, from, bottom);
  const last = samples[samples.length - 1];
  sayTo(`meter: stopped at ${from} dB, the loudness ladder fell at ${rate === null ? '—' : rate.toFixed(2)} dB/s; ${(last.ms / 1000).toFixed(2)} s after the stop it stands at ${last.db} dB (${last.written} px lit)`);
  if (rate === null) invalid(sayTo, 'meter: the fall was too short to time (under 200 ms between readings)');
  else if (Math.abs(rate - METER_FALL_DB_S) > 0.1 * METER_FALL_DB_S) failed(sayTo, `meter: the stopped loudness ladder falls at ${rate.toFixed(2)} dB/s, not ${METER_FALL_DB_S} dB/s`);
  if (!(last.db <= bottom && last.written === 0)) {
    failed(sayTo, `meter: ${(METER_EMPTY_AFTER_MS / 1000).toFixed(1)} s after the stop the loudness ladder still stands at ${last.db} dB (${last.written} px lit)`);
  }
}

// Under reduced motion (the token the system's setting sets, put on the
// root) a stopped ladder empties at once.
async function checkMeterStill(sayTo) {
  const root = document.documentElement;
  root.style.setProperty('--motion-scale', '0');
  try {
    press('play', sayTo);
    await waitFor('the meter to light while playing', () => soundMeter.ladders()[0].drawn > -25, 5000);
    const from = soundMeter.ladders()[0].drawn;
    press('stop', sayTo);
    const at = soundMeter.ladders()[0];
    await twoFrames();
    const after = soundMeter.ladders()[0];
    if (!(at.drawn <= -30 && after.drawn <= -30 && after.written === 0)) {
      failed(sayTo, `meter: under reduced motion a ladder stopped at ${from} dB stands at ${at.drawn} dB on the stop and ${after.drawn} dB two frames later, not empty at once`);
    } else {
      sayTo(`meter: under reduced motion the ladder stopped at ${from} dB emptied at once`);
    }
  } finally {
    root.style.removeProperty('--motion-scale');
  }
}

async function autotestMeter(sayTo = say) {
  const r = await settled('the meter leg');
  if (!r.has_master) {
    invalid(sayTo, 'meter: no master is made; there is nothing to meter');
    return;
  }
  if (!(await onView('sound'))) return;
  const w = waveforms;
  for (const [name, , key] of METER_SIDES) {
    const faults = meterCurveFaults(w && w[key], r.frames, r.sample_rate);
    if (faults.length) failed(sayTo, `meter: the ${name} side's curve: ${faults.join('; ')}`);
  }
  if (!w || !TarvikMeter.usable(w.master_meter) || !TarvikMeter.usable(w.source_meter)) {
    invalid(sayTo, 'meter: the "waveforms" payload holds no usable curve for both sides');
    return;
  }
  if (!buffers) {
    invalid(sayTo, 'meter: the page holds no preview to play');
    return;
  }
  const found = {side, playing: playingNow(), at: Math.round(readoutSelection(r)[0] + pendingOffset * r.sample_rate)};
  const {ceiling} = meterPlanMarks(r);
  try {
    checkMeterMarks(sayTo, r);
    const seen = {};
    for (const [name, key, curveKey] of METER_SIDES) {
      press(key, sayTo);
      if (!playingNow()) press('play', sayTo);
      // The switch writes at once; the paced writes are read after it.
      await waitMs(METER_READ_MS + 150);
      seen[name] = await watchMeterSide(sayTo, name, waveforms[curveKey], ceiling, METER_WATCH_MS);
    }
    await watchMeterNearCeiling(sayTo, waveforms.master_meter, ceiling);
    const same = [...seen.master].every((m) => seen.input.has(m)) && [...seen.input].every((m) => seen.master.has(m));
    if (same) failed(sayTo, `meter: the two sides read the same loudness (${[...seen.master].join(', ')})`);
    await checkMeterFall(sayTo);
    await checkMeterStill(sayTo);
    sayTo('meter: done');
  } finally {
    meterClickAt(found.at);
    chooseSide(found.side);
    if (found.playing && !playingNow() && buffers) start(pendingOffset);
    else if (!found.playing && playingNow()) stop();
  }
}
