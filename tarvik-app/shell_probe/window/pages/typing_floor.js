// The floor under typing_scenario.js: the same keys at the same pace into
// two plain text fields on a page with nothing else, in the same window and
// shell. What a key costs here is the web view's own drawing, which no
// change to our page can take off. By hand (WINDOW_PROBE_FLOOR_REAL) the
// page is the main page's markup and style without its scripts, its
// Export view shown and its album and artist fields typed into, with its
// stylesheets or some of their rules taken out to find what a key costs.
'use strict';

const logLines = [];
let logCount = 0;
function log(text) {
  logLines.push(text);
  logCount += 1;
  shellBridge.invoke('js_log', {line: `#${logCount} ${text}`});
}
// The plain page's fields, or the main page's album and artist.
const $ = (id) => document.getElementById(id) ||
  document.getElementById({first: 'md-album', second: 'md-album-artist'}[id]);

function strokeFor(el, text, withClick) {
  const b = el.getBoundingClientRect();
  const cs = getComputedStyle(el);
  const px = (v) => parseFloat(v) || 0;
  const left = b.left + px(cs.borderLeftWidth) + px(cs.paddingLeft);
  const top = b.top + px(cs.borderTopWidth) + px(cs.paddingTop);
  const bottom = b.bottom - px(cs.borderBottomWidth) - px(cs.paddingBottom);
  const right = b.right - px(cs.borderRightWidth) - px(cs.paddingRight);
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = `${cs.fontSize} ${cs.fontFamily}`;
  const marks = [];
  for (let k = 1; k <= text.length; k++) {
    const before = ctx.measureText(text.slice(0, k - 1)).width;
    const after = ctx.measureText(text.slice(0, k)).width;
    if (after - before >= 6) marks.push([k, Math.round(left + (before + after) / 2)]);
  }
  const stroke = {text, marks, box: [Math.floor(left), Math.ceil(top) + 2, Math.floor(right - left) - 1, Math.floor(bottom - top) - 4]};
  if (withClick) stroke.click = [Math.round(b.left + 20), Math.round(b.top + b.height / 2)];
  return stroke;
}

(async () => {
  const latencies = [];
  try {
    await shellBridge.invoke('probe_ready', {width: window.innerWidth, height: window.innerHeight});
    watchKeys();
    const rounds = Number(await probeDo('env', {name: 'WINDOW_PROBE_REPS'})) || 1;
    if (document.getElementById('view-release')) {
      document.getElementById('view-tracks').hidden = true;
      document.getElementById('view-release').hidden = false;
    }
    // The stylesheets named (parts of their addresses, joined by commas)
    // switched off.
    const off = (await probeDo('env', {name: 'WINDOW_PROBE_SHEETS_OFF'})) || '';
    for (const sheet of document.styleSheets) {
      if (off && sheet.href && off.split(',').some((part) => sheet.href.includes(part))) sheet.disabled = true;
    }
    // Rules [from, to) of one sheet ("export.css 10 20") taken out, the
    // others kept where they are.
    const cut = ((await probeDo('env', {name: 'WINDOW_PROBE_RULES_OFF'})) || '').split(' ');
    for (const sheet of document.styleSheets) {
      if (!cut[0] || !sheet.href || !sheet.href.includes(cut[0])) continue;
      log(`rules ${sheet.cssRules.length}; off: ${Array.from(sheet.cssRules).slice(Number(cut[1]), Number(cut[2])).map((r) => r.selectorText || r.name).join(' | ')}`);
      for (let i = Math.min(Number(cut[2]), sheet.cssRules.length) - 1; i >= Number(cut[1]); i--) sheet.deleteRule(i);
    }
    // Rules added at the end.
    const rules = await probeDo('env', {name: 'WINDOW_PROBE_CSS'});
    // A constructed sheet: the page's policy refuses a <style> made here.
    if (rules) adoptRules(rules);
    const at = (el) => ['left', 'top', 'width', 'height'].map((k) => Math.round(el.getBoundingClientRect()[k])).join(' ');
    log(`floor: the fields at ${at($('first'))} and ${at($('second'))} in a page of ${window.innerWidth} × ${window.innerHeight}`);
    const before = await probeDo('cpu', {});
    for (let round = 1; round <= 3 * rounds; round++) {
      $('first').value = '';
      $('second').value = '';
      const first = strokeFor($('first'), 'Harbour Lights at the Quay, North Side 7', true);
      await probeDo('strokes', {page_height: window.innerHeight, strokes: [{click: first.click}]});
      if (!await until(() => document.activeElement === $('first'), 5000)) {
        log(`floor: the click left the focus on ${document.activeElement && document.activeElement.tagName}`);
        $('first').focus();
      }
      delete first.click;
      const seenFrom = keysSeen.length;
      const answer = await probeDo('strokes', {page_height: window.innerHeight, rate: 30, bound_ms: 4000,
        strokes: [first, strokeFor($('second'), 'Test Artis', true)]});
      keySplit(seenFrom, answer.pressed_wall_ms);
      for (const ms of answer.latency_ms) latencies.push(ms < 0 ? 4000 : ms);
      // Every key arrives; where is not this page's to say (without the
      // page's own keyboard handling a click can overtake keys before it).
      ok(`floor-${round}-every-key-came`, await until(() => $('first').value.length + $('second').value.length === 50, 10000),
        JSON.stringify([$('first').value, $('second').value]));
    }
    const after = await probeDo('cpu', {});
    measure('floor-web-cpu-per-key-ms', (after.web_ms - before.web_ms) / Math.max(1, keysSeen.length));
    measure('floor-ui-cpu-per-key-ms', (after.ui_ms - before.ui_ms) / Math.max(1, keysSeen.length));
    measure('floor-latency-median-ms', latencies.slice().sort((x, y) => x - y)[latencies.length >> 1]);
    measure('floor-latency-keys', latencies.length);
    measureKeySplit('floor');
  } catch (e) {
    ok('floor-ran', false, `${e && e.message}`);
  }
  await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
})();
