// TarvikTheme: the theme a document shows. The root element always carries
// the theme shown (data-theme "dark" or "light") and the choice
// (data-theme-choice "dark", "light" or "system"); "system" is resolved from
// the computer's prefers-color-scheme and followed while it stays the
// choice. Loaded first by every page; it calls nothing in the engine.
'use strict';

const TarvikTheme = (() => {
  const CHOICES = Object.freeze(['dark', 'light', 'system']);
  const QUERY = '(prefers-color-scheme: light)';
  const CHANGE = 'tarvik-theme:change';

  // The query each document follows while "system" is its choice.
  const followed = new WeakMap();

  function resolve(choice, prefersLight) {
    if (choice === 'light' || choice === 'dark') return choice;
    if (choice === 'system') return prefersLight ? 'light' : 'dark';
    return 'dark';
  }

  function defaultDocument() {
    return typeof document === 'undefined' ? null : document;
  }

  // Writes the theme and the choice at once; the change event follows the
  // write, so a listener reads the new tokens. There is no crossfade: a view
  // transition in this web view, which draws without accelerated
  // compositing, stops the page from ever painting again (or ends the
  // process where WebKit's own compositing is switched off), so a change of
  // theme is a cut.
  function set(doc, choice, theme, why) {
    const root = doc.documentElement;
    const before = root.getAttribute('data-theme');
    root.setAttribute('data-theme', theme);
    root.setAttribute('data-theme-choice', choice);
    if (theme !== before) {
      const Event = (doc.defaultView && doc.defaultView.CustomEvent) || CustomEvent;
      root.dispatchEvent(new Event(CHANGE, {bubbles: true, detail: {choice, theme, before, why}}));
    }
  }

  function release(doc) {
    const f = followed.get(doc);
    if (!f) return;
    followed.delete(doc);
    if (typeof f.list.removeEventListener === 'function') f.list.removeEventListener('change', f.handler);
    else if (typeof f.list.removeListener === 'function') f.list.removeListener(f.handler);
  }

  // Applies a choice to a document (opts.document, opts.matchMedia may name
  // others than the page's) and returns the theme shown.
  function apply(choice, opts) {
    const o = opts || {};
    const doc = o.document || defaultDocument();
    if (!doc) return 'dark';
    const view = doc.defaultView;
    const match = o.matchMedia || (view && typeof view.matchMedia === 'function' ? view.matchMedia.bind(view) : null);
    const c = CHOICES.includes(choice) ? choice : 'dark';
    release(doc);
    const list = match ? match(QUERY) : null;
    const theme = resolve(c, !!(list && list.matches));
    set(doc, c, theme, 'the choice');
    if (c === 'system' && list) {
      const handler = (e) => set(doc, 'system', e.matches ? 'light' : 'dark', 'the system');
      if (typeof list.addEventListener === 'function') list.addEventListener('change', handler);
      else if (typeof list.addListener === 'function') list.addListener(handler);
      followed.set(doc, {list, handler});
    }
    return theme;
  }

  // {choice, theme} of a document, each "dark" when unset.
  function current(doc) {
    const d = doc || defaultDocument();
    const root = d && d.documentElement;
    return {
      choice: (root && root.getAttribute('data-theme-choice')) || 'dark',
      theme: (root && root.getAttribute('data-theme')) || 'dark',
    };
  }

  return Object.freeze({CHOICES, resolve, apply, current});
})();
