// The Loudness knob and the band fields in the real window: the arc's path,
// the end labels, the number centred on the cap once the face loaded, drags
// and keys with their events, the disabled knob; the band fields against a
// live match graph both ways.
'use strict';

const M = '\u2212';
const WORDS = {label: 'Loudness', unit: 'LUFS', measured: 'measured', expected: 'expected', moved: 'moved'};
const knob = TarvikKnob.create($('knob'), {words: WORDS});
const el = knob.knob;
const path = () => el.querySelector('path.value').getAttribute('d') || '';
const ends = () => [...el.querySelectorAll('text.end')].map((t) => t.textContent);
const number = () => el.querySelector('text.number').textContent;
const events = [];
for (const n of ['input', 'change']) $('knob').addEventListener(`tarvik-knob:${n}`, (e) => events.push([n, e.detail.value]));

function key(target, k) {
  const e = new KeyboardEvent('keydown', {key: k, bubbles: true, cancelable: true});
  target.dispatchEvent(e);
  return e.defaultPrevented;
}

async function knobCases() {
  knob.set({min: -17, max: -12.5, value: -14.75, applied: -14.75});
  await probe.report('middle-arc', path() === 'M28.7 119.3 A64 64 0 0 1 74.0 10.0', path());
  await probe.report('end-labels', ends().join(' ') === `${M}17.0 ${M}12.5`, ends().join(' '));
  knob.set({blank: true});
  const blank = ends().join(' ');
  knob.set({blank: false});
  await probe.report('end-labels-blank', blank === '\u2014 \u2014', blank);

  // 80 px up from −16.0 over a 4.5 LUFS range: −13.75, halves upward −13.7.
  knob.set({value: -16, applied: -16});
  const r = el.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  events.length = 0;
  pointer(el, 'pointerdown', cx, cy);
  for (let dy = 10; dy <= 80; dy += 10) pointer(el, 'pointermove', cx, cy - dy);
  pointer(el, 'pointerup', cx, cy - 80);
  const changes = events.filter((e) => e[0] === 'change');
  const inputs = events.filter((e) => e[0] === 'input');
  await probe.report('drag-80px-up-from-16-to-13.7', knob.value() === -13.7 && changes.length === 1 &&
    changes[0][1] === -13.7 && inputs.length === 8 && number() === `${M}13.7` && document.activeElement === el,
    `${knob.value()} ${JSON.stringify(events)} "${number()}"`);
  events.length = 0;
  pointer(el, 'pointerdown', cx, cy);
  pointer(el, 'pointermove', cx, cy - 300);
  pointer(el, 'pointerup', cx, cy - 300);
  await probe.report('drag-further-stops-at-12.5', knob.value() === -12.5 && JSON.stringify(events) === '[["input",-12.5],["change",-12.5]]',
    `${knob.value()} ${JSON.stringify(events)}`);

  knob.set({value: -14, applied: -14});
  events.length = 0;
  const prevented = key(el, 'ArrowUp');
  const up = knob.value();
  key(el, 'PageUp');
  const pageUp = knob.value();
  key(el, 'ArrowDown');
  key(el, 'PageDown');
  await probe.report('keys-step-0.1-and-1.0', prevented && up === -13.9 && pageUp === -12.9 && knob.value() === -14 &&
    JSON.stringify(events) === '[["change",-13.9],["change",-12.9],["change",-13],["change",-14]]',
    `${up} ${pageUp} ${knob.value()} ${JSON.stringify(events)}`);
  knob.set({value: -12.5});
  events.length = 0;
  key(el, 'PageUp');
  await probe.report('key-at-the-end-no-change', events.length === 0 && knob.value() === -12.5, JSON.stringify(events));

  // Applied past the range: the number as asked, the arc at its end.
  knob.set({min: -13.5, max: -9, value: -8.5, applied: -8.5, landing: -9.02});
  await probe.report('past-the-range', number() === `${M}8.5` && path() === TarvikKnob.arc(135, 405) &&
    !el.querySelector('text.number').classList.contains('moved'), `"${number()}" ${path()}`);
  knob.set({min: -17, max: -12.5, value: -14, applied: -14, landing: -14.03, measured: true});
  const landed = number();
  const how = $('knob').querySelector('.how').textContent;
  knob.set({value: -13.5});
  const moved = [number(), $('knob').querySelector('.how').textContent, el.querySelector('text.number').classList.contains('moved')];
  await probe.report('landing-and-moved', landed === `${M}14.03` && how === 'measured' && moved[0] === `${M}13.5` &&
    moved[1] === 'moved' && moved[2], `${landed} ${how} ${moved}`);

  // Centred on (74, 74) once the face loaded, within 1 px.
  await document.fonts.ready;
  await probe.frames(2);
  const big = el.querySelector('g.big').getBoundingClientRect();
  const svg = el.querySelector('svg').getBoundingClientRect();
  const dx = big.left + big.width / 2 - svg.left - 74;
  const dy = big.top + big.height / 2 - svg.top - 74;
  await probe.report('number-block-centred', Math.abs(dx) <= 1 && Math.abs(dy) <= 1 && svg.width === 148,
    `off by ${dx.toFixed(2)}, ${dy.toFixed(2)}; svg ${svg.width}`);

  // Off: no event, out of the focus order.
  knob.set({disabled: true, value: -14, applied: -14});
  events.length = 0;
  pointer(el, 'pointerdown', cx, cy);
  pointer(el, 'pointermove', cx, cy - 50);
  pointer(el, 'pointerup', cx, cy - 50);
  key(el, 'ArrowUp');
  await probe.report('off-no-event-no-focus', events.length === 0 && knob.value() === -14 && el.tabIndex === -1 &&
    el.classList.contains('off') && el.getAttribute('aria-disabled') === 'true' && $('knob').querySelector('.how').textContent === '',
    `${JSON.stringify(events)} tabindex ${el.tabIndex}`);
  knob.set({disabled: false});

  // Bad state: non-finite fields keep the old ones; max < min draws as min.
  knob.set({min: NaN, max: Infinity, value: undefined, applied: -Infinity});
  const kept = [el.getAttribute('aria-valuemin'), el.getAttribute('aria-valuemax'), knob.value()];
  knob.set({min: -14, max: -20, value: -15, applied: -15});
  const inverted = ends().join(' ');
  knob.set({min: -17, max: -12.5, value: -14, applied: -14});
  await probe.report('bad-state-kept', kept.join(' ') === '-17 -12.5 -14' && inverted === `${M}14.0 ${M}14.0` && noNan($('knob')),
    `${kept} / ${inverted}`);
  await probe.snapshot('knob-dark', []);
}

async function bandCases() {
  const readout = await probe.fixture('match');
  const graph = TarvikGraph.create($('graph'), {words: {low: 'Low', mid: 'Mid', high: 'High'}, dragStep: 0.1, keyStep: 0.5});
  const inputs = {low: $('low'), mid: $('mid'), high: $('high')};
  const bands = TarvikKnob.bindBands(inputs, graph, {});
  bands.setRange(3);
  graph.update({...readout, band_range_db: 3, controls: {...readout.controls, low_db: 0, mid_db: 0, high_db: 0}}, null, false);
  bands.setValues({low: 0, mid: 0, high: 0}, {low: 0, mid: 0, high: 0});
  await probe.frame();
  const seen = [];
  for (const b of Object.keys(inputs)) {
    for (const t of ['input', 'change']) inputs[b].addEventListener(t, () => seen.push(`${b} ${t}`));
  }
  const low = inputs.low;
  const type = (text, kind) => {
    low.value = text;
    low.dispatchEvent(new Event(kind, {bubbles: true}));
  };
  type('1,25', 'input');
  const atOnce = [low.value, graph.values().low];
  low.dispatchEvent(new Event('change', {bubbles: true}));
  await probe.report('comma-becomes-a-point-then-commit', atOnce[0] === '1.25' && atOnce[1] === 1.3 && low.value === '1.3' &&
    low.classList.contains('moved'), `${atOnce} → ${low.value}`);
  type('5', 'change');
  await probe.report('five-commits-as-3.0', low.value === '3.0' && graph.values().low === 3, `${low.value} ${graph.values().low}`);
  const before = graph.values().low;
  for (const text of ['', ' ', ' 1', '0x1', '1.2.3', '1e1', 'abc']) type(text, 'input');
  await probe.report('not-a-number-moves-nothing', graph.values().low === before, `${graph.values().low}`);
  low.value = '0.3';
  seen.length = 0;
  const prevented = key(low, 'ArrowUp');
  await probe.report('key-up-from-0.3-to-0.5', prevented && low.value === '0.5' && graph.values().low === 0.5 &&
    seen.join(',') === 'low input,low change', `${low.value} ${seen}`);
  await probe.report('range-attributes', low.getAttribute('min') === '-3' && low.getAttribute('max') === '3' &&
    low.getAttribute('step') === '0.5', `${low.getAttribute('min')} ${low.getAttribute('max')}`);

  // A Mid drag of five 0.1 dB steps (1 px each on a 240 px plot).
  const mid = inputs.mid;
  let writes = 0;
  const proto = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
  Object.defineProperty(mid, 'value', {configurable: true, get() {
    return proto.get.call(this);
  }, set(v) {
    writes++;
    proto.set.call(this, v);
  }});
  seen.length = 0;
  const pt = graph.point('mid');
  const pr = pt.getBoundingClientRect();
  const x = pr.left + pr.width / 2;
  const y = pr.top + pr.height / 2;
  pointer(pt, 'pointerdown', x, y);
  for (let i = 1; i <= 5; i++) pointer(pt, 'pointermove', x, y - i);
  pointer(pt, 'pointerup', x, y - 5);
  await probe.frame();
  const midSeen = seen.filter((s) => s.startsWith('mid'));
  await probe.report('mid-drag-5-steps', writes === 5 && midSeen.filter((s) => s === 'mid input').length === 5 &&
    midSeen.filter((s) => s === 'mid change').length === 1 && mid.value === '0.5' && graph.values().mid === 0.5,
    `writes ${writes}, ${midSeen.join(',')}, field ${mid.value}, point ${graph.values().mid}`);
  delete mid.value;

  // A focused field is not rewritten by setValues.
  inputs.high.focus();
  bands.setValues({low: 1, mid: 1, high: 2}, {low: 0, mid: 0, high: 0});
  await probe.report('focused-field-not-rewritten', inputs.high.value === '0.0' && low.value === '1.0', `${inputs.high.value} ${low.value}`);
  inputs.high.blur();
}

probe.run(async () => {
  root.setAttribute('data-autotest', '');
  await knobCases();
  await bandCases();
});
