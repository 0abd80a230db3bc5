// The Sound view's share of the page's redraw: the target's reading on the
// track line and the graph's legend, the Adjust column (knob, bands, the
// reference's detailed tone, their reasons), the controls' and the
// transport's enabled states, the track line's navigation and the engine's
// account of the last apply. A pending move of another track is dropped.
'use strict';

const MODE_WORDS = Object.freeze({profile: 'profile', reference: 'reference', 'profile+reference': 'profile + reference'});
const AMOUNT_HINT = "0 % — only the broad low/mid/high balance is the reference's; 100 % — as close to the reference's detail as the limits allow";
const ADJUST_NOTE_REF = "Low, Mid and High are your changes on top of the reference's balance: at 0 the master has the reference's balance as it is.";
const ADJUST_NOTE_PROFILE = "Low, Mid and High are your changes on top of the profile's tone: at 0 the master has the profile's balance as it is.";
// The drop-down's options as last built (texts and hovers).
let pickBuilt = '';
let fitCanvas = null;

function firstLine(text) {
  return typeof text === 'string' && text !== '' ? text.split('\n')[0] : '';
}

// The target's kind, as the graph's legend names it.
function targetKind(r) {
  const refShort = r.reference ? String(r.reference).split('/').pop() : '';
  const prof = r.profile || 'no profile';
  if (r.target_mode === 'reference') return `${refShort}: its loudness, tone and peak ceiling`;
  if (r.target_mode === 'profile+reference') return `${prof} + ${refShort}`;
  if (r.reference) return `${prof}; ${refShort} is not used`;
  return `${prof}, no reference`;
}

// The knob's range line; with `asked` past an end, where the knob stops.
function loudnessRangeWords(lo, hi, reach, asked) {
  let text = `from ${TarvikFmt.num(lo, 1)} to ${TarvikFmt.num(hi, 1)} LUFS`;
  if (isFiniteNumber(reach)) text += `; above ${TarvikFmt.num(reach, 1)} this track may not get there`;
  if (isFiniteNumber(asked)) {
    if (asked > hi + 0.05) text += `; now ${TarvikFmt.num(asked, 1)}, above the range; the knob stops at ${TarvikFmt.num(hi, 1)}`;
    else if (asked < lo - 0.05) text += `; now ${TarvikFmt.num(asked, 1)}, below the range; the knob stops at ${TarvikFmt.num(lo, 1)}`;
  }
  return text;
}

// The master's account: where it lands, the clipper, the tone it gets.
function planWords(r) {
  const at = r.master_lufs;
  let by = '';
  if (isFiniteNumber(at) && isFiniteNumber(r.input_lufs)) {
    const diff = at - r.input_lufs;
    by = `${TarvikFmt.num(Math.abs(diff), 1)} dB ${diff >= 0 ? 'louder' : 'quieter'} than your mix, `;
  }
  const how = r.master_measured ? 'measured' : 'expected; press apply to make it and measure it';
  let reached = '(target reached)';
  if (r.reached === false) {
    reached = '';
    if (isFiniteNumber(r.predicted_lufs) && isFiniteNumber(at)) {
      const target = numberOr0(r.base_lufs) + numberOr0(r.controls && r.controls.loudness_db);
      const miss = at - target;
      reached = `— ${TarvikFmt.num(Math.abs(miss), 1)} dB ${miss < 0 ? 'short of' : 'past'} the target: ` +
        `this track cannot get ${miss < 0 ? 'louder' : 'quieter'} under the peak ceiling`;
    }
  }
  const lines = [`The master: ${by}lands at ${TarvikFmt.num(at, 2)} LUFS (${how}) ${reached}`.trimEnd()];
  if (r.clipper_used) lines.push(TarvikFmt.signs(r.clipper_used_words || ''));
  const g = r.band_gain_db;
  if (Array.isArray(g) && g.length >= 3) {
    lines.push(`The tone the master gets: low ${TarvikFmt.num(g[0], 1)} dB, mid ${TarvikFmt.num(g[1], 1)} dB, ` +
      `high ${TarvikFmt.num(g[2], 1)} dB (${TarvikFmt.signs(r.tone_words || '')})`);
  } else {
    lines.push('The tone the master gets: as the source is');
  }
  return lines.join('\n');
}

// Why the reference's detailed tone is off; empty while it is live or
// without a master.
function amountOffReason(r) {
  if (!r || r.match_control || !r.has_master) return '';
  if (!r.reference) return "the reference's detailed tone: off — choose a reference track";
  if (r.target_mode === 'profile') {
    return 'the reference\'s detailed tone: off — this target is the profile alone; choose "reference" or "profile + reference" to use it';
  }
  return "the reference's detailed tone: off — the reference track is too short to take its tone from";
}

// The plan line of the log (hyphen-minus, two decimals).
function planLine(r) {
  const which = r.master_measured ? '(measured on its render)' : '(the prediction: no render of this plan yet)';
  const g = r.band_gain_db;
  const bands = Array.isArray(g) && g.length ? `${g.map((v) => fmt(v, 2)).join(' / ')} dB` : 'none';
  return `plan: gain ${fmt(r.plan_gain_db, 2)} dB, predicted ${fmt(r.predicted_lufs, 2)} LUFS, master ${fmt(r.master_lufs, 2)} LUFS ` +
    `${which} — ${r.verdict || ''}; band gains applied: ${bands}`;
}

// The engine's breakdown of the last apply.
function releaseWords(lr) {
  let text = `apply: replan ${fmt(lr.replan_s, 3)} s`;
  if (lr.read_s > 0) text += ` + read ${fmt(lr.read_s, 1)} s (the whole file)`;
  if (lr.refine_s > 0) text += ` + refine ${fmt(lr.refine_s, 1)} s (the whole track)`;
  if (lr.render_s > 0) text += ` + master render ${fmt(lr.render_s, 1)} s (the whole track)`;
  return `${text} + preview ${fmt(lr.preview_s, 3)} s + pack ${fmt(lr.pack_s, 3)} s = ${fmt(lr.total_s, 2)} s (engine)`;
}

// The names shortened with "…" to the drop-down's room, measured in its font.
function fitWords(select, texts) {
  const cs = getComputedStyle(select);
  const px = (v) => parseFloat(v) || 0;
  const room = parseFloat(cs.width) - px(cs.paddingLeft) - px(cs.paddingRight) - px(cs.borderLeftWidth) -
    px(cs.borderRightWidth) - 20 - 1;
  if (!(room > 0)) return texts.slice();
  if (!fitCanvas) fitCanvas = document.createElement('canvas');
  const c2 = fitCanvas.getContext('2d');
  c2.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
  const fits = (t) => c2.measureText(t).width <= room;
  return texts.map((t) => {
    if (fits(t)) return t;
    let n = t.length - 1;
    const cut = (k) => (t.slice(0, k).replace(/\s+$/, '') || t.slice(0, 1)) + '…';
    while (n > 1 && !fits(cut(n))) n -= 1;
    return cut(Math.max(1, n));
  });
}

function drawTargetReading(r) {
  setText($('mode-word'), MODE_WORDS[r.target_mode] || MODE_WORDS.profile);
  const kind = targetKind(r);
  setText($('target-kind'), kind);
  hint($('mode-chip'), `${kind} — ${targetCostWords(SENTENCES.modeChip)}`);
  const lines = typeof r.target_words === 'string' && r.target_words !== '' ? r.target_words.split('\n') : [];
  const gt = $('graph-target');
  setText(gt, lines.length ? TarvikFmt.signs(lines[0]) : NO_VALUE);
  hint(gt, TarvikFmt.signs(r.target_line || ''));
  explains(gt, lines.slice(1).concat(r.target_source ? [r.target_source] : []).join(' · '));
}

function drawKnob(r, shown, applied, off, why) {
  const master = !!r.has_master;
  const range = Array.isArray(r.fader_range) ? r.fader_range : [];
  const lo = finiteOr(range[0], NaN);
  const hi = finiteOr(range[1], NaN);
  const base = numberOr0(r.base_lufs);
  const asked = base + shown.loudness_db;
  const loud = $('loudness');
  setAttr(loud, 'min', fmt(lo, 1));
  setAttr(loud, 'max', fmt(hi, 1));
  if (document.activeElement !== loud) {
    const t = fmt(asked, 1);
    if (loud.value !== t) loud.value = t;
  }
  const rangeLine = loudnessRangeWords(lo, hi, r.fader_reach_lufs, asked);
  if (master) {
    const line = planLine(r);
    if (line !== lastPlanLogged) {
      lastPlanLogged = line;
      log(line);
    }
  }
  KNOB_WORDS.moved = applyingNow(r) ? 'applying…' : 'not applied yet';
  const plan = master ? planWords(r) : '';
  const tp = firstLine(r.target_words).split(' · ')[1] || '';
  soundKnob.set({blank: false, min: lo, max: hi, reach: r.fader_reach_lufs, value: asked, applied: base + applied.loudness_db,
    landing: master ? r.master_lufs : null, measured: !!r.master_measured, disabled: off, tp: TarvikFmt.signs(tp),
    title: off ? why : TarvikFmt.signs(rangeLine) + (master ? `\n${plan}` : '')});
  explains(soundKnob.knob, off ? why : master ? firstLine(plan) : TarvikFmt.signs(rangeLine));
}

function drawAmount(r, shown) {
  const live = !!r.match_control;
  for (const id of ['amount-label', 'amount-k', 'amount-val', 'amount']) setHidden($(id), !live);
  setText($('amount-why'), amountOffReason(r));
  if (!live) return;
  for (const id of ['amount', 'amount-label']) {
    hint($(id), AMOUNT_HINT);
    explains($(id), AMOUNT_HINT);
  }
  const slider = $('amount');
  const v = Math.round(100 * (numberOr0(r.base_amount) + shown.amount));
  if (document.activeElement !== slider && slider.value !== String(v)) slider.value = String(v);
  setText($('amount-v'), String(Math.round(Number(slider.value))));
}

function drawAdjustNote(r) {
  const note = r.target_mode === 'reference' || r.target_mode === 'profile+reference' ? ADJUST_NOTE_REF : ADJUST_NOTE_PROFILE;
  hint($('bands-grid'), note);
  explains($('bands-grid'), note);
  GRAPH_WORDS.profileZero = note.slice(note.indexOf(': ') + 2).replace(/\.$/, '');
}

function drawControlsState(r, off, why) {
  const range = bandRange(r);
  const bandHint = `from ${TarvikFmt.num(-range, 1)} to ${TarvikFmt.signed(range, 1)} dB`;
  for (const id of ['loudness', 'low', 'mid', 'high', 'amount']) {
    const el = $(id);
    setDisabled(el, off);
    let h = '';
    if (off) h = why;
    else if (BAND_KEYS[id]) h = bandHint;
    else if (id === 'amount') h = AMOUNT_HINT;
    hint(el, h);
    explains(el, h);
  }
  setDisabled($('reset-controls'), off);
  hint($('reset-controls'), off ? why : SENTENCES.reset);
  setDisabled($('verify'), off);
  hint($('verify'), off ? why : '');
  const still = !r.has_master || !!r.to_work_reason || !!r.making;
  for (const id of ['play', 'stop', 'ab-input', 'ab-master', 'attenuate']) {
    setDisabled($(id), still);
    hint($(id), still ? why : '');
  }
}

// The landing words of a row on the track line.
function rowLandingWords(t) {
  if (t && typeof t.landed_lufs === 'number') return `${TarvikFmt.num(t.landed_lufs, 2)} LUFS measured`;
  if (t && typeof t.predicted_lufs === 'number') return `${TarvikFmt.num(t.predicted_lufs, 2)} LUFS expected`;
  return '';
}

// The landing's box keeps the widest it has been for the track shown, so
// that its words changing between "measured" and "expected" (an applied
// master is measured a moment after its preview plays) do not move the
// navigation beside it. A basis, not a minimum: the landing still gives
// way when the line runs out of room.
let landingHeld = {track: null, text: null, px: 0};
function holdLandingWidth(el, track, text) {
  if (track === landingHeld.track && text === landingHeld.text) return;
  if (track !== landingHeld.track) landingHeld = {track, text: null, px: 0};
  landingHeld.text = text;
  if (el.style.flexBasis) el.style.flexBasis = '';
  const px = Math.ceil(el.scrollWidth);
  if (px > landingHeld.px) landingHeld.px = px;
  const basis = landingHeld.px > 0 ? `${landingHeld.px}px` : '';
  if (el.style.flexBasis !== basis) el.style.flexBasis = basis;
}

// The last readout and flow the track line was drawn from, and the width the
// drop-down's names were fitted to: the line may give the drop-down another
// width once it is drawn (the landing's words, the window's size, the view
// shown), and then the names are fitted again in the next frame. Looked at
// after each drawing and on a resize rather than by a ResizeObserver, whose
// delivery beside the strips' and the graph's observers reports a loop.
let trackLineDrawn = null;
let pickFittedAt = null;
let pickLook = 0;

function lookAtPickWidth() {
  if (pickLook || typeof requestAnimationFrame !== 'function') return;
  pickLook = requestAnimationFrame(() => {
    pickLook = 0;
    const w = parseFloat(getComputedStyle($('track-pick')).width);
    if (trackLineDrawn && w > 0 && w !== pickFittedAt) drawTrackLine(...trackLineDrawn);
  });
}

if (typeof window !== 'undefined' && window.addEventListener) window.addEventListener('resize', lookAtPickWidth);

function drawTrackLine(r, flow) {
  trackLineDrawn = [r, flow];
  const rows = trackList(r);
  const at = typeof r.focused === 'number' && r.focused >= 0 && r.focused < rows.length ? r.focused : -1;
  const row = at >= 0 ? rows[at] : null;
  const many = rows.length >= 2;
  setText($('trackline-n'), row ? String(at + 1) : '');
  setText($('trackline-name'), row ? row.display : '');
  hint($('trackline-name'), row ? row.display : '');
  setText($('trackline-land'), rowLandingWords(row));
  hint($('trackline-land'), rowLandingWords(row));
  holdLandingWidth($('trackline-land'), row ? row.path || row.display : null, rowLandingWords(row));
  setHidden($('trackline-n'), many);
  setHidden($('trackline-name'), many);
  const pick = $('track-pick');
  for (const id of ['prev-track', 'next-track', 'track-pick']) {
    const el = $(id);
    setHidden(el, !many);
    setDisabled(el, !!flow);
    if (id !== 'track-pick') hint(el, flow || SENTENCES.switching);
  }
  if (!many) return;
  const texts = rows.map((t, i) => `${i + 1} · ${t && t.display != null ? t.display : ''}`);
  pickFittedAt = parseFloat(getComputedStyle(pick).width);
  const shortTexts = fitWords(pick, texts);
  lookAtPickWidth();
  const built = JSON.stringify([shortTexts, texts]);
  if (built !== pickBuilt) {
    pickBuilt = built;
    pick.textContent = '';
    texts.forEach((whole, i) => {
      const o = document.createElement('option');
      o.value = String(i);
      o.textContent = shortTexts[i];
      o.title = whole;
      pick.append(o);
    });
  }
  if (document.activeElement !== pick) {
    if (at >= 0) {
      if (pick.value !== String(at)) pick.value = String(at);
    } else if (pick.selectedIndex !== -1) {
      pick.selectedIndex = -1;
    }
  }
  const chosen = pick.selectedIndex >= 0 ? texts[pick.selectedIndex] : '';
  hint(pick, flow || chosen);
}

function drawApplyAccount(r) {
  const lr = r.last_release;
  if (!lr || typeof lr !== 'object') return;
  const words = releaseWords(lr);
  if (words === lastApplyLogged) return;
  lastApplyLogged = words;
  applyDetail = words;
  renderStatus(r);
  explainAction(`applied in ${TarvikFmt.num(lr.total_s, 1)} s`);
  log(words);
}

function renderSound(r) {
  ensureSoundParts();
  const rr = r || {};
  const master = !!rr.has_master;
  const flow = rr.busy_reason || '';
  drawTargetReading(rr);
  const why = adjustWhy(rr);
  const off = !master || !!rr.to_work_reason || !!flow;
  setText($('adjust-why'), why);
  // A track being loaded has no file yet: its move waits to see which file
  // comes, and is dropped with the failure below when another one does.
  if (!rr.file && !(rr.loading && pending)) {
    pending = null;
    pendingFile = null;
  }
  if (changeShownFor != null && rr.file !== changeShownFor) showChange(null);
  const applied = currentControls();
  if (rr.file) {
    if (pending && pendingFile !== rr.file) {
      const words = changeWords(pending, applied);
      const description = TarvikFmt.signs(describeControls(pending));
      pending = null;
      pendingFile = null;
      applyFailure = '';
      pageFailure(`Your change (${words}) was not applied and is dropped: you switched to another track before pressing apply.`,
        undefined, `the pending move (${description}) dropped: the track changed before it was applied`);
    }
    const shown = pending || applied;
    drawKnob(rr, shown, applied, off, why);
    soundBands.setRange(bandRange(rr));
    soundBands.setValues({low: shown.low_db, mid: shown.mid_db, high: shown.high_db},
      {low: applied.low_db, mid: applied.mid_db, high: applied.high_db});
    drawAmount(rr, shown);
    drawAdjustNote(rr);
  } else {
    soundKnob.set({disabled: true, blank: true, landing: null, tp: '', measured: false, title: why});
    explains(soundKnob.knob, why);
    drawAmount(rr, applied);
  }
  drawControlsState(rr, off, why);
  GRAPH_WORDS.noMaster = flow;
  renderPending(rr);
  drawTrackLine(rr, flow);
  const keys = document.querySelector('#graph .legend .keys');
  const region = master && rr.match && typeof rr.match === 'object' ? rr.match.region_words || '' : '';
  hint(keys, region);
  explains(keys, region);
  drawApplyAccount(rr);
}
