// The page's start: its listeners, its static words, the window's minimum,
// the first readout and the theme. Loaded last.
'use strict';

function writeStaticWords() {
  const toggle = $('log-toggle');
  setText(toggle, WORDS.log);
  hint(toggle, WORDS.logHint);
  setText($('log-copy'), WORDS.copy);
  for (const v of VIEWS) setText(document.querySelector(`#tab-${v} .tabname`), WORDS.views[v]);
  setText($('target-title'), WORDS.target);
  setText($('release-title'), WORDS.releasePanel);
  hint($('tracks-title'), SENTENCES.order);
  hint($('cover-row'), SENTENCES.cover);
  hint($('prev-track'), SENTENCES.switching);
  hint($('next-track'), SENTENCES.switching);
  if ($('mode-chip')) explains($('mode-chip'), SENTENCES.modeChip);
}

function themeWord(d) {
  return d && d.theme !== undefined ? d.theme : '—';
}

function listenPage() {
  const bridge = shellBridge;
  bridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    takeReadout(r);
    followState(r);
  });
  bridge.listen('toggle-log', () => setLogDrawer(!logDrawerOpen(), 'the menu'));
  bridge.listen('show-view', (e) => {
    if (VIEWS.includes(e.payload)) askView(e.payload, 'the menu');
  });
  bridge.listen('theme', (e) => TarvikTheme.apply(e.payload));
  document.addEventListener('tarvik-theme:change', (e) => {
    const d = e.detail || {};
    log(`theme: ${d.before || '—'} → ${themeWord(d)} (${d.choice}; ${d.why})`);
    syncWaves(true);
  });
  window.addEventListener('error', (e) => log(`js error: ${e.message} (${e.filename}:${e.lineno})`));
  window.addEventListener('unhandledrejection', (e) => log(`js rejection: ${errorText(e.reason)}`));
  window.addEventListener('focus', () => log('focus: the window gained focus'));
  window.addEventListener('blur', () => log('focus: the window lost focus'));
  document.addEventListener('visibilitychange', () => log(`focus: visibility ${document.visibilityState === 'hidden' ? 'hidden' : 'visible'}`));
  document.addEventListener('keydown', onKey);
  listenTypedBefore();
  listenExplain();
  for (const v of VIEWS) $(`tab-${v}`).addEventListener('click', (e) => askView(v, 'the tab', e));
  $('log-toggle').addEventListener('click', () => setLogDrawer(!logDrawerOpen(), 'the button'));
  $('log-copy').addEventListener('click', () => copyLog());
  $('settings').addEventListener('click', () => {
    bridge.invoke('open_settings', {}).catch((e) => log(`settings: ${errorText(e)}`));
  });
  $('step-back').addEventListener('click', (e) => {
    const to = STEP_TO[view].back;
    if (to) showView(to, 'the back button', e);
  });
  $('step-next').addEventListener('click', (e) => {
    const next = $('step-next');
    const to = STEP_TO[view].next;
    if (!to || next.disabled || next.hidden) return;
    showView(to, 'the next button', e);
  });
  $('show-folder').addEventListener('click', async () => {
    try {
      const path = await bridge.invoke('show_exported_folder', {});
      log(`${SHOW_FOLDER}: ${path}`);
    } catch (e) {
      pageFailure(`${SHOW_FOLDER}: ${errorText(e)}`);
    }
  });
  listenTracksKeys();
  listenSound();
  listenExport();
  afterFirstFrame(showHiddenViewsToo);
  bridge.invoke('get_theme', {}).then((t) => TarvikTheme.apply(t), (e) => log(`theme: not read (${errorText(e)}); ${TarvikTheme.current().theme}`));
}

function startPage() {
  const bridge = shellBridge;
  writeStaticWords();
  const w = window.innerWidth;
  const h = window.innerHeight;
  bridge.invoke('page_size', {width: w, height: h}).then(
    (frame) => log(`window: the page was ${w} × ${h}; the window's own frame takes ${frame[0]} × ${frame[1]} px; the page's minimum is 1100 × 760`),
    (e) => log(`window: the page's size was not taken: ${errorText(e)}`));
  firstReadout = bridge.invoke('readout', {}).then((r) => {
    // The launch's only readout may have come before the page listened; an
    // event drawn meanwhile is newer than this answer and stands.
    if (r && typeof r === 'object' && r.seq >= lastSeq) {
      readout = r;
      if (r.seq > lastSeq) {
        lastSeq = r.seq;
        lastDrawn = r;
      }
    }
    render();
    // The state listener follows this readout too: a launch whose only
    // readout came before the page listened is otherwise never followed.
    followState(readout);
    return readout;
  });
  log(`ready; dialog plugin ${typeof bridge.openPanel === 'function' ? 'present' : 'MISSING (use drag and drop)'}`);
}

listenPage();
startPage();
