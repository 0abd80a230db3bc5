// Keys typed before a click, without a window: what a key makes of a
// field's text, and which keys go back to the field a click took the focus
// from (keyboard.js loaded unchanged over a stand-in document). The real
// keys and clicks run in the real window (the window probe's "typing"
// scenario, tests/shell/typing_window_test.cpp).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

test('a key typed into a text at a caret', () => {
  const page = loadPage(['app/keyboard.js'], {});
  const typedKey = page('typedKey');
  const rows = [
    // text, caret, key, modifier held → text, caret (null: not typing)
    ['', 0, 'H', false, 'H', 1],
    ['Hbour', 1, 'a', false, 'Habour', 2],
    ['Har', 3, ' ', false, 'Har ', 4],
    ['Har', 99, 'b', false, 'Harb', 4],
    ['Har', 3, 'Backspace', false, 'Ha', 2],
    ['', 0, 'Backspace', false, '', 0],
    ['Har', 0, 'Delete', false, 'ar', 0],
    // One code point at a time: a combining mark, then a Hebrew letter.
    ['Cafe', 4, '\u0301', false, 'Cafe\u0301', 5],
    ['Cafe\u0301', 5, 'Backspace', false, 'Cafe', 4],
    ['\u05e9', 1, '\u05dc', false, '\u05e9\u05dc', 2],
    // A letter outside the basic plane is one key of two UTF-16 units.
    ['a', 1, '\u{1d11e}', false, 'a\u{1d11e}', 3],
    ['a\u{1d11e}', 3, 'Backspace', false, 'a', 1],
    ['Har', 3, 'v', true, null, null],
    ['Har', 3, 'Enter', false, null, null],
    ['Har', 3, 'Tab', false, null, null],
    ['Har', 3, 'ArrowLeft', false, null, null],
  ];
  for (const [text, caret, key, mods, want, wantCaret] of rows) {
    const got = typedKey(text, caret, key, mods);
    assert.deepEqual(got === null ? null : {...got}, want === null ? null : {text: want, caret: wantCaret},
      `${JSON.stringify(text)} @${caret} + ${JSON.stringify(key)}`);
  }
});

// A stand-in document with two fields; the first may be replaced (a table
// redraw) between the click and the late keys.
function typingPage() {
  const fired = [];
  const listeners = {};
  const field = (id) => ({
    id, tagName: 'INPUT', type: 'text', value: '', selectionEnd: 0, disabled: false,
    getAttribute: () => null,
    dispatchEvent: (e) => fired.push(`${id} ${e.type}`),
  });
  const fields = {'#md-album': field('md-album'), '#md-album-artist': field('md-album-artist')};
  const document = {activeElement: null, querySelector: (s) => fields[s] || null};
  const window = {addEventListener: (type, f) => {
    listeners[type] = f;
  }};
  class Event {
    constructor(type) {
      this.type = type;
    }
  }
  // Timers the test runs by hand: [id, function, delay].
  const timers = [];
  let timerId = 0;
  const setTimeout = (f, ms) => {
    timers.push([++timerId, f, ms]);
    return timerId;
  };
  const clearTimeout = (id) => {
    const at = timers.findIndex((t) => t[0] === id);
    if (at >= 0) timers.splice(at, 1);
  };
  const runTimers = () => {
    for (const [, f] of timers.splice(0)) f();
  };
  const page = loadPage(['app/keyboard.js'], {document, window, Event, setTimeout, clearTimeout});
  page('listenTypedBefore')();
  const key = (k, timeStamp, target, mods = {}) => {
    const e = {key: k, timeStamp, target, ctrlKey: !!mods.ctrl, altKey: false, metaKey: false, isComposing: false,
      prevented: false, stopped: false, preventDefault() {
        this.prevented = true;
      }, stopPropagation() {
        this.stopped = true;
      }};
    listeners.keydown(e);
    return e;
  };
  return {fields, document, listeners, fired, key, timers, runTimers};
}

test('keys made before a click go to the field they were typed into', () => {
  const p = typingPage();
  const album = p.fields['#md-album'];
  const artist = p.fields['#md-album-artist'];
  album.value = 'Harb';
  album.selectionEnd = 4;
  p.document.activeElement = album;
  // The click into artist was made at 1000, after the keys of 900 and 950.
  p.listeners.mousedown({timeStamp: 1000});
  p.document.activeElement = artist;
  // The album's change made its text settle as something else meanwhile
  // (a band field's one decimal, a table redraw): the keys follow what was typed.
  album.value = 'stored';
  const o = p.key('o', 900, artist);
  const u = p.key('u', 950, artist);
  assert.ok(o.prevented && o.stopped && u.prevented);
  assert.equal(album.value, 'Harbou');
  assert.equal(artist.value, '');
  // Each key's input at once; the change once, after the last of them.
  assert.deepEqual(p.fired, ['md-album input', 'md-album input']);
  assert.equal(p.timers.length, 1);
  p.runTimers();
  assert.deepEqual(p.fired, ['md-album input', 'md-album input', 'md-album change']);
  // Made after the click: the artist's, left alone; and a chord is never typing.
  const r = p.key('r', 1010, artist);
  const chord = p.key('v', 990, artist, {ctrl: true});
  assert.ok(!r.prevented && !chord.prevented);
  assert.equal(album.value, 'Harbou');
  assert.equal(p.fired.length, 3);
});

// However the late keys end, the field they went back to gets one change,
// before anything after them does: rows of what follows two late keys
// (made at 900 and 950, the click into artist at 1000), the album's events,
// whether its change came at once (else when the keys settled), and the key
// the artist keeps.
test('keys put back send their field one change, before what follows them', () => {
  const rows = [
    ['the keys stop', [], ['input', 'input', 'change'], false, null],
    ['a Shift alone', [['Shift', 960]], ['input', 'input', 'change'], false, null],
    ['a capital typed before the click', [['Shift', 960], ['B', 970]], ['input', 'input', 'input', 'change'], false, null],
    ['a key made after the click', [['r', 1010]], ['input', 'input', 'change'], true, 'r'],
    ['a chord made before the click', [['v', 990, {ctrl: true}]], ['input', 'input', 'change'], true, 'v'],
    ['another click', [['click', 1100]], ['input', 'input', 'change'], true, null],
  ];
  for (const [what, then, want, atOnce, stays] of rows) {
    const p = typingPage();
    const album = p.fields['#md-album'];
    const artist = p.fields['#md-album-artist'];
    p.document.activeElement = album;
    p.listeners.mousedown({timeStamp: 1000});
    p.document.activeElement = artist;
    p.key('o', 900, artist);
    p.key('u', 950, artist);
    let last = null;
    for (const [k, at, mods] of then) {
      if (k === 'click') p.listeners.mousedown({timeStamp: at});
      else last = p.key(k, at, artist, mods);
    }
    const events = () => p.fired.map((f) => f.split(' ')[1]);
    assert.deepEqual(events(), atOnce ? want : want.slice(0, -1), what);
    if (stays) assert.ok(last && !last.prevented && last.key === stays, what);
    p.runTimers();
    assert.deepEqual(events(), want, what);
    assert.ok(p.fired.every((f) => f.startsWith('md-album ')), what);
  }
});

test('a click from no field, or onto the same field, moves no key', () => {
  const p = typingPage();
  const album = p.fields['#md-album'];
  p.document.activeElement = null;
  p.listeners.mousedown({timeStamp: 1000});
  assert.equal(p.key('a', 900, album).prevented, false);
  album.value = 'ab';
  album.selectionEnd = 1;
  p.document.activeElement = album;
  p.listeners.mousedown({timeStamp: 2000});
  assert.equal(p.key('c', 1900, album).prevented, false);
  assert.deepEqual(p.fired, []);
});
