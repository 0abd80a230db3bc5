// TarvikTheme with stand-ins for the document and the computer's setting:
// resolving, applying, following "system" and letting go of it, the change
// event, and that no crossfade runs. The real tokens and the real
// reduced motion are checked in the window (the page probe's settings cases).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

class CustomEvent {
  constructor(type, init) {
    this.type = type;
    this.bubbles = !!(init && init.bubbles);
    this.detail = init && init.detail;
  }
}

// A document whose root starts dark, as every page's markup does.
function page(motion) {
  const attrs = new Map([['data-theme', 'dark']]);
  const events = [];
  const transitions = [];
  const root = {
    getAttribute: (k) => (attrs.has(k) ? attrs.get(k) : null),
    setAttribute: (k, v) => attrs.set(k, String(v)),
    dispatchEvent: (e) => events.push(e),
  };
  const doc = {
    documentElement: root,
    defaultView: {CustomEvent, getComputedStyle: () => ({getPropertyValue: (n) => (n === '--ui-motion' ? motion : '')})},
    startViewTransition(step) {
      transitions.push(step);
      step();
    },
  };
  return {doc, attrs, events, transitions};
}

// The computer's light-or-dark setting.
function computer(light) {
  const listeners = new Set();
  const list = {
    matches: light,
    addEventListener: (type, f) => listeners.add(f),
    removeEventListener: (type, f) => listeners.delete(f),
  };
  return {
    matchMedia: (query) => {
      assert.equal(query, '(prefers-color-scheme: light)');
      return list;
    },
    turn(to) {
      list.matches = to;
      for (const f of [...listeners]) f({matches: to});
    },
    listeners,
  };
}

const read = loadPage(['theme.js'], {CustomEvent});
const T = read('TarvikTheme');

test('resolve: light and dark as they are, system by the computer, else dark', () => {
  const cases = [['light', false, 'light'], ['dark', true, 'dark'], ['system', true, 'light'], ['system', false, 'dark'],
    ['blue', true, 'dark'], [undefined, true, 'dark'], ['', false, 'dark']];
  for (const [c, light, want] of cases) assert.equal(T.resolve(c, light), want, `${c} ${light}`);
  assert.deepEqual([...T.CHOICES], ['dark', 'light', 'system']);
});

test('apply("system") on a light computer, then the computer turns dark', () => {
  const p = page('1');
  const pc = computer(true);
  assert.equal(T.apply('system', {document: p.doc, matchMedia: pc.matchMedia}), 'light');
  assert.equal(p.attrs.get('data-theme'), 'light');
  assert.equal(p.attrs.get('data-theme-choice'), 'system');
  assert.equal(p.events.length, 1);
  assert.equal(p.events[0].type, 'tarvik-theme:change');
  assert.equal(p.events[0].bubbles, true);
  assert.deepEqual({...p.events[0].detail}, {choice: 'system', theme: 'light', before: 'dark', why: 'the choice'});
  pc.turn(false);
  assert.equal(p.attrs.get('data-theme'), 'dark');
  assert.deepEqual({...p.events[1].detail}, {choice: 'system', theme: 'dark', before: 'light', why: 'the system'});
  assert.deepEqual({...T.current(p.doc)}, {choice: 'system', theme: 'dark'});
});

test('apply("dark") stops following the computer', () => {
  const p = page('1');
  const pc = computer(true);
  T.apply('system', {document: p.doc, matchMedia: pc.matchMedia});
  T.apply('dark', {document: p.doc, matchMedia: pc.matchMedia});
  assert.equal(pc.listeners.size, 0);
  const seen = p.events.length;
  pc.turn(false);
  pc.turn(true);
  assert.equal(p.attrs.get('data-theme'), 'dark');
  assert.equal(p.attrs.get('data-theme-choice'), 'dark');
  assert.equal(p.events.length, seen);
});

test('an unknown choice shows dark; an unchanged theme sends no event', () => {
  const p = page('1');
  const pc = computer(true);
  for (const choice of ['blue', null, 42, 'System']) {
    assert.equal(T.apply(choice, {document: p.doc, matchMedia: pc.matchMedia}), 'dark');
    assert.equal(p.attrs.get('data-theme-choice'), 'dark');
  }
  assert.equal(p.events.length, 0);
  assert.equal(pc.listeners.size, 0);
});

test('a change of theme is written at once, never through a view transition, motion on or off', () => {
  for (const motion of ['1', '0', '']) {
    const p = page(motion);
    T.apply('light', {document: p.doc, matchMedia: computer(false).matchMedia});
    assert.equal(p.attrs.get('data-theme'), 'light', `--ui-motion "${motion}"`);
    assert.equal(p.events.length, 1);
    T.apply('dark', {document: p.doc, matchMedia: computer(false).matchMedia});
    assert.equal(p.attrs.get('data-theme'), 'dark');
    assert.equal(p.transitions.length, 0, `--ui-motion "${motion}"`);
  }
});

test('current: dark for what is unset', () => {
  const doc = {documentElement: {getAttribute: () => null}};
  assert.deepEqual({...T.current(doc)}, {choice: 'dark', theme: 'dark'});
});

// theme_start.js as the shell runs it: before the markup (no root yet, so it
// waits for the parser's root) or on a document that has one.
function startPage(choice, light, rootAtStart) {
  const attrs = new Map();
  const root = {setAttribute: (k, v) => attrs.set(k, String(v)), getAttribute: (k) => attrs.get(k) ?? null};
  const watchers = [];
  const document = {documentElement: rootAtStart ? root : null};
  class MutationObserver {
    constructor(f) { this.f = f; this.on = false; watchers.push(this); }
    observe(target, options) { assert.equal(target, document); assert.ok(options.childList); this.on = true; }
    disconnect() { this.on = false; }
  }
  loadPage(['theme_start.js'], {
    document, MutationObserver, __TARVIK_THEME_CHOICE__: choice,
    matchMedia: (q) => ({matches: q === '(prefers-color-scheme: light)' && light}),
  });
  // The parser inserts the root (markup that starts dark), then the observer answers.
  const insert = () => {
    attrs.set('data-theme', 'dark');
    document.documentElement = root;
    for (const w of watchers) if (w.on) w.f([]);
  };
  return {attrs, watchers, insert};
}

test('the start script writes the stored theme on the root before the first paint', () => {
  const cases = [
    // choice, the computer light, theme shown, choice written
    ['light', false, 'light', 'light'],
    ['dark', true, 'dark', 'dark'],
    ['system', true, 'light', 'system'],
    ['system', false, 'dark', 'system'],
    ['purple', true, 'dark', 'dark'],
  ];
  for (const [choice, light, theme, written] of cases) {
    for (const rootAtStart of [false, true]) {
      const p = startPage(choice, light, rootAtStart);
      if (!rootAtStart) {
        assert.equal(p.attrs.size, 0, 'nothing written before the root exists');
        p.insert();
        assert.ok(p.watchers.every((w) => !w.on), 'the observer lets go once the root is there');
      }
      assert.equal(p.attrs.get('data-theme'), theme, `${choice} (computer light ${light})`);
      assert.equal(p.attrs.get('data-theme-choice'), written);
    }
  }
});
