// The Loudness knob drawn true: its arc, its body and its number share one
// centre, at both page sizes and at every value of its range.
'use strict';

const KNOB_CENTRE_PX = 1;

function centreOf(box) {
  return {x: box.left + box.width / 2, y: box.top + box.height / 2};
}

// A point of an SVG path's own coordinates on the page.
function pathPointOnPage(path, at) {
  const p = path.getPointAtLength(at);
  const m = path.getScreenCTM();
  return {x: m.a * p.x + m.c * p.y + m.e, y: m.b * p.x + m.d * p.y + m.f};
}

// What is off-centre in the knob as drawn now, one text per fault.
function knobGeometryFaults() {
  const block = $('loud');
  const faults = [];
  const body = centreOf(block.querySelector('.cap').getBoundingClientRect());
  // The full track runs from lower left over the top to lower right: its
  // box is the circle's width, and its top is one radius above the centre.
  const track = block.querySelector('path.track').getBoundingClientRect();
  const radius = track.width / 2;
  const arc = {x: track.left + radius, y: track.top + radius};
  const off = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);
  if (off(arc, body) > KNOB_CENTRE_PX) faults.push(`the arc's centre (${arc.x.toFixed(1)}, ${arc.y.toFixed(1)}) is ${off(arc, body).toFixed(2)} px from the body's`);
  const value = block.querySelector('path.value');
  if (value.getAttribute('d')) {
    const total = value.getTotalLength();
    for (const [name, at] of [['start', 0], ['end', total]]) {
      const p = pathPointOnPage(value, at);
      const r = off(p, body);
      if (Math.abs(r - radius) > KNOB_CENTRE_PX) faults.push(`the value arc's ${name} lies ${r.toFixed(2)} px from the body's centre, on a radius of ${radius.toFixed(2)}`);
    }
  }
  const number = block.querySelector('text.number').getBoundingClientRect();
  const unit = block.querySelector('text.unit').getBoundingClientRect();
  if (Math.abs(centreOf(number).x - body.x) > KNOB_CENTRE_PX) {
    faults.push(`the number "${block.querySelector('text.number').textContent}" stands ${(centreOf(number).x - body.x).toFixed(2)} px across from the body's centre`);
  }
  const left = Math.min(number.left, unit.left);
  const top = Math.min(number.top, unit.top);
  const both = centreOf({left, top, width: Math.max(number.right, unit.right) - left, height: Math.max(number.bottom, unit.bottom) - top});
  if (off(both, body) > KNOB_CENTRE_PX) {
    faults.push(`the number and "${block.querySelector('text.unit').textContent}" as one block stand (${(both.x - body.x).toFixed(2)}, ${(both.y - body.y).toFixed(2)}) px from the body's centre`);
  }
  return faults;
}

// The values of the knob's range on its tenth grid, and its two ends.
function knobValues(lo, hi) {
  const first = Math.ceil(lo * 10 - 1e-6);
  const last = Math.floor(hi * 10 + 1e-6);
  const out = [];
  if (Math.abs(first / 10 - lo) > 1e-6) out.push(lo);
  for (let k = first; k <= last; k++) out.push(k / 10);
  if (Math.abs(last / 10 - hi) > 1e-6) out.push(hi);
  return out;
}

async function checkKnobGeometry(sayTo) {
  await settled('knob geometry: the window');
  await onView('sound');
  const startSize = [window.innerWidth, window.innerHeight];
  const knob = $('loudness-knob');
  const lo = Number(knob.getAttribute('aria-valuemin'));
  const hi = Number(knob.getAttribute('aria-valuemax'));
  if (!(Number.isFinite(lo) && Number.isFinite(hi) && hi > lo)) {
    invalid(sayTo, `knob geometry: the knob states no range (${lo} to ${hi})`);
    return;
  }
  if (knob.classList.contains('off')) {
    invalid(sayTo, 'knob geometry: the knob is off: its value arc and number measure nothing');
    return;
  }
  let checked = 0;
  try {
    for (const size of SNAP_SIZES) {
      if (!(await pageAtSize(sayTo, size))) continue;
      const seen = new Set();
      for (const v of knobValues(lo, hi)) {
        soundKnob.set({value: v});
        for (const f of knobGeometryFaults()) {
          if (seen.has(f.replace(/-?[\d.]+/g, '#'))) continue;
          seen.add(f.replace(/-?[\d.]+/g, '#'));
          failed(sayTo, `knob geometry at ${size[0]} × ${size[1]}, ${v} LUFS: ${f}`);
        }
        checked += 1;
      }
    }
  } finally {
    // The knob drawn again from the readout, as the page had it.
    render();
    await pageAtSize(sayTo, startSize);
  }
  sayTo(`knob geometry: ${checked} value(s) over ${lo.toFixed(1)} to ${hi.toFixed(1)} LUFS at ${SNAP_SIZES.length} sizes, one centre within ${KNOB_CENTRE_PX} px`);
}
