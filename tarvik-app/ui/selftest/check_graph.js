// The match graph read back: every curve it drew is put through the plot's
// own scale (log 20 Hz to 20 kHz across, +12 dB at the top to −12 dB at the
// bottom, a level past the scale on its edge) and must sit on the readout's
// values, knot by knot.
'use strict';

// A path is written with two decimals; a knot may sit this far (px) from
// its point.
const GRAPH_KNOT_TOL_PX = 0.02;

// Where (f Hz, v dB) lies on a plot w × h px.
function plotPointOf(f, v, w, h) {
  const x = ((Math.log10(f) - Math.log10(20)) / (Math.log10(20000) - Math.log10(20))) * w;
  const y = ((12 - Math.min(12, Math.max(-12, v))) / 24) * h;
  return [x, y];
}

// The knots a drawn curve passes through: every point a subpath starts at
// ("M x y"), each segment starting at the knot and the last "M" closing the
// list.
function pathKnots(d) {
  const knots = [];
  const re = /M\s*(-?[\d.]+)[\s,]+(-?[\d.]+)/g;
  let m;
  while ((m = re.exec(String(d || ''))) !== null) knots.push([Number(m[1]), Number(m[2])]);
  return knots;
}

// The first knot off its point, as a sentence; '' when every knot sits.
function knotsMismatch(knots, want, tol = GRAPH_KNOT_TOL_PX) {
  if (knots.length !== want.length) return `${knots.length} knots drawn for ${want.length} values`;
  for (let i = 0; i < want.length; i++) {
    const dx = Math.abs(knots[i][0] - want[i][0]);
    const dy = Math.abs(knots[i][1] - want[i][1]);
    if (!(dx <= tol && dy <= tol)) {
      return `knot ${i + 1} drawn at (${knots[i][0]}, ${knots[i][1]}), where the scale puts (${want[i][0].toFixed(2)}, ${want[i][1].toFixed(2)})`;
    }
  }
  return '';
}

// The first knot off the 0 dB line across the whole plot; '' when none.
function zeroLineMismatch(knots, w, h, tol = GRAPH_KNOT_TOL_PX) {
  if (knots.length < 2) return `${knots.length} knots drawn`;
  const y0 = plotPointOf(1000, 0, w, h)[1];
  const off = knots.findIndex(([, y]) => !(Math.abs(y - y0) <= tol));
  if (off >= 0) return `knot ${off + 1} drawn at y ${knots[off][1]}, where 0 dB is ${y0.toFixed(2)}`;
  if (!(Math.abs(knots[0][0]) <= tol && Math.abs(knots[knots.length - 1][0] - w) <= tol)) {
    return `the line runs from x ${knots[0][0]} to ${knots[knots.length - 1][0]}, not across 0 to ${w}`;
  }
  return '';
}

// The points a list of (Hz, dB) pairs, less `minus`, takes on the plot.
function plotPointsOf(freqs, levels, minus, w, h) {
  return freqs.map((f, i) => plotPointOf(f, levels[i] - minus, w, h));
}

// The graph's curves by their class, each path's knots.
function drawnCurves() {
  const svg = document.querySelector('#plot > svg');
  if (!svg) return null;
  const box = (svg.getAttribute('viewBox') || '').split(/\s+/).map(Number);
  const curves = {};
  for (const p of svg.querySelectorAll('path')) {
    const cls = p.getAttribute('class') || '';
    if (['mix', 'ref', 'res', 'cur'].includes(cls)) curves[cls] = pathKnots(p.getAttribute('d'));
  }
  return {w: box[2], h: box[3], curves};
}

function checkGraphCurves(say, r, where) {
  const drawn = drawnCurves();
  const plot = $('plot');
  if (!drawn || !plot || plot.getClientRects().length === 0) {
    invalid(say, `${where}: the match graph is not drawn`);
    return;
  }
  const {w, h, curves} = drawn;
  if (w !== Math.max(1, plot.clientWidth) || h !== Math.max(1, plot.clientHeight)) {
    failed(say, `${where}: the graph is drawn ${w} × ${h} on a plot of ${plot.clientWidth} × ${plot.clientHeight} px`);
  }
  const m = r.match && typeof r.match === 'object' ? r.match : null;
  let seen = 0;
  if (m) {
    const mean = m.mix_db.reduce((a, b) => a + b, 0) / m.mix_db.length;
    for (const [cls, key, name] of [['mix', 'mix_db', 'the mix'], ['ref', 'reference_db', 'the reference'],
      ['res', 'predicted_db', 'the master']]) {
      if (!curves[cls]) {
        failed(say, `${where}: the graph draws no curve for ${name}`);
        continue;
      }
      if (curves[cls].length !== MATCH_BANDS) {
        failed(say, `${where}: ${name}'s curve has ${curves[cls].length} bands, not ${MATCH_BANDS}`);
        continue;
      }
      const why = knotsMismatch(curves[cls], plotPointsOf(m.centres_hz, m[key], mean, w, h));
      if (why) failed(say, `${where}: ${name}'s curve is not the readout's bands less the mix's mean: ${why}`);
      else seen++;
    }
  }
  const sp = !m && r.spectrum && typeof r.spectrum === 'object' ? r.spectrum : null;
  if (sp && Array.isArray(sp.mix_db) && sp.mix_db.length > 0) {
    // Without a match the mix alone is drawn, from the track's own spectrum.
    const mean = sp.mix_db.reduce((a, b) => a + b, 0) / sp.mix_db.length;
    const why = !curves.mix ? 'no curve drawn'
      : curves.mix.length !== MATCH_BANDS ? `${curves.mix.length} bands, not ${MATCH_BANDS}`
        : knotsMismatch(curves.mix, plotPointsOf(sp.centres_hz, sp.mix_db, mean, w, h));
    if (why) failed(say, `${where}: the mix's curve is not the spectrum's bands less their mean: ${why}`);
    else seen++;
  }
  // The tone the master gets: the realised response while no band is moved
  // (a moved band adds the page's own blend of the three bands).
  const c = r.controls || {};
  const p = typeof pending === 'object' && pending ? pending : null;
  const bandsAt0 = ['low_db', 'mid_db', 'high_db'].every((k) => !c[k] && !(p && p[k]));
  const amountPending = !!(p && Math.abs((p.amount || 0) - (c.amount || 0)) > 1e-9);
  if (!curves.cur) {
    failed(say, `${where}: the graph draws no tone curve`);
  } else if (bandsAt0 && !amountPending) {
    const why = m
      ? knotsMismatch(curves.cur, plotPointsOf(m.grid_hz, m.realised_db, 0, w, h))
      : zeroLineMismatch(curves.cur, w, h);
    if (why) failed(say, `${where}: the tone curve is not ${m ? 'the realised response on its grid' : 'the zero line'}: ${why}`);
    else seen++;
  }
  say(`${where}: the graph's curves sit on the readout's values (${seen} checked, plot ${w} × ${h} px)`);
}
