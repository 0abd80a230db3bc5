// TarvikMeter: the Sound view's meter, two LED ladders for the momentary
// loudness and the true peak of the side heard, read from the engine's meter
// curve at the playhead (never interpolated). It measures nothing, holds no
// word of its own and dispatches nothing; the readings are paced so that a
// person can read them.
'use strict';

const TarvikMeter = (() => {
  const SEG_PX = 4;
  const INSET_PX = 2;
  const FALL_LUFS_DB_S = 15;
  const FALL_TP_DB_S = 20;
  const READ_MS = 250;
  const LADDERS = Object.freeze({
    m: {bottom: -30, top: 0, labels: [0, -10, -20, -30], rate: FALL_LUFS_DB_S},
    p: {bottom: -12, top: 0, labels: [0, -3, -6, -12], rate: FALL_TP_DB_S},
  });

  const valueOf = (v) => finiteOr(v, null);

  // The last frame stamped at or before t (s): frame k is stamped
  // (k + 1) × hop_s; −1 before the first.
  function frameAt(curve, t) {
    if (!curve || !isFiniteNumber(t) || !isFiniteNumber(curve.hop_s) || !(curve.hop_s > 0)) return -1;
    return Math.max(-1, Math.min(Math.floor(t / curve.hop_s + 1e-9) - 1, curve.frames - 1));
  }

  function usable(curve) {
    return !!curve && typeof curve === 'object' && isFiniteNumber(curve.hop_s) && curve.hop_s > 0 &&
      Number.isInteger(curve.frames) && curve.frames > 0 &&
      Array.isArray(curve.momentary_lufs) && curve.momentary_lufs.length === curve.frames &&
      Array.isArray(curve.true_peak_dbtp) && curve.true_peak_dbtp.length === curve.frames;
  }

  function div(cls, parent, text) {
    const e = document.createElement('div');
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    if (parent) parent.append(e);
    return e;
  }

  // ---- structure, built once ----

  // A ladder's scale: its labels placed down the range.
  function scaleBox(bars, key) {
    const L = LADDERS[key];
    const box = div(`scale ${key === 'm' ? 'st-scale' : 'peak-scale'} num`, bars);
    L.labels.forEach((v, i) => {
      const label = div('', box, i === 0 ? String(v) : TarvikFmt.num(v, 0));
      label.style.top = `${((L.top - v) / (L.top - L.bottom)) * 100}%`;
      if (i === 0) label.classList.add('first');
      if (i === L.labels.length - 1) label.classList.add('last');
    });
  }

  // A ladder: its glow, its well with the lit part, the target's aim and,
  // for the peak, the held peak's mark; and what it has drawn.
  function ladderBox(bars, key, cls) {
    const box = div(`ladder ${cls}`, bars);
    const glow = div('glow', box);
    const well = div('lw', box);
    const lit = div('lit', well);
    const aim = div('aim', well);
    aim.hidden = true;
    let hold = null;
    if (key === 'p') {
      hold = div('hold', well);
      hold.hidden = true;
    }
    const L = LADDERS[key];
    return {key, L, box, glow, well, lit, aim, hold, wanted: null, drawn: L.bottom, height: 0, segments: 1, written: -1};
  }

  // The meter's elements inside `el`: units, scales and ladders, the
  // sentence over them, the two readings and the integrated loudness.
  function buildMeter(el, words, NONE) {
    const units = div('units', el);
    div('', units, words.lufs || '');
    div('', units, words.dbtp || '');
    const bars = div('bars', el);
    scaleBox(bars, 'm');
    const m = ladderBox(bars, 'm', 'st');
    div('spacer', bars);
    const p = ladderBox(bars, 'p', 'peak');
    scaleBox(bars, 'p');
    const says = document.createElement('p');
    says.className = 'says';
    says.hidden = true;
    bars.append(says);
    const reads = div('reads num', el);
    const readM = div('m', reads, NONE);
    const readP = div('p', reads, NONE);
    const readWords = div('read-words', el);
    div('', readWords, words.now || '');
    div('', readWords, words.peak || '');
    div('marks', el, words.marks || '');
    const integrated = div('integrated', el);
    integrated.title = words.integratedHint || '';
    div('w', integrated, words.integrated || '');
    const intLine = div('line', integrated);
    const intValue = document.createElement('span');
    intValue.className = 'v num';
    intValue.textContent = NONE;
    const intUnit = document.createElement('span');
    intUnit.className = 'u';
    intUnit.textContent = words.lufs || '';
    intLine.append(intValue, ' ', intUnit);
    return {m, p, says, readM, readP, intValue};
  }

  function initialState(NONE) {
    return {
      curve: null,
      frame: -1,
      writtenFrame: -1,
      writtenAt: null,
      ticks: 0,
      lastShowMs: 0,
      target: null,
      ceiling: null,
      warn: false,
      held: null,
      live: false,
      forceNext: false,
      lastWrite: -Infinity,
      pending: null,
      timer: 0,
      loop: 0,
      lastTick: 0,
      shown: {m: NONE, p: NONE, over: false},
    };
  }

  // ---- ladders ----

  function reduced(el) {
    if (typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches) return true;
    return parseFloat(getComputedStyle(el).getPropertyValue('--motion-scale')) === 0;
  }

  // A ladder in a hidden view is 0 px tall; reading it would force the
  // whole page's layout (at start, before its first frame) to learn so. The
  // wells' observer measures again once they are shown.
  function measure(l) {
    const h = l.well.closest('[hidden]') ? 0 : l.well.clientHeight;
    l.height = h;
    l.segments = Math.max(1, Math.floor((h - 2 * INSET_PX) / SEG_PX));
  }

  // The px a value lights: whole segments of its share of the range.
  function litPx(l, v, whole) {
    const share = Math.min(1, Math.max(0, (v - l.L.bottom) / (l.L.top - l.L.bottom)));
    const segs = share * l.segments;
    return (whole ? Math.round(segs) : segs) * SEG_PX;
  }

  function paint(l) {
    const h = litPx(l, l.drawn, true);
    if (h !== l.written) {
      l.written = h;
      l.lit.style.height = `${h}px`;
      l.glow.style.height = `${h > 0 ? h + SEG_PX : 0}px`;
    }
  }

  const goal = (l) => (l.wanted === null ? l.L.bottom : Math.min(l.L.top, Math.max(l.L.bottom, l.wanted)));

  // Measures both ladders and places the hot zone, the aims and the held
  // peak, then paints them again.
  function place(mt) {
    const {m, p, s} = mt;
    for (const l of [m, p]) measure(l);
    if (s.ceiling !== null) p.lit.style.setProperty('--hot', `${litPx(p, s.ceiling, true)}px`);
    else p.lit.style.removeProperty('--hot');
    const aimAt = (l, v) => {
      l.aim.hidden = v === null;
      if (v !== null) l.aim.style.bottom = `${INSET_PX + litPx(l, v, false)}px`;
    };
    aimAt(m, s.target);
    aimAt(p, s.ceiling);
    placeHold(mt);
    for (const l of [m, p]) {
      l.written = -1;
      paint(l);
    }
  }

  function placeHold(mt) {
    const {p, s} = mt;
    p.hold.hidden = s.held === null;
    if (s.held !== null) p.hold.style.bottom = `${INSET_PX + litPx(p, s.held, true)}px`;
  }

  // One animation frame of the fall toward what each ladder wants.
  function fall(mt, now) {
    const s = mt.s;
    s.loop = 0;
    const dt = Math.max(0, (now - s.lastTick) / 1000);
    s.lastTick = now;
    const still = reduced(mt.el);
    let running = false;
    for (const l of [mt.m, mt.p]) {
      const g = goal(l);
      if (l.drawn > g) l.drawn = still ? g : Math.max(g, l.drawn - l.L.rate * dt);
      paint(l);
      if (l.drawn > g) running = true;
    }
    s.ticks++;
    if (running) s.loop = requestAnimationFrame(mt.fallFrame);
  }

  // Rises at once; falls on animation frames (at once under reduced motion).
  function want(mt, lv, pv, now) {
    const s = mt.s;
    mt.m.wanted = lv;
    mt.p.wanted = pv;
    const still = now || reduced(mt.el);
    let falling = false;
    for (const l of [mt.m, mt.p]) {
      const g = goal(l);
      if (g >= l.drawn || still) l.drawn = g;
      else falling = true;
      paint(l);
    }
    if (falling && !s.loop) {
      s.lastTick = performance.now();
      s.loop = requestAnimationFrame(mt.fallFrame);
    }
  }

  // ---- readings ----

  function peakText(mt, v) {
    const s = mt.s;
    if (v === null) return {text: mt.NONE, over: false};
    const near = s.ceiling !== null && Math.abs(v - s.ceiling) <= 0.1 + 1e-9;
    const d = near ? 2 : 1;
    const written = Number(v.toFixed(d));
    return {text: TarvikFmt.num(v, d), over: s.warn && s.ceiling !== null && written > s.ceiling + 1e-9};
  }

  function write(mt, r) {
    const s = mt.s;
    s.lastWrite = performance.now();
    s.writtenAt = s.lastWrite;
    s.writtenFrame = r.frame;
    if (s.shown.m !== r.m) mt.readM.textContent = s.shown.m = r.m;
    if (s.shown.p !== r.p) mt.readP.textContent = s.shown.p = r.p;
    if (s.shown.over !== r.over) {
      s.shown.over = r.over;
      mt.readP.classList.toggle('over', r.over);
      mt.p.hold.classList.toggle('over', r.over);
    }
  }

  function readings(mt, lufs, peak) {
    const pt = peakText(mt, peak);
    return {frame: mt.s.frame, m: TarvikFmt.num(lufs, 1), p: pt.text, over: pt.over};
  }

  // A write at once clears a waiting one and lets the next paced one
  // through immediately.
  function writeNow(mt, r) {
    const s = mt.s;
    clearTimeout(s.timer);
    s.timer = 0;
    s.pending = null;
    write(mt, r);
    s.lastWrite = -Infinity;
  }

  // A timer may wake a little early by this clock: it waits out the rest.
  function wait(mt, ms) {
    const s = mt.s;
    s.timer = setTimeout(() => {
      s.timer = 0;
      const left = READ_MS - (performance.now() - s.lastWrite);
      if (left > 0) return wait(mt, left);
      const latest = s.pending;
      s.pending = null;
      if (latest) write(mt, latest);
    }, ms);
  }

  // Writes now when the last write is READ_MS old, else keeps the newest
  // reading for when it is.
  function writePaced(mt, r) {
    const s = mt.s;
    const since = performance.now() - s.lastWrite;
    if (since >= READ_MS) {
      s.pending = null;
      write(mt, r);
      return;
    }
    s.pending = r;
    if (!s.timer) wait(mt, READ_MS - since);
  }

  function setLive(mt, on) {
    if (mt.s.live === on) return;
    mt.s.live = on;
    mt.el.classList.toggle('live', on);
  }

  function setSays(mt, text) {
    const t = text || '';
    if (mt.says.textContent !== t) mt.says.textContent = t;
    mt.says.hidden = t === '';
  }

  // ---- the curve at the playhead ----

  // The highest true peak of the frames within the hold before frame k, k
  // included; null when none is a number.
  function heldPeak(curve, k, holdS) {
    let held = null;
    const back = Math.max(0, Math.round(holdS / curve.hop_s) - 1);
    for (let i = Math.max(0, k - back); i <= k; i++) {
      const v = valueOf(curve.true_peak_dbtp[i]);
      if (v !== null && (held === null || v > held)) held = v;
    }
    return held;
  }

  // No usable curve: the ladders drop at once, the sentence says why.
  function showNoCurve(mt) {
    const s = mt.s;
    s.curve = null;
    s.frame = -1;
    s.held = null;
    placeHold(mt);
    want(mt, null, null, true);
    setSays(mt, mt.words.noCurve || '');
    setLive(mt, false);
    mt.current = {lufs: null, peak: null};
    writeNow(mt, readings(mt, null, null));
  }

  function show(mt, curve, t) {
    const s = mt.s;
    const t0 = performance.now();
    if (!usable(curve)) {
      showNoCurve(mt);
      s.lastShowMs = performance.now() - t0;
      return;
    }
    setSays(mt, '');
    const fresh = curve !== s.curve;
    s.curve = curve;
    const k = frameAt(curve, t);
    if (!fresh && !s.forceNext && k === s.frame) {
      s.lastShowMs = performance.now() - t0;
      return;
    }
    const forced = fresh || s.forceNext;
    s.forceNext = false;
    s.frame = k;
    const lufs = k >= 0 ? valueOf(curve.momentary_lufs[k]) : null;
    const peak = k >= 0 ? valueOf(curve.true_peak_dbtp[k]) : null;
    const held = k >= 0 ? heldPeak(curve, k, mt.holdS) : null;
    s.held = held;
    placeHold(mt);
    want(mt, lufs, peak, false);
    setLive(mt, lufs !== null || peak !== null);
    mt.current = {lufs, peak: held};
    const r = readings(mt, lufs, held);
    if (forced) writeNow(mt, r);
    else writePaced(mt, r);
    s.lastShowMs = performance.now() - t0;
  }

  function idle(mt, text) {
    const s = mt.s;
    s.frame = -1;
    s.curve = null;
    s.held = null;
    placeHold(mt);
    setLive(mt, false);
    mt.current = {lufs: null, peak: null};
    if (text) {
      want(mt, null, null, true);
      setSays(mt, text);
    } else {
      want(mt, null, null, false);
      setSays(mt, '');
    }
    writeNow(mt, readings(mt, null, null));
  }

  // ---- settings from the page ----

  function setTarget(mt, lufs, ceiling) {
    const {s, words} = mt;
    s.target = valueOf(lufs);
    s.ceiling = valueOf(ceiling);
    mt.m.aim.title = s.target === null ? '' : `${words.target || ''} ${TarvikFmt.num(s.target, 1)} ${words.lufs || ''}`;
    mt.p.aim.title = s.ceiling === null ? '' : `${words.ceiling || ''} ${TarvikFmt.num(s.ceiling, 1)} ${words.dbtp || ''}`;
    place(mt);
    s.forceNext = true;
  }

  function setWarn(mt, on) {
    const s = mt.s;
    const w = !!on;
    if (w === s.warn) return;
    s.warn = w;
    mt.el.classList.toggle('b-warn', w);
    writeNow(mt, {...readings(mt, mt.current.lufs, mt.current.peak), frame: s.writtenFrame});
  }

  function setIntegrated(mt, v) {
    const t = TarvikFmt.num(valueOf(v), 2);
    if (mt.intValue.textContent !== t) mt.intValue.textContent = t;
  }

  // ---- the meter ----

  function create(el, opts) {
    const o = opts || {};
    const NONE = TarvikFmt.num(null);
    const mt = {
      el,
      words: o.words || {},
      holdS: isFiniteNumber(o.holdS) && o.holdS >= 0 ? o.holdS : 2,
      NONE,
      current: {lufs: null, peak: null},
    };
    Object.assign(mt, buildMeter(el, mt.words, NONE));
    mt.s = initialState(NONE);
    mt.fallFrame = (now) => fall(mt, now);
    const {m, p, s} = mt;

    if (typeof ResizeObserver === 'function') {
      const watch = new ResizeObserver(() => place(mt));
      watch.observe(m.well);
      watch.observe(p.well);
    }
    place(mt);
    idle(mt);

    return {
      element: el,
      setTarget: (lufs, ceiling) => setTarget(mt, lufs, ceiling),
      setWarn: (on) => setWarn(mt, on),
      setIntegrated: (v) => setIntegrated(mt, v),
      show: (curve, t) => show(mt, curve, t),
      idle: (text) => idle(mt, text),
      ladders: () => [m, p].map((l) => ({
        key: l.key,
        height: l.height,
        drawn: Math.round(l.drawn * 10) / 10,
        wanted: l.wanted,
        segments: l.segments,
        written: l.written,
      })),
      get frame() {
        return s.frame;
      },
      get writtenFrame() {
        return s.writtenFrame;
      },
      // performance.now() at the last write of the numbers, or null.
      get writtenAt() {
        return s.writtenAt;
      },
      get ticks() {
        return s.ticks;
      },
      get lastShowMs() {
        return s.lastShowMs;
      },
    };
  }

  return Object.freeze({create, frameAt, usable});
})();
