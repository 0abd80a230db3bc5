// The floor under typing_scenario.js: the same keys at the same pace into
// two plain text fields on a page with nothing else, in the same window and
// shell. What a key costs here is the web view's own drawing, which no
// change to our page can take off.
'use strict';

const logLines = [];
let logCount = 0;
function log(text) {
  logLines.push(text);
  logCount += 1;
  shellBridge.invoke('js_log', {line: `#${logCount} ${text}`});
}
const $ = (id) => document.getElementById(id);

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
    for (let round = 1; round <= 3 * rounds; round++) {
      $('first').value = '';
      $('second').value = '';
      const first = strokeFor($('first'), 'Harbour Lights at the Quay, North Side 7', true);
      await probeDo('strokes', {page_height: window.innerHeight, strokes: [{click: first.click}]});
      await until(() => document.activeElement === $('first'), 5000);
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
    measure('floor-latency-median-ms', latencies.slice().sort((x, y) => x - y)[latencies.length >> 1]);
    measure('floor-latency-keys', latencies.length);
    measureKeySplit('floor');
  } catch (e) {
    ok('floor-ran', false, `${e && e.message}`);
  }
  await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
})();
