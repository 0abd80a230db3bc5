// A reason counts as seen only when it is drawn as the page draws that kind
// of sentence: compared with a probe of the same class put beside it, with
// negative controls that must fail in the same place.
'use strict';

function lookOf(el) {
  const before = getComputedStyle(el, '::before').content;
  return {color: getComputedStyle(el).color, mark: before && before !== 'none' && before !== 'normal' ? before : ''};
}

function looksAs(el, look, want) {
  const l = lookOf(el);
  if (l.color !== want.color) return false;
  return look === 'warn' ? l.mark.includes('▲') : l.mark === '';
}

function lookProbe(parent, cls) {
  const span = document.createElement('span');
  if (cls) span.className = cls;
  span.textContent = 'probe';
  parent.append(span);
  return span;
}

// `look`: "warn" or "flow". True when `el` shows its reason in that look.
function checkLook(sayTo, el, what, look) {
  const text = el ? el.textContent.trim() : '';
  if (!el || !drawnOnPage(el) || !text) {
    failed(sayTo, `${what}: the reason is not shown`);
    return false;
  }
  const parent = el.parentElement;
  const own = lookProbe(parent, look);
  const want = lookOf(own);
  own.remove();
  const controls = look === 'warn' ? ['', 'flow'] : el.id === 'explain-text' ? ['warn'] : ['warn', ''];
  const passing = controls.filter((cls) => {
    const p = lookProbe(parent, cls);
    const ok = looksAs(p, look, want);
    p.remove();
    return ok;
  });
  if (passing.length) {
    invalid(sayTo, `${what}: the ${look} look cannot be told here (a ${passing.map((c) => c || 'plain').join(' and a ')} span passes as ${look})`);
    return false;
  }
  if (!looksAs(el, look, want)) {
    const l = lookOf(el);
    failed(sayTo, `${what}: "${text}" is not drawn in the ${look} look (colour ${l.color} where ${want.color}, mark "${l.mark}")`);
    return false;
  }
  return true;
}

function checkWarning(sayTo, el, what) {
  return checkLook(sayTo, el, what, 'warn');
}

function checkFlow(sayTo, el, what) {
  return checkLook(sayTo, el, what, 'flow');
}
