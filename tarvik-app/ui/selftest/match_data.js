// The reference match as the readout carries it: its shape, its twelve
// report lines, and whether its prediction is the mix heard through the
// applied curve. Pure: each function takes the readout's `match` record and
// returns what is wrong with it, so the leg only has to say it.
'use strict';

const MATCH_BANDS = 30;
// The per-band rows of the match record.
const MATCH_BAND_ROWS = ['centres_hz', 'mix_db', 'reference_db', 'raw_db', 'curve_db', 'binds', 'applied_db',
  'gains_db', 'predicted_db'];
// The report's value lines: their label and the row they print.
const MATCH_VALUE_LINES = [[1, 'centres hz', 'centres_hz'], [2, 'mix db', 'mix_db'], [3, 'reference db', 'reference_db'],
  [4, 'raw db', 'raw_db'], [5, 'curve db', 'curve_db'], [7, 'applied db', 'applied_db'], [8, 'gains db', 'gains_db'],
  [9, 'predicted db', 'predicted_db'], [11, 'realised db', 'realised_db']];
const MATCH_REGION_STARTS = ['Matched on the loudest part', 'Matched on the whole track'];
// The smallest applied curve (dB rms) whose prediction can be told from the
// mix itself.
const MATCH_MIN_APPLIED_RMS = 0.6;

function rmsOf(values) {
  if (values.length === 0) return 0;
  let s = 0;
  for (const v of values) s += v * v;
  return Math.sqrt(s / values.length);
}

function allFinite(list) {
  return Array.isArray(list) && list.every(isFiniteNumber);
}

// The numbers a value line prints after its label, or null when the line
// is not that label's.
function lineNumbers(line, label) {
  const head = `match ${label}: `;
  if (typeof line !== 'string' || !line.startsWith(head)) return null;
  const body = line.slice(head.length).trim();
  return body === '' ? [] : body.split(' ').map(Number);
}

// What is wrong with the match record's shape and its report: a list of
// sentences, empty when it holds.
function matchShapeProblems(m) {
  if (!m || typeof m !== 'object') return ['the readout carries no match'];
  const out = [];
  for (const key of MATCH_BAND_ROWS) {
    const row = m[key];
    if (!Array.isArray(row) || row.length !== MATCH_BANDS) {
      out.push(`${key} holds ${Array.isArray(row) ? row.length : 'no'} bands, not ${MATCH_BANDS}`);
    } else if (key !== 'binds' && !allFinite(row)) {
      out.push(`${key} holds a value that is not a finite number`);
    }
  }
  if (!Array.isArray(m.edges_hz) || m.edges_hz.length !== MATCH_BANDS + 1 || !allFinite(m.edges_hz)) {
    out.push(`edges_hz holds ${Array.isArray(m.edges_hz) ? m.edges_hz.length : 'no'} band edges, not ${MATCH_BANDS + 1}`);
  }
  if (!allFinite(m.grid_hz) || m.grid_hz.length < 2 || !allFinite(m.realised_db) ||
      m.realised_db.length !== m.grid_hz.length) {
    out.push(`the realised response is not given on its own grid (grid ${Array.isArray(m.grid_hz) ? m.grid_hz.length : 'none'}, response ${Array.isArray(m.realised_db) ? m.realised_db.length : 'none'})`);
  } else if (m.grid_hz.some((f, i) => i > 0 && !(f > m.grid_hz[i - 1]))) {
    out.push('the realised response\'s grid does not rise');
  }
  const ge = m.group_edges_hz;
  if (!Array.isArray(ge) || ge.length !== 2 || ge[0] !== 250 || ge[1] !== 2000) {
    out.push(`the group edges are ${JSON.stringify(ge)}, not [250, 2000] Hz`);
  }
  if (!isFiniteNumber(m.residual_db)) out.push(`the residual is ${JSON.stringify(m.residual_db)}, not a number`);
  out.push(...matchLineProblems(m));
  const region = typeof m.region_words === 'string' ? m.region_words : '';
  if (!MATCH_REGION_STARTS.some((s) => region.startsWith(s)) || !/\d/.test(region)) {
    out.push(`the region line "${region}" is not the engine's words with the seconds`);
  }
  return out;
}

// The twelve report lines against the data they print (three decimals).
function matchLineProblems(m) {
  const lines = m.lines;
  if (!Array.isArray(lines) || lines.length !== 12) {
    return [`the match report has ${Array.isArray(lines) ? lines.length : 'no'} lines, not 12`];
  }
  const out = [];
  if (typeof lines[0] !== 'string' || !lines[0].startsWith('match: amount')) {
    out.push(`the report's first line "${lines[0]}" does not begin "match: amount"`);
  }
  for (const [at, label, key] of MATCH_VALUE_LINES) {
    const got = lineNumbers(lines[at], label);
    const want = m[key];
    if (got === null) {
      out.push(`line ${at + 1} of the report is not "match ${label}"`);
      continue;
    }
    if (!Array.isArray(want) || got.length !== want.length) {
      out.push(`"match ${label}" prints ${got.length} values for ${Array.isArray(want) ? want.length : 'no'}`);
      continue;
    }
    const bad = got.findIndex((v, i) => !(Math.abs(v - want[i]) <= 0.0005 + 1e-9));
    if (bad >= 0) out.push(`"match ${label}" prints ${got[bad]} at ${bad + 1} where the data holds ${want[bad]}`);
    const text = lines[at].slice(`match ${label}: `.length).split(' ');
    if (text.some((t) => !/^-?\d+\.\d{3}$/.test(t))) out.push(`"match ${label}" is not written to three decimals`);
  }
  if (Array.isArray(m.binds) && lines[6] !== `match binds: ${m.binds.join(' ')}`) {
    out.push(`line 7 of the report does not print the binds`);
  }
  if (Array.isArray(m.grid_hz) && !(typeof lines[10] === 'string' && lines[10].startsWith(`match grid hz: ${m.grid_hz.length} points`))) {
    out.push(`line 11 of the report does not give the grid's ${m.grid_hz.length} points`);
  }
  return out;
}

// The prediction against the mix heard through the applied curve:
// {invalid} when the applied curve is too small to tell, else {problems,
// figures}. "Nearer than half-way" to a wrong amount: closer to the curve
// at its own amount than to the curve at half or one and a half of it.
function predictionVerdict(m) {
  const mix = m.mix_db;
  const applied = m.applied_db;
  const predicted = m.predicted_db;
  if (!allFinite(mix) || !allFinite(applied) || !allFinite(predicted) || mix.length !== MATCH_BANDS ||
      applied.length !== MATCH_BANDS || predicted.length !== MATCH_BANDS) {
    return {invalid: 'the match carries no thirty-band mix, applied curve and prediction'};
  }
  const size = rmsOf(applied);
  if (size < MATCH_MIN_APPLIED_RMS) {
    return {invalid: `the applied curve is ${size.toFixed(3)} dB rms, under ${MATCH_MIN_APPLIED_RMS}: the reference does not tell the prediction from the mix`, size};
  }
  const off = (k) => predicted.map((p, i) => p - (mix[i] + k * applied[i]));
  const right = off(1);
  const dist = rmsOf(right);
  const worst = Math.max(...right.map(Math.abs));
  const problems = [];
  if (!(dist < 0.2 * size)) problems.push(`the prediction lies ${dist.toFixed(3)} dB rms from the mix through the applied curve, not under 0.2 of its ${size.toFixed(3)} dB`);
  if (!(worst < 0.6 * size)) problems.push(`the prediction's worst band is ${worst.toFixed(3)} dB off, not under 0.6 of ${size.toFixed(3)} dB`);
  for (const k of [0.5, 1.5]) {
    const wrong = rmsOf(off(k));
    if (!(dist < wrong)) problems.push(`the prediction is no nearer the applied curve (${dist.toFixed(3)} dB) than the curve at ${k} × the amount (${wrong.toFixed(3)} dB)`);
  }
  if (!(worst > 1e-9)) problems.push('the prediction is the plain arithmetic sum of the mix and the applied curve');
  return {problems, figures: {size, dist, worst}};
}
