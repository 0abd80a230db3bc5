// A curve of the match graph past its ±12 dB scale: drawn on the edge with
// a "›" mark at the scale's end and one short line under the plot, the
// scale itself unchanged.
'use strict';

const GRAPH_EDGE_DB = 12;

// The sides ("top", "bottom") on which a curve of readout `r` goes past the
// scale, and which curves do: the graph's own curves, less the mix's mean.
function curvesPastScale(r) {
  const sides = new Set();
  const curves = [];
  const m = r && r.match && typeof r.match === 'object' ? r.match : null;
  const s = r && r.spectrum && typeof r.spectrum === 'object' ? r.spectrum : null;
  const look = (name, list, mean) => {
    if (!Array.isArray(list)) return;
    const past = list.filter(isFiniteNumber).map((v) => v - mean);
    const top = past.some((v) => v > GRAPH_EDGE_DB);
    const bottom = past.some((v) => v < -GRAPH_EDGE_DB);
    if (top) sides.add('top');
    if (bottom) sides.add('bottom');
    if (top || bottom) curves.push(name);
  };
  const meanOf = (list) => {
    const v = Array.isArray(list) ? list.filter(isFiniteNumber) : [];
    return v.length ? v.reduce((a, b) => a + b, 0) / v.length : 0;
  };
  if (m) {
    const mean = meanOf(m.mix_db);
    look('your file', m.mix_db, mean);
    look('the reference', m.reference_db, mean);
    look('the master', m.predicted_db, mean);
  } else if (s) {
    look('your file', s.mix_db, meanOf(s.mix_db));
  }
  return {sides: [...sides], curves};
}

// The distinct lines a block's words take.
function linesTaken(el) {
  const range = document.createRange();
  range.selectNodeContents(el);
  const tops = new Set();
  for (const box of range.getClientRects()) if (box.width > 0) tops.add(Math.round(box.top));
  return tops.size;
}

async function checkGraphEdge(sayTo) {
  const r = await settled('graph edge: the window');
  await onView('sound');
  await rendered(r);
  await twoFrames();
  const past = curvesPastScale(r);
  if (past.sides.length === 0) {
    invalid(sayTo, 'graph edge: no curve of this track goes past the ±12 dB scale: the edge marks measure nothing');
    return;
  }
  const labels = [...document.querySelectorAll('#graph .dbs > span')];
  const texts = labels.map((s) => s.firstChild ? s.firstChild.textContent : '');
  if (texts[0] !== '+12 dB' || texts[texts.length - 1] !== '\u221212 dB') {
    failed(sayTo, `graph edge: with a curve past it the scale reads ${JSON.stringify(texts)}, not +12 dB to \u221212 dB`);
  }
  for (const side of ['top', 'bottom']) {
    const label = side === 'top' ? labels[0] : labels[labels.length - 1];
    const mark = label ? label.querySelector('.edge') : null;
    const wanted = past.sides.includes(side);
    if (wanted && (!mark || mark.textContent.trim() !== '\u203a' || mark.title !== GRAPH_WORDS.edgeHover)) {
      failed(sayTo, `graph edge: a curve goes past the ${side} of the scale and its end label carries ${mark ? `"${mark.textContent}" with the hover "${mark.title}"` : 'no mark'}`);
    }
    if (!wanted && mark) failed(sayTo, `graph edge: the ${side} of the scale carries a "›" mark and no curve goes past it`);
    const bars = document.querySelectorAll('#graph svg path.edge');
    if (wanted && bars.length === 0) failed(sayTo, `graph edge: a curve goes past the ${side} and no bar is drawn on the edge`);
  }
  const note = $('graph-edge');
  const plot = document.querySelector('#graph .plot').getBoundingClientRect();
  const box = note.getBoundingClientRect();
  if (note.hidden || note.getClientRects().length === 0) failed(sayTo, 'graph edge: the line under the plot is not shown');
  else {
    if (note.textContent !== `\u203a ${GRAPH_WORDS.edgeLine}`) failed(sayTo, `graph edge: the line under the plot reads "${note.textContent}"`);
    if (linesTaken(note) !== 1) failed(sayTo, `graph edge: the line under the plot takes ${linesTaken(note)} lines, where one belongs`);
    if (box.top < plot.bottom - 0.5) failed(sayTo, `graph edge: the line stands at ${box.top.toFixed(1)}, not under the plot (its foot at ${plot.bottom.toFixed(1)})`);
  }
  sayTo(`graph edge: ${past.curves.join(', ')} past the ${past.sides.join(' and ')} of the scale: marked "›", "${note.textContent}"`);
}
