// The Sound view's "apply" and "verify": the move sent to the engine, its
// preview swapped in, the change shaded on the graph and swept across lane
// B; and the check that the export equals what is heard.
'use strict';

const TONE_MOVED_DB = 0.005;
// What the graph was last given.
let graphDrawn = {r: null, key: ''};

// How many applies this page has sent and not yet seen return.
let appliesInFlight = 0;
// The engine's own words for the failure the status line says, so that the
// bar does not say them a second time as the engine's error.
let applyFailureError = '';

// `text` with the track's whole path given as its file name: the status
// line is one line, and a path fills it before the reason is read.
function fileByName(text, path) {
  if (typeof path !== 'string' || path === '') return text;
  const parts = path.split('/');
  return String(text).split(path).join(parts[parts.length - 1]);
}

// Sends `apply` with `exact`, else the pending or the applied controls, and
// swaps its preview in. Never rejects: a failure keeps the move. A press
// made while an earlier apply is still out leaves that apply's account
// alone: its refusal ("an apply is already running") is logged, not shown
// as a failure.
async function applyControls(exact) {
  const r = readout || {};
  const controls = exact || pending || currentControls();
  const mine = pending;
  const file = r.file || null;
  const overlapping = appliesInFlight > 0;
  appliesInFlight += 1;
  if (!overlapping) {
    releaseClock = nowMs();
    applyDetail = 'apply: working…';
    applyPageNote = '';
    applyFailure = '';
    appliedShown = null;
  }
  const applied = currentControls();
  const change = changeWords(controls, applied);
  const before = JSON.stringify(r.last_release);
  const tone = {low: applied.low_db, mid: applied.mid_db, high: applied.high_db};
  const toneMoved = ['low', 'mid', 'high'].some((b) => Math.abs(numberOr0(controls[`${b}_db`]) - tone[b]) > TONE_MOVED_DB);
  renderStatus(r);
  explainAction(WORDS.applyingExplain);
  log(`apply: ${describeControls(controls)}`);
  const sent = {};
  for (const k of CONTROL_KEYS) sent[k] = numberOr0(controls[k]);
  let cleared = false;
  try {
    const bytes = await soundInvoke('apply', {controls: sent});
    if (pending === mine) {
      cleared = mine !== null;
      pending = null;
      pendingFile = null;
      soundAck = true;
    } else if (pending) {
      log(`a move made during the apply is kept: ${describeControls(pending)}; not applied yet`);
    }
    appliedShown = {change, seconds: null, at: nowMs(), before};
    if (toneMoved) showChange(tone, change);
    sweep();
    await refreshPreview(Promise.resolve(bytes));
  } catch (e) {
    const error = errorText(e);
    log(`apply: ${error}`);
    if (!overlapping) {
      // A preview that could not be swapped in leaves the move to press again.
      if (cleared && pending === null) {
        pending = mine;
        pendingFile = file;
        soundAck = false;
      }
      appliedShown = null;
      releaseClock = null;
      // No breakdown comes for a failed apply: the hover goes back to the
      // last one there was.
      if (applyDetail === 'apply: working…') applyDetail = lastApplyLogged || 'apply: \u2014';
      applyFailure = `apply failed — your change is kept; press apply again (${fileByName(error, file)})`;
      applyFailureError = error;
      explainAction(applyFailure);
    }
  } finally {
    appliesInFlight -= 1;
  }
  render();
}

// The graph's pending position, the "apply" key and what follows `pending`.
function renderPending(r) {
  const rr = r || {};
  const off = !rr.has_master || !!rr.to_work_reason || !!rr.moves_reason;
  // The graph draws the readout, the pending bands and amount, and its
  // words: a move of the loudness alone leaves its picture as it is.
  const p = pending;
  const graphKey = [off, GRAPH_WORDS.noMaster, GRAPH_WORDS.profileZero,
    p ? [p.low_db, p.mid_db, p.high_db, p.amount].join('|') : ''].join('\n');
  if (soundGraph && (graphDrawn.r !== rr || graphDrawn.key !== graphKey)) {
    graphDrawn = {r: rr, key: graphKey};
    soundGraph.update(rr, pending, off);
  }
  const key = $('apply');
  const disabled = !!rr.busy || off || (!pending && !rr.provisional);
  if (key.disabled !== disabled) key.disabled = disabled;
  setClass(key, 'primary', !disabled);
  hint(key, off ? adjustWhy(rr) : disabled && !rr.busy ? WORDS.nothingToApply : SENTENCES.apply);
  renderVerify(rr);
  renderStatus(rr);
  renderTabs(rr, exportReason(rr));
  renderSteps(rr);
}

// Shades what the apply changed on the graph (the tone before it against
// now); with none, the shading and its key go.
function showChange(before, words) {
  const key = $('change-key');
  if (!before) {
    if (soundGraph && soundGraph.hasChange()) soundGraph.setChange(null);
    changeShownFor = null;
    setHidden(key, true);
    setText($('change-words'), '');
    return;
  }
  changeShownFor = (readout && readout.file) || null;
  setText($('change-words'), `shaded: what apply changed — ${words}`);
  setHidden(key, false);
  if (soundGraph) soundGraph.setChange(before);
}

// The 2 px edge that crosses lane B after an apply, only with motion on.
function sweep() {
  if (typeof document === 'undefined' || !movesAllowed()) return;
  const lane = $('wave-b');
  const w = lane.clientWidth;
  if (!(w > 2) || typeof lane.animate !== 'function') return;
  const edge = document.createElement('div');
  edge.className = 'sweep';
  lane.append(edge);
  const run = edge.animate([
    {transform: 'translateX(0)', opacity: 1},
    {transform: `translateX(${(w - 2) * 0.92}px)`, opacity: 1, offset: 0.92},
    {transform: `translateX(${w - 2}px)`, opacity: 0},
  ], {duration: tokenMs('--t-sweep'), easing: 'linear'});
  const done = () => edge.remove();
  run.onfinish = done;
  run.oncancel = done;
}

// ---- verify ----

// Exponential with a two-decimal mantissa, the exponent without leading
// zeros: 0 → "0.00e+0", 1.5e-7 → "1.50e-7".
function expWords(x) {
  if (typeof x !== 'number' || Number.isNaN(x)) return '—';
  if (!Number.isFinite(x)) return x > 0 ? 'inf' : '-inf';
  return x.toExponential(2);
}

// The verify line, its warning and its hover's detail (hyphen-minus) from
// the engine's answer.
function verifyWords(v) {
  const d = isFiniteNumber(v.max_diff_dbfs) ? fmt(v.max_diff_dbfs, 1) : '-inf';
  const s = fmt(v.seconds, 1);
  const line = v.identical
    ? `Checked: the exported file will be exactly what you hear here, sample for sample (whole track, ${s} s).`
    : `Not identical: the export would differ from what you hear by up to ${d} dBFS. Do not use this export; report it (${s} s).`;
  const detail = `${v.identical ? 'bit-identical' : 'differs'}: max |Δ| ${expWords(v.max_abs_diff)} = ${d} dBFS over ` +
    `${v.frames} frames, under the ${v.plan_is_the_analysis ? "analysis's own" : 'replanned'} plan (${s} s)`;
  return {line, detail, warn: !v.identical};
}

// The master a verify line speaks for: the track, the applies stored so
// far, the target and the controls it was made under. The line goes as soon
// as another master stands, since it would vouch for one it never checked.
let verifiedMaster = null;

function masterKey(r) {
  const rr = r || {};
  return JSON.stringify([!!rr.has_master, rr.file == null ? null : rr.file, rr.applies == null ? null : rr.applies,
    rr.target_line == null ? null : rr.target_line, rr.controls == null ? null : rr.controls]);
}

function renderVerify(r) {
  if (verifiedMaster === null || masterKey(r) === verifiedMaster) return;
  verifiedMaster = null;
  const el = $('verify-line');
  setText(el, '');
  hint(el, '');
  explains(el, '');
  setClass(el, 'warn', false);
}

function showVerify(text, hover, warn) {
  const el = $('verify-line');
  setText(el, TarvikFmt.signs(text));
  hint(el, TarvikFmt.signs(hover));
  explains(el, TarvikFmt.signs(text));
  setClass(el, 'warn', !!warn);
  explainAction(TarvikFmt.signs(text));
}

async function pressVerify() {
  const checked = masterKey(readout);
  verifiedMaster = checked;
  showVerify('checking against a full export of the track…', 'checking against a full export of the track…', false);
  try {
    const v = await soundInvoke('verify', {});
    if (verifiedMaster !== checked) {
      log('verify: another master came while it was checked; its result is not shown');
      return;
    }
    const w = verifyWords(v || {});
    showVerify(w.line, `${w.line}\n${w.detail}`, w.warn);
    log(`verify: ${w.detail}`);
  } catch (e) {
    const error = errorText(e);
    if (verifiedMaster !== checked) {
      log(`verify: ${error}`);
      return;
    }
    const line = `The check failed: ${error}`;
    showVerify(line, line, true);
    log(`verify: ${error}`);
  }
}
