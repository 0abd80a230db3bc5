// The match graph in the real window: a real readout's curves read back
// from the paths, the Bézier form, a hand-worked tangent table, what each
// kind of readout draws, the edge of the scale, pointer and keys on a 240 px
// plot, and the time a drag step and a full draw take.
'use strict';

const GRAPH_WORDS = {
  low: 'Low', mid: 'Mid', high: 'High',
  mix: 'your file', ref: 'reference', cur: 'the tone the master gets', res: 'the master',
  resStale: 'the master as applied — press apply to hear and see your change',
  noMaster: '',
  profileZero: "at 0 the master has the profile's balance as it is",
  edgeHover: 'a curve goes past the scale here; it is drawn on the edge',
  edgeLine: 'a curve goes past the scale there',
};

const root = document.getElementById('graph');
const plot = document.getElementById('plot');
const graph = TarvikGraph.create(root, {words: GRAPH_WORDS, dragStep: 0.1, keyStep: 0.5});
const svg = plot.querySelector('svg');
const BAND_WORDS = {low: 'Low', mid: 'Mid', high: 'High'};

// The scales written out again here, not taken from the script under test.
const X = (f) => Math.log10(f / 20) / 3;
const Y = (db) => (12 - Math.min(12, Math.max(-12, db))) / 24;

// A path's segments: each "M x y C c1x c1y c2x c2y x1 y1" and a last "M x y".
function segments(d) {
  const chunks = d.split('M').slice(1).map((c) => c.trim());
  return chunks.map((c) => {
    const n = c.replace('C', ' ').trim().split(/\s+/).map(Number);
    return n.length === 8 ? {x0: n[0], y0: n[1], c1x: n[2], c1y: n[3], c2x: n[4], c2y: n[5], x1: n[6], y1: n[7]}
      : {x0: n[0], y0: n[1]};
  });
}
const pathOf = (cls) => svg.querySelector(`path.${cls}:not(.edge)`);
const keysShown = () => [...root.querySelectorAll('.keys > span')].map((s) => s.className);
const size = () => ({w: plot.clientWidth, h: plot.clientHeight});
const problems = [];
const note = (cond, text) => {
  if (!cond) problems.push(text);
  return cond;
};
const noBadText = () => {
  const all = root.innerHTML;
  return !/NaN|undefined|Infinity/.test(all);
};

function bezier(s, t) {
  const u = 1 - t;
  return [u * u * u * s.x0 + 3 * u * u * t * s.c1x + 3 * u * t * t * s.c2x + t * t * t * s.x1,
    u * u * u * s.y0 + 3 * u * u * t * s.c1y + 3 * u * t * t * s.c2y + t * t * t * s.y1];
}

async function realMatch(readout) {
  graph.update(readout, null, false);
  await probe.frame();
  const {w, h} = size();
  const m = readout.match;
  const mean = m.mix_db.reduce((a, b) => a + b, 0) / m.mix_db.length;
  const bad = [];
  const rows = [['curve', 'M chunks', 'worst knot error px', 'segments within range', 'slope joins']];
  for (const [cls, key] of [['mix', 'mix_db'], ['ref', 'reference_db'], ['res', 'predicted_db']]) {
    const path = pathOf(cls);
    if (!path) {
      bad.push(`no ${cls} path`);
      continue;
    }
    const segs = segments(path.getAttribute('d'));
    let worst = 0;
    segs.forEach((s, i) => {
      worst = Math.max(worst, Math.abs(s.x0 - X(m.centres_hz[i]) * w), Math.abs(s.y0 - Y(m[key][i] - mean) * h));
    });
    let within = 0;
    let joins = 0;
    for (let i = 0; i + 1 < segs.length; i++) {
      const s = segs[i];
      const lo = Math.min(s.y0, s.y1) - 0.011;
      const hi = Math.max(s.y0, s.y1) + 0.011;
      let inside = true;
      for (let k = 0; k <= 64; k++) {
        const y = bezier(s, k / 64)[1];
        if (y < lo || y > hi) inside = false;
      }
      if (inside) within++;
      if (i + 2 < segs.length) {
        const n = segs[i + 1];
        const inSlope = (s.y1 - s.c2y) / (s.x1 - s.c2x);
        const outSlope = (n.c1y - n.y0) / (n.c1x - n.x0);
        if (Math.abs(inSlope - outSlope) <= 0.005 + 0.002 * Math.abs(inSlope)) joins++;
        else bad.push(`${cls} slope at knot ${i + 1}: ${inSlope.toFixed(4)} then ${outSlope.toFixed(4)}`);
      }
    }
    rows.push([cls, segs.length, worst.toFixed(4), `${within}/${segs.length - 1}`, `${joins}/${segs.length - 2}`]);
    if (segs.length !== 30) bad.push(`${cls}: ${segs.length} M chunks`);
    if (worst > 0.01) bad.push(`${cls}: a knot ${worst.toFixed(4)} px off`);
    if (within !== segs.length - 1) bad.push(`${cls}: ${segs.length - 1 - within} segments leave their knots' range`);
  }
  await probe.table(`the real match (${m.centres_hz.length} bands), plot ${w} × ${h}`, rows);
  await probe.report('match-paths-at-the-measured-values', bad.length === 0, bad.join('; '));
  await probe.report('match-keys', JSON.stringify(keysShown()) === JSON.stringify(['mix', 'ref', 'cur', 'res']) &&
    pathOf('cur') !== null && document.getElementById('plot-says').textContent === '', keysShown().join(','));
  await probe.snapshot('graph-match');
}

async function tangentTable() {
  // Hand-worked: X = 0, 1/3, 1/2, 2/3, 2/3, 1 and Y = 1, 1/4, 1/8, 3/8, 5/8,
  // 5/8 (levels −12, 6, 9, 3, −3, −3 dB, mean 0). Slopes in plot units
  // (dy/dx with x and y in 0…1): s = −2.25, −0.75, 1.5, 0 (zero spacing), 0.
  const centres = [20, 200, 632.4555320336759, 2000, 2000, 20000];
  const levels = [-12, 6, 9, 3, -3, -3];
  const table = [
    // [knot, tangent in plot units, why]
    [0, -2.25, 'an end: the end slope'],
    [1, -1.25, 'same signs: 2 × min(2.25, 0.75, 0.5 × |p| = 0.625)'],
    [2, 0, 'a turn'],
    [3, 0, 'before a zero spacing (slope 0)'],
    [4, 0, 'after a zero spacing, before a flat side'],
    [5, 0, 'an end after a flat side'],
  ];
  graph.update({has_master: true, spectrum: {centres_hz: centres, mix_db: levels}}, null, false);
  await probe.frame();
  const {w, h} = size();
  const segs = segments(pathOf('mix').getAttribute('d'));
  const k = h / w; // a plot-unit slope in px per px
  const read = (i) => {
    // The tangent at knot i from the segment that starts there, else the
    // one that ends there (a zero spacing has neither direction).
    const out = segs[i];
    if (out && out.c1x !== undefined && out.x1 - out.x0 > 1e-6) return (out.c1y - out.y0) / (out.c1x - out.x0) / k;
    const inn = segs[i - 1];
    if (inn && inn.x1 - inn.x0 > 1e-6) return (inn.y1 - inn.c2y) / (inn.x1 - inn.c2x) / k;
    return NaN;
  };
  const rows = [['knot', 'tangent', 'wanted', 'why']];
  const bad = [];
  for (const [i, want, why] of table) {
    const got = read(i);
    rows.push([i, got.toFixed(4), want, why]);
    if (!(Math.abs(got - want) < 0.005)) bad.push(`knot ${i}: ${got} ≠ ${want}`);
  }
  const zero = segs[3];
  const degenerate = zero && zero.x0 === zero.x1 && zero.c1x === zero.x0 && zero.c2x === zero.x0 && zero.c1y === zero.y0;
  rows.push(['3–4', 'zero spacing', 'a vertical step', degenerate ? 'holds' : 'NO']);
  await probe.table('tangents (Steffen) read back from the path', rows);
  await probe.report('tangent-table', bad.length === 0 && degenerate && segs.length === 6, bad.join('; '));
}

async function kinds(readout) {
  // Spectrum only: the file's curve and the tone's key.
  graph.update({has_master: true, spectrum: {centres_hz: readout.match.centres_hz, mix_db: readout.match.mix_db},
    controls: readout.controls}, null, false);
  const says = document.getElementById('plot-says');
  await probe.report('spectrum-only', pathOf('mix') && !pathOf('ref') && !pathOf('res') && pathOf('cur') &&
    JSON.stringify(keysShown()) === '["mix","cur"]' && says.textContent === GRAPH_WORDS.profileZero &&
    !says.classList.contains('tr'), keysShown().join(',') + ' / ' + says.className);
  // Neither: the sentence at the top right and the tone's key.
  graph.update({has_master: true, controls: readout.controls}, null, false);
  await probe.frame();
  await probe.report('neither-match-nor-spectrum', !pathOf('mix') && pathOf('cur') &&
    JSON.stringify(keysShown()) === '["cur"]' && says.textContent === GRAPH_WORDS.profileZero &&
    says.classList.contains('tr') && says.getBoundingClientRect().right > plot.getBoundingClientRect().right - 20,
    keysShown().join(',') + ' / ' + says.className);
  await probe.snapshot('graph-neither');
  // Not live: nothing but the page's word as it reads at that draw.
  GRAPH_WORDS.noMaster = 'reading the file…';
  graph.update({...readout, has_master: false}, null, false);
  const first = says.textContent;
  GRAPH_WORDS.noMaster = 'making the masters…';
  graph.update({...readout, has_master: false}, null, false);
  const pts = TarvikGraph.BANDS.map((b) => graph.point(b));
  await probe.report('not-live', svg.querySelectorAll('path').length === 0 && keysShown().length === 0 &&
    pts.every((p) => p.hidden && p.getBoundingClientRect().width === 0) &&
    first === 'reading the file…' && says.textContent === 'making the masters…', `${first} / ${says.textContent}`);
  GRAPH_WORDS.noMaster = '';
  // Lacking match, spectrum and controls, with unequal lists and nulls:
  // what there is is drawn, and no "NaN" anywhere.
  const broken = JSON.parse(JSON.stringify(readout));
  broken.match.mix_db[3] = null;
  broken.match.reference_db = broken.match.reference_db.slice(0, 20);
  broken.match.centres_hz[5] = 0;
  broken.match.group_edges_hz = [null, 2000];
  broken.band_range_db = null;
  delete broken.controls;
  graph.update(broken, {low_db: null, mid_db: 1, high_db: 'x', amount: null}, false);
  const refChunks = segments(pathOf('ref').getAttribute('d')).length;
  const mixChunks = segments(pathOf('mix').getAttribute('d')).length;
  await probe.report('bad-input-draws-what-it-has', refChunks === 19 && mixChunks === 28 && graph.range() === 3 &&
    noBadText(), `ref ${refChunks}, mix ${mixChunks}, range ${graph.range()}`);
  graph.update(null, null, false);
  await probe.report('no-readout', svg.querySelectorAll('path').length === 0 && noBadText(), '');
}

async function pastTheScale(readout) {
  const hot = JSON.parse(JSON.stringify(readout));
  hot.match.amount = 1;
  hot.match.realised_db = hot.match.grid_hz.map((_, i) => (i === 80 ? 15 : 0));
  hot.match.mix_db = hot.match.mix_db.map(() => 0);
  hot.match.reference_db = hot.match.mix_db.slice();
  hot.match.predicted_db = hot.match.mix_db.slice();
  graph.update(hot, null, false);
  await probe.frame();
  const bar = svg.querySelector('path.edge.cur');
  const label = root.querySelector('.dbs .first');
  const mark = label && label.querySelector('.edge');
  const edgeNote = document.getElementById('graph-edge');
  let barText = 'no bar';
  let holds = false;
  if (bar) {
    const [, x1, y, x2] = bar.getAttribute('d').match(/M([\d.]+) ([\d.]+) H ([\d.]+)/).map(Number);
    barText = `y ${y}, ${x1}–${x2} (${(x2 - x1).toFixed(2)} px)`;
    holds = y === 17 && x2 - x1 >= 8;
  }
  const top = segments(pathOf('cur').getAttribute('d')).some((s) => s.y0 === 0);
  await probe.report('tone-past-the-scale', holds && top && mark && mark.textContent.trim() === '›' &&
    label.textContent.startsWith('+12 dB') && mark.title === GRAPH_WORDS.edgeHover && !edgeNote.hidden &&
    edgeNote.textContent === '› ' + GRAPH_WORDS.edgeLine, `${barText}; label ${label && label.textContent}; note ${edgeNote.textContent}`);
  const b = bar.getBoundingClientRect();
  const shot = await probe.snapshot('graph-past-the-scale', [[b.left + b.width / 2, b.top + b.height / 2]]);
  await probe.report('tone-bar-drawn', shot.pixels[0] && shot.pixels[0][0] > 150, JSON.stringify(shot.pixels[0]));
  hot.match.realised_db = hot.match.grid_hz.map(() => 0);
  graph.update(hot, null, false);
  await probe.report('back-inside', !svg.querySelector('path.edge') && !root.querySelector('.dbs .edge') && edgeNote.hidden, '');
}

// Synthetic pointer events on a point at its centre, moved by dy px.
function pointer(el, type, y) {
  const r = el.getBoundingClientRect();
  el.dispatchEvent(new PointerEvent(type, {bubbles: true, cancelable: true, pointerId: 7, button: 0, buttons: 1,
    clientX: r.left + r.width / 2, clientY: y, isPrimary: true}));
}

async function pointerAndKeys(readout) {
  const events = [];
  for (const name of ['input', 'change', 'reset']) {
    root.addEventListener(`tarvik-graph:${name}`, (e) => events.push([name, e.detail]));
  }
  const live = {...readout, band_range_db: 3, controls: {...readout.controls, low_db: 0, mid_db: 0, high_db: 0}};
  graph.update(live, null, false);
  await probe.frame();
  await probe.report('plot-240-px', plot.clientHeight === 240, String(plot.clientHeight));
  const low = graph.point('low');
  const y0 = low.getBoundingClientRect().top + 7;

  // One drag: 1 px → −0.1 dB; the same snapped value again → no event.
  const mutations = [];
  const watch = new MutationObserver((list) => mutations.push(...list));
  watch.observe(svg, {subtree: true, attributes: true, childList: true});
  const pointWatch = new MutationObserver((list) => mutations.push(...list));
  for (const b of TarvikGraph.BANDS) pointWatch.observe(graph.point(b), {attributes: true, attributeFilter: ['style']});
  pointer(low, 'pointerdown', y0);
  pointer(low, 'pointermove', y0 + 1);
  await probe.frame();
  const afterOne = mutations.slice();
  watch.disconnect();
  pointWatch.disconnect();
  // Read before the release's full draw replaces the paths.
  const svgChanges = afterOne.filter((m) => svg.contains(m.target));
  pointer(low, 'pointermove', y0 + 1.4);
  pointer(low, 'pointermove', y0 + 2);
  const hotDuring = low.classList.contains('hot') && graph.label('low').classList.contains('hot');
  pointer(low, 'pointerup', y0 + 2);
  await probe.frame();
  const onlyCur = svgChanges.length > 0 && svgChanges.every((m) => m.type === 'attributes' && m.attributeName === 'd' &&
    m.target.matches('path.cur'));
  const moved = new Set(afterOne.filter((m) => m.target.classList && m.target.classList.contains('pt')).map((m) => m.target.dataset.band));
  await probe.report('drag-1px-is-0.1dB', JSON.stringify(events) ===
    JSON.stringify([['input', {band: 'low', value: -0.1}], ['input', {band: 'low', value: -0.2}],
      ['change', {band: 'low', value: -0.2, via: 'drag'}]]), JSON.stringify(events));
  await probe.report('move-rewrites-only-cur-and-moves-three-points', onlyCur && moved.size === 3,
    `${svgChanges.map((m) => m.target.getAttribute('class') + ':' + m.attributeName).join(',')}; points ${[...moved]}`);
  await probe.report('hot-and-stale-while-pending', hotDuring &&
    root.querySelector('.keys .res').title === GRAPH_WORDS.resStale, root.querySelector('.keys .res').title);

  // Labels: inside the plot, off each other and the points' 14 px squares.
  const pr = plot.getBoundingClientRect();
  const boxes = TarvikGraph.BANDS.map((b) => graph.label(b).getBoundingClientRect());
  const squares = TarvikGraph.BANDS.map((b) => {
    const r = graph.point(b).getBoundingClientRect();
    return {left: r.left, top: r.top, right: r.right, bottom: r.bottom};
  });
  const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const inside = boxes.every((r) => r.left >= pr.left - 0.5 && r.right <= pr.right + 0.5 && r.top >= pr.top - 0.5 &&
    r.bottom <= pr.bottom + 0.5);
  const apart = boxes.every((a, i) => boxes.every((b, j) => i === j || !meets(a, b)) && squares.every((s) => !meets(a, s)));
  const clear = TarvikGraph.BANDS.every((b) => graph.label(b).dataset.clear === 'yes');
  await probe.report('labels-clear', inside && apart && clear,
    `inside ${inside}, apart ${apart}, clear ${TarvikGraph.BANDS.map((b) => graph.label(b).dataset.clear)}`);
  await probe.snapshot('graph-after-drag');

  // A drag back to its start: inputs, no change.
  events.length = 0;
  graph.update(live, null, false);
  const y1 = low.getBoundingClientRect().top + 7;
  pointer(low, 'pointerdown', y1);
  pointer(low, 'pointermove', y1 + 3);
  pointer(low, 'pointermove', y1);
  pointer(low, 'pointerup', y1);
  await probe.report('drag-back-no-change', events.filter((e) => e[0] === 'change').length === 0 &&
    events.filter((e) => e[0] === 'input').length === 2, JSON.stringify(events));

  // Clamped at a range of 1.5.
  events.length = 0;
  graph.update({...live, band_range_db: 1.5}, null, false);
  const y2 = low.getBoundingClientRect().top + 7;
  pointer(low, 'pointerdown', y2);
  pointer(low, 'pointermove', y2 - 100);
  pointer(low, 'pointermove', y2 - 200);
  pointer(low, 'pointerup', y2 - 200);
  const last = events[events.length - 1];
  await probe.report('clamped-at-range', last && last[0] === 'change' && last[1].value === 1.5 &&
    events.every((e) => Math.abs(e[1].value) <= 1.5) && low.getAttribute('aria-valuemax') === '1.5', JSON.stringify(events));

  // ↑ from a shown 0.3: 0.5, "key"; the key's default suppressed.
  events.length = 0;
  graph.update(live, {low_db: 0.3, mid_db: 0, high_db: 0, amount: 0}, false);
  const key = new KeyboardEvent('keydown', {key: 'ArrowUp', bubbles: true, cancelable: true});
  low.dispatchEvent(key);
  await probe.report('key-up-0.3-to-0.5', JSON.stringify(events) === JSON.stringify([['change', {band: 'low', value: 0.5, via: 'key'}]]) &&
    key.defaultPrevented, JSON.stringify(events));
  // A double-click: reset.
  events.length = 0;
  low.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
  await probe.report('double-click-resets', JSON.stringify(events) === JSON.stringify([['reset', {band: 'low'}]]), JSON.stringify(events));

  // Off, and not live: no event, out of the focus order.
  for (const [state, r, off] of [['off', live, true], ['not-live', {...live, has_master: false}, false]]) {
    events.length = 0;
    graph.update(r, null, off);
    pointer(low, 'pointerdown', y0);
    pointer(low, 'pointermove', y0 + 10);
    pointer(low, 'pointerup', y0 + 10);
    low.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', bubbles: true, cancelable: true}));
    low.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
    // Out of the focus order: not reached by Tab (tabindex −1) or not shown.
    const inOrder = low.tabIndex >= 0 && !low.hidden;
    await probe.report(`${state}-no-event-no-focus`, events.length === 0 && !inOrder && (off ? low.tabIndex === -1 &&
      low.getAttribute('aria-disabled') === 'true' : low.hidden), `${JSON.stringify(events)} tabindex ${low.tabIndex}`);
  }

  // setBand: moved from outside, clamped, no event back.
  events.length = 0;
  graph.update(live, null, false);
  graph.setBand('mid', 9);
  await probe.report('set-band-clamps-silently', events.length === 0 && graph.values().mid === 3 &&
    graph.label('mid').textContent === 'Mid+3.0 dB', `${JSON.stringify(graph.values())} ${graph.label('mid').textContent}`);
  // The shading of the last apply.
  graph.setChange({low: 2});
  const shade = svg.querySelector('polygon.change');
  await probe.report('change-shading', graph.hasChange() && shade && shade.classList.contains('fresh') &&
    !/NaN/.test(shade.getAttribute('points')), shade ? shade.getAttribute('class') : 'none');
  graph.redraw();
  await probe.report('change-shading-fresh-once', !svg.querySelector('polygon.change').classList.contains('fresh'), '');
  graph.setChange(null);
  await probe.report('change-shading-cleared', !graph.hasChange() && !svg.querySelector('polygon.change'), '');
}

const median = (a) => {
  const s = a.slice().sort((x, y) => x - y);
  return s[Math.floor(s.length / 2)];
};

async function bench(readout) {
  graph.update({...readout, controls: {...readout.controls, low_db: 0, mid_db: 0, high_db: 0}}, null, false);
  await probe.frame();
  const low = graph.point('low');
  const y0 = low.getBoundingClientRect().top + 7;
  const steps = [];
  const intervals = [];
  let before = performance.now();
  pointer(low, 'pointerdown', y0);
  for (let i = 1; i <= 200; i++) {
    await probe.frame();
    const now = performance.now();
    intervals.push(now - before);
    before = now;
    pointer(low, 'pointermove', y0 + (i % 20) - 10);
    steps.push(graph.lastMoveMs);
  }
  pointer(low, 'pointerup', y0);
  // The timer is coarse here (whole milliseconds): 200 steps back to back
  // give the mean step finely.
  pointer(low, 'pointerdown', y0);
  const batch0 = performance.now();
  for (let i = 1; i <= 200; i++) pointer(low, 'pointermove', y0 + (i % 20) - 10);
  const batchMean = (performance.now() - batch0) / 200;
  pointer(low, 'pointerup', y0);
  // The bare move: the same d set on a path, one box read.
  const d = pathOf('cur').getAttribute('d');
  const spare = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  svg.append(spare);
  const bare = [];
  for (let i = 0; i < 200; i++) {
    const t0 = performance.now();
    spare.setAttribute('d', i % 2 ? d : d + ' ');
    spare.getBoundingClientRect();
    bare.push(performance.now() - t0);
  }
  const bare0 = performance.now();
  for (let i = 0; i < 200; i++) {
    spare.setAttribute('d', i % 2 ? d : d + ' ');
    spare.getBoundingClientRect();
  }
  const bareMean = (performance.now() - bare0) / 200;
  spare.remove();
  const draws = [];
  const draw0 = performance.now();
  for (let i = 0; i < 30; i++) {
    graph.redraw();
    draws.push(graph.lastDrawMs);
  }
  const drawMean = (performance.now() - draw0) / 30;
  await probe.measure('drag-step-median-ms', median(steps));
  await probe.measure('drag-step-worst-ms', Math.max(...steps));
  await probe.measure('bare-move-median-ms', median(bare));
  await probe.measure('drag-step-mean-ms', batchMean);
  await probe.measure('bare-move-mean-ms', bareMean);
  await probe.measure('full-draw-mean-ms', drawMean);
  await probe.measure('frame-interval-median-ms', median(intervals));
  await probe.measure('full-draw-median-ms', median(draws));
  await probe.measure('full-draw-worst-ms', Math.max(...draws));
  await probe.table('timings, ms (goals: a drag step under 4, a full draw under 16)', [
    ['what', 'median', 'worst', 'mean back to back'],
    ['drag step (lastMoveMs)', median(steps).toFixed(3), Math.max(...steps).toFixed(3), batchMean.toFixed(3)],
    ['bare move', median(bare).toFixed(3), Math.max(...bare).toFixed(3), bareMean.toFixed(3)],
    ['frame interval', median(intervals).toFixed(3), Math.max(...intervals).toFixed(3), ''],
    ['full draw (lastDrawMs)', median(draws).toFixed(3), Math.max(...draws).toFixed(3), drawMean.toFixed(3)],
  ]);
}

probe.run(async (args) => {
  await probe.report('page-1100-by-760', innerWidth === 1100 && innerHeight === 760, `${innerWidth} × ${innerHeight}`);
  const readout = await probe.fixture('match');
  await probe.report('fixture-is-a-30-band-match', readout && readout.has_master === true && readout.match &&
    readout.match.centres_hz.length === 30 && readout.match.grid_hz.length === 121, readout && Object.keys(readout).length);
  root.ownerDocument.documentElement.dataset.theme = args.theme;
  await realMatch(readout);
  await tangentTable();
  await kinds(readout);
  await pastTheScale(readout);
  await pointerAndKeys(readout);
  await bench(readout);
  await probe.report('no-nan-anywhere', noBadText(), '');
});
