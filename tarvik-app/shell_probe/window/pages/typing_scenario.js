// Typing as a person types, in the real window: loaded after the page's
// scripts and scenario_base.js. The probe presses the keys and clicks
// through the X server at 30 keys a second and grabs the screen where this
// page says each character's ink lands; the page says what each field held
// when the focus left it and what the engine stored. One mix, named at
// start, is made first: the Sound view's fields are live only with a master.
'use strict';

const invoke = (command, args) => shellBridge.invoke(command, args || {});
const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
const titleField = (name) => document.querySelector(`#metadata-tracks input[data-field="${name}"][data-index="0"]`);
const latencies = [];
// The same keys' latencies by the kind of field typed into (the case's name).
const latenciesOf = new Map();
const frameGaps = [];
let lateMs = 0;

// Resolves after `n` animation frames of the page.
const nextFrames = (n) => new Promise((done) => {
  const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
  step(n);
});

const EMPTY_DETAILS = {album: '', album_artist: '', year: '', genre: '', label: '', catalogue: ''};

// Each case: a field typed into (40 characters), the field clicked next
// (10 more), how both are emptied first, and what the engine holds after.
const CASES = [
  {name: 'album', view: 'release', field: () => $('md-album'), next: () => $('md-album-artist'),
    text: 'Harbour Lights at the Quay, North Side 7', more: 'Test Artis',
    empty: () => invoke('set_metadata', {metadata: EMPTY_DETAILS}),
    stored: (r) => [r.metadata && r.metadata.album, r.metadata && r.metadata.album_artist]},
  {name: 'artist', view: 'release', field: () => $('md-album-artist'), next: () => $('md-genre'),
    text: 'The Quiet Orchestra of Wide Rivers, Ltd.', more: 'Electronic',
    empty: () => invoke('set_metadata', {metadata: EMPTY_DETAILS}),
    stored: (r) => [r.metadata && r.metadata.album_artist, r.metadata && r.metadata.genre]},
  {name: 'title', view: 'release', field: () => titleField('title'), next: () => titleField('artist'),
    text: 'Morning Walk Beside the Harbour (Remix 2)', more: 'Guest Band',
    empty: async () => {
      await invoke('set_track_field', {index: 0, field: 'title', value: ''});
      await invoke('set_track_field', {index: 0, field: 'artist', value: ''});
    },
    stored: (r) => [r.tracks[0].title, r.tracks[0].artist]},
  // A band field takes any text while typed; its number is read when the
  // focus leaves it: 1.2 dB low and 0.5 dB mid.
  {name: 'low', view: 'sound', field: () => $('low'), next: () => $('mid'),
    text: '1.234567890123456789012345678901234567890'.slice(0, 40), more: '0.50000000',
    // The fields hold their numbers ("0.0"): a person clicks into each,
    // goes to its end and takes the number away before typing.
    empty: () => {
      if (pending) resetAll();
    },
    over: true,
    stored: () => [pending && pending.low_db === 1.2 ? 'low 1.2' : `low ${pending && pending.low_db}`,
      pending && pending.mid_db === 0.5 ? 'mid 0.5' : `mid ${pending && pending.mid_db}`],
    want: ['low 1.2', 'mid 0.5']},
];

// Where a field draws its text, in page pixels: its content box.
function textBox(el) {
  const b = el.getBoundingClientRect();
  const cs = getComputedStyle(el);
  const px = (v) => parseFloat(v) || 0;
  const left = b.left + px(cs.borderLeftWidth) + px(cs.paddingLeft);
  const right = b.right - px(cs.borderRightWidth) - px(cs.paddingRight);
  const top = b.top + px(cs.borderTopWidth) + px(cs.paddingTop);
  const bottom = b.bottom - px(cs.borderBottomWidth) - px(cs.paddingBottom);
  return {left, right, top, bottom};
}

// Whether `el` draws its text from its right end (it grows to the left).
function rightAligned(el) {
  const a = getComputedStyle(el).textAlign;
  return a === 'right' || (a === 'end' && getComputedStyle(el).direction !== 'rtl');
}

// The width `el` gives text, measured by the page's own layout in a span
// with the field's font (a canvas knows no tabular figures). The span lives
// in a box of no size that contains its own layout and paint, put into the
// page once: a span added to the body and taken away again for every
// measure made the whole window lay out and draw anew, and that frame,
// right before the first key, was timed as the key's.
let measureBox = null;
function textWidths(el) {
  if (measureBox === null) {
    measureBox = document.createElement('div');
    for (const [k, v] of Object.entries({position: 'fixed', left: '0px', top: '0px', width: '0px', height: '0px',
      overflow: 'hidden', contain: 'strict', visibility: 'hidden', pointerEvents: 'none'})) measureBox.style[k] = v;
    document.body.append(measureBox);
  }
  const cs = getComputedStyle(el);
  const span = document.createElement('span');
  for (const k of ['fontFamily', 'fontSize', 'fontStyle', 'fontWeight', 'fontStretch', 'fontVariantNumeric',
    'fontFeatureSettings', 'fontKerning', 'letterSpacing', 'wordSpacing', 'textTransform']) span.style[k] = cs[k];
  span.style.position = 'absolute';
  span.style.whiteSpace = 'pre';
  span.style.left = '0px';
  span.style.top = '0px';
  measureBox.append(span);
  const width = (t) => {
    span.textContent = t;
    return span.getBoundingClientRect().width;
  };
  return {width, done: () => span.remove()};
}

// The marks of `text` in `el`: for each character (from 1) wide enough to
// tell apart from the caret before it, the page x halfway through it (from
// the field's right end when its text grows to the left), as long as the
// text has not reached the field's other end (no scrolling) nor the
// placeholder's.
function marksOf(el, text) {
  const {width, done} = textWidths(el);
  const box = textBox(el);
  const room = box.right - box.left;
  const right = rightAligned(el);
  // Ink the field may show before the first key lands: its placeholder or
  // the text that is typed over.
  const placeholder = Math.max(el.placeholder ? width(el.placeholder) : 0, width(el.value));
  const marks = [];
  const chars = Array.from(text);
  for (let k = 1; k <= chars.length; k++) {
    const before = width(chars.slice(0, k - 1).join(''));
    const after = width(chars.slice(0, k).join(''));
    if (after - before < 6 || after > room - 6 || before < placeholder + 2) continue;
    const half = (before + after) / 2;
    marks.push([k, Math.round(right ? box.right - half : box.left + half)]);
  }
  done();
  return marks;
}

function strokeFor(el, text, withClick, over) {
  const b = el.getBoundingClientRect();
  const t = textBox(el);
  // Two pixels in from the top and the bottom, clear of the border's line.
  const stroke = {text, box: [Math.floor(t.left), Math.ceil(t.top) + 2, Math.floor(t.right - t.left) - 1, Math.floor(t.bottom - t.top) - 4],
    marks: marksOf(el, text)};
  // A right-aligned field's first character lands at its right end, where
  // every later one would find ink already: each is judged by how far left
  // the ink has grown.
  if (rightAligned(el)) stroke.align = 'right';
  // A click near the field's left end: the caret lands at the start of an
  // empty field either way.
  if (withClick) stroke.click = [Math.round(b.left + Math.min(20, b.width / 4)), Math.round(b.top + b.height / 2)];
  if (over) stroke.chords = ['End', ...Array.from(el.value, () => 'BackSpace')];
  return stroke;
}

// What each field held at its last change event, seen before the page's
// own listeners (a band field shows its number with one decimal once left).
const leftWith = new Map();
// The keys the page was given (a modifier alone is not one): the run waits
// until every key the probe pressed has come, however late.
let keysCame = 0;
window.addEventListener('keydown', (e) => {
  if (!['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) keysCame += 1;
}, true);
const allKeysCame = (from, sent) => until(() => keysCame - from >= sent, 120000);
// And how many change events each field had: every one sends its value.
const changes = new Map();
window.addEventListener('change', (e) => {
  if (e.target && 'value' in e.target) leftWith.set(e.target, e.target.value);
  if (e.target) changes.set(e.target, (changes.get(e.target) || 0) + 1);
}, true);

async function typed(c, rep) {
  if (view !== c.view) showView(c.view, 'the probe');
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  await c.empty();
  const emptied = await until(() => c.field() && c.next() && (c.over || (c.field().value === '' && c.next().value === '')), 5000);
  if (!emptied) {
    ok(`${c.name}-${rep}-emptied`, false, `${c.field() && c.field().value} | ${c.next() && c.next().value}`);
    return;
  }
  // The emptying's readouts drawn and the page at rest, as when a person
  // comes to a field: the keys are timed, not the work before them.
  await sleep(1000);
  await nextFrames(2);
  const field = c.field();
  const next = c.next();
  leftWith.delete(field);
  changes.delete(field);
  changes.delete(next);
  const frames = [];
  let counting = true;
  const frame = (t) => {
    frames.push(t);
    if (counting) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  // By hand: WINDOW_PROBE_PLACEHOLDER=none takes both fields' placeholders
  // away, any other value gives them that one, to time what hiding it costs.
  // "alternate": none in odd rounds, "mix" in even ones.
  let placeholder = await probeDo('env', {name: 'WINDOW_PROBE_PLACEHOLDER'});
  if (placeholder === 'alternate') placeholder = rep % 2 === 1 ? 'none' : 'mix';
  if (placeholder) {
    for (const el of [field, next]) {
      if (placeholder === 'none') el.removeAttribute('placeholder');
      else el.placeholder = placeholder;
    }
    await nextFrames(2);
  }
  log(`${c.name}-${rep} placeholders ${JSON.stringify([field.placeholder, next.placeholder])}`);
  // A person clicks the field, and types once its caret shows.
  const first = strokeFor(field, c.text, true, c.over);
  await probeDo('strokes', {page_height: window.innerHeight, strokes: [{click: first.click}]});
  await until(() => document.activeElement === field, 5000);
  // By hand: WINDOW_PROBE_SETTLE_MS between the click and the first key, to
  // tell the click's drawing from the keys'.
  const settle = Number(await probeDo('env', {name: 'WINDOW_PROBE_SETTLE_MS'})) || 0;
  if (settle > 0) await sleep(settle);
  delete first.click;
  if (c.over) {
    // The number it holds taken away by keys first, untimed, and drawn: its
    // ink would otherwise stand where the first new characters land, and
    // those could be timed only past it. Then each new character is timed.
    const k0 = keysCame;
    const taken = await probeDo('strokes', {page_height: window.innerHeight, rate: 30, bound_ms: 0,
      strokes: [{text: '', chords: first.chords}]});
    const empty = await allKeysCame(k0, taken.keys) && await until(() => field.value === '', 5000);
    ok(`${c.name}-${rep}-emptied`, empty, JSON.stringify(field.value));
    await nextFrames(2);
    Object.assign(first, strokeFor(field, c.text, false, false));
    delete first.chords;
    ok(`${c.name}-${rep}-timed-by-ink`, first.marks.length >= 3, JSON.stringify(first.marks));
  }
  const from = keysCame;
  const seenFrom = keysSeen.length;
  const answer = await probeDo('strokes', {page_height: window.innerHeight, rate: 30, bound_ms: 4000,
    strokes: [first, strokeFor(next, c.more, true, c.over)]});
  keySplit(seenFrom, answer.pressed_wall_ms);
  // By hand: WINDOW_PROBE_SCROLLS logs every box around the field that the
  // keys scrolled.
  if (await probeDo('env', {name: 'WINDOW_PROBE_SCROLLS'})) {
    const moved = [];
    for (let n = field; n; n = n.parentElement) {
      if (n.scrollTop || n.scrollLeft) moved.push(`${n.tagName}#${n.id}.${n.className} ${n.scrollLeft},${n.scrollTop}`);
    }
    log(`${c.name}-${rep} scrolled after typing: ${moved.join(' | ') || 'none'}; page ${window.scrollX},${window.scrollY}`);
  }
  log(`${c.name}-${rep} latencies ${answer.latency_ms.map((ms) => Math.round(ms)).join(' ')}`);
  // By hand (WINDOW_PROBE_DAMAGE): what the screen redrew after each key,
  // in root pixels: the rectangles' count, summed area and bounding box.
  if (answer.damage) {
    log(`${c.name}-${rep} damage ${answer.damage.map((d) => (d.n ? `${d.n}:${d.area}@${d.box.join(',')}` : '-')).join(' ')}`);
  }
  // Each key's press to its handler, its handler to the next frame, and
  // that frame to the one after: where a late ink's time went.
  const split = keysSeen.slice(seenFrom, seenFrom + answer.pressed_wall_ms.length);
  log(`${c.name}-${rep} press→handler→frame→next ${split.map((s, i) => `${Math.round(s.handler - answer.pressed_wall_ms[i])}/${s.frame === null ? '-' : s.frame - s.handler}/${s.drawn === undefined ? '-' : s.drawn - s.frame}`).join(' ')}`);
  ok(`${c.name}-${rep}-every-key-came`, await allKeysCame(from, answer.keys), `${keysCame - from} of ${answer.keys}`);
  counting = false;
  frameGaps.push(...frames.slice(1).map((t, i) => t - frames[i]));
  // Only the typed field's own keys: the next field's marks may be few.
  const own = answer.latency_ms.slice(0, first.marks.length).map((ms) => (ms < 0 ? 4000 : ms));
  latenciesOf.set(c.name, [...(latenciesOf.get(c.name) || []), ...own]);
  for (const ms of answer.latency_ms) latencies.push(ms < 0 ? 4000 : ms);
  lateMs = Math.max(lateMs, answer.late_ms);
  const nextHeld = next.value;
  next.blur();
  log(`${c.name}-${rep} change events: ${changes.get(field) || 0} in the field typed, ${changes.get(next) || 0} in the next`);
  ok(`${c.name}-${rep}-in-order`, leftWith.get(field) === c.text && nextHeld === c.more,
    JSON.stringify([leftWith.get(field), nextHeld]));
  const want = c.want || [c.text, c.more];
  ok(`${c.name}-${rep}-stored`, await until(() => JSON.stringify(c.stored(readout)) === JSON.stringify(want), 5000),
    JSON.stringify(c.stored(readout)));
}

// A click into `el` and what follows it, as one stroke at a person's pace.
// `keys`: whether every key reaches the page (a chord the menu bar takes,
// such as Ctrl+V, does not).
async function into(el, more, keys = true) {
  const b = el.getBoundingClientRect();
  await probeDo('strokes', {page_height: window.innerHeight, strokes: [{click: [Math.round(b.left + 10), Math.round(b.top + b.height / 2)]}]});
  await until(() => document.activeElement === el, 5000);
  if (!more) return;
  const from = keysCame;
  const answer = await probeDo('strokes', {page_height: window.innerHeight, rate: 30, bound_ms: 0, strokes: [more]});
  if (keys) await allKeysCame(from, answer.keys);
}

// Unicode typed (a combining accent, Hebrew from right to left), the field
// emptied by a held Backspace, then 2,000 characters pasted from GTK's
// clipboard: each time the field holds one value and the engine stores it.
async function badInput() {
  showView('release', 'the probe');
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  await invoke('set_metadata', {metadata: EMPTY_DETAILS});
  await until(() => $('md-album').value === '' && $('md-label').value === '', 5000);
  const md = () => readout.metadata || {};
  const album = $('md-album');
  const label = $('md-label');

  const unicode = 'Cafe\u0301 \u05e9\u05dc\u05d5\u05dd 7';
  await into(album, {text: unicode});
  await until(() => album.value === unicode, 10000);
  await into(label);
  ok('unicode-typed', album.value === unicode && await until(() => md().album === unicode, 5000),
    JSON.stringify([album.value, md().album]));

  await into(album, {chords: ['End'], hold: 'BackSpace', hold_ms: 2500});
  const emptied = await until(() => album.value === '', 10000);
  await into(label);
  ok('held-backspace-empties', emptied && await until(() => (md().album || '') === '', 5000) && label.value === '',
    `${album.value.length} ${JSON.stringify(md().album).slice(0, 40)}`);

  const pasted = Array.from({length: 2000}, (_, i) => 'Harbour Lights \u00e9\u05e9 '[i % 18]).join('');
  await invoke('copy_text', {text: pasted});
  const t0 = performance.now();
  await into(album, {chords: ['End', 'Control_L+v']}, false);
  const landed = await until(() => album.value === pasted, 10000);
  measure('paste-2000-ms', performance.now() - t0);
  await into(label);
  ok('paste-2000-one-value', landed && await until(() => md().album === pasted, 5000) && label.value === '',
    `${album.value.length} ${(md().album || '').length}`);

}

// By hand: the web process's CPU time a key (and a click into the field,
// logged) in the title, album and low band fields with part of the page
// taken away, each step undone before the next, so that the part whose
// absence brings the cost to the floor's names where it goes.
// WINDOW_PROBE_BISECT holds the steps, joined by "||": base (nothing taken
// away), clone (the field without its listeners), alone / alone-row
// (everything else hidden), moved (the field at the page's top),
// sheet:<i> (a stylesheet disabled), drop:<i or *>:<pattern> (the rules
// whose selector matches taken out), stop:<event,...> (the page's
// listeners of those events kept from them), css:<rules> (rules added).
// WINDOW_PROBE_CASES limits the fields; with WINDOW_PROBE_DAMAGE each step
// also logs what the screen redrew after each key.
async function keyCost(el, text) {
  await sleep(800);
  const b = el.getBoundingClientRect();
  const c0 = await probeDo('cpu', {});
  const t0 = performance.now();
  await probeDo('strokes', {page_height: window.innerHeight,
    strokes: [{click: [Math.round(b.left + Math.min(20, b.width / 4)), Math.round(b.top + b.height / 2)]}]});
  if (!await until(() => document.activeElement === el, 5000)) return -1;
  await nextFrames(2);
  const t1 = performance.now();
  const c1 = await probeDo('cpu', {});
  log(`bisect click: ${(c1.web_ms - c0.web_ms).toFixed(1)} ms web cpu, ${(t1 - t0).toFixed(1)} ms to focus and 2 frames`);
  await sleep(300);
  const before = await probeDo('cpu', {});
  const k0 = keysCame;
  const answer = await probeDo('strokes', {page_height: window.innerHeight, rate: 30, bound_ms: 0, strokes: [{text}]});
  await allKeysCame(k0, answer.keys);
  await nextFrames(2);
  const after = await probeDo('cpu', {});
  if (answer.damage) {
    const areas = answer.damage.map((d) => d.area || 0);
    log(`bisect damage: ${areas.reduce((a, b) => a + b, 0)} px in all, ${Math.max(...areas)} px at most after one key; ` +
      answer.damage.map((d) => (d.n ? d.box.join(',') : '-')).join(' '));
  }
  el.blur();
  return (after.web_ms - before.web_ms) / Math.max(1, answer.keys);
}

// By hand: where the page's own handling of a key goes. WINDOW_PROBE_PROFILE
// names page functions ("renderPending", "soundGraph.update", …), each
// wrapped to add up its time and calls; with the input handlers' whole time
// (a window listener before them and one after), logged after each field.
const profiled = new Map();
function profileInputs(names) {
  const spent = (name, ms) => {
    const p = profiled.get(name) || {ms: 0, calls: 0};
    p.ms += ms;
    p.calls += 1;
    profiled.set(name, p);
  };
  let began = null;
  window.addEventListener('input', () => { began = performance.now(); }, true);
  window.addEventListener('input', () => {
    if (began !== null) spent('input handlers', performance.now() - began);
    began = null;
  });
  for (const name of names) {
    const path = name.split('.');
    // The page's top-level lets are not properties of the global object.
    const owners = {soundGraph: () => soundGraph, soundBands: () => soundBands, TarvikKnob: () => TarvikKnob};
    const owner = path.length > 1 ? owners[path[0]] && owners[path[0]]() : globalThis;
    const key = path[path.length - 1];
    const f = owner && owner[key];
    if (typeof f !== 'function') {
      log(`profile: no function ${name}`);
      continue;
    }
    const wrapped = function (...args) {
      const t0 = performance.now();
      try {
        return f.apply(this, args);
      } finally {
        spent(name, performance.now() - t0);
      }
    };
    if (path.length > 1) owner[key] = wrapped;
    else globalThis[key] = wrapped;
  }
}
// And what the page changed meanwhile (each restyles or lays out part of
// it): the elements written to, by what was written.
const mutated = new Map();
function watchMutations() {
  const own = (n) => `${n.tagName.toLowerCase()}${n.id ? '#' + n.id : ''}${n.className && typeof n.className === 'string' ? '.' + n.className.split(' ')[0] : ''}`;
  const name = (n) => (n.nodeType !== 1 ? name(n.parentNode)
    : n.id || !n.parentElement ? own(n) : `${name(n.parentElement)} > ${own(n)}`);
  new MutationObserver((list) => {
    for (const m of list) {
      const key = `${name(m.target)} ${m.type}${m.attributeName ? ':' + m.attributeName : ''}`;
      mutated.set(key, (mutated.get(key) || 0) + 1);
    }
  }).observe(document.body, {subtree: true, attributes: true, characterData: true, childList: true});
}
function logProfile(label) {
  for (const [name, p] of profiled) log(`profile ${label} ${name}: ${p.ms.toFixed(1)} ms in ${p.calls} calls`);
  profiled.clear();
  const most = [...mutated].sort((a, b) => b[1] - a[1]).slice(0, 25);
  log(`profile ${label} changes: ${most.map(([k, n]) => `${k} ×${n}`).join(', ')}`);
  mutated.clear();
}

const BISECT_FIELDS = {title: () => titleField('title'), album: () => $('md-album'), low: () => $('low')};
const BISECT_VIEWS = {title: 'release', album: 'release', low: 'sound'};

// A by-hand step: part of the page taken away (or rules added) around the
// field `el`; the field typed into after (a clone for "clone") and what puts
// the page back.
function takeAway(step, el) {
  const undo = [];
  if (step === 'clone') {
    const copy = el.cloneNode(true);
    el.replaceWith(copy);
    undo.push(() => copy.replaceWith(el));
    el = copy;
  } else if (step === 'alone' || step === 'alone-row') {
    // Everything hidden but the field's ancestors and (for alone-row)
    // its row's other contents.
    const keep = step === 'alone-row' ? el.parentElement : el;
    for (const other of document.body.querySelectorAll('*')) {
      if (other.contains(keep) || keep.contains(other)) continue;
      const was = other.style.display;
      other.style.display = 'none';
      undo.push(() => { other.style.display = was; });
    }
  } else if (step === 'moved') {
    const box = document.createElement('div');
    const parent = el.parentNode;
    const after = el.nextSibling;
    document.body.prepend(box);
    box.append(el);
    undo.push(() => { parent.insertBefore(el, after); box.remove(); });
  } else if (step.startsWith('sheet:')) {
    const i = Number(step.slice(6));
    const sheet = document.styleSheets[i];
    if (sheet) {
      sheet.disabled = true;
      undo.push(() => { sheet.disabled = false; });
    }
    log(`bisect sheet ${i}: ${sheet && sheet.href}`);
  } else if (step.startsWith('drop:')) {
    // drop:<sheet or *>:<pattern>: the rules whose selector matches
    // taken out of the sheet, put back after.
    const [, which, pattern] = step.match(/^drop:([^:]+):(.*)$/);
    const re = new RegExp(pattern);
    const sheets = which === '*' ? Array.from(document.styleSheets) : [document.styleSheets[Number(which)]];
    let n = 0;
    for (const sheet of sheets) {
      for (let i = sheet.cssRules.length - 1; i >= 0; i--) {
        const rule = sheet.cssRules[i];
        if (!rule.selectorText || !re.test(rule.selectorText)) continue;
        const text = rule.cssText;
        sheet.deleteRule(i);
        n += 1;
        undo.push(() => sheet.insertRule(text, i));
      }
    }
    log(`bisect ${step}: ${n} rules dropped`);
  } else if (step.startsWith('stop:')) {
    // The page's own listeners of these events kept from them.
    const stop = (e) => e.stopImmediatePropagation();
    for (const type of step.slice(5).split(',')) {
      window.addEventListener(type, stop, true);
      undo.push(() => window.removeEventListener(type, stop, true));
    }
  } else if (step.startsWith('css:')) {
    const sheet = adoptRules(step.slice(4));
    undo.push(() => sheet.replaceSync(''));
  }
  return {el, undo};
}

async function bisectKeyCost(steps) {
  const text = 'abcdefghijklmnopqrstuvwxyz0123456789';
  const only = await probeDo('env', {name: 'WINDOW_PROBE_CASES'});
  for (const name of ['title', 'album', 'low'].filter((n) => !only || only.split(',').includes(n))) {
    for (const step of steps) {
      showView(BISECT_VIEWS[name], 'the probe');
      await sleep(1000);
      const field = BISECT_FIELDS[name]();
      field.value = '';
      const {el, undo} = takeAway(step, field);
      await nextFrames(2);
      // A band field's keys are timed with a number, as a person types it.
      const ms = await keyCost(el, name === 'low' ? '1.23456789012345678901234567890123' : text);
      for (const u of undo.reverse()) u();
      measure(`bisect-${name}-${step.replace(/[^a-z0-9:-]/gi, '_').slice(0, 60)}-web-cpu-per-key-ms`, ms);
    }
  }
}

// By hand (WINDOW_PROBE_REPAINT, steps as the bisect's): what one whole
// repaint of the Sound view costs the web process, with each step's part
// of the page taken away. The root's background is nudged by one level and
// back, which repaints every pixel of the view and restyles one element;
// the same waits without the nudge are the rest it is set against.
async function wholeRepaints(steps) {
  const n = Number(await probeDo('env', {name: 'WINDOW_PROBE_REPAINT_N'})) || 10;
  // WINDOW_PROBE_REPAINT_NUDGE=overlay: a box over the whole window, empty
  // of events, is nudged instead, which restyles nothing else.
  let root = document.documentElement;
  if (await probeDo('env', {name: 'WINDOW_PROBE_REPAINT_NUDGE'}) === 'overlay') {
    root = document.createElement('div');
    for (const [k, v] of Object.entries({position: 'fixed', inset: '0px', pointerEvents: 'none', zIndex: '2000'})) root.style[k] = v;
    document.body.append(root);
  }
  const cpuOf = async (nudge) => {
    const before = await probeDo('cpu', {});
    for (let i = 0; i < n; i++) {
      if (nudge) root.style.backgroundColor = i % 2 === 0 ? 'rgba(1, 2, 3, 0.004)' : 'rgba(1, 2, 4, 0.004)';
      await nextFrames(2);
      await sleep(150);
    }
    const after = await probeDo('cpu', {});
    return {web: (after.web_ms - before.web_ms) / n, main: (after.web_main_ms - before.web_main_ms) / n};
  };
  for (const step of steps) {
    showView('sound', 'the probe');
    if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
    // png:<name>: the view as drawn now, to hold two builds' looks side by side;
    // theme:<dark|light>: the theme switched.
    if (step.startsWith('png:')) {
      await sleep(1000);
      log(`png ${JSON.stringify(await probeDo('png', {name: step.slice(4), width: window.innerWidth, height: window.innerHeight}))}`);
      continue;
    }
    if (step.startsWith('theme:')) {
      document.documentElement.setAttribute('data-theme', step.slice(6));
      await sleep(1000);
      continue;
    }
    const {undo} = takeAway(step, $('low'));
    await nextFrames(2);
    await sleep(1000);
    const rest = await cpuOf(false);
    const painted = await cpuOf(true);
    root.style.backgroundColor = '';
    for (const u of undo.reverse()) u();
    const label = step.replace(/[^a-z0-9:-]/gi, '_').slice(0, 60);
    measure(`repaint-${label}-web-cpu-ms`, painted.web - rest.web);
    measure(`repaint-${label}-web-main-cpu-ms`, painted.main - rest.main);
  }
}

(async () => {
  try {
    await shellBridge.invoke('probe_ready', {width: window.innerWidth, height: window.innerHeight});
    watchKeys();
    await firstReadout;
    const reps = Number(await probeDo('env', {name: 'WINDOW_PROBE_REPS'})) || 1;
    await invoke('set_profile', {name: 'streaming'});
    await until(() => trackList(readout).length === 1, 20000);
    const end = performance.now() + 30000;
    for (;;) {
      try {
        await invoke('make_release', {});
        break;
      } catch (e) {
        if (performance.now() > end) throw e;
        await sleep(200);
      }
    }
    ok('made', await until(() => stateName(readout) === 'made' && !readout.making && readout.has_master && view === 'sound' &&
      !$('low').disabled, 120000), JSON.stringify(readout).slice(0, 300));
    await sleep(500);
    // By hand: style rules added to the page (WINDOW_PROBE_CSS), to see
    // what a keystroke's drawing costs without what they take away.
    const rules = await probeDo('env', {name: 'WINDOW_PROBE_CSS'});
    // A constructed sheet: the page's policy refuses a <style> made here.
    if (rules) adoptRules(rules);
    if (await probeDo('env', {name: 'WINDOW_PROBE_IDLE'})) {
      // By hand: what the window costs while nobody types, on each view as
      // the page leaves it, then with the audio context running and
      // suspended, and the readouts it gets; then each view again as the
      // page leaves it. WINDOW_PROBE_IDLE=only ends the run there.
      const was = ctx && ctx.state;
      for (const side of ['sound-as-left', 'release-as-left', 'running', 'suspended', 'sound-later', 'release-later']) {
        if (side.startsWith('release')) showView('release', 'the probe');
        if (side === 'running' && ctx) await ctx.resume();
        if (side === 'suspended' && ctx) await ctx.suspend();
        if (side === 'sound-later') {
          if (ctx && was === 'running') await ctx.resume();
          showView('sound', 'the probe');
        }
        // A view's switch and first drawing are not its rest.
        await sleep(1000);
        await probeDo('readout-emits', {});
        const before = await probeDo('cpu', {});
        // Second by second: a cost that fades after the view is shown (the
        // web view's own scrollbars) is told from one that stays.
        const perSecond = [];
        let after = before;
        for (let s = 0; s < 5; s++) {
          const prev = after;
          await sleep(1000);
          after = await probeDo('cpu', {});
          perSecond.push(Math.round(after.web_ms - prev.web_ms));
        }
        const sent = await probeDo('readout-emits', {});
        measure(`idle-audio-${side}-web-cpu-ms-per-s`, (after.web_ms - before.web_ms) / 5);
        measure(`idle-audio-${side}-ui-cpu-ms-per-s`, (after.ui_ms - before.ui_ms) / 5);
        measure(`idle-audio-${side}-readouts`, sent.length);
        const moving = document.getAnimations().filter((a) => a.playState === 'running');
        measure(`idle-audio-${side}-animations`, moving.length);
        log(`idle ${side}: web CPU each second ${perSecond.join(' ')} ms; audio ${ctx && ctx.state}; animations ${moving.map((a) => `${a.animationName || a.transitionProperty} on ${a.effect && a.effect.target && (a.effect.target.id || a.effect.target.className)}`).join(', ')}`);
      }
      // By hand: the Export view at rest under each set of rules in turn.
      const sets = await probeDo('env', {name: 'WINDOW_PROBE_IDLE_RULES'});
      if (sets) {
        showView('release', 'the probe');
        const sheet = adoptRules('');
        for (const [i, rules] of sets.split('||').entries()) {
          sheet.replaceSync(rules);
          await sleep(1000);
          const before = await probeDo('cpu', {});
          await sleep(4000);
          const after = await probeDo('cpu', {});
          const a = document.activeElement;
          measure(`idle-rules-${i}-web-cpu-ms-per-s`, (after.web_ms - before.web_ms) / 4);
          measure(`idle-rules-${i}-ui-cpu-ms-per-s`, (after.ui_ms - before.ui_ms) / 4);
          log(`idle rules ${i}: focus on ${a && (a.id || a.tagName)}; ${rules}`);
        }
        sheet.replaceSync('');
      }
      if (await probeDo('env', {name: 'WINDOW_PROBE_IDLE'}) === 'only') {
        await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
        return;
      }
      showView('sound', 'the probe');
      await sleep(500);
    }
    const repaint = await probeDo('env', {name: 'WINDOW_PROBE_REPAINT'});
    if (repaint) {
      await wholeRepaints(repaint.split('||'));
      await shellBridge.invoke('quit', {code: 0});
      return;
    }
    const bisect = await probeDo('env', {name: 'WINDOW_PROBE_BISECT'});
    if (bisect) {
      await bisectKeyCost(bisect.split('||'));
      await shellBridge.invoke('quit', {code: 0});
      return;
    }
    const abRules = await probeDo('env', {name: 'WINDOW_PROBE_CSS_AB'});
    if (abRules) {
      // By hand: each field typed with and without the rules in turn; the
      // web process's CPU time a key, which the machine's load sways less
      // than the latency.
      const sheet = adoptRules('');
      const sides = {plain: {cpu: 0, keys: 0, ui: 0}, ruled: {cpu: 0, keys: 0, ui: 0}};
      for (let rep = 1; rep <= reps; rep++) {
        for (const c of CASES) {
          for (const side of ['plain', 'ruled']) {
            sheet.replaceSync(side === 'ruled' ? abRules : '');
            // A view's switch is not a key's cost: the first side of a case
            // would carry it alone.
            if (view !== c.view) {
              showView(c.view, 'the probe');
              await sleep(1500);
            }
            const before = await probeDo('cpu', {});
            const k0 = keysSeen.length;
            await typed(c, rep);
            const after = await probeDo('cpu', {});
            sides[side].cpu += after.web_ms - before.web_ms;
            sides[side].ui += after.ui_ms - before.ui_ms;
            sides[side].keys += keysSeen.length - k0;
          }
        }
      }
      for (const side of ['plain', 'ruled']) {
        measure(`css-${side}-web-cpu-per-key-ms`, sides[side].cpu / Math.max(1, sides[side].keys));
        measure(`css-${side}-ui-cpu-per-key-ms`, sides[side].ui / Math.max(1, sides[side].keys));
      }
    } else {
      const before = await probeDo('cpu', {});
      const k0 = keysSeen.length;
      const profile = await probeDo('env', {name: 'WINDOW_PROBE_PROFILE'});
      if (profile) {
        profileInputs(profile.split(','));
        watchMutations();
      }
      // By hand: WINDOW_PROBE_CASES names the fields typed into ("title,low"),
      // each logged with the web process's CPU time it took.
      const only = await probeDo('env', {name: 'WINDOW_PROBE_CASES'});
      const cases = only ? CASES.filter((c) => only.split(',').includes(c.name)) : CASES;
      for (let rep = 1; rep <= reps; rep++) {
        for (const c of cases) {
          const c0 = only ? await probeDo('cpu', {}) : null;
          await typed(c, rep);
          if (c0) log(`${c.name}-${rep} web cpu ${Math.round((await probeDo('cpu', {})).web_ms - c0.web_ms)} ms`);
          if (profile) logProfile(`${c.name}-${rep}`);
        }
      }
      const after = await probeDo('cpu', {});
      measure('typing-web-cpu-per-key-ms', (after.web_ms - before.web_ms) / Math.max(1, keysSeen.length - k0));
    }
    await badInput();
    measure('typing-latency-median-ms', median(latencies));
    for (const [name, ms] of latenciesOf) {
      measure(`typing-latency-${name}-median-ms`, ms.length > 0 ? median(ms) : -1);
      measure(`typing-latency-${name}-keys`, ms.length);
    }
    measure('typing-latency-keys', latencies.length);
    measure('typing-latency-worst-ms', Math.max(...latencies));
    measure('typing-pace-late-ms', lateMs);
    measure('typing-frame-median-ms', median(frameGaps));
    measureKeySplit('typing');
    ok('no-js-error-at-end', !loggedLike(/^js (error|rejection):/), logLines.filter((l) => l.startsWith('js ')).join(' | '));
  } catch (e) {
    ok('scenario-ran', false, `${e && e.message} ${e && e.stack}`);
  }
  await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
})();
