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

  const valueOf = (v) => (isFiniteNumber(v) ? v : null);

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

  function create(el, opts) {
    const o = opts || {};
    const words = o.words || {};
    const holdS = isFiniteNumber(o.holdS) && o.holdS >= 0 ? o.holdS : 2;
    const NONE = TarvikFmt.num(null);

    // ---- structure, built once ----
    const units = div('units', el);
    div('', units, words.lufs || '');
    div('', units, words.dbtp || '');
    const bars = div('bars', el);
    const scale = (key) => {
      const L = LADDERS[key];
      const box = div(`scale ${key === 'm' ? 'st-scale' : 'peak-scale'} num`, bars);
      L.labels.forEach((v, i) => {
        const label = div('', box, i === 0 ? String(v) : TarvikFmt.num(v, 0));
        label.style.top = `${((L.top - v) / (L.top - L.bottom)) * 100}%`;
        if (i === 0) label.classList.add('first');
        if (i === L.labels.length - 1) label.classList.add('last');
      });
    };
    const ladder = (key, cls) => {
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
    };
    scale('m');
    const m = ladder('m', 'st');
    div('spacer', bars);
    const p = ladder('p', 'peak');
    scale('p');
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

    const s = {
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

    // ---- ladders ----

    function reduced() {
      if (typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches) return true;
      return parseFloat(getComputedStyle(el).getPropertyValue('--motion-scale')) === 0;
    }

    function measure(l) {
      const h = l.well.clientHeight;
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

    function place() {
      for (const l of [m, p]) measure(l);
      if (s.ceiling !== null) p.lit.style.setProperty('--hot', `${litPx(p, s.ceiling, true)}px`);
      else p.lit.style.removeProperty('--hot');
      const aimAt = (l, v) => {
        l.aim.hidden = v === null;
        if (v !== null) l.aim.style.bottom = `${INSET_PX + litPx(l, v, false)}px`;
      };
      aimAt(m, s.target);
      aimAt(p, s.ceiling);
      placeHold();
      for (const l of [m, p]) {
        l.written = -1;
        paint(l);
      }
    }

    function placeHold() {
      p.hold.hidden = s.held === null;
      if (s.held !== null) p.hold.style.bottom = `${INSET_PX + litPx(p, s.held, true)}px`;
    }

    function fall(now) {
      s.loop = 0;
      const dt = Math.max(0, (now - s.lastTick) / 1000);
      s.lastTick = now;
      const still = reduced();
      let running = false;
      for (const l of [m, p]) {
        const g = goal(l);
        if (l.drawn > g) l.drawn = still ? g : Math.max(g, l.drawn - l.L.rate * dt);
        paint(l);
        if (l.drawn > g) running = true;
      }
      s.ticks++;
      if (running) s.loop = requestAnimationFrame(fall);
    }

    // Rises at once; falls on animation frames (at once under reduced motion).
    function want(lv, pv, now) {
      m.wanted = lv;
      p.wanted = pv;
      const still = now || reduced();
      let falling = false;
      for (const l of [m, p]) {
        const g = goal(l);
        if (g >= l.drawn || still) l.drawn = g;
        else falling = true;
        paint(l);
      }
      if (falling && !s.loop) {
        s.lastTick = performance.now();
        s.loop = requestAnimationFrame(fall);
      }
    }

    // ---- readings ----

    function peakText(v) {
      if (v === null) return {text: NONE, over: false};
      const near = s.ceiling !== null && Math.abs(v - s.ceiling) <= 0.1 + 1e-9;
      const d = near ? 2 : 1;
      const written = Number(v.toFixed(d));
      return {text: TarvikFmt.num(v, d), over: s.warn && s.ceiling !== null && written > s.ceiling + 1e-9};
    }

    function write(r) {
      s.lastWrite = performance.now();
      s.writtenAt = s.lastWrite;
      s.writtenFrame = r.frame;
      if (s.shown.m !== r.m) readM.textContent = s.shown.m = r.m;
      if (s.shown.p !== r.p) readP.textContent = s.shown.p = r.p;
      if (s.shown.over !== r.over) {
        s.shown.over = r.over;
        readP.classList.toggle('over', r.over);
        p.hold.classList.toggle('over', r.over);
      }
    }

    function readings(lufs, peak) {
      const pt = peakText(peak);
      return {frame: s.frame, m: TarvikFmt.num(lufs, 1), p: pt.text, over: pt.over};
    }

    // A write at once clears a waiting one and lets the next paced one
    // through immediately.
    function writeNow(r) {
      clearTimeout(s.timer);
      s.timer = 0;
      s.pending = null;
      write(r);
      s.lastWrite = -Infinity;
    }

    // A timer may wake a little early by this clock: it waits out the rest.
    function wait(ms) {
      s.timer = setTimeout(() => {
        s.timer = 0;
        const left = READ_MS - (performance.now() - s.lastWrite);
        if (left > 0) return wait(left);
        const latest = s.pending;
        s.pending = null;
        if (latest) write(latest);
      }, ms);
    }

    function writePaced(r) {
      const since = performance.now() - s.lastWrite;
      if (since >= READ_MS) {
        s.pending = null;
        write(r);
        return;
      }
      s.pending = r;
      if (!s.timer) wait(READ_MS - since);
    }

    function setLive(on) {
      if (s.live === on) return;
      s.live = on;
      el.classList.toggle('live', on);
    }

    function setSays(text) {
      const t = text || '';
      if (says.textContent !== t) says.textContent = t;
      says.hidden = t === '';
    }

    let current = {lufs: null, peak: null};

    function show(curve, t) {
      const t0 = performance.now();
      if (!usable(curve)) {
        s.curve = null;
        s.frame = -1;
        s.held = null;
        placeHold();
        want(null, null, true);
        setSays(words.noCurve || '');
        setLive(false);
        current = {lufs: null, peak: null};
        writeNow(readings(null, null));
        s.lastShowMs = performance.now() - t0;
        return;
      }
      setSays('');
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
      let lufs = null;
      let peak = null;
      let held = null;
      if (k >= 0) {
        lufs = valueOf(curve.momentary_lufs[k]);
        peak = valueOf(curve.true_peak_dbtp[k]);
        const back = Math.max(0, Math.round(holdS / curve.hop_s) - 1);
        for (let i = Math.max(0, k - back); i <= k; i++) {
          const v = valueOf(curve.true_peak_dbtp[i]);
          if (v !== null && (held === null || v > held)) held = v;
        }
      }
      s.held = held;
      placeHold();
      want(lufs, peak, false);
      setLive(lufs !== null || peak !== null);
      current = {lufs, peak: held};
      const r = readings(lufs, held);
      if (forced) writeNow(r);
      else writePaced(r);
      s.lastShowMs = performance.now() - t0;
    }

    function idle(text) {
      s.frame = -1;
      s.curve = null;
      s.held = null;
      placeHold();
      setLive(false);
      current = {lufs: null, peak: null};
      if (text) {
        want(null, null, true);
        setSays(text);
      } else {
        want(null, null, false);
        setSays('');
      }
      writeNow(readings(null, null));
    }

    function setTarget(lufs, ceiling) {
      s.target = valueOf(lufs);
      s.ceiling = valueOf(ceiling);
      m.aim.title = s.target === null ? '' : `${words.target || ''} ${TarvikFmt.num(s.target, 1)} ${words.lufs || ''}`;
      p.aim.title = s.ceiling === null ? '' : `${words.ceiling || ''} ${TarvikFmt.num(s.ceiling, 1)} ${words.dbtp || ''}`;
      place();
      s.forceNext = true;
    }

    function setWarn(on) {
      const w = !!on;
      if (w === s.warn) return;
      s.warn = w;
      el.classList.toggle('b-warn', w);
      writeNow({...readings(current.lufs, current.peak), frame: s.writtenFrame});
    }

    function setIntegrated(v) {
      const t = TarvikFmt.num(valueOf(v), 2);
      if (intValue.textContent !== t) intValue.textContent = t;
    }

    if (typeof ResizeObserver === 'function') {
      const watch = new ResizeObserver(() => place());
      watch.observe(m.well);
      watch.observe(p.well);
    }
    place();
    idle();

    return {
      element: el,
      setTarget,
      setWarn,
      setIntegrated,
      show,
      idle,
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
