// Small helpers the fixture pages' cases share: colours of tokens as the
// page computes them, pixel comparisons, synthetic pointers, bounded waits.
'use strict';

const $ = (id) => document.getElementById(id);
const root = document.documentElement;

// A token's colour as the page computes it, "rgb(r, g, b)".
function tokenColor(token) {
  const t = document.createElement('div');
  t.style.color = `var(${token})`;
  document.body.append(t);
  const c = getComputedStyle(t).color;
  t.remove();
  return c;
}
const rgb = (css) => (css.match(/[\d.]+/g) || []).slice(0, 3).map(Number);
const close = (a, b, tolerance) => !!a && !!b && a.length === 3 && b.every((v, i) => Math.abs(v - a[i]) <= tolerance);
// a over b at opacity k.
const blend = (a, b, k) => a.map((v, i) => v * k + b[i] * (1 - k));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : -1;
};

// A synthetic pointer event at a page point.
function pointer(el, type, x, y) {
  el.dispatchEvent(new PointerEvent(type, {bubbles: true, cancelable: true, pointerId: 9, button: 0, buttons: 1,
    clientX: x, clientY: y, isPrimary: true}));
}

// Waits (at most `ms`) until f() holds; its last answer.
async function until(f, ms) {
  const end = performance.now() + ms;
  let v = f();
  while (!v && performance.now() < end) {
    await probe.sleep(10);
    v = f();
  }
  return v;
}

// No "NaN" or "undefined" in what an element shows.
const noNan = (el) => !/NaN|undefined/.test(el.innerText + ' ' + el.textContent);

// The sentence a refused call carries.
const sentenceOf = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
