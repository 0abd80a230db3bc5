// TarvikFmt: the numbers a person reads. Tables of cases, and random values
// and exact ties checked against an exact rounding of the double in BigInt.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const TarvikFmt = loadPage(['fmt.js'])('TarvikFmt');
const M = '\u2212';

test('isFiniteNumber: a number that is neither NaN nor infinite; nothing that spells one', () => {
  const isFiniteNumber = loadPage(['fmt.js'])('isFiniteNumber');
  const cases = [
    [0, true], [-0, true], [-14.25, true], [Number.MAX_VALUE, true], [Number.MIN_VALUE, true],
    [NaN, false], [Infinity, false], [-Infinity, false],
    ['1', false], ['', false], [null, false], [undefined, false], [true, false], [[1], false], [{}, false],
    [Object(1), false], [1n, false],
  ];
  for (const [v, want] of cases) assert.equal(isFiniteNumber(v), want, String(v));
  const finiteOr = loadPage(['fmt.js'])('finiteOr');
  for (const [v, want] of cases) assert.equal(finiteOr(v, 'fallback'), want ? v : 'fallback', String(v));
});

test('the pages test for a number through isFiniteNumber alone', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const ui = path.join(__dirname, '..', '..', 'ui');
  const again = /typeof\s+([\w.[\]]+)\s*[!=]==\s*'number'\s*(&&|\|\|)\s*!?Number\.isFinite\(\1\)/;
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, {withFileTypes: true})) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.name.endsWith('.js') && file !== path.join(ui, 'fmt.js') && again.test(fs.readFileSync(file, 'utf8')))
        found.push(path.relative(ui, file));
    }
  };
  walk(ui);
  assert.deepEqual(found, []);
});

test('num: the nearest at d decimals, an exact tie away from zero, U+2212', () => {
  const cases = [
    // [v, d, expected, why]
    [4.35, undefined, '4.3', '4.35 is 4.34999… as a double'],
    [-4.35, undefined, M + '4.3', 'the same below zero'],
    [1.25, undefined, '1.3', 'an exact tie goes away from zero'],
    [-1.25, undefined, M + '1.3', 'away from zero below it too'],
    [1.005, 2, '1.00', '1.005 is 1.00499… as a double'],
    [-0.04, undefined, '0.0', 'a negative zero at this precision loses its sign'],
    [-0.05, undefined, M + '0.1', '-0.05 is -0.05000000000000000277'],
    [-0, 1, '0.0', 'negative zero itself'],
    [0, 0, '0', 'no decimals'],
    [2.5, 0, '3', 'a tie at d 0'],
    [-2.5, 0, M + '3', 'a tie at d 0 below zero'],
    [-0.4, 0, '0', 'negative zero at d 0'],
    [12.345678, 3, '12.346', 'd 3'],
    [1e21, 1, '1000000000000000000000.0', 'no exponent at 1e21'],
    [-1.5e300, 0, M + BigInt(1.5e300).toString(), 'no exponent at 1e300'],
  ];
  for (const [v, d, expected, why] of cases) {
    assert.equal(TarvikFmt.num(v, d), expected, `${v} (${d}): ${why}`);
  }
});

test('num, signed and secs: "—" for anything not a finite number; never throw', () => {
  const missing = [null, undefined, '', NaN, Infinity, -Infinity, '1.5', {}, [], true, 10n, Symbol('x')];
  for (const v of missing) {
    assert.equal(TarvikFmt.num(v), '\u2014', String(typeof v === 'symbol' ? 'symbol' : v));
    assert.equal(TarvikFmt.signed(v), '\u2014');
    assert.equal(TarvikFmt.secs(v), '\u2014');
  }
  assert.equal(TarvikFmt.num(), '\u2014');
});

test('signed: "+" above zero only', () => {
  const cases = [[0, '0.0'], [0.04, '0.0'], [-0.04, '0.0'], [0.5, '+0.5'], [-0.5, M + '0.5'], [0.05, '+0.1'], [3, '+3.0']];
  for (const [v, expected] of cases) assert.equal(TarvikFmt.signed(v), expected, String(v));
  assert.equal(TarvikFmt.signed(1.25, 2), '+1.25');
});

test('secs: one decimal and " s"', () => {
  assert.equal(TarvikFmt.secs(12.44), '12.4 s');
  assert.equal(TarvikFmt.secs(-0.01), '0.0 s');
});

test('MINUS is U+2212', () => {
  assert.equal(TarvikFmt.MINUS, '\u2212');
});

test('signs: only hyphens that are signs', () => {
  const text = '16-44.1 kHz, -14.0 LUFS (-3) [-.5] x=-2 a/-1 b:-inf, 24-bit, a-1';
  const want = `16-44.1 kHz, ${M}14.0 LUFS (${M}3) [${M}.5] x=${M}2 a/${M}1 b:${M}inf, 24-bit, a-1`;
  assert.equal(TarvikFmt.signs(text), want);
  const cases = [
    ['-3 dB', M + '3 dB', 'at the start'],
    ['- 3', '- 3', 'not before a digit'],
    ['a -b', 'a -b', 'before a letter'],
    ['-.', '-.', '"." without a digit'],
    ['x--1', 'x--1', 'after a hyphen'],
    ['gain\t-2', 'gain\t' + M + '2', 'after a tab'],
    ['-infinite', M + 'infinite', '"inf" leads'],
  ];
  for (const [t, expected, why] of cases) assert.equal(TarvikFmt.signs(t), expected, why);
  assert.equal(TarvikFmt.signs(null), '');
  assert.equal(TarvikFmt.signs(undefined), '');
  assert.equal(TarvikFmt.signs(), '');
  assert.equal(TarvikFmt.signs({}), '');
  assert.equal(TarvikFmt.signs(-2), M + '2');
});

// The exact decimal value of a double, rounded to d decimals with an exact
// tie away from zero, written as num writes it.
function exactFixed(v, d) {
  const buf = new DataView(new ArrayBuffer(8));
  buf.setFloat64(0, v);
  const bits = buf.getBigUint64(0);
  const negative = bits >> 63n === 1n;
  const exponent = Number((bits >> 52n) & 0x7ffn);
  let mantissa = bits & ((1n << 52n) - 1n);
  let e2;
  if (exponent === 0) e2 = -1074;
  else {
    mantissa |= 1n << 52n;
    e2 = exponent - 1075;
  }
  // |v| = mantissa × 2^e2; scaled = |v| × 10^d.
  let q;
  const scaled = mantissa * 10n ** BigInt(d);
  if (e2 >= 0) q = scaled << BigInt(e2);
  else {
    const denominator = 1n << BigInt(-e2);
    q = scaled / denominator;
    const r = scaled % denominator;
    if (2n * r >= denominator) q += 1n;
  }
  let digits = q.toString();
  if (d > 0) {
    digits = digits.padStart(d + 1, '0');
    digits = digits.slice(0, -d) + '.' + digits.slice(-d);
  }
  return negative && q !== 0n ? M + digits : digits;
}

test('num agrees with an exact BigInt rounding: random values and exact ties, d 0 to 3', () => {
  // A fixed seed: the same values every run.
  let seed = 0x2545f491;
  const random = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 4294967296;
  };
  let checked = 0;
  for (let i = 0; i < 20000; i++) {
    const magnitude = Math.pow(10, Math.floor(random() * 12) - 4);
    const v = (random() * 2 - 1) * magnitude;
    for (let d = 0; d <= 3; d++) {
      assert.equal(TarvikFmt.num(v, d), exactFixed(v, d), `${v} at ${d}`);
      checked++;
    }
  }
  // Exact ties: halves of the last decimal that a double holds exactly
  // (multiples of 1/8 at d 0–2 and of 1/16 at d 3 where they are ties).
  for (let k = -4000; k <= 4000; k++) {
    const v = k / 16;
    for (let d = 0; d <= 3; d++) {
      assert.equal(TarvikFmt.num(v, d), exactFixed(v, d), `tie ${v} at ${d}`);
      checked++;
    }
  }
  assert.ok(checked > 100000);
  // The reference itself on the worked cases.
  assert.equal(exactFixed(-1.25, 1), M + '1.3');
  assert.equal(exactFixed(4.35, 1), '4.3');
  assert.equal(exactFixed(0.0625, 3), '0.063');
});
