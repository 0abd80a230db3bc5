// The explanation line and the page's own failures.
'use strict';

function drawnOnPage(el) {
  if (!el || !el.isConnected) return false;
  if (el.closest && el.closest('[hidden]')) return false;
  return el.getClientRects().length > 0;
}

// The sentence an element says on the explanation line.
function sentenceOf(el) {
  if (!drawnOnPage(el)) return '';
  for (let node = el; node && node !== document.body && node.nodeType === 1; node = node.parentElement) {
    if (node.id === 'explain') return '';
    if (node.hasAttribute('data-explain')) return node.getAttribute('data-explain');
    if (node.title) return node.title;
  }
  return '';
}

function inBox(el, x, y) {
  const b = el.getBoundingClientRect();
  return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
}

// The sentence at a point: a disabled control takes no pointer events, so
// the disabled controls under the element at the point are looked through,
// never through the open log drawer.
function sentenceAt(x, y) {
  const el = document.elementFromPoint(x, y);
  if (!el) return '';
  const drawer = $('log-drawer');
  if (!(drawer && !drawer.hidden && drawer.contains(el))) {
    for (const d of el.querySelectorAll(':disabled')) {
      if (drawnOnPage(d) && inBox(d, x, y)) return sentenceOf(d);
    }
  }
  return sentenceOf(el);
}

function drawExplain() {
  const text = explainHover || (readout && readout.busy_reason) || explainLast || '';
  const line = $('explain-text');
  if (line.textContent !== text) {
    line.textContent = text;
    hint(line, text);
  }
  setHidden(document.querySelector('#explain .mark'), text === '');
}

function explainAction(text) {
  explainLast = text || '';
  drawExplain();
}

function refreshExplain() {
  const focused = document.activeElement;
  if (explainBy === 'focus' && focused && focused !== document.body) explainHover = sentenceOf(focused);
  else if (lastPointer) explainHover = sentenceAt(lastPointer.x, lastPointer.y);
  drawExplain();
}

function listenExplain() {
  document.addEventListener('pointermove', (e) => {
    lastPointer = {x: e.clientX, y: e.clientY};
    explainBy = 'pointer';
    explainHover = sentenceAt(e.clientX, e.clientY);
    drawExplain();
  });
  document.documentElement.addEventListener('pointerleave', () => {
    lastPointer = null;
    explainHover = '';
    drawExplain();
  });
  document.addEventListener('pointerout', (e) => {
    if (explainBy !== 'pointer' || !explainHover) return;
    const next = e.relatedTarget ? sentenceOf(e.relatedTarget) : '';
    if (next !== explainHover) {
      explainHover = next;
      drawExplain();
    }
  });
  document.addEventListener('focusin', (e) => {
    explainBy = 'focus';
    explainHover = sentenceOf(e.target);
    drawExplain();
  });
  document.addEventListener('focusout', () => {
    explainBy = 'pointer';
    explainHover = lastPointer ? sentenceAt(lastPointer.x, lastPointer.y) : '';
    drawExplain();
  });
}

// A failure of the page's own: logged, shown beside the progress area and
// as the last action, until the window's state moves on.
function pageFailure(msg, onState, logLine) {
  log(logLine || msg);
  pageFailureState = onState || stateName(readout);
  const el = $('page-error');
  setText(el, msg);
  hint(el, msg);
  explainAction(msg);
}

function clearPageFailure() {
  pageFailureState = null;
  const el = $('page-error');
  setText(el, '');
  hint(el, '');
}
