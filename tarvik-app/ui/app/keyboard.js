// The page's one keyboard handler.
'use strict';

function onKey(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    if (logDrawerOpen()) setLogDrawer(false, 'Esc');
    else if (playingNow()) {
      stop();
      log('Esc: the sound stopped');
    }
    return;
  }
  if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && view === 'tracks') {
    const list = $('track-list');
    if (!list || document.activeElement !== list) return;
    e.preventDefault();
    if (readout && readout.busy_reason) return;
    if (e.key === 'ArrowUp') stepTrack(-1, '↑');
    else stepTrack(1, '↓');
    return;
  }
  if (e.key === ' ' && view === 'sound') {
    const focused = document.activeElement;
    if (focused && focused !== document.body && focused !== $('view-sound')) return;
    e.preventDefault();
    const play = $('play');
    if (!play || play.disabled) return;
    if (playingNow()) {
      stop();
      log('Space: the sound stopped');
    } else if (buffers) {
      start(pendingOffset);
      log('Space: playing');
    }
  }
}

// ---- keys typed before a click ----
//
// The web view hands a click to the page as soon as it comes, while keys
// wait for the page to take the one before: on a loaded machine a click
// into the next field can overtake keys typed before it, which would land
// in the next field. Each key and click carries the time it was made, so
// a key made before the last click is put back into the field it was
// typed into, after what was typed there, with that field's own input
// event. Its change event comes once, after the last such key: a change
// sends the field's value (a band field is released, logged and the page
// redrawn), and one for each late key made every key behind it wait for
// that work, so that on a loaded machine the queue drained slower than it
// filled.

// The field a click took the focus from: how to find it again (a table
// redraw may have replaced it), its text and caret then, and the click's time.
let typedBefore = null;

// How long after a key put back the field's change waits for the next one:
// the web view hands over queued keys one at a time, each as soon as the
// page has taken the one before, far sooner than this.
const LATE_KEYS_SETTLE_MS = 100;
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock']);

// A text field's locator: its id, else its names-table row and field.
function fieldLocator(el) {
  if (!el || el.tagName !== 'INPUT' || !/^(text|search|)$/.test(el.type || '')) return null;
  if (el.id) return `#${el.id}`;
  const f = el.getAttribute('data-field');
  const i = el.getAttribute('data-index');
  return f !== null && i !== null ? `input[data-field="${f}"][data-index="${i}"]` : null;
}

// What a key typed into `text` at `caret` makes of it: {text, caret}, or
// null for a key that is not typing (a chord, a move, Enter, Tab).
function typedKey(text, caret, key, mods) {
  if (mods) return null;
  const at = Math.max(0, Math.min(caret, text.length));
  if (key === 'Backspace') {
    if (at === 0) return {text, caret: 0};
    const cut = Array.from(text.slice(0, at));
    cut.pop();
    const head = cut.join('');
    return {text: head + text.slice(at), caret: head.length};
  }
  if (key === 'Delete') {
    const rest = Array.from(text.slice(at));
    rest.shift();
    return {text: text.slice(0, at) + rest.join(''), caret: at};
  }
  if (typeof key !== 'string' || key === '' || Array.from(key).length !== 1) return null;
  return {text: text.slice(0, at) + key + text.slice(at), caret: at + key.length};
}

// The change owed to the field keys were put back into, sent now.
function sendLateChange() {
  const b = typedBefore;
  if (!b || !b.changeOwed) return;
  clearTimeout(b.changeOwed);
  b.changeOwed = 0;
  const field = document.querySelector(b.where);
  if (field) field.dispatchEvent(new Event('change', {bubbles: true}));
}

function noteClick(e) {
  sendLateChange();
  const from = document.activeElement;
  const where = fieldLocator(from);
  typedBefore = where ? {where, text: from.value, caret: from.selectionEnd == null ? from.value.length : from.selectionEnd,
    at: e.timeStamp} : null;
}

function keyBeforeClick(e) {
  const b = typedBefore;
  // A modifier alone (the Shift of a capital) is no key of its own.
  if (!b || MODIFIER_KEYS.has(e.key)) return;
  const field = e.timeStamp < b.at && !e.isComposing ? document.querySelector(b.where) : null;
  const next = field && field !== e.target && !field.disabled
    ? typedKey(b.text, b.caret, e.key, e.ctrlKey || e.altKey || e.metaKey) : null;
  if (!next) {
    // A key the earlier field does not take: what was put back there is
    // complete, and its change comes before this key does anything.
    sendLateChange();
    return;
  }
  // The key is the field's: neither the field it reached nor the page's
  // own keys (Space plays on Sound) take it.
  e.preventDefault();
  e.stopPropagation();
  b.text = next.text;
  b.caret = next.caret;
  field.value = next.text;
  field.dispatchEvent(new Event('input', {bubbles: true}));
  clearTimeout(b.changeOwed);
  b.changeOwed = setTimeout(sendLateChange, LATE_KEYS_SETTLE_MS);
}

function listenTypedBefore() {
  window.addEventListener('mousedown', noteClick, true);
  window.addEventListener('keydown', keyBeforeClick, true);
}
