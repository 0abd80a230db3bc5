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
// typed into, after what was typed there, and that field's own input and
// change events follow (its value is sent as after any edit).

// The field a click took the focus from: how to find it again (a table
// redraw may have replaced it), its text and caret then, and the click's time.
let typedBefore = null;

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

function noteClick(e) {
  const from = document.activeElement;
  const where = fieldLocator(from);
  typedBefore = where ? {where, text: from.value, caret: from.selectionEnd == null ? from.value.length : from.selectionEnd,
    at: e.timeStamp} : null;
}

function keyBeforeClick(e) {
  const b = typedBefore;
  if (!b || !(e.timeStamp < b.at) || e.isComposing) return;
  const field = document.querySelector(b.where);
  if (!field || field === e.target || field.disabled) return;
  const next = typedKey(b.text, b.caret, e.key, e.ctrlKey || e.altKey || e.metaKey);
  if (!next) return;
  // The key is the field's: neither the field it reached nor the page's
  // own keys (Space plays on Sound) take it.
  e.preventDefault();
  e.stopPropagation();
  b.text = next.text;
  b.caret = next.caret;
  field.value = next.text;
  field.dispatchEvent(new Event('input', {bubbles: true}));
  field.dispatchEvent(new Event('change', {bubbles: true}));
}

function listenTypedBefore() {
  window.addEventListener('mousedown', noteClick, true);
  window.addEventListener('keydown', keyBeforeClick, true);
}
