// TarvikGraph: the Sound view's match graph. The third-octave spectra of the
// file, the reference and the master, the tone curve the master gets, and
// three draggable points Low, Mid and High picturing the tone controls. It
// calls nothing in the engine and holds no word of its own: a point dragged
// or stepped dispatches events on the graph's root. Colours and sizes are the
// style sheets'; this script sets positions, paths and texts only.
'use strict';

const TarvikGraph = (() => {
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const MINUS = '\u2212';
  const BANDS = Object.freeze(['low', 'mid', 'high']);

  const LOG_LO = Math.log10(20);
  const LOG_SPAN = Math.log10(20000) - LOG_LO;
  const BLEND_OCT = 0.25;
  const DEFAULT_EDGES = [250, 2000];
  const DEFAULT_RANGE = 3;

  // Label placement, px.
  const DOT_R = 7;
  const LABEL_GAP = 3;
  const DENSITY_PX = 40;
  const MAX_SHIFT_PX = 96;
  const SHIFT_STEP_PX = 4;
  const LINE_STEP = 2;
  const LINE_PAD = 2;
  const BLOCK_COST = 1000;

  // Bars for curves past the scale, px; one lane per curve.
  const EDGE_INSET = 2;
  const EDGE_LANE = 5;
  const EDGE_MIN_W = 8;
  const LANES = {mix: 0, ref: 1, res: 2, cur: 3};

  const V_GRID_HZ = [50, 100, 200, 500, 1000, 2000, 5000, 10000];
  const DB_LABELS = [12, 6, 0, -6, -12];
  const HZ_LABELS = [[20, '20'], [50, '50'], [100, '100'], [200, '200'], [500, '500'], [1000, '1k'],
    [2000, '2k'], [5000, '5k'], [10000, '10k'], [20000, '20k']];

  // ---- pure helpers ----

  const orZero = (v) => (isFiniteNumber(v) ? v : 0);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const round6 = (v) => Math.round(v * 1e6) / 1e6;

  // A frequency (Hz) to x, 0 at 20 Hz and 1 at 20 kHz, on a log scale.
  function xOf(f) {
    return (Math.log10(f) - LOG_LO) / LOG_SPAN;
  }

  // A level (dB) to y, 0 at +12 dB and 1 at −12 dB; past the scale on its edge.
  function yOf(db) {
    return (12 - clamp(db, -12, 12)) / 24;
  }

  // v to the nearest tenth, halves upward: "+3.0 dB", "0.0 dB", "−1.5 dB".
  function fmtDb(v) {
    if (!isFiniteNumber(v)) return '\u2014';
    // An exact tie at a tenth is a quarter (…25 or …75); toFixed takes it
    // away from zero, upward is wanted, and v × 10 is exact there.
    const tie = Number.isInteger(v * 4) && !Number.isInteger(v * 2);
    const r = tie ? Math.round(v * 10) / 10 : v;
    let text = Math.abs(r) < 1e21 ? r.toFixed(1) : BigInt(r).toString() + '.0';
    if (/^-[0.]*$/.test(text)) text = text.slice(1);
    if (text.startsWith('-')) return MINUS + text.slice(1) + ' dB';
    return (/[1-9]/.test(text) ? '+' : '') + text + ' dB';
  }

  // The next value on the step's grid from v in the direction dir (+1, −1).
  function stepFrom(v, dir, step) {
    const k = v / step;
    const n = dir > 0 ? Math.floor(k + 1e-9) + 1 : Math.ceil(k - 1e-9) - 1;
    return round6(n * step);
  }

  function snap(v, step) {
    return round6(Math.round(v / step) * step);
  }

  // The group edges: two finite values 0 < e1 < e2, else 250 and 2000 Hz.
  function groupEdges(match) {
    const e = match && Array.isArray(match.group_edges_hz) ? match.group_edges_hz : null;
    if (e && e.length === 2 && isFiniteNumber(e[0]) && isFiniteNumber(e[1]) && e[0] > 0 && e[0] < e[1]) return [e[0], e[1]];
    return DEFAULT_EDGES.slice();
  }

  function bandFrequencies(edges) {
    const [e1, e2] = edges;
    return {low: Math.sqrt(20 * e1), mid: Math.sqrt(e1 * e2), high: Math.sqrt(e2 * 20000)};
  }

  // Pairs of a frequency above 0 and a finite level; unequal lists use the
  // shorter; anything else is left out.
  function pairs(freqs, levels) {
    const out = [];
    if (!Array.isArray(freqs) || !Array.isArray(levels)) return out;
    const n = Math.min(freqs.length, levels.length);
    for (let i = 0; i < n; i++) {
      const f = freqs[i];
      const v = levels[i];
      if (isFiniteNumber(f) && f > 0 && isFiniteNumber(v)) out.push([f, v]);
    }
    return out;
  }

  function meanOf(points) {
    if (points.length === 0) return 0;
    let sum = 0;
    for (const p of points) sum += p[1];
    return sum / points.length;
  }

  // The monotone cubic through pixel knots (Steffen 1990): tangents.
  function tangents(xs, ys) {
    const n = xs.length;
    const m = new Array(n).fill(0);
    if (n < 2) return m;
    const h = [];
    const s = [];
    for (let i = 0; i < n - 1; i++) {
      h.push(xs[i + 1] - xs[i]);
      s.push(h[i] === 0 ? 0 : (ys[i + 1] - ys[i]) / h[i]);
    }
    m[0] = s[0];
    m[n - 1] = s[n - 2];
    for (let i = 1; i < n - 1; i++) {
      if (s[i - 1] * s[i] <= 0) continue;
      const p = (s[i - 1] * h[i] + s[i] * h[i - 1]) / (h[i - 1] + h[i]);
      m[i] = Math.sign(s[i]) * 2 * Math.min(Math.abs(s[i - 1]), Math.abs(s[i]), 0.5 * Math.abs(p));
    }
    return m;
  }

  // A drawn curve: its knots, tangents, SVG path and samples ≤ 2 px apart.
  function curve(points, w, h) {
    const xs = points.map((p) => xOf(p[0]) * w);
    const ys = points.map((p) => yOf(p[1]) * h);
    const m = tangents(xs, ys);
    const n = xs.length;
    const f2 = (v) => v.toFixed(2);
    let d = '';
    const samples = [];
    for (let i = 0; i < n - 1; i++) {
      const hi = xs[i + 1] - xs[i];
      const c1x = xs[i] + hi / 3;
      const c1y = ys[i] + (m[i] * hi) / 3;
      const c2x = xs[i + 1] - hi / 3;
      const c2y = ys[i + 1] - (m[i + 1] * hi) / 3;
      d += `M${f2(xs[i])} ${f2(ys[i])} C ${f2(c1x)} ${f2(c1y)} ${f2(c2x)} ${f2(c2y)} ${f2(xs[i + 1])} ${f2(ys[i + 1])} `;
      const steps = Math.max(1, Math.ceil(Math.hypot(hi, ys[i + 1] - ys[i]) / LINE_STEP));
      for (let k = 0; k < steps; k++) {
        const t = k / steps;
        const u = 1 - t;
        samples.push([
          u * u * u * xs[i] + 3 * u * u * t * c1x + 3 * u * t * t * c2x + t * t * t * xs[i + 1],
          u * u * u * ys[i] + 3 * u * u * t * c1y + 3 * u * t * t * c2y + t * t * t * ys[i + 1],
        ]);
      }
    }
    if (n > 0) {
      d += `M${f2(xs[n - 1])} ${f2(ys[n - 1])}`;
      samples.push([xs[n - 1], ys[n - 1]]);
    }
    // The curve read at any x: the Hermite form between the knots around x,
    // the end values outside.
    function at(x) {
      if (n === 0) return yOf(0) * h;
      if (x <= xs[0]) return ys[0];
      if (x >= xs[n - 1]) return ys[n - 1];
      let i = 0;
      while (i < n - 2 && x > xs[i + 1]) i++;
      const hi = xs[i + 1] - xs[i];
      if (hi <= 0) return ys[i];
      const t = (x - xs[i]) / hi;
      const t2 = t * t;
      const t3 = t2 * t;
      return (2 * t3 - 3 * t2 + 1) * ys[i] + (t3 - 2 * t2 + t) * hi * m[i] + (-2 * t3 + 3 * t2) * ys[i + 1] +
        (t3 - t2) * hi * m[i + 1];
    }
    return {d, samples, at};
  }

  // Runs of consecutive values past the scale: [{top, x1, x2}] in px.
  function edgeRuns(points, w) {
    const runs = [];
    let run = null;
    for (const [f, v] of points) {
      const side = v > 12 ? 'top' : v < -12 ? 'bottom' : null;
      if (run && run.side !== side) {
        runs.push(run);
        run = null;
      }
      if (!side) continue;
      const x = xOf(f) * w;
      if (!run) run = {side, x1: x, x2: x};
      else run.x2 = x;
    }
    if (run) runs.push(run);
    for (const r of runs) {
      if (r.x2 - r.x1 < EDGE_MIN_W) {
        const mid = (r.x1 + r.x2) / 2;
        r.x1 = mid - EDGE_MIN_W / 2;
        r.x2 = mid + EDGE_MIN_W / 2;
      }
      r.x1 = clamp(r.x1, 0, w);
      r.x2 = clamp(r.x2, 0, w);
    }
    return runs;
  }

  // ---- the graph ----

  function create(root, options) {
    const plot = root.querySelector('.plot');
    if (!plot) throw new Error('TarvikGraph: the graph has no .plot');
    const opts = options || {};
    const words = opts.words || {};
    const dragStep = isFiniteNumber(opts.dragStep) && opts.dragStep > 0 ? opts.dragStep : 0.1;
    const keyStep = isFiniteNumber(opts.keyStep) && opts.keyStep > 0 ? opts.keyStep : 0.5;
    const doc = root.ownerDocument;
    const word = (key) => (typeof words[key] === 'string' ? words[key] : '');

    const dbs = root.querySelector('.dbs');
    const hz = root.querySelector('.hz');
    const legend = root.querySelector('.legend');
    const edgeNote = root.querySelector('.edge-note');

    const svg = doc.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('preserveAspectRatio', 'none');
    plot.prepend(svg);
    let says = plot.querySelector('.says');
    if (!says) {
      says = doc.createElement('div');
      says.className = 'says';
    }
    plot.append(says);
    let keys = null;
    if (legend) {
      keys = doc.createElement('span');
      keys.className = 'keys';
      legend.prepend(keys);
    }
    const points = {};
    const labels = {};
    for (const band of BANDS) {
      const pt = doc.createElement('div');
      pt.className = 'pt';
      pt.tabIndex = 0;
      pt.setAttribute('role', 'slider');
      pt.setAttribute('aria-orientation', 'vertical');
      pt.dataset.band = band;
      const label = doc.createElement('div');
      label.className = 'ptl';
      label.setAttribute('aria-hidden', 'true');
      const k = doc.createElement('span');
      k.className = 'ptk';
      const v = doc.createElement('span');
      v.className = 'ptv';
      label.append(k, v);
      plot.append(pt);
      plot.append(label);
      points[band] = pt;
      labels[band] = label;
    }

    const state = {
      readout: null,
      applied: {low: 0, mid: 0, high: 0},
      shown: {low: 0, mid: 0, high: 0},
      range: DEFAULT_RANGE,
      edges: DEFAULT_EDGES.slice(),
      live: false,
      off: false,
      amountPending: false,
      base: defaultBase(),
      w: 1,
      h: 1,
      tone: null, // the drawn tone curve
      staticSamples: [], // every drawn line but the tone
      curPath: null,
      before: null,
      fresh: false,
      lastDrawMs: 0,
      lastMoveMs: 0,
    };

    function defaultBase() {
      const out = [];
      for (let i = 0; i <= 120; i++) out.push([20 * Math.pow(1000, i / 120), 0]);
      return out;
    }

    const setText = (el, text) => {
      if (el.textContent !== text) el.textContent = text;
    };
    const setAttr = (el, name, value) => {
      if (value === null) {
        if (el.hasAttribute(name)) el.removeAttribute(name);
      } else if (el.getAttribute(name) !== value) {
        el.setAttribute(name, value);
      }
    };
    const svgEl = (name, attrs) => {
      const el = doc.createElementNS(SVG_NS, name);
      for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
      return el;
    };
    const emit = (name, detail) => root.dispatchEvent(new CustomEvent(name, {bubbles: true, detail}));

    // The tone at a base grid point: its base level plus the blended offsets.
    function offsetAt(f, bands) {
      const [e1, e2] = state.edges;
      const w1 = 1 / (1 + Math.exp(-Math.log2(f / e1) / BLEND_OCT));
      const w2 = 1 / (1 + Math.exp(-Math.log2(f / e2) / BLEND_OCT));
      return bands.low + (bands.mid - bands.low) * w1 + (bands.high - bands.mid) * w2;
    }
    const toneOf = (bands) => state.base.map(([f, v]) => [f, v + offsetAt(f, bands)]);

    function pointX(band) {
      return xOf(bandFrequencies(state.edges)[band]) * state.w;
    }

    // ---- update ----

    function update(readout, pending, off) {
      const r = readout && typeof readout === 'object' ? readout : {};
      state.readout = r;
      state.live = r.has_master === true;
      state.off = !!off;
      const range = r.band_range_db;
      state.range = isFiniteNumber(range) && range > 0 ? range : DEFAULT_RANGE;
      const match = r.match && typeof r.match === 'object' ? r.match : null;
      state.edges = groupEdges(match);
      const c = r.controls && typeof r.controls === 'object' ? r.controls : {};
      state.applied = {low: orZero(c.low_db), mid: orZero(c.mid_db), high: orZero(c.high_db)};
      const p = pending && typeof pending === 'object' ? pending : null;
      state.amountPending = !!p && isFiniteNumber(p.amount) && Math.abs(p.amount - orZero(c.amount)) > 1e-9;
      state.shown = p
        ? {low: isFiniteNumber(p.low_db) ? p.low_db : state.applied.low, mid: isFiniteNumber(p.mid_db) ? p.mid_db : state.applied.mid,
          high: isFiniteNumber(p.high_db) ? p.high_db : state.applied.high}
        : {...state.applied};
      const grid = match ? pairs(match.grid_hz, match.realised_db) : [];
      if (grid.length > 0) {
        const amount = orZero(match.amount);
        const want = p ? orZero(r.base_amount) + orZero(p.amount) : amount;
        const k = amount > 0 ? want / amount : 1;
        state.base = grid.map(([f, v]) => [f, v * k]);
      } else {
        state.base = defaultBase();
      }
      draw();
    }

    // ---- drawing ----

    function draw() {
      const t0 = performance.now();
      const w = Math.max(1, plot.clientWidth);
      const h = Math.max(1, plot.clientHeight);
      state.w = w;
      state.h = h;
      svg.setAttribute('viewBox', `0 0 ${w} ${h}`);
      const r = state.readout || {};
      const match = r.match && typeof r.match === 'object' ? r.match : null;
      const spectrum = r.spectrum && typeof r.spectrum === 'object' ? r.spectrum : null;
      const parts = [];
      const samples = [];
      const over = {top: false, bottom: false};
      const bars = [];

      // Grid: the verticals, ±6 dB and the dashed 0 dB line; the three
      // horizontals count as drawn lines for the labels.
      for (const f of V_GRID_HZ) {
        const x = (xOf(f) * w).toFixed(2);
        parts.push(svgEl('line', {class: 'grid', x1: x, y1: 0, x2: x, y2: h}));
      }
      for (const db of [6, -6, 0]) {
        const y = yOf(db) * h;
        parts.push(svgEl('line', {class: db === 0 ? 'zero' : 'grid', x1: 0, y1: y.toFixed(2), x2: w, y2: y.toFixed(2)}));
        for (let x = 0; x <= w; x += LINE_STEP) samples.push([x, y]);
      }

      const drawCurve = (cls, pts) => {
        const c = curve(pts, w, h);
        parts.push(svgEl('path', {class: cls, d: c.d}));
        for (const s of c.samples) samples.push(s);
        for (const run of edgeRuns(pts, w)) {
          bars.push([cls, run]);
          over[run.side] = true;
        }
        return c;
      };

      let keyList = [];
      let spectrumDrawn = false;
      if (state.live && match) {
        const mix = pairs(match.centres_hz, match.mix_db);
        const mean = meanOf(mix);
        const less = (list) => list.map(([f, v]) => [f, v - mean]);
        drawCurve('mix', less(mix));
        drawCurve('ref', less(pairs(match.centres_hz, match.reference_db)));
        drawCurve('res', less(pairs(match.centres_hz, match.predicted_db)));
        spectrumDrawn = true;
        keyList = ['mix', 'ref', 'cur', 'res'];
      } else if (state.live && spectrum && Array.isArray(spectrum.mix_db)) {
        const mix = pairs(spectrum.centres_hz, spectrum.mix_db);
        const mean = meanOf(mix);
        drawCurve('mix', mix.map(([f, v]) => [f, v - mean]));
        spectrumDrawn = true;
        keyList = ['mix', 'cur'];
      } else if (state.live) {
        keyList = ['cur'];
      }

      state.curPath = null;
      state.tone = null;
      if (state.live) {
        const tone = toneOf(state.shown);
        if (state.before) {
          const was = toneOf(state.before);
          const xy = (list) => list.map(([f, v]) => `${(xOf(f) * w).toFixed(2)},${(yOf(v) * h).toFixed(2)}`);
          const shade = svgEl('polygon', {class: state.fresh ? 'change fresh' : 'change',
            points: xy(tone).concat(xy(was).reverse()).join(' ')});
          parts.push(shade);
          state.fresh = false;
        }
        const c = curve(tone, w, h);
        state.curPath = svgEl('path', {class: 'cur', d: c.d});
        parts.push(state.curPath);
        state.tone = c;
        for (const run of edgeRuns(tone, w)) {
          bars.push(['cur', run]);
          over[run.side] = true;
        }
      }
      state.staticSamples = samples;

      for (const [cls, run] of bars) {
        const inset = EDGE_INSET + LANES[cls] * EDGE_LANE;
        const y = (run.side === 'top' ? inset : h - inset).toFixed(2);
        parts.push(svgEl('path', {class: `edge ${cls}`, d: `M${run.x1.toFixed(2)} ${y} H ${run.x2.toFixed(2)}`}));
      }
      svg.replaceChildren(...parts);

      drawScales(over);
      drawKeys(keyList);
      drawSays(match, spectrumDrawn);
      placeAll();
      state.lastDrawMs = performance.now() - t0;
    }

    function drawScales(over) {
      if (dbs) {
        const spans = DB_LABELS.map((db, i) => {
          const s = doc.createElement('span');
          s.textContent = (db > 0 ? '+' : db < 0 ? MINUS : '') + Math.abs(db) + ' dB';
          if (i === 0) s.className = 'first';
          if (i === DB_LABELS.length - 1) s.className = 'last';
          s.style.top = `${yOf(db) * 100}%`;
          const past = (db === 12 && over.top) || (db === -12 && over.bottom);
          if (past) {
            const mark = doc.createElement('span');
            mark.className = 'edge';
            mark.textContent = ' \u203a';
            mark.title = word('edgeHover');
            s.append(mark);
          }
          return s;
        });
        dbs.replaceChildren(...spans);
      }
      if (hz) {
        const spans = HZ_LABELS.map(([f, text], i) => {
          const s = doc.createElement('span');
          s.textContent = text;
          if (i === 0) s.className = 'first';
          if (i === HZ_LABELS.length - 1) s.className = 'last';
          s.style.left = `${xOf(f) * 100}%`;
          return s;
        });
        hz.replaceChildren(...spans);
      }
      if (edgeNote) {
        const past = over.top || over.bottom;
        setText(edgeNote, past ? '\u203a ' + word('edgeLine') : '');
        edgeNote.hidden = !past;
      }
    }

    function pendingAny() {
      if (state.amountPending) return true;
      return BANDS.some((b) => Math.abs(state.shown[b] - state.applied[b]) > 1e-9);
    }

    function drawKeys(keyList) {
      if (!keys) return;
      const stale = pendingAny();
      const spans = keyList.map((cls) => {
        const s = doc.createElement('span');
        s.className = cls;
        s.append(doc.createElement('i'), doc.createTextNode(word(cls)));
        if (cls === 'res' && stale) s.title = word('resStale');
        return s;
      });
      keys.replaceChildren(...spans);
    }

    function drawSays(match, spectrumDrawn) {
      let text = '';
      let tr = false;
      if (!state.live) text = word('noMaster');
      else if (!match) {
        text = word('profileZero');
        tr = !spectrumDrawn;
      }
      setText(says, text);
      says.classList.toggle('tr', tr);
    }

    // ---- points and labels ----

    function placePoint(band) {
      const pt = points[band];
      const x = pointX(band);
      const y = state.tone ? state.tone.at(x) : yOf(0) * state.h;
      pt.style.left = `${(x / state.w) * 100}%`;
      pt.style.top = `${(y / state.h) * 100}%`;
      const value = state.shown[band];
      const text = fmtDb(value);
      const name = word(band);
      const hot = Math.abs(value - state.applied[band]) > 1e-9;
      pt.classList.toggle('hot', hot);
      labels[band].classList.toggle('hot', hot);
      setAttr(pt, 'title', `${name} ${text}`);
      setAttr(pt, 'aria-label', name);
      setAttr(pt, 'aria-valuemin', String(-state.range));
      setAttr(pt, 'aria-valuemax', String(state.range));
      setAttr(pt, 'aria-valuenow', String(value));
      setAttr(pt, 'aria-valuetext', text);
      setAttr(pt, 'aria-disabled', state.off ? 'true' : null);
      pt.tabIndex = state.off ? -1 : 0;
      setText(labels[band].firstChild, name);
      setText(labels[band].lastChild, text);
      return [x, y];
    }

    function placeAll() {
      for (const band of BANDS) {
        points[band].hidden = !state.live;
        labels[band].hidden = !state.live;
      }
      if (!state.live) return;
      const centres = {};
      for (const band of BANDS) centres[band] = placePoint(band);
      placeLabels(centres);
    }

    const meets = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

    function placeLabels(centres) {
      const lines = state.staticSamples.concat(state.tone ? state.tone.samples : []);
      const blocks = BANDS.map((b) => ({x: centres[b][0] - DOT_R, y: centres[b][1] - DOT_R, w: 2 * DOT_R, h: 2 * DOT_R}));
      if (says.textContent !== '') {
        const pr = plot.getBoundingClientRect();
        const sr = says.getBoundingClientRect();
        // The sentence's own text box, not its full-width block.
        const range = doc.createRange();
        range.selectNodeContents(says);
        const tr = range.getBoundingClientRect();
        const box = tr.width > 0 ? tr : sr;
        blocks.push({x: box.left - pr.left, y: box.top - pr.top, w: box.width, h: box.height});
      }
      const W = state.w;
      const H = state.h;
      for (const band of BANDS) {
        const label = labels[band];
        const lw = label.offsetWidth;
        const lh = label.offsetHeight;
        const [px, py] = centres[band];
        // Only the samples that the density window or a tried place can meet.
        const reachX = lw + DOT_R + LABEL_GAP + DENSITY_PX + LINE_PAD;
        const reachY = lh + DOT_R + LABEL_GAP + MAX_SHIFT_PX + DENSITY_PX + LINE_PAD;
        const near = lines.filter(([x, y]) => Math.abs(x - px) <= reachX && Math.abs(y - py) <= reachY);
        let above = 0;
        let below = 0;
        for (const [x, y] of near) {
          if (x < px - lw / 2 - DENSITY_PX || x > px + lw / 2 + DENSITY_PX) continue;
          if (y >= py - DENSITY_PX && y < py) above++;
          else if (y > py && y <= py + DENSITY_PX) below++;
        }
        const cost = (rect) => {
          let c = 0;
          for (const [x, y] of near) {
            if (x >= rect.x - LINE_PAD && x <= rect.x + rect.w + LINE_PAD && y >= rect.y - LINE_PAD &&
              y <= rect.y + rect.h + LINE_PAD) c++;
          }
          for (const b of blocks) if (meets(rect, b)) c += BLOCK_COST;
          return c;
        };
        const search = (up) => {
          let best = null;
          for (let d = 0; d <= MAX_SHIFT_PX; d += SHIFT_STEP_PX) {
            const top = up ? py - DOT_R - LABEL_GAP - lh - d : py + DOT_R + LABEL_GAP + d;
            for (const left of [px - lw / 2, px + DOT_R + LABEL_GAP, px - DOT_R - LABEL_GAP - lw]) {
              if (left < 0 || top < 0 || left + lw > W || top + lh > H) continue;
              const rect = {x: left, y: top, w: lw, h: lh};
              const c = cost(rect);
              if (c === 0) return {rect, c};
              if (!best || c < best.c) best = {rect, c};
            }
          }
          return best;
        };
        const firstUp = below > above;
        let chosen = search(firstUp);
        if (!chosen || chosen.c > 0) {
          const other = search(!firstUp);
          if (other && (!chosen || other.c < chosen.c)) chosen = other;
        }
        const rect = chosen ? chosen.rect : {x: px + DOT_R + LABEL_GAP, y: py - lh / 2, w: lw, h: lh};
        label.style.left = `${rect.x}px`;
        label.style.top = `${rect.y}px`;
        label.dataset.clear = chosen && chosen.c === 0 ? 'yes' : 'no';
        blocks.push(rect);
      }
    }

    // A point moved (a drag step, a key, setBand): only the tone's path is
    // rewritten, the three points and the labels placed again.
    function move(band, value) {
      const t0 = performance.now();
      state.shown[band] = value;
      if (state.curPath) {
        const c = curve(toneOf(state.shown), state.w, state.h);
        state.curPath.setAttribute('d', c.d);
        state.tone = c;
      }
      placeAll();
      state.lastMoveMs = performance.now() - t0;
    }

    const active = () => state.live && !state.off;

    // ---- pointer and keys ----

    for (const band of BANDS) {
      const pt = points[band];
      let drag = null;
      pt.addEventListener('pointerdown', (e) => {
        if (e.button !== 0 || !active()) return;
        try {
          pt.setPointerCapture(e.pointerId);
        } catch (_) {
          // A synthetic pointer cannot be captured: the point's own events drag.
        }
        pt.focus();
        drag = {startY: e.clientY, start: state.shown[band], last: state.shown[band]};
        e.preventDefault();
      });
      pt.addEventListener('pointermove', (e) => {
        if (!drag || !active()) return;
        const dbPerPx = 24 / Math.max(1, state.h);
        const v = clamp(snap(drag.start - (e.clientY - drag.startY) * dbPerPx, dragStep), -state.range, state.range);
        if (v === drag.last) return;
        drag.last = v;
        move(band, v);
        emit('tarvik-graph:input', {band, value: v});
      });
      const release = () => {
        if (!drag) return;
        const d = drag;
        drag = null;
        if (d.last !== d.start && active()) {
          draw();
          emit('tarvik-graph:change', {band, value: d.last, via: 'drag'});
        }
      };
      pt.addEventListener('pointerup', release);
      pt.addEventListener('pointercancel', release);
      pt.addEventListener('keydown', (e) => {
        if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
        if (!active()) return;
        e.preventDefault();
        const now = state.shown[band];
        const v = clamp(stepFrom(now, e.key === 'ArrowUp' ? 1 : -1, keyStep), -state.range, state.range);
        if (v === now) return;
        move(band, v);
        draw();
        emit('tarvik-graph:change', {band, value: v, via: 'key'});
      });
      pt.addEventListener('dblclick', () => {
        if (active()) emit('tarvik-graph:reset', {band});
      });
    }

    // ---- resizing ----

    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => {
        const w = Math.max(1, plot.clientWidth);
        const h = Math.max(1, plot.clientHeight);
        if ((w !== state.w || h !== state.h) && state.readout) draw();
      }).observe(plot);
    }

    return {
      element: root,
      update,
      setBand(band, value) {
        if (!BANDS.includes(band) || !isFiniteNumber(value) || !state.live) return;
        move(band, clamp(value, -state.range, state.range));
      },
      setChange(before) {
        state.before = before && typeof before === 'object'
          ? {low: orZero(before.low), mid: orZero(before.mid), high: orZero(before.high)}
          : null;
        state.fresh = state.before !== null;
        draw();
      },
      hasChange: () => state.before !== null,
      values: () => ({...state.shown}),
      range: () => state.range,
      redraw: () => draw(),
      point: (band) => points[band],
      label: (band) => labels[band],
      get lastDrawMs() {
        return state.lastDrawMs;
      },
      get lastMoveMs() {
        return state.lastMoveMs;
      },
    };
  }

  return Object.freeze({create, fmtDb, stepFrom, xOf, yOf, BANDS});
})();
