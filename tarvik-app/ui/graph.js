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
  // The plot's sentence: 12 px down when centred, 12 px in and 8 px down in
  // a corner, 8 px up from the foot.
  const SAYS_TOP = 12;
  const SAYS_SIDE = 12;
  const SAYS_CORNER = 8;
  const SAYS_FOOT = 8;
  const EDGE_INSET = 2;
  const EDGE_LANE = 5;
  const EDGE_MIN_W = 8;
  const LANES = {mix: 0, ref: 1, res: 2, cur: 3};

  const V_GRID_HZ = [50, 100, 200, 500, 1000, 2000, 5000, 10000];
  const DB_LABELS = [12, 6, 0, -6, -12];
  const HZ_LABELS = [[20, '20'], [50, '50'], [100, '100'], [200, '200'], [500, '500'], [1000, '1k'],
    [2000, '2k'], [5000, '5k'], [10000, '10k'], [20000, '20k']];

  // ---- pure helpers ----

  const orZero = (v) => finiteOr(v, 0);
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

  // ---- the graph's parts ----

  // The base the tone is drawn on without a match: flat at 0 dB, 121 points
  // from 20 Hz to 20 kHz.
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
  const svgEl = (doc, name, attrs) => {
    const el = doc.createElementNS(SVG_NS, name);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    return el;
  };

  // The elements the graph adds to its root: the drawing, the sentence over
  // the plot, the legend's keys and, per band, the point and its label.
  function buildElements(root, plot) {
    const doc = root.ownerDocument;
    const legend = root.querySelector('.legend');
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
    return {svg, says, keys, points, labels};
  }

  function initialState() {
    return {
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
  }

  // The tone at a base grid point: its base level plus the blended offsets.
  function offsetAt(edges, f, bands) {
    const [e1, e2] = edges;
    const w1 = 1 / (1 + Math.exp(-Math.log2(f / e1) / BLEND_OCT));
    const w2 = 1 / (1 + Math.exp(-Math.log2(f / e2) / BLEND_OCT));
    return bands.low + (bands.mid - bands.low) * w1 + (bands.high - bands.mid) * w2;
  }
  const toneOf = (state, bands) => state.base.map(([f, v]) => [f, v + offsetAt(state.edges, f, bands)]);

  function pointX(state, band) {
    return xOf(bandFrequencies(state.edges)[band]) * state.w;
  }

  // ---- update ----

  // Takes a readout (and the controls still pending, and whether the graph
  // is off) into the state, then draws.
  function update(g, readout, pending, off) {
    const state = g.state;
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
    draw(g);
  }

  // ---- drawing ----

  // What one drawing gathers: the SVG elements in order, the sampled lines
  // the labels avoid, the edges a curve went past and the bars that say so.
  function newSheet(g, w, h) {
    return {doc: g.doc, w, h, parts: [], samples: [], curves: [], over: {top: false, bottom: false}, bars: []};
  }

  // Grid: the verticals, ±6 dB and the dashed 0 dB line; the three
  // horizontals count as drawn lines for the labels.
  function drawGrid(sheet) {
    const {doc, w, h, parts, samples} = sheet;
    for (const f of V_GRID_HZ) {
      const x = (xOf(f) * w).toFixed(2);
      parts.push(svgEl(doc, 'line', {class: 'grid', x1: x, y1: 0, x2: x, y2: h}));
    }
    for (const db of [6, -6, 0]) {
      const y = yOf(db) * h;
      parts.push(svgEl(doc, 'line', {class: db === 0 ? 'zero' : 'grid', x1: 0, y1: y.toFixed(2), x2: w, y2: y.toFixed(2)}));
      for (let x = 0; x <= w; x += LINE_STEP) samples.push([x, y]);
    }
  }

  // Marks the sheet's edges and bars for the runs of `pts` past the scale.
  function noteEdges(sheet, cls, pts) {
    for (const run of edgeRuns(pts, sheet.w)) {
      sheet.bars.push([cls, run]);
      sheet.over[run.side] = true;
    }
  }

  function drawCurve(sheet, cls, pts) {
    const c = curve(pts, sheet.w, sheet.h);
    sheet.parts.push(svgEl(sheet.doc, 'path', {class: cls, d: c.d}));
    for (const s of c.samples) {
      sheet.samples.push(s);
      sheet.curves.push(s);
    }
    noteEdges(sheet, cls, pts);
    return c;
  }

  // The file's, the reference's and the predicted master's spectra, each
  // less the mix's mean; the keys the legend shows and whether a spectrum
  // was drawn.
  function drawSpectra(sheet, live, match, spectrum) {
    if (live && match) {
      const mix = pairs(match.centres_hz, match.mix_db);
      const mean = meanOf(mix);
      const less = (list) => list.map(([f, v]) => [f, v - mean]);
      drawCurve(sheet, 'mix', less(mix));
      drawCurve(sheet, 'ref', less(pairs(match.centres_hz, match.reference_db)));
      drawCurve(sheet, 'res', less(pairs(match.centres_hz, match.predicted_db)));
      return {keyList: ['mix', 'ref', 'cur', 'res'], spectrumDrawn: true};
    }
    if (live && spectrum && Array.isArray(spectrum.mix_db)) {
      const mix = pairs(spectrum.centres_hz, spectrum.mix_db);
      const mean = meanOf(mix);
      drawCurve(sheet, 'mix', mix.map(([f, v]) => [f, v - mean]));
      return {keyList: ['mix', 'cur'], spectrumDrawn: true};
    }
    return {keyList: live ? ['cur'] : [], spectrumDrawn: false};
  }

  // The tone curve (and the shaded change from the tone before an apply);
  // kept in the state so that a moved point rewrites only its path.
  function drawTone(g, sheet) {
    const state = g.state;
    const {w, h, parts} = sheet;
    state.curPath = null;
    state.tone = null;
    if (!state.live) return;
    const tone = toneOf(state, state.shown);
    if (state.before) {
      const was = toneOf(state, state.before);
      const xy = (list) => list.map(([f, v]) => `${(xOf(f) * w).toFixed(2)},${(yOf(v) * h).toFixed(2)}`);
      const shade = svgEl(g.doc, 'polygon', {class: state.fresh ? 'change fresh' : 'change',
        points: xy(tone).concat(xy(was).reverse()).join(' ')});
      parts.push(shade);
      state.fresh = false;
    }
    const c = curve(tone, w, h);
    state.curPath = svgEl(g.doc, 'path', {class: 'cur', d: c.d});
    parts.push(state.curPath);
    state.tone = c;
    noteEdges(sheet, 'cur', tone);
  }

  // A bar on the top or bottom edge for each run past the scale, one lane a
  // curve.
  function drawEdgeBars(sheet) {
    const {doc, h, parts} = sheet;
    for (const [cls, run] of sheet.bars) {
      const inset = EDGE_INSET + LANES[cls] * EDGE_LANE;
      const y = (run.side === 'top' ? inset : h - inset).toFixed(2);
      parts.push(svgEl(doc, 'path', {class: `edge ${cls}`, d: `M${run.x1.toFixed(2)} ${y} H ${run.x2.toFixed(2)}`}));
      for (let x = run.x1; x <= run.x2; x += LINE_STEP) sheet.curves.push([x, Number(y)]);
    }
  }

  function draw(g) {
    const state = g.state;
    const t0 = performance.now();
    const w = Math.max(1, g.plot.clientWidth);
    const h = Math.max(1, g.plot.clientHeight);
    state.w = w;
    state.h = h;
    g.svg.setAttribute('viewBox', `0 0 ${w} ${h}`);
    const r = state.readout || {};
    const match = r.match && typeof r.match === 'object' ? r.match : null;
    const spectrum = r.spectrum && typeof r.spectrum === 'object' ? r.spectrum : null;
    const sheet = newSheet(g, w, h);
    drawGrid(sheet);
    const {keyList, spectrumDrawn} = drawSpectra(sheet, state.live, match, spectrum);
    drawTone(g, sheet);
    state.staticSamples = sheet.samples;
    drawEdgeBars(sheet);
    state.curveSamples = sheet.curves;
    g.svg.replaceChildren(...sheet.parts);

    drawScales(g, sheet.over);
    drawKeys(g, keyList);
    drawSays(g, match, spectrumDrawn);
    state.saysSize = null;
    placeSays(g);
    placeAll(g);
    state.lastDrawMs = performance.now() - t0;
  }

  function drawScales(g, over) {
    const {doc, dbs, hz, edgeNote} = g;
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
          mark.title = g.word('edgeHover');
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
      setText(edgeNote, past ? '\u203a ' + g.word('edgeLine') : '');
      edgeNote.hidden = !past;
    }
  }

  function pendingAny(state) {
    if (state.amountPending) return true;
    return BANDS.some((b) => Math.abs(state.shown[b] - state.applied[b]) > 1e-9);
  }

  function drawKeys(g, keyList) {
    if (!g.keys) return;
    const stale = pendingAny(g.state);
    const spans = keyList.map((cls) => {
      const s = g.doc.createElement('span');
      s.className = cls;
      s.append(g.doc.createElement('i'), g.doc.createTextNode(g.word(cls)));
      if (cls === 'res' && stale) s.title = g.word('resStale');
      return s;
    });
    g.keys.replaceChildren(...spans);
  }

  function drawSays(g, match, spectrumDrawn) {
    let text = '';
    let tr = false;
    if (!g.state.live) text = g.word('noMaster');
    else if (!match) {
      text = g.word('profileZero');
      tr = !spectrumDrawn;
    }
    setText(g.says, text);
    g.says.classList.toggle('tr', tr);
    g.state.saysTopRight = tr;
  }

  // The sentence's places in a plot of W × H px, in the order they are
  // tried, for a sentence of sw × sh px: centred at the top, the top's left
  // and right corners, then the foot's left and centre (the change key
  // holds its right); the top right first when `topRight`. Each {x, y, tr}.
  function saysPlaces(sw, sh, W, H, topRight) {
    const centre = (W - sw) / 2;
    const foot = H - SAYS_FOOT - sh;
    const right = {x: W - SAYS_SIDE - sw, y: SAYS_CORNER, tr: true};
    const rest = [{x: centre, y: SAYS_TOP, tr: false}, {x: SAYS_SIDE, y: SAYS_CORNER, tr: false}];
    const feet = [{x: SAYS_SIDE, y: foot, tr: false}, {x: centre, y: foot, tr: false}];
    return topRight ? [right, ...rest, ...feet] : [...rest, right, ...feet];
  }

  // The first of the places whose box no drawn point (`lines`, [x, y] in
  // the plot's px) comes within LINE_PAD of; else the one fewest points
  // come near, the earlier of equals. {x, y, tr, c}: c the points near it.
  function saysPlace(lines, sw, sh, W, H, topRight) {
    let best = null;
    for (const p of saysPlaces(sw, sh, W, H, topRight)) {
      let c = 0;
      for (const [x, y] of lines) {
        if (x >= p.x - LINE_PAD && x <= p.x + sw + LINE_PAD && y >= p.y - LINE_PAD && y <= p.y + sh + LINE_PAD) c++;
      }
      if (c === 0) return {...p, c};
      if (!best || c < best.c) best = {...p, c};
    }
    return best;
  }

  // The sentence set where no curve is drawn (the file's, the reference's,
  // the master's, the tone and the bars past the scale). A sentence wider
  // than the plot keeps the stylesheet's place, where it may wrap.
  function placeSays(g) {
    const says = g.says;
    const st = says.style;
    const state = g.state;
    const free = () => {
      for (const k of ['left', 'top', 'right']) if (st[k]) st[k] = '';
    };
    const text = says.textContent;
    if (text === '') return free();
    // Measured at each drawing: a point dragged places it again without a
    // layout of its own.
    const size = state.saysSize;
    if (!size || size.text !== text || size.w !== state.w) {
      st.left = '0px';
      st.top = '0px';
      st.right = 'auto';
      state.saysSize = {text, w: state.w, sw: says.offsetWidth, sh: says.offsetHeight};
    }
    const {sw, sh} = state.saysSize;
    if (!(sw > 0) || sw + 2 * SAYS_SIDE > state.w) return free();
    st.right = 'auto';
    const lines = (state.curveSamples || []).concat(state.tone ? state.tone.samples : []);
    const p = saysPlace(lines, sw, sh, state.w, state.h, !!state.saysTopRight);
    says.classList.toggle('tr', p.tr);
    st.left = `${p.x}px`;
    st.top = `${p.y}px`;
  }

  // ---- points and labels ----

  function placePoint(g, band) {
    const state = g.state;
    const pt = g.points[band];
    const label = g.labels[band];
    const x = pointX(state, band);
    const y = state.tone ? state.tone.at(x) : yOf(0) * state.h;
    pt.style.left = `${(x / state.w) * 100}%`;
    pt.style.top = `${(y / state.h) * 100}%`;
    const value = state.shown[band];
    const text = fmtDb(value);
    const name = g.word(band);
    const hot = Math.abs(value - state.applied[band]) > 1e-9;
    pt.classList.toggle('hot', hot);
    label.classList.toggle('hot', hot);
    setAttr(pt, 'title', `${name} ${text}`);
    setAttr(pt, 'aria-label', name);
    setAttr(pt, 'aria-valuemin', String(-state.range));
    setAttr(pt, 'aria-valuemax', String(state.range));
    setAttr(pt, 'aria-valuenow', String(value));
    setAttr(pt, 'aria-valuetext', text);
    setAttr(pt, 'aria-disabled', state.off ? 'true' : null);
    pt.tabIndex = state.off ? -1 : 0;
    setText(label.firstChild, name);
    setText(label.lastChild, text);
    return [x, y];
  }

  function placeAll(g) {
    for (const band of BANDS) {
      g.points[band].hidden = !g.state.live;
      g.labels[band].hidden = !g.state.live;
    }
    if (!g.state.live) return;
    const centres = {};
    for (const band of BANDS) centres[band] = placePoint(g, band);
    placeLabels(g, centres);
  }

  const meets = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

  // What a label must not cover: the three dots and the sentence's own text
  // box (not its full-width block).
  function labelBlocks(g, centres) {
    const blocks = BANDS.map((b) => ({x: centres[b][0] - DOT_R, y: centres[b][1] - DOT_R, w: 2 * DOT_R, h: 2 * DOT_R}));
    if (g.says.textContent !== '') {
      const pr = g.plot.getBoundingClientRect();
      const sr = g.says.getBoundingClientRect();
      const range = g.doc.createRange();
      range.selectNodeContents(g.says);
      const tr = range.getBoundingClientRect();
      const box = tr.width > 0 ? tr : sr;
      blocks.push({x: box.left - pr.left, y: box.top - pr.top, w: box.width, h: box.height});
    }
    return blocks;
  }

  // The place for a label of lw × lh at the dot (px, py): the first place on
  // the crowded side's far side that meets no line and no block, else the
  // least costly; null when none fits the plot.
  function labelPlace(lines, blocks, [px, py], lw, lh, W, H) {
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
    return chosen;
  }

  function placeLabels(g, centres) {
    const state = g.state;
    const lines = state.staticSamples.concat(state.tone ? state.tone.samples : []);
    const blocks = labelBlocks(g, centres);
    for (const band of BANDS) {
      const label = g.labels[band];
      const lw = label.offsetWidth;
      const lh = label.offsetHeight;
      const [px, py] = centres[band];
      const chosen = labelPlace(lines, blocks, centres[band], lw, lh, state.w, state.h);
      const rect = chosen ? chosen.rect : {x: px + DOT_R + LABEL_GAP, y: py - lh / 2, w: lw, h: lh};
      label.style.left = `${rect.x}px`;
      label.style.top = `${rect.y}px`;
      label.dataset.clear = chosen && chosen.c === 0 ? 'yes' : 'no';
      blocks.push(rect);
    }
  }

  // A point moved (a drag step, a key, setBand): only the tone's path is
  // rewritten, the three points and the labels placed again.
  function move(g, band, value) {
    const state = g.state;
    const t0 = performance.now();
    state.shown[band] = value;
    if (state.curPath) {
      const c = curve(toneOf(state, state.shown), state.w, state.h);
      state.curPath.setAttribute('d', c.d);
      state.tone = c;
    }
    placeSays(g);
    placeAll(g);
    state.lastMoveMs = performance.now() - t0;
  }

  const active = (state) => state.live && !state.off;

  // ---- pointer and keys ----

  // A point follows a drag ("tarvik-graph:input" on each step, ":change"
  // when let go), steps with the arrow keys (":change") and asks for its
  // reset on a double click (":reset").
  function listenPoint(g, band) {
    const state = g.state;
    const pt = g.points[band];
    let drag = null;
    pt.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !active(state)) return;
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
      if (!drag || !active(state)) return;
      const dbPerPx = 24 / Math.max(1, state.h);
      const v = clamp(snap(drag.start - (e.clientY - drag.startY) * dbPerPx, g.dragStep), -state.range, state.range);
      if (v === drag.last) return;
      drag.last = v;
      move(g, band, v);
      g.emit('tarvik-graph:input', {band, value: v});
    });
    const release = () => {
      if (!drag) return;
      const d = drag;
      drag = null;
      if (d.last !== d.start && active(state)) {
        draw(g);
        g.emit('tarvik-graph:change', {band, value: d.last, via: 'drag'});
      }
    };
    pt.addEventListener('pointerup', release);
    pt.addEventListener('pointercancel', release);
    pt.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
      if (!active(state)) return;
      e.preventDefault();
      const now = state.shown[band];
      const v = clamp(stepFrom(now, e.key === 'ArrowUp' ? 1 : -1, g.keyStep), -state.range, state.range);
      if (v === now) return;
      move(g, band, v);
      draw(g);
      g.emit('tarvik-graph:change', {band, value: v, via: 'key'});
    });
    pt.addEventListener('dblclick', () => {
      if (active(state)) g.emit('tarvik-graph:reset', {band});
    });
  }

  // ---- resizing ----

  // Draws again when the plot's size changes after a readout came.
  function watchSize(g) {
    if (typeof ResizeObserver !== 'function') return;
    new ResizeObserver(() => {
      const w = Math.max(1, g.plot.clientWidth);
      const h = Math.max(1, g.plot.clientHeight);
      if ((w !== g.state.w || h !== g.state.h) && g.state.readout) draw(g);
    }).observe(g.plot);
  }

  // ---- the graph ----

  function create(root, options) {
    const plot = root.querySelector('.plot');
    if (!plot) throw new Error('TarvikGraph: the graph has no .plot');
    const opts = options || {};
    const words = opts.words || {};
    const g = {
      root,
      plot,
      doc: root.ownerDocument,
      dragStep: isFiniteNumber(opts.dragStep) && opts.dragStep > 0 ? opts.dragStep : 0.1,
      keyStep: isFiniteNumber(opts.keyStep) && opts.keyStep > 0 ? opts.keyStep : 0.5,
      word: (key) => (typeof words[key] === 'string' ? words[key] : ''),
      emit: (name, detail) => root.dispatchEvent(new CustomEvent(name, {bubbles: true, detail})),
      dbs: root.querySelector('.dbs'),
      hz: root.querySelector('.hz'),
      edgeNote: root.querySelector('.edge-note'),
    };
    Object.assign(g, buildElements(root, plot));
    g.state = initialState();
    const state = g.state;
    for (const band of BANDS) listenPoint(g, band);
    watchSize(g);

    return {
      element: root,
      update: (readout, pending, off) => update(g, readout, pending, off),
      setBand(band, value) {
        if (!BANDS.includes(band) || !isFiniteNumber(value) || !state.live) return;
        const v = clamp(value, -state.range, state.range);
        // A key that leaves the band's value as it is (a further decimal
        // typed) moves nothing: placing the points and labels again would
        // lay out the page for the same picture.
        if (v === state.shown[band]) return;
        move(g, band, v);
      },
      setChange(before) {
        state.before = before && typeof before === 'object'
          ? {low: orZero(before.low), mid: orZero(before.mid), high: orZero(before.high)}
          : null;
        state.fresh = state.before !== null;
        draw(g);
      },
      hasChange: () => state.before !== null,
      values: () => ({...state.shown}),
      range: () => state.range,
      redraw: () => draw(g),
      point: (band) => g.points[band],
      label: (band) => g.labels[band],
      get lastDrawMs() {
        return state.lastDrawMs;
      },
      get lastMoveMs() {
        return state.lastMoveMs;
      },
    };
  }

  return Object.freeze({create, fmtDb, stepFrom, xOf, yOf, saysPlace, BANDS});
})();
