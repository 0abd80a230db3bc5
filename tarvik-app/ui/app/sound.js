// The Sound view's controls: what was moved and not yet applied (`pending`),
// how a move is read from the five inputs, settled against the applied
// controls, described for the log and named for the screen.
'use strict';

let pending = null;
let pendingFile = null;
let appliedShown = null;
let applyFailure = '';
let lastApplyLogged = '';
let lastPlanLogged = '';
let applyDetail = 'apply: \u2014';
let applyPageNote = '';
let changeShownFor = null;

const CONTROL_KEYS = ['loudness_db', 'low_db', 'mid_db', 'high_db', 'amount'];
const BAND_KEYS = {low: 'low_db', mid: 'mid_db', high: 'high_db'};
// A move within these of the applied controls is no move.
const SETTLE_DB = 0.05;
const SETTLE_AMOUNT = 0.005;
const BAND_RANGE_DEFAULT = 3;

function numberOr0(v) {
  return finiteOr(v, 0);
}

// The applied controls: the readout's, 0 for each missing value.
function currentControls() {
  const c = (readout && readout.controls) || {};
  return {loudness_db: numberOr0(c.loudness_db), low_db: numberOr0(c.low_db), mid_db: numberOr0(c.mid_db),
    high_db: numberOr0(c.high_db), amount: numberOr0(c.amount)};
}

function bandRange(r) {
  const v = r && r.band_range_db;
  return isFiniteNumber(v) && v > 0 ? v : BAND_RANGE_DEFAULT;
}

// A band field's text as the binder reads it: a decimal comma is a dot;
// not a decimal number → null (no move); else its tenth within the range.
function bandNumber(text, range) {
  const v = TarvikKnob.fieldNumber(String(text == null ? '' : text).replace(/,/g, '.'));
  if (v === null) return null;
  const t = Math.min(range, Math.max(-range, TarvikKnob.tenth(v)));
  return t === 0 ? 0 : t;
}

// The controls with input `id` read in: the others keep the position
// already asked for. Null when the input holds no number.
function readControl(id, value) {
  const r = readout || {};
  const c = {...(pending || currentControls())};
  if (id === 'amount') {
    const v = Number(value);
    if (!Number.isFinite(v)) return null;
    c.amount = v / 100 - numberOr0(r.base_amount);
  } else if (id === 'loudness') {
    const v = parseFloat(value);
    if (!Number.isFinite(v)) return null;
    c.loudness_db = v - numberOr0(r.base_lufs);
  } else if (BAND_KEYS[id]) {
    const v = bandNumber(value, bandRange(r));
    if (v === null) return null;
    c[BAND_KEYS[id]] = v;
  } else {
    return null;
  }
  return c;
}

// The controls, or null when every one is within the tolerance of the
// applied ones.
function settle(c) {
  if (!c) return null;
  const a = currentControls();
  const near = (k, tol) => Math.abs(numberOr0(c[k]) - a[k]) <= tol + 1e-9;
  const still = ['loudness_db', 'low_db', 'mid_db', 'high_db'].every((k) => near(k, SETTLE_DB)) && near('amount', SETTLE_AMOUNT);
  return still ? null : c;
}

// The log's form of a set of controls (hyphen-minus).
function describeControls(c) {
  const r = readout || {};
  const base = numberOr0(r.base_lufs);
  const db = numberOr0(c && c.loudness_db);
  let text = `loudness ${fmt(base + db, 1)} LUFS (${db >= 0 ? '+' : ''}${fmt(db, 1)} dB), bands ${fmt(numberOr0(c && c.low_db), 1)} / ${fmt(numberOr0(c && c.mid_db), 1)} / ${fmt(numberOr0(c && c.high_db), 1)}`;
  if (r.match_control) text += `, match ${Math.round(100 * (numberOr0(r.base_amount) + numberOr0(c && c.amount)))} %`;
  return text;
}

// The screen's words for what a set of controls changes against the applied.
function changeWords(c, applied) {
  const r = readout || {};
  const a = applied || {};
  const parts = [];
  const v = (o, k) => numberOr0(o && o[k]);
  if (Math.abs(v(c, 'loudness_db') - v(a, 'loudness_db')) > 0.005) {
    parts.push(`loudness ${TarvikFmt.num(numberOr0(r.base_lufs) + v(c, 'loudness_db'), 1)} LUFS`);
  }
  for (const [key, word] of [['low_db', 'low'], ['mid_db', 'mid'], ['high_db', 'high']]) {
    if (Math.abs(v(c, key) - v(a, key)) > 0.005) parts.push(`${word} ${TarvikFmt.signed(v(c, key), 1)} dB`);
  }
  if (Math.abs(v(c, 'amount') - v(a, 'amount')) > 0.0005) {
    parts.push(r.match_control
      ? `the reference's detailed tone: ${Math.round(100 * (numberOr0(r.base_amount) + v(c, 'amount')))} %`
      : "the kept reference tone goes back to the target's own (not used by this target)");
  }
  return parts.length ? parts.join(', ') : 'no change';
}

// The move on Sound not applied yet, in words; '' when there is none. A new
// target remakes the masters from the applied controls alone, so this move
// does not survive it.
function pendingDropWords() {
  if (!pending) return '';
  const words = changeWords(pending, currentControls());
  return words === 'no change' ? '' : words;
}

// What changing the target costs, as the engine says it, and the move not
// applied yet that it drops, said before the change is made.
function targetCostWords(cost) {
  const dropped = pendingDropWords();
  return cost && dropped ? `${cost}; your change not applied yet (${dropped}) is dropped` : cost;
}

// Why the Adjust column and the transport are off; empty when live.
function adjustWhy(r) {
  if (!r) return '';
  if (r.moves_reason) return r.moves_reason;
  if (r.has_master && !r.to_work_reason) return '';
  const n = trackList(r).length;
  if (r.made > 0) {
    if (r.loading && r.made >= n) return '';
    return r.to_work_reason || '';
  }
  if (n > 0) return SENTENCES.notMade;
  return r.to_target_reason || '';
}

// A settled set of controls becomes the pending move (or none), said once
// in the log; the page is redrawn.
function setPending(c, why) {
  showChange(null);
  appliedShown = null;
  applyFailure = '';
  pending = settle(c);
  pendingFile = pending ? (readout && readout.file) || null : null;
  log(`${why}: ${describeControls(c)}; ${pending ? 'not applied yet' : 'the applied values: nothing to apply'}`);
  bandTyping.drop();
  render();
}

// The pending picture drawn in the next frame, once however many moves
// come before it: keys typed into a band field faster than frames, or
// queued behind a busy moment, cost one drawing, not one each.
let pendingFrame = 0;
function renderPendingSoon() {
  if (typeof requestAnimationFrame !== 'function') {
    renderPending(readout);
    return;
  }
  if (pendingFrame) return;
  pendingFrame = requestAnimationFrame(() => {
    pendingFrame = 0;
    renderPending(readout);
  });
}

// A redraw held while keys keep coming: each `typed` starts the quiet time
// again and the redraw runs once it has passed with no key; `now` runs a
// held redraw at once, `drop` forgets it (a redraw that draws it anyway is
// on its way). A quiet time that ends late says the page was held up, and
// the keys pressed meanwhile may still be on their way to it: it waits once
// more rather than draw in front of them, never again, so that a machine
// slow throughout still draws the typed value. `timers` stands in for
// setTimeout, clearTimeout and performance.now.
function heldRedraw(redraw, quietMs, timers) {
  const t = timers || {set: (f, ms) => setTimeout(f, ms), clear: (id) => clearTimeout(id), now: () => performance.now()};
  let held = false;
  let timer = null;
  const drop = () => {
    if (held) t.clear(timer);
    held = false;
    timer = null;
  };
  const arm = (again) => {
    const due = t.now() + quietMs;
    held = true;
    timer = t.set(() => {
      if (!again && t.now() - due > quietMs / 2) {
        arm(true);
        return;
      }
      held = false;
      timer = null;
      redraw();
    }, quietMs);
  };
  return {
    typed() {
      drop();
      arm(false);
    },
    now() {
      if (!held) return;
      drop();
      redraw();
    },
    drop,
    get held() {
      return held;
    },
  };
}

// The graph waits for a pause in the typing of a band field. Any write into
// the graph repaints the whole Sound view in the web view's non-composited
// mode, and on busy cores every key typed meanwhile queues behind that
// frame; a pause this long passes between words, not between the keys of
// one value.
const TYPING_QUIET_MS = 250;
const bandTyping = heldRedraw(() => renderPendingSoon(), TYPING_QUIET_MS);

// An input event of a person's editing (a key, a paste, a cut), not one a
// script dispatched for a drag or an arrow key's step (no input type).
function typedInput(e) {
  return !!e && typeof e.inputType === 'string' && e.inputType !== '';
}

// A band field that a person's key has just emptied is emptied once more by
// the page. WebKit keeps an editing placeholder in a field its keys emptied
// and repaints the whole window when the next character replaces it: a frame
// the following keys wait behind on a busy machine (about 40 ms of the web
// process's time; 100 ms and more on shared cores). A field the page empties
// holds no placeholder, and its next character repaints the field alone.
// What is lost is the field's own undo of the deletion.
function reemptyBand(id, e) {
  const field = $(id);
  if (!BAND_KEYS[id] || !typedInput(e) || field.value !== '') return;
  field.value = ' ';
  field.value = '';
}

// A control moving: the pending picture follows, nothing is logged.
function controlInput(id, e) {
  reemptyBand(id, e);
  const c = readControl(id, $(id).value);
  if (!c) return;
  if (id === 'amount') setText($('amount-v'), String(Math.round(Number($('amount').value))));
  pending = settle(c);
  pendingFile = pending ? (readout && readout.file) || null : null;
  showChange(null);
  appliedShown = null;
  applyFailure = '';
  if (BAND_KEYS[id] && typedInput(e)) {
    bandTyping.typed();
    return;
  }
  bandTyping.drop();
  renderPendingSoon();
}

// The value a control shows, in the released line's form.
function shownValue(id, c) {
  const r = readout || {};
  if (id === 'amount') return String(Math.round(100 * (numberOr0(r.base_amount) + numberOr0(c.amount))));
  if (id === 'loudness') return fmt(numberOr0(r.base_lufs) + numberOr0(c.loudness_db), 1);
  return fmt(numberOr0(c[BAND_KEYS[id]]), 1);
}

// A control released: the move is set; a band that holds no number
// returns to the value shown and pends nothing.
function controlChange(id) {
  const field = $(id);
  const c = readControl(id, field.value);
  if (!c) {
    if (BAND_KEYS[id]) {
      const shown = (pending || currentControls())[BAND_KEYS[id]];
      field.value = (shown === 0 ? 0 : shown).toFixed(1);
    }
    return;
  }
  setPending(c, `${id} released at ${shownValue(id, c)}`);
}

// The input put back to its default position.
function inputToDefault(id) {
  const r = readout || {};
  if (id === 'loudness') $('loudness').value = numberOr0(r.base_lufs).toFixed(1);
  else if (id === 'amount') {
    const v = Math.round(100 * numberOr0(r.base_amount));
    $('amount').value = String(v);
    setText($('amount-v'), String(v));
  } else {
    $(id).value = '0.0';
  }
}

const KEY_OF = {loudness: 'loudness_db', low: 'low_db', mid: 'mid_db', high: 'high_db', amount: 'amount'};

// A double-click puts one control back to its default.
function controlDefault(id) {
  const key = KEY_OF[id];
  if (!key) return;
  const c = {...(pending || currentControls())};
  if (Math.abs(numberOr0(c[key])) < 1e-12) {
    log(`${id}: already at its default`);
    return;
  }
  c[key] = 0;
  inputToDefault(id);
  setPending(c, `${id} back to its default`);
}

// "reset all": the five controls back to their defaults.
function resetAll() {
  const c = pending || currentControls();
  const moved = CONTROL_KEYS.filter((k) => Math.abs(numberOr0(c[k])) >= 1e-12);
  if (!moved.length) {
    log('the controls are already at their defaults');
    return;
  }
  for (const id of Object.keys(KEY_OF)) inputToDefault(id);
  setPending({loudness_db: 0, low_db: 0, mid_db: 0, high_db: 0, amount: 0}, `reset all (${moved.join(', ')} had moved)`);
}
