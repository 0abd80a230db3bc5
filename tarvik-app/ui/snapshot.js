// The page as a measurable file: a copy of the whole document in which every
// element carries its laid-out box, its client and scroll sizes, the computed
// styles a layout measurement needs and, where it has text of its own, where
// that text is drawn and what paints over its centre. Built from the live
// document without changing it; read only from the document and its
// computed styles.
'use strict';

function tarvikSnapshot(state) {
  const doc = document;
  const root = doc.documentElement;
  const live = [root, ...root.querySelectorAll('*')];
  // The copy first: the probes below never appear in it.
  const copyRoot = root.cloneNode(true);
  const copies = [copyRoot, ...copyRoot.querySelectorAll('*')];
  const number = new Map(live.map((el, i) => [el, i]));

  const cssNames = ['color', 'background-color', 'background-image', 'box-shadow', 'opacity', 'overflow-x',
    'overflow-y', 'text-overflow', 'white-space', 'display', 'visibility', 'position', 'z-index', 'font-size',
    'font-weight', 'font-family', 'font-style'];
  const quiet = new Set(['HEAD', 'SCRIPT', 'STYLE', 'TITLE', 'META', 'LINK']);

  // Nearest hundredth, a half upward; the shortest form ("12.5", "0").
  const num = (v) => {
    const r = Math.round(v * 100) / 100;
    return String(r === 0 ? 0 : r);
  };
  const box = (r) => num(r.left) + ' ' + num(r.top) + ' ' + num(r.right) + ' ' + num(r.bottom);

  // Whether a placeholder's style can be read (a probe input whose own colour
  // differs from its placeholder's), and the disabled-text token as a colour
  // (a span coloured with it): both added together, read and removed, so
  // that the page's styles are worked out again only once.
  const sheet = new CSSStyleSheet();
  sheet.replaceSync('#tvs-ph-probe { color: rgb(200, 200, 200); } #tvs-ph-probe::placeholder { color: rgb(1, 2, 3); }');
  const sheetsBefore = doc.adoptedStyleSheets;
  doc.adoptedStyleSheets = [...sheetsBefore, sheet];
  const probe = doc.createElement('input');
  probe.id = 'tvs-ph-probe';
  probe.placeholder = 'probe';
  const off = doc.createElement('span');
  off.style.color = 'var(--fg-off)';
  root.appendChild(probe);
  root.appendChild(off);
  const phReadable = getComputedStyle(probe, '::placeholder').color === 'rgb(1, 2, 3)';
  const offColour = getComputedStyle(off).color;
  probe.remove();
  off.remove();
  doc.adoptedStyleSheets = sheetsBefore;

  const body = doc.body;
  const styles = new Map();
  const styleOf = (el) => {
    let cs = styles.get(el);
    if (!cs) {
      cs = getComputedStyle(el);
      styles.set(el, cs);
    }
    return cs;
  };
  for (let i = 0; i < live.length; i++) {
    const el = live[i];
    const out = copies[i];
    out.setAttribute('data-tvs-i', String(i));
    if (el.tagName === 'INPUT' && (el.type === 'checkbox' || el.type === 'radio')) {
      if (el.checked) out.setAttribute('checked', '');
      else out.removeAttribute('checked');
    }
    if (quiet.has(el.tagName) || (el.parentElement && quiet.has(el.parentElement.tagName))) continue;
    out.setAttribute('data-tvs-box', box(el.getBoundingClientRect()));
    out.setAttribute('data-tvs-client', el.clientWidth + ' ' + el.clientHeight);
    out.setAttribute('data-tvs-scroll', el.scrollWidth + ' ' + el.scrollHeight);
    const cs = styleOf(el);
    out.setAttribute('data-tvs-css',
      cssNames.map((name) => name + ':' + cs.getPropertyValue(name).replace(/;/g, ',')).join(';'));
    if ((el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.hasAttribute('placeholder')) {
      if (el.value !== '') {
        out.setAttribute('data-tvs-value-shown', '1');
      } else if (!phReadable) {
        out.setAttribute('data-tvs-ph', 'unreadable');
      } else {
        const ph = getComputedStyle(el, '::placeholder');
        out.setAttribute('data-tvs-ph', 'color:' + ph.color + ';font-style:' + ph.fontStyle + ';opacity:' + ph.opacity);
      }
    }
    const texts = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && /\S/.test(n.data));
    if (texts.length === 0) continue;
    const range = doc.createRange();
    range.setStartBefore(texts[0]);
    range.setEndAfter(texts[texts.length - 1]);
    const t = range.getBoundingClientRect();
    out.setAttribute('data-tvs-tbox', box(t));
    // The visible part: cut by every clipping box up to the body.
    let left = t.left, top = t.top, right = t.right, bottom = t.bottom;
    for (let a = el; a && a !== body && a !== root; a = a.parentElement) {
      const s = styleOf(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const r = a.getBoundingClientRect();
      left = Math.max(left, r.left);
      top = Math.max(top, r.top);
      right = Math.min(right, r.right);
      bottom = Math.min(bottom, r.bottom);
    }
    let stack = [];
    if (right > left && bottom > top) {
      stack = doc.elementsFromPoint((left + right) / 2, (top + bottom) / 2)
        .filter((e) => number.has(e))
        .map((e) => number.get(e));
    }
    out.setAttribute('data-tvs-stack', stack.join(' '));
  }

  const viewed = live.find((el) => el.hasAttribute('data-view'));
  if (viewed) copyRoot.setAttribute('data-tvs-view', viewed.getAttribute('data-view'));
  copyRoot.setAttribute('data-tvs-state', state);
  copyRoot.setAttribute('data-tvs-viewport', window.innerWidth + ' ' + window.innerHeight);
  copyRoot.setAttribute('data-tvs-off', offColour);
  copyRoot.setAttribute('data-tvs-ph-read', phReadable ? '1' : 'unreadable');
  return '<!doctype html>\n' + copyRoot.outerHTML;
}

// Sends the snapshot of the page as it stands, with the theme it is drawn in.
function snapshot(state) {
  const theme = document.documentElement.getAttribute('data-theme') || 'dark';
  return shellBridge.invoke('autotest_snapshot', {state, html: tarvikSnapshot(state), theme});
}
