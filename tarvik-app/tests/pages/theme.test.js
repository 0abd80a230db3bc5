// TarvikTheme with stand-ins for the document and the computer's setting:
// resolving, applying, following "system" and letting go of it, the change
// event, and when the crossfade may run. The real tokens and the real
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

test('the crossfade runs only with the interface\'s motion on and a theme that changes', () => {
  const on = page('1');
  T.apply('light', {document: on.doc, matchMedia: computer(false).matchMedia});
  assert.equal(on.transitions.length, 1);
  T.apply('light', {document: on.doc, matchMedia: computer(false).matchMedia});
  assert.equal(on.transitions.length, 1, 'same theme: no transition');
  for (const motion of ['0', '', ' 0 ']) {
    const off = page(motion);
    T.apply('light', {document: off.doc, matchMedia: computer(false).matchMedia});
    assert.equal(off.transitions.length, 0, `--ui-motion "${motion}"`);
    assert.equal(off.attrs.get('data-theme'), 'light');
  }
});

test('current: dark for what is unset', () => {
  const doc = {documentElement: {getAttribute: () => null}};
  assert.deepEqual({...T.current(doc)}, {choice: 'dark', theme: 'dark'});
});
