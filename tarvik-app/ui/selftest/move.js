// Moving the Sound view's controls as a hand moves them: a band typed into
// its field, the Loudness knob dragged on its own scale and then stepped
// with the arrow keys. Each move checks that the page took exactly the
// value asked for, so a leg built on it measures what it meant to.
'use strict';

// The knob's whole range spans this many pixels of a vertical drag.
const KNOB_DRAG_PX = 160;
const KNOB_KEY_STEP = 0.1;
const KNOB_MAX_KEYS = 12;
const HAND_BANDS = ['low', 'mid', 'high'];

// The vertical pointer travel (px, downward positive) that turns the knob
// from `from` to `to` on a range lo..hi.
function knobDragDy(from, to, lo, hi) {
  const span = hi - lo;
  if (!(span > 0)) return 0;
  return -((to - from) * KNOB_DRAG_PX) / span;
}

// The arrow key and the number of presses that step `now` to `to` on the
// knob's tenth grid.
function knobKeysTo(now, to, step = KNOB_KEY_STEP) {
  const n = Math.round((to - now) / step);
  return {key: n >= 0 ? 'ArrowUp' : 'ArrowDown', count: Math.abs(n)};
}

// A number read from an attribute, or null.
function attrNumberOf(el, name) {
  const t = el.getAttribute(name);
  if (t === null || t.trim() === '') return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

// A control the hand cannot reach ends the leg, as a refused press does.
function reachableOrThrow(id, sayTo) {
  const why = pressRefusal(id);
  if (why) {
    failed(sayTo, `a move refused: ${why}`);
    throw new Error(`move refused: ${why}`);
  }
}

function handPointerEvent(type, x, y, buttons) {
  return new PointerEvent(type, {bubbles: true, cancelable: true, composed: true, view: window, pointerId: 1,
    pointerType: 'mouse', isPrimary: true, button: 0, buttons, clientX: x, clientY: y});
}

function handKey(el, key) {
  el.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true}));
  el.dispatchEvent(new KeyboardEvent('keyup', {key, bubbles: true, cancelable: true}));
}

// A vertical drag from the centre of `el` by `dy` px (downward positive),
// in a few steps as a hand moves; `onMove` runs after each step.
async function handDrag(el, dy, onMove) {
  const box = el.getBoundingClientRect();
  const x = box.left + box.width / 2;
  const y = box.top + box.height / 2;
  movePointer(x, y);
  el.dispatchEvent(handPointerEvent('pointerdown', x, y, 1));
  for (const k of [0.25, 0.5, 0.75, 1]) {
    el.dispatchEvent(handPointerEvent('pointermove', x, y + dy * k, 1));
    if (onMove) onMove();
  }
  el.dispatchEvent(handPointerEvent('pointerup', x, y + dy, 0));
  await twoFrames();
}

// A band typed into its field: true when the page took exactly `value`.
async function moveBand(sayTo, id, value) {
  const field = $(id);
  const lo = field ? attrNumberOf(field, 'min') : null;
  const hi = field ? attrNumberOf(field, 'max') : null;
  if (field && (lo === null || hi === null)) {
    invalid(sayTo, `moveControl: the ${id} field states no range of its own (min ${field.getAttribute('min')}, max ${field.getAttribute('max')})`);
    return false;
  }
  if (!isFiniteNumber(value) || (lo !== null && (value < lo - 1e-9 || value > hi + 1e-9))) {
    failed(sayTo, `moveControl: ${value} is outside the ${id} field's range ${lo} to ${hi}; not typed`);
    return false;
  }
  reachableOrThrow(id, sayTo);
  field.focus();
  field.value = String(value);
  field.dispatchEvent(new Event('input', {bubbles: true}));
  field.dispatchEvent(new Event('change', {bubbles: true}));
  field.blur();
  await twoFrames();
  const took = TarvikKnob.fieldNumber(field.value);
  let ok = true;
  if (took === null || Math.abs(took - value) > 0.001) {
    failed(sayTo, `moveControl: the ${id} field turned the typed ${value} into "${field.value}"`);
    ok = false;
  }
  const point = soundGraph.values()[id];
  const now = attrNumberOf(soundGraph.point(id), 'aria-valuenow');
  if (!(Math.abs(point - value) <= 0.001) || now === null || Math.abs(now - value) > 0.001) {
    failed(sayTo, `moveControl: the graph's ${id} point reads ${point} (drawn ${now}) after ${value} was typed`);
    ok = false;
  }
  return ok;
}

// A control moved as a hand moves it: Low, Mid or High typed, the loudness
// turned on the knob. True when the page took the value.
async function moveControl(sayTo, id, value) {
  if (id === 'loudness') return moveKnob(sayTo, value);
  if (!HAND_BANDS.includes(id)) {
    failed(sayTo, `moveControl: «${id}» is not a control a hand moves here`);
    return false;
  }
  return moveBand(sayTo, id, value);
}

// The Loudness knob turned to `to`: a drag from its centre on its own scale,
// then the arrow keys for the last tenth. True when the model reads `to`.
async function moveKnob(sayTo, to) {
  const knob = $('loudness-knob');
  const block = $('loud');
  if (!knob || !block) {
    failed(sayTo, 'moveKnob: the Loudness knob is not on the page');
    return false;
  }
  const lo = attrNumberOf(knob, 'aria-valuemin');
  const hi = attrNumberOf(knob, 'aria-valuemax');
  if (lo === null || hi === null || !(hi > lo)) {
    invalid(sayTo, `moveKnob: the knob states no range (${lo} to ${hi})`);
    return false;
  }
  if (!isFiniteNumber(to) || to < lo - 1e-9 || to > hi + 1e-9) {
    failed(sayTo, `moveKnob: ${to} LUFS is outside the knob's range ${lo} to ${hi}; not turned`);
    return false;
  }
  reachableOrThrow('loudness-knob', sayTo);
  const from = soundKnob.value();
  if (Math.abs(from - to) < 0.05) {
    invalid(sayTo, `moveKnob: the knob already reads ${from}; turning it to ${to} moves nothing`);
    return false;
  }
  const changes = [];
  const heard = (e) => changes.push(e.detail && e.detail.value);
  block.addEventListener('tarvik-knob:change', heard);
  let ok = true;
  try {
    const box = knob.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    const under = document.elementFromPoint(x, y);
    if (!under || (under !== knob && !knob.contains(under))) {
      failed(sayTo, `moveKnob: the pointer at the knob's centre is over ${under ? describeElement(under) : 'nothing'}`);
      return false;
    }
    const dy = knobDragDy(Math.min(hi, Math.max(lo, from)), to, lo, hi);
    await handDrag(knob, dy);
    const dragged = soundKnob.value();
    if (Math.abs(dragged - to) > 0.15) {
      failed(sayTo, `moveKnob: a drag of ${dy.toFixed(1)} px from ${from} landed at ${dragged}, not within 0.15 of ${to}`);
      ok = false;
    }
    let presses = 0;
    for (;;) {
      const {key, count} = knobKeysTo(soundKnob.value(), to);
      if (count === 0 || presses >= KNOB_MAX_KEYS) break;
      handKey(knob, key);
      presses += 1;
    }
    await twoFrames();
    const model = Number($('loudness').value);
    if (!(Math.abs(model - to) <= 0.05)) {
      failed(sayTo, `moveKnob: the Loudness model reads ${$('loudness').value} after the knob was turned to ${to} (${presses} key presses)`);
      ok = false;
    }
    if (changes.length === 0) {
      failed(sayTo, `moveKnob: the knob turned to ${to} without one change event`);
      ok = false;
    }
  } finally {
    block.removeEventListener('tarvik-knob:change', heard);
  }
  return ok;
}
