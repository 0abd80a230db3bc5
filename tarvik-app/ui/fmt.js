// TarvikFmt: the pages' one number formatter for what a person reads, and
// `isFiniteNumber`, the pages' one test for a number to read. The
// true minus sign U+2212, "—" for a value that is not there, and the
// engine's sentences with their signs made U+2212. What the log says and
// what an editable field holds keep the hyphen-minus. Never throws.
'use strict';

// A number that is neither NaN nor infinite: the one test every page script
// applies before it reads or draws a value ("is there a number here?").
// Strings, null and absent values are not numbers, whatever they spell.
function isFiniteNumber(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

// v when it is such a number, else `fallback`.
function finiteOr(v, fallback) {
  return isFiniteNumber(v) ? v : fallback;
}

const TarvikFmt = (() => {
  const MINUS = '\u2212';
  const NONE = '\u2014';

  // v with d decimals as the page's fixed-point conversion gives it: the
  // exact value of the double to the nearest, an exact halfway away from
  // zero. toFixed switches to an exponent from 1e21 on, where every double
  // is a whole number: those are written out whole.
  function fixed(v, d) {
    if (Math.abs(v) < 1e21) return v.toFixed(d);
    const whole = BigInt(v).toString();
    return d > 0 ? whole + '.' + '0'.repeat(d) : whole;
  }

  function decimals(d) {
    if (!isFiniteNumber(d)) return 1;
    return Math.min(100, Math.max(0, Math.trunc(d)));
  }

  // "—" for null, absent, "" or anything not a finite number.
  function num(v, d) {
    if (!isFiniteNumber(v)) return NONE;
    let text = fixed(v, decimals(d));
    // A negative zero at this precision loses its sign.
    if (/^-[0.]*$/.test(text)) text = text.slice(1);
    return text.startsWith('-') ? MINUS + text.slice(1) : text;
  }

  // num with "+" in front of a result above zero.
  function signed(v, d) {
    const text = num(v, d);
    if (text === NONE || text.startsWith(MINUS) || !/[1-9]/.test(text)) return text;
    return '+' + text;
  }

  // Every hyphen-minus that is a sign: at the start or after a blank, "(",
  // "[", "/", ":" or "=", and before a digit, "." and a digit, or "inf".
  // A hyphen inside a word or between two numbers ("24-bit", "16-44.1")
  // stays.
  const SIGN = /(?<=^|[ \t([/:=])-(?=\d|\.\d|inf)/g;
  function signs(text) {
    if (typeof text === 'number' || typeof text === 'boolean') text = String(text);
    if (typeof text !== 'string') return '';
    return text.replace(SIGN, MINUS);
  }

  // Seconds with one decimal: "12.4 s", or "—".
  function secs(v) {
    const text = num(v, 1);
    return text === NONE ? NONE : text + ' s';
  }

  return Object.freeze({MINUS, num, signed, signs, secs});
})();
