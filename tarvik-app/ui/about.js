// The About window: the version and the build from the engine, the two
// link buttons, and the theme. A failed step shows its text where the build
// goes; without an engine the page stays as its markup.
'use strict';

let tarvikAbout = (() => {
  const $ = (id) => document.getElementById(id);
  const reason = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const put = (id, text) => {
    const e = $(id);
    if (e) e.textContent = typeof text === 'string' ? text : '';
  };

  // The page's own engine object when one is set, else the bridge's.
  function engine() {
    const own = typeof TARVIK_ABOUT_ENGINE !== 'undefined' ? TARVIK_ABOUT_ENGINE : null;
    if (own && typeof own.invoke === 'function') return own;
    const bridge = typeof shellBridge !== 'undefined' ? shellBridge : null;
    return bridge && typeof bridge.invoke === 'function' ? bridge : null;
  }

  async function start() {
    const e = engine();
    if (!e) return;
    try {
      const info = await e.invoke('about_info', {});
      put('about-version', info && info.version);
      put('about-build', info && info.build);
      for (const [id, which] of [['about-site', 'site'], ['about-mail', 'mail']]) {
        $(id).addEventListener('click', () => {
          e.invoke('open_link', {which}).catch((err) => put('about-build', reason(err)));
        });
      }
      TarvikTheme.apply(await e.invoke('get_theme', {}));
      if (typeof e.listen === 'function') await e.listen('theme', (event) => TarvikTheme.apply(event && event.payload));
    } catch (err) {
      put('about-build', reason(err));
    }
  }

  return {ready: start()};
})();
