// The Sound view's parts under a hand: the graph's points dragged and
// stepped, the band fields stepped and typed into, the knob dragged, and
// the time ruler; each move checked against what the page then shows.
'use strict';

// The tone curve's height (plot px) at x, read off the drawn path.
function toneYAt(x) {
  const path = document.querySelector('#graph svg path.cur');
  if (!path) return null;
  const total = path.getTotalLength();
  let best = null;
  for (let at = 0; at <= total; at += 1) {
    const p = path.getPointAtLength(at);
    if (best === null || Math.abs(p.x - x) < Math.abs(best.x - x)) best = p;
  }
  return best ? best.y : null;
}

function partsPlotBox() {
  const plot = document.querySelector('#graph .plot');
  return {w: plot.clientWidth, h: plot.clientHeight};
}

// The x (plot px) of a band's point, from the drawn point itself.
function partsPointX(band) {
  const plot = document.querySelector('#graph .plot').getBoundingClientRect();
  const pt = soundGraph.point(band).getBoundingClientRect();
  return pt.left + pt.width / 2 - plot.left;
}

const onStepGrid = (v, step) => Math.abs(v / step - Math.round(v / step)) < 1e-6;

function partsPointsLive(sayTo) {
  for (const band of TarvikGraph.BANDS) {
    const pt = $(`pt-${band}`);
    if (!pt || pt !== soundGraph.point(band)) {
      failed(sayTo, `sound parts: the ${band} point does not carry its id pt-${band}`);
      continue;
    }
    const why = pressRefusal(`pt-${band}`);
    if (why) failed(sayTo, `sound parts: the ${band} point is not live: ${why}`);
  }
}

// A drag on the Mid point: the value by the plot's scale, one change, one
// released line, the 0.1 grid, the tone moved at Mid and not far from it.
async function partsDragMid(sayTo) {
  const band = 'mid';
  const pt = $('pt-mid');
  const {w, h} = partsPlotBox();
  const start = soundGraph.values()[band];
  const range = soundGraph.range();
  const dy = -Math.round((1.3 * h) / 24);
  const want = Math.min(range, Math.max(-range, Math.round((start - (dy * 24) / h) * 10) / 10));
  const x = partsPointX(band);
  const before = {mid: toneYAt(x), lo: toneYAt(0), hi: toneYAt(w)};
  const changes = [];
  const onChange = (e) => changes.push(e.detail);
  const from = logLines.length;
  const lagging = [];
  $('graph').addEventListener('tarvik-graph:change', onChange);
  try {
    await handDrag(pt, dy, () => {
      const v = soundGraph.values()[band];
      if ($(band).value !== (v === 0 ? 0 : v).toFixed(1)) lagging.push(`${v} against "${$(band).value}"`);
    });
  } finally {
    $('graph').removeEventListener('tarvik-graph:change', onChange);
  }
  const got = soundGraph.values()[band];
  if (Math.abs(got - want) > 0.051) {
    failed(sayTo, `sound parts: a drag of ${dy} px on a plot ${h} px tall moved Mid from ${start} to ${got}, where ${want} belongs`);
  }
  if (!onStepGrid(got, 0.1)) failed(sayTo, `sound parts: the dragged Mid reads ${got}, off the 0.1 grid`);
  if (changes.length !== 1) failed(sayTo, `sound parts: the drag gave ${changes.length} change event(s), where one belongs`);
  const released = logLines.slice(from).filter((l) => l.startsWith(`${band} released at `));
  if (released.length !== 1) failed(sayTo, `sound parts: the drag logged ${released.length} "released" line(s), where one belongs`);
  if (lagging.length) failed(sayTo, `sound parts: the Mid field lagged the point during the drag: ${lagging.join(', ')}`);
  const after = {mid: toneYAt(x), lo: toneYAt(0), hi: toneYAt(w)};
  const wantDy = (-(got - start) * h) / 24;
  const movedMid = after.mid - before.mid;
  if (!(Math.abs(movedMid - wantDy) <= 0.15 * Math.abs(wantDy) + 0.5)) {
    failed(sayTo, `sound parts: the tone curve at Mid moved ${movedMid.toFixed(1)} px for ${(got - start).toFixed(1)} dB, where about ${wantDy.toFixed(1)} px belongs`);
  }
  for (const end of ['lo', 'hi']) {
    if (Math.abs(after[end] - before[end]) > 0.5) {
      failed(sayTo, `sound parts: a Mid drag moved the tone curve at the plot's ${end === 'lo' ? 'left' : 'right'} edge by ${(after[end] - before[end]).toFixed(1)} px`);
    }
  }
  sayTo(`sound parts: a drag of ${dy} px moved Mid ${start} → ${got} (the tone ${movedMid.toFixed(1)} px at Mid), ${changes.length} change, ${released.length} released line`);
  return got;
}

// A readout drawn while a point is pending leaves it where the hand put it.
async function partsReadoutKeepsPending(sayTo, band, value) {
  readout = await askReadout();
  render();
  await twoFrames();
  const v = soundGraph.values()[band];
  const field = $(band).value;
  const p = pending ? pending[`${band}_db`] : null;
  if (Math.abs(v - value) > 0.001 || Math.abs(Number(field) - value) > 0.001 || p === null || Math.abs(p - value) > 0.001) {
    failed(sayTo, `sound parts: a readout drawn with ${band} pending at ${value} shows the point at ${v}, the field "${field}", pending ${p}`);
  }
}

// ↑ then ↓ ↓ on an element; `read` the value, `count` the change events.
async function partsSteps(sayTo, what, el, read, target, type) {
  const changes = [];
  const heard = () => changes.push(1);
  target.addEventListener(type, heard);
  try {
    el.focus();
    const v0 = read();
    const up = TarvikGraph.stepFrom(v0, 1, 0.5);
    const steps = [['ArrowUp', up], ['ArrowDown', TarvikGraph.stepFrom(up, -1, 0.5)],
      ['ArrowDown', TarvikGraph.stepFrom(TarvikGraph.stepFrom(up, -1, 0.5), -1, 0.5)]];
    for (const [key, want] of steps) {
      const n = changes.length;
      handKey(el, key);
      await twoFrames();
      const v = read();
      if (Math.abs(v - want) > 0.001 || !onStepGrid(v, 0.5)) failed(sayTo, `sound parts: ${key} on ${what} gave ${v}, where ${want} on the 0.5 grid belongs`);
      if (changes.length - n !== 1) failed(sayTo, `sound parts: ${key} on ${what} gave ${changes.length - n} change event(s), where one belongs`);
    }
    const end = read();
    if (Math.abs(end - (up - 1.0)) > 0.001) failed(sayTo, `sound parts: ↓ ↓ on ${what} stepped from ${up} to ${end}, not back 1.0`);
    sayTo(`sound parts: ${what}: ${v0} ↑ ${up} ↓ ↓ ${end}`);
  } finally {
    target.removeEventListener(type, heard);
    el.blur();
  }
}

// A value typed past the engine's band range lands on the range's end.
async function partsTypedPastRange(sayTo, r) {
  const range = r.band_range_db;
  if (!(typeof range === 'number' && range > 0)) {
    invalid(sayTo, `sound parts: the readout gives no band range (band_range_db ${range})`);
    return;
  }
  const field = $('low');
  field.focus();
  field.value = (range + 2).toFixed(1);
  field.dispatchEvent(new Event('input', {bubbles: true}));
  field.dispatchEvent(new Event('change', {bubbles: true}));
  field.blur();
  await twoFrames();
  const v = soundGraph.values().low;
  if (field.value !== range.toFixed(1) || Math.abs(v - range) > 0.001) {
    failed(sayTo, `sound parts: ${(range + 2).toFixed(1)} typed into Low shows "${field.value}" and the point ${v}, where the range's end ${range.toFixed(1)} belongs`);
  }
}

// The knob dragged louder: one change, the model louder, the knob showing
// the asked value and "not applied yet".
async function partsKnobLouder(sayTo) {
  const knob = $('loudness-knob');
  const lo = Number(knob.getAttribute('aria-valuemin'));
  const hi = Number(knob.getAttribute('aria-valuemax'));
  if (hi - soundKnob.value() < 0.5) await moveKnob(sayTo, Math.max(lo, Math.round((hi - 1.0) * 10) / 10));
  const from = soundKnob.value();
  const model0 = Number($('loudness').value);
  reachableOrThrow('loudness-knob', sayTo);
  const changes = [];
  const heard = () => changes.push(1);
  $('loud').addEventListener('tarvik-knob:change', heard);
  try {
    await handDrag(knob, knobDragDy(from, Math.min(hi, from + 0.8), lo, hi));
  } finally {
    $('loud').removeEventListener('tarvik-knob:change', heard);
  }
  const v = soundKnob.value();
  const model = Number($('loudness').value);
  if (changes.length !== 1) failed(sayTo, `sound parts: the knob's drag gave ${changes.length} change event(s), where one belongs`);
  if (!(model > model0)) failed(sayTo, `sound parts: the knob dragged up from ${from} left the Loudness model at ${model} (was ${model0})`);
  if (Math.abs(model - v) > 0.051) failed(sayTo, `sound parts: the knob reads ${v} and the Loudness model ${model}`);
  const number = $('loud').querySelector('.number').textContent;
  const how = $('loud').querySelector('.how').textContent;
  if (number !== TarvikFmt.num(v, 1)) failed(sayTo, `sound parts: the knob turned to ${v} shows "${number}"`);
  if (how !== 'not applied yet') failed(sayTo, `sound parts: the knob turned and not applied says "${how}", not "not applied yet"`);
  sayTo(`sound parts: the knob dragged ${from.toFixed(1)} → ${v.toFixed(1)} LUFS, ${changes.length} change, "${number}" "${how}"`);
}

function partsTicks(sayTo) {
  const ticks = [...$('ticks').querySelectorAll('span')].map((s) => s.textContent).filter((t) => t !== '');
  const bad = ticks.filter((t) => !/^\d+:[0-5]\d$/.test(t));
  if (ticks.length < 2 || bad.length) failed(sayTo, `sound parts: the time axis reads ${JSON.stringify(ticks)}, not m:ss ticks`);
  else sayTo(`sound parts: the time axis: ${ticks.join(' ')}`);
}

async function autotestSoundParts(sayTo) {
  const r = await settled('sound parts: the window');
  await onView('sound');
  if (!r.has_master || pending) {
    invalid(sayTo, `sound parts: needs a master and nothing pending (master ${!!r.has_master}, pending ${!!pending})`);
    return;
  }
  try {
    partsPointsLive(sayTo);
    const mid = await partsDragMid(sayTo);
    await partsReadoutKeepsPending(sayTo, 'mid', mid);
    await partsSteps(sayTo, 'the Mid point', $('pt-mid'), () => soundGraph.values().mid, $('graph'), 'tarvik-graph:change');
    await moveControl(sayTo, 'high', 0.3);
    await partsSteps(sayTo, 'the High field', $('high'), () => Number($('high').value), $('high'), 'change');
    for (const [band, v] of [['low', 1.2], ['mid', -0.7], ['high', 2.5]]) await moveControl(sayTo, band, v);
    await partsTypedPastRange(sayTo, r);
    await partsKnobLouder(sayTo);
    partsTicks(sayTo);
  } finally {
    await putControlsBack(sayTo, 'sound parts');
  }
}
