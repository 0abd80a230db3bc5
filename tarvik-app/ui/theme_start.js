// The theme of a page's first picture. The shell runs this at the start of
// every page, before the markup is read, with the stored choice written as
// a JSON string in place of the argument on its last line. It writes the root's
// data-theme and data-theme-choice as soon as the root exists, before the
// first paint, resolving the choice as theme.js does; theme.js takes over
// once the page has asked for the stored choice, and finds it shown.
(function themeAtStart(choice) {
  'use strict';
  const known = choice === 'dark' || choice === 'light' || choice === 'system';
  const c = known ? choice : 'dark';
  const prefersLight = c === 'system' && typeof matchMedia === 'function' &&
    matchMedia('(prefers-color-scheme: light)').matches;
  const theme = c === 'light' || prefersLight ? 'light' : 'dark';
  const write = (root) => {
    root.setAttribute('data-theme', theme);
    root.setAttribute('data-theme-choice', c);
  };
  if (document.documentElement) {
    write(document.documentElement);
    return;
  }
  // The parser creates the root after this ran; the observer's answer comes
  // before the first paint, which waits for the task that inserted it.
  const watch = new MutationObserver(() => {
    if (!document.documentElement) return;
    watch.disconnect();
    write(document.documentElement);
  });
  watch.observe(document, {childList: true});
})(__TARVIK_THEME_CHOICE__);
