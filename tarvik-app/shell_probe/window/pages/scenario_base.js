// The helpers every scenario of the main page shares, loaded before it:
// checks reported through the page's log ("ok {name}", "FAIL {name}:
// {detail}", "measure {name} {value}"), the probe's own requests, and
// bounded waits.
'use strict';

let probeFailures = 0;
let probeId = 0;
const probeWaiting = new Map();

function ok(name, good, detail) {
  if (!good) probeFailures += 1;
  log(good ? `ok ${name}` : `FAIL ${name}: ${detail === undefined ? '' : String(detail)}`);
}

function measure(name, value) {
  log(`measure ${name} ${value.toFixed(3)}`);
}

shellBridge.listen('probe:done', (e) => {
  const w = probeWaiting.get(e.payload.id);
  if (w) {
    probeWaiting.delete(e.payload.id);
    w(e.payload);
  }
});

// Asks the probe for an action; its answer within 30 s, else a refusal.
function probeDo(action, args) {
  const id = ++probeId;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      probeWaiting.delete(id);
      reject(new Error(`${action}: no answer within 30 s`));
    }, 30000);
    probeWaiting.set(id, (answer) => {
      clearTimeout(timer);
      if (answer.ok) resolve(answer.value);
      else reject(new Error(String(answer.value)));
    });
    shellBridge.invoke('probe_do', {id, action, args: args || {}});
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `ready()` holds; false after `ms`.
async function until(ready, ms = 5000) {
  const end = performance.now() + ms;
  while (performance.now() < end) {
    if (ready()) return true;
    await sleep(20);
  }
  return !!ready();
}

const logged = (text) => logLines.includes(text);
const loggedLike = (re) => logLines.some((l) => re.test(l));
const since = (mark) => logLines.slice(mark);
const shownViews = () => VIEWS.filter((v) => !$(`view-${v}`).hidden);

// Where a typed key's time goes, beside the probe's own times of its
// presses (wall-clock ms): from the press to the page's handler, and from
// the handler to the next animation frame. `watchKeys()` starts it; `keySplit`
// pairs the keys seen since `from` with the presses and keeps the gaps.
const keysSeen = [];
const keyGaps = {deliver: [], frame: [], layout: [], draw: []};
function watchKeys() {
  window.addEventListener('keydown', (e) => {
    if (['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) return;
    const seen = {handler: Date.now(), frame: null};
    keysSeen.push(seen);
    requestAnimationFrame(() => {
      seen.frame = Date.now();
      // The key's style and layout, made here at once rather than after.
      const t0 = performance.now();
      void document.documentElement.offsetHeight;
      seen.layout = performance.now() - t0;
      // And the frame that draws it: to the next frame's start.
      requestAnimationFrame(() => {
        seen.drawn = Date.now();
      });
    });
  }, true);
}
function keySplit(from, pressed) {
  const seen = keysSeen.slice(from, from + pressed.length);
  seen.forEach((s, i) => {
    keyGaps.deliver.push(s.handler - pressed[i]);
    if (s.frame !== null) keyGaps.frame.push(s.frame - s.handler);
    if (s.layout !== undefined) keyGaps.layout.push(s.layout);
    if (s.drawn !== undefined) keyGaps.draw.push(s.drawn - s.frame);
  });
}
function measureKeySplit(prefix) {
  const mid = (a) => (a.length ? a.slice().sort((x, y) => x - y)[a.length >> 1] : -1);
  measure(`${prefix}-press-to-handler-median-ms`, mid(keyGaps.deliver));
  measure(`${prefix}-handler-to-frame-median-ms`, mid(keyGaps.frame));
  measure(`${prefix}-style-and-layout-median-ms`, mid(keyGaps.layout));
  measure(`${prefix}-frame-to-next-frame-median-ms`, mid(keyGaps.draw));
}

// Style rules added to the page by hand, as a constructed sheet (the page's
// policy refuses a <style> element made by a script); the sheet.
function adoptRules(text) {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(text);
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  return sheet;
}

// The boxes of a view `root` (and their ::before and ::after) larger than
// 50,000 px² that carry a blurred box shadow: a blurred shadow costs its
// whole box each time any of it is drawn (the Sound view is drawn whole when
// a focused field is emptied; the Tracks view is the window's first
// picture). A strip along a panel's foot or a button is far smaller.
function blurredLargeBoxes(root) {
  const found = [];
  for (const el of [root, ...root.querySelectorAll('*')]) {
    for (const pseudo of [null, '::before', '::after']) {
      const cs = getComputedStyle(el, pseudo);
      if (cs.boxShadow === 'none' || (pseudo && (cs.content === 'none' || cs.display === 'none'))) continue;
      const b = el.getBoundingClientRect();
      const area = pseudo ? (parseFloat(cs.width) || 0) * (parseFloat(cs.height) || 0) : b.width * b.height;
      // Each shadow's lengths: x, y, blur, spread.
      const blurred = cs.boxShadow.split(/,(?![^(]*\))/).some((one) => {
        const lengths = one.replace(/rgba?\([^)]*\)/g, '').match(/-?[\d.]+px/g) || [];
        return parseFloat(lengths[2] || '0') > 0;
      });
      if (blurred && area > 50000) found.push(`${el.id || el.className}${pseudo || ''} ${Math.round(area)} px² ${cs.boxShadow}`);
    }
  }
  return found;
}
