// The match leg's arithmetic without a window: the plot's scale and a drawn
// path's knots, the match record's shape and report lines, the prediction's
// verdict, the master's bins against its samples, and the Loudness range's
// branches — on the driver's scripts loaded unchanged.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const run = loadPage(['fmt.js', 'selftest/match_data.js', 'selftest/check_graph.js', 'selftest/check_master.js',
  'selftest/check_loudness_range.js'], {});

// Values from the script's own realm, as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));
const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} vs ${b}`);

test('plotPointOf: log 20 Hz to 20 kHz across, +12 dB top to -12 dB bottom, clamped at the edges', () => {
  const plotPointOf = run('plotPointOf');
  const w = 600;
  const h = 240;
  const cases = [
    // [Hz, dB, x, y]
    [20, 12, 0, 0],
    [20000, -12, 600, 240],
    [200, 0, 200, 120], // one decade of three
    [2000, 6, 400, 60],
    [Math.sqrt(20 * 20000), -6, 300, 180], // the geometric middle
    [1000, 30, 600 * Math.log10(50) / 3, 0], // past the top: on its edge
    [1000, -40, 600 * Math.log10(50) / 3, 240],
  ];
  for (const [f, v, x, y] of cases) {
    const [gx, gy] = plotPointOf(f, v, w, h);
    near(gx, x, 1e-9, `x of ${f} Hz`);
    near(gy, y, 1e-9, `y of ${v} dB`);
  }
});

test('pathKnots: the start of every segment and the closing move, in order', () => {
  const pathKnots = run('pathKnots');
  const d = 'M0.00 120.00 C 10.00 110.00 20.00 100.00 30.00 90.00 M30.00 90.00 C 40.00 80.00 50.00 -5.50 60.00 -6.25 M60.00 -6.25';
  assert.deepEqual(plain(pathKnots(d)), [[0, 120], [30, 90], [60, -6.25]]);
  assert.deepEqual(plain(pathKnots('')), []);
  assert.deepEqual(plain(pathKnots(null)), []);
});

test('knotsMismatch and zeroLineMismatch: within two decimals passes, a knot off or missing is named', () => {
  const knotsMismatch = run('knotsMismatch');
  const zeroLineMismatch = run('zeroLineMismatch');
  const want = [[0, 120], [30.004, 89.996]];
  assert.equal(knotsMismatch([[0, 120], [30, 90]], want), '');
  assert.match(knotsMismatch([[0, 120], [30, 90.1]], want), /^knot 2 drawn at \(30, 90\.1\)/);
  assert.match(knotsMismatch([[0, 120]], want), /^1 knots drawn for 2 values$/);
  assert.equal(zeroLineMismatch([[0, 50], [40, 50], [100, 50]], 100, 100), '');
  assert.match(zeroLineMismatch([[0, 50], [40, 48], [100, 50]], 100, 100), /^knot 2 drawn at y 48/);
  assert.match(zeroLineMismatch([[0, 50], [90, 50]], 100, 100), /not across 0 to 100/);
});

// A match record as the engine writes it, with its report lines.
function matchRecord(over) {
  const centres = Array.from({length: 30}, (_, i) => 25 * Math.pow(2, i / 3));
  const mix = centres.map((_, i) => -20 + Math.sin(i / 3) * 4);
  const curve = centres.map((_, i) => 2.5 * Math.cos(i / 2));
  const applied = curve.map((v) => v * 0.5);
  // Through the filters: near the sum, never exactly it.
  const predicted = mix.map((v, i) => v + applied[i] + 0.05 * Math.sin(i));
  const grid = Array.from({length: 121}, (_, i) => 20 * Math.pow(1000, i / 120));
  const m = {
    centres_hz: centres, edges_hz: Array.from({length: 31}, (_, i) => 22 * Math.pow(2, i / 3)), mix_db: mix,
    reference_db: mix.map((v, i) => v + curve[i]), raw_db: curve.slice(), curve_db: curve, binds: centres.map(() => '-'),
    applied_db: applied, grid_hz: grid, realised_db: grid.map(() => 0.25), predicted_db: predicted,
    gains_db: applied.map((v) => v * 1.1), group_edges_hz: [250, 2000], residual_db: 0.0123, amount: 0.5,
    region_words: 'Matched on the loudest part: your mix 0:20 to 0:40, the reference 0:10 to 0:30', ...(over || {}),
  };
  const vals = (label, list) => `match ${label}: ${list.map((v) => v.toFixed(3)).join(' ')}`;
  m.lines = [
    'match: amount 50.0 %; mix measured on the loudest part; reference measured on the loudest part; solver residual 0.0123 dB at the centres; stage built',
    vals('centres hz', m.centres_hz), vals('mix db', m.mix_db), vals('reference db', m.reference_db), vals('raw db', m.raw_db),
    vals('curve db', m.curve_db), `match binds: ${m.binds.join(' ')}`, vals('applied db', m.applied_db),
    vals('gains db', m.gains_db), vals('predicted db', m.predicted_db), `match grid hz: 121 points, 20.0 … 20000.0`,
    vals('realised db', m.realised_db),
  ];
  return m;
}

test('matchShapeProblems: a whole record passes; each fault is named', () => {
  const matchShapeProblems = run('matchShapeProblems');
  assert.deepEqual(plain(matchShapeProblems(matchRecord())), []);
  const cases = [
    [(m) => { m.mix_db = m.mix_db.slice(1); }, /mix_db holds 29 bands, not 30/],
    [(m) => { m.edges_hz = m.edges_hz.slice(1); }, /edges_hz holds 30 band edges, not 31/],
    [(m) => { m.realised_db = m.realised_db.slice(1); }, /not given on its own grid/],
    [(m) => { m.group_edges_hz = [200, 2000]; }, /group edges are \[200,2000\]/],
    [(m) => { m.residual_db = null; }, /residual is null, not a number/],
    [(m) => { m.lines = m.lines.slice(1); }, /11 lines, not 12/],
    [(m) => { m.lines[0] = 'amount 50 %'; }, /does not begin "match: amount"/],
    [(m) => { m.mix_db[4] += 0.01; }, /"match mix db" prints .* at 5 where the data holds/],
    [(m) => { m.lines[2] = m.lines[2].replace(/(\.\d{3})/, '$10'); }, /not written to three decimals/],
    [(m) => { m.region_words = 'Matched somewhere'; }, /not the engine's words with the seconds/],
    [(m) => { m.binds[0] = 'cut'; }, /does not print the binds/],
    [() => null, /no match/],
  ];
  for (const [spoil, want] of cases) {
    const m = matchRecord();
    const spoiled = spoil(m) === null ? null : m;
    const got = matchShapeProblems(spoiled);
    assert.ok(got.some((p) => want.test(p)), `${want}: ${JSON.stringify(got)}`);
  }
});

test('predictionVerdict: near the mix through the curve passes; the plain sum, a wrong amount, a small curve do not', () => {
  const predictionVerdict = run('predictionVerdict');
  const good = predictionVerdict(matchRecord());
  assert.equal(good.invalid, undefined);
  assert.deepEqual(plain(good.problems), []);

  const m = matchRecord();
  const sum = predictionVerdict({...m, predicted_db: m.mix_db.map((v, i) => v + m.applied_db[i])});
  assert.ok(sum.problems.some((p) => /plain arithmetic sum/.test(p)), JSON.stringify(sum.problems));

  const twice = predictionVerdict({...m, predicted_db: m.mix_db.map((v, i) => v + 2 * m.applied_db[i])});
  assert.ok(twice.problems.some((p) => /1\.5 × the amount/.test(p)), JSON.stringify(twice.problems));
  assert.ok(twice.problems.some((p) => /not under 0\.2/.test(p)), JSON.stringify(twice.problems));

  const mixOnly = predictionVerdict({...m, predicted_db: m.mix_db.slice()});
  assert.ok(mixOnly.problems.some((p) => /0\.5 × the amount/.test(p)), JSON.stringify(mixOnly.problems));

  const small = predictionVerdict({...m, applied_db: m.applied_db.map((v) => v / 10)});
  assert.match(small.invalid, /under 0\.6/);
});

test('binsInside and binMismatch: only whole bins inside the selection, compared with their samples', () => {
  const binsInside = run('binsInside');
  const binMismatch = run('binMismatch');
  // [frames per bin, bins, total, from, count] -> [first, end)
  const cases = [
    [[100, 10, 1000, 0, 1000], [0, 10]],
    [[100, 10, 1000, 150, 400], [2, 5]],
    [[100, 10, 950, 900, 50], [9, 9]], // the last bin is cut short by the file
    [[100, 10, 1000, 0, 0], [0, 0]],
  ];
  for (const [args, want] of cases) assert.deepEqual(plain(binsInside(...args)), want, JSON.stringify(args));
  const from = 150;
  const samples = Float32Array.from({length: 400}, (_, i) => Math.sin(i / 7) * 0.5);
  const peaks = [Array.from({length: 10}, (_, k) => {
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = k * 100 - from; i < (k + 1) * 100 - from; i++) {
      if (i < 0 || i >= 400) continue;
      lo = Math.min(lo, samples[i]);
      hi = Math.max(hi, samples[i]);
    }
    return [lo, hi];
  })];
  assert.equal(binMismatch(peaks, [samples], 100, 2, 5, from, 2e-6), null);
  peaks[0][3] = [peaks[0][3][0], peaks[0][3][1] + 1e-5];
  const bad = binMismatch(peaks, [samples], 100, 2, 5, from, 2e-6);
  assert.equal(bad.bin, 3);
  assert.equal(bad.channel, 0);
});

test('loudnessRangeProblems: a profile has its reach and tops at the base; a reference tops 1.5 dB above', () => {
  const loudnessRangeProblems = run('loudnessRangeProblems');
  const cases = [
    [{lo: -17, hi: -14, reach: -15.2, base: -14}, 'profile', []],
    [{lo: -12, hi: -10.5, reach: null, base: -12}, 'reference', ['bottom']],
    [{lo: -15, hi: -11, reach: null, base: -12}, 'reference', ['plus 1.5']],
    [{lo: -15, hi: -10.5, reach: null, base: -12}, 'reference', []],
    [{lo: -15, hi: -10.5, reach: -11, base: -12}, 'reference', ['reach']],
    [{lo: -17, hi: -14, reach: null, base: -14}, 'profile', ['no reach']],
    [{lo: -17, hi: -14, reach: -13, base: -14}, 'profile', ['outside']],
    [{lo: -16, hi: -14, reach: -15, base: -14}, 'profile', ['bottom']],
    [{lo: -12, hi: -10, reach: -10, base: -9}, 'profile', ['below the base', 'not the base']],
  ];
  for (const [f, expect, words] of cases) {
    const got = loudnessRangeProblems(f, expect);
    assert.equal(got.length, words.length, `${JSON.stringify(f)} ${expect}: ${JSON.stringify(got)}`);
    for (const w of words) assert.ok(got.some((p) => p.includes(w)), `${w}: ${JSON.stringify(got)}`);
  }
});

test('loudnessNoteProblems: the range and nothing else inside it, above or below said after it', () => {
  const loudnessNoteProblems = run('loudnessNoteProblems');
  const ref = {lo: -15, hi: -10.5, reach: null, base: -12};
  const club = {lo: -12, hi: -9, reach: -10, base: -9};
  const cases = [
    ['from \u221215.0 to \u221210.5 LUFS', ref, -12, 0],
    ['from -15.0 to -10.5 LUFS; now -9.0, above the range; the knob stops at -10.5', ref, -9, 0],
    ['from -15.0 to -10.5 LUFS; now -16.0, below the range; the knob stops at -15.0', ref, -16, 0],
    ['from -15.0 to -10.5 LUFS', ref, -9, 1], // above, not said
    ['from -15.0 to -10.5 LUFS; now -12.0', ref, -12, 1], // inside, more said
    ['from -12.0 to -9.0 LUFS; above -10.0 this track may not get there', club, -9.5, 0],
    ['from -12.0 to -9.0 LUFS', club, -9.5, 1], // the reach not named
    ['from \u2014 to \u2014 LUFS', ref, -12, 2],
    ['from -15.0 to NaN LUFS', ref, -12, 2],
  ];
  for (const [note, f, value, n] of cases) {
    const got = loudnessNoteProblems(note, f, value);
    assert.equal(got.length, n, `${note}: ${JSON.stringify(got)}`);
  }
});
