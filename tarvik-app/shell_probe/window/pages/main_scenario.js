// The main page's scenario in the real window: loaded after the page's own
// scripts and scenario_base.js, it drives the page by dispatched events and
// by the probe's own requests (PNGs, keys pressed through the X server, the
// menu's items clicked, events as the shell sends them, the clipboard), and
// reports each check through the page's log: "ok {name}",
// "FAIL {name}: {detail}", "measure {name} {value}".
'use strict';

// Tracks alone: the page's view, the window's attribute, the views and the
// tabs agree.
function viewAgrees(name) {
  return view === name && $('window').getAttribute('data-view') === name && shownViews().join() === name &&
    VIEWS.every((v) => $(`tab-${v}`).getAttribute('aria-selected') === String(v === name));
}

// The mix the probe opens: 6 s of 24-bit stereo at 44.1 kHz.
const FILE_LINE = /^file: (.*\/)?mix\.wav: 6\.0 s, 2 ch, 44100 Hz, source 24-bit; input -?\d+(\.\d+)? LUFS, -?\d+(\.\d+)? dBTP$/;
const fileLines = () => logLines.filter((l) => l.startsWith('file: '));

const NO_MASTER = 'no master yet — choose a target and press "make the masters" on Tracks';

async function launchChecks() {
  await firstReadout;
  ok('launch-readout-followed', followSeen >= readout.seq && lastStateSeq >= readout.seq,
    `followSeen ${followSeen}, lastStateSeq ${lastStateSeq}, readout ${readout.seq}`);
  ok('window-line', await until(() => loggedLike(/^window: the page was \d+ × \d+; the window's own frame takes \d+ × \d+ px; the page's minimum is 1100 × 760$/)),
    logLines.filter((l) => l.startsWith('window:')).join(' | '));
  const m = logLines.find((l) => l.startsWith('window: the page was')) || '';
  const n = (m.match(/\d+/g) || []).map(Number);
  const inner = await probeDo('inner');
  ok('window-line-sums-to-inner', n.length >= 4 && n[0] + n[2] === inner[0] && n[1] + n[3] === inner[1], `${m} / ${inner}`);
  ok('ready-line', logged('ready; dialog plugin present'), logLines.slice(0, 5).join(' | '));
  ok('tracks-alone', viewAgrees('tracks'), `${view} ${shownViews()}`);
  ok('no-js-error', !loggedLike(/^js (error|rejection):/), logLines.filter((l) => l.startsWith('js ')).join(' | '));
  // The profiles and the delivery rows are built from the engine's tables
  // as the window hands them over (their words are the engine's tests'):
  // every one in the table's order, after the empty profile, every row
  // ticked.
  const profiles = [...$('profile').options].map((o) => [o.value, o.textContent, o.hidden]);
  const rows = [...document.querySelectorAll('#files-form input.row-box')].map((b) => [b.value, b.parentElement.textContent, b.checked]);
  const handed = typeof TARVIK_CHOICES === 'object' && TARVIK_CHOICES !== null ? TARVIK_CHOICES : {profiles: [], rows: []};
  ok('choices-from-the-engine', handed.profiles.length > 0 && handed.rows.length > 0 &&
    JSON.stringify([profiles, rows]) === JSON.stringify([
      [['', '—', true], ...handed.profiles.map((p) => [p.name, p.label, false])],
      handed.rows.map((r) => [r.name, r.words, true])]),
  JSON.stringify([profiles, rows]));
  // The Tracks list's header is built from the engine's table of columns
  // as the page loads: one cell a column, its class and its words.
  const head = [...$('track-head').children].map((e) => [e.tagName, e.className, e.textContent]);
  const columns = Array.isArray(globalThis.TARVIK_COLUMNS) ? TARVIK_COLUMNS : [];
  ok('track-head-from-the-engine', columns.length > 0 &&
    JSON.stringify(head) === JSON.stringify(columns.map((c) => ['SPAN', c.key, c.label])), JSON.stringify(head));
  // Ids of controls: the bar's and the top's, each in the document once
  // (the views' own controls are their scenarios').
  const ids = Array.from(document.querySelectorAll('button[id], input[id], select[id], canvas[id]'))
    .filter((e) => !e.closest('.view')).map((e) => e.id);
  const known = ['tab-tracks', 'tab-sound', 'tab-release', 'settings', 'log-toggle', 'step-back', 'make-release',
    'stop-release', 'step-next', 'apply', 'export', 'show-folder', 'log-copy'];
  ok('ids-known', ids.every((id) => known.includes(id)) && known.every((id) => ids.includes(id)), ids.join());
  const ofs = {'make-release': 'tracks', 'stop-release': 'tracks', apply: 'sound', export: 'release', 'show-folder': 'release',
    'step-back': null, 'step-next': null};
  ok('data-of', Object.entries(ofs).every(([id, of]) => $(id).getAttribute('data-of') === of));
  ok('views-class', VIEWS.every((v) => $(`view-${v}`).classList.contains('view')));
  ok('no-style-attribute', document.querySelectorAll('[style]').length === 0 ||
    Array.from(document.querySelectorAll('[style]')).every((e) => e.id === 'status-bar' || e.parentElement.id === 'status-bar' ||
      e.id === 'lists' || e.closest('.pour') || e.classList.contains('track-row') ||
      // The Sound view's parts place their marks through element.style.
      !!e.closest('#view-sound')));
  $('settings').click();
  let windows = [];
  for (let i = 0; i < 50 && !windows.includes('settings'); i++) {
    await sleep(100);
    windows = await probeDo('windows');
  }
  ok('settings-opens', windows.includes('settings'), JSON.stringify(windows));
}

async function pngs() {
  for (const [w, h] of [[1100, 760], [1400, 900]]) {
    for (const v of VIEWS) {
      showView(v, 'the probe');
      try {
        const shot = await probeDo('png', {name: `main-${v}-${w}x${h}`, width: w, height: h});
        ok(`png ${v} ${w}x${h}`, shot.bytes > 1000 && window.innerWidth === w && window.innerHeight === h,
          `${shot.bytes} bytes, page ${window.innerWidth} × ${window.innerHeight}`);
      } catch (e) {
        ok(`png ${v} ${w}x${h}`, false, e.message);
      }
    }
  }
  showView('tracks', 'the probe');
  await probeDo('png', {name: 'main-back', width: 1100, height: 760});
}

// The three ways to the Sound view: the tab clicked, Ctrl+2 pressed on the
// keyboard (the View menu's accelerator) and the View menu's item clicked;
// the last two reach the page as the menu's "show-view".
const TO_SOUND = [
  ['the tab', 'the tab', () => $('tab-sound').click()],
  ['Ctrl+2', 'the menu', () => probeDo('key', {keys: 'CmdOrCtrl+2'})],
  ['the View menu', 'the menu', () => probeDo('menu', {id: 'tarvik-view-sound'})],
];

// The view and gate lines since `mark`: what a press toward a view says
// (the window's focus lines and the Sound view's own come and go beside).
const viewLines = (mark) => since(mark).filter((l) => l.startsWith('view: ') || l.startsWith('gate: '));

async function gatesBeforeMake() {
  const tab = $('tab-sound');
  for (const [way, why, press] of TO_SOUND) {
    const mark = logLines.length;
    await press();
    const line = `gate: ${why} to sound refused — ${NO_MASTER}`;
    const refused = await until(() => since(mark).includes(line));
    await sleep(200);
    ok(`gate-refused ${way}`, refused && viewAgrees('tracks') && viewLines(mark).length === 1, since(mark).join(' | '));
  }
  const mark = logLines.length;
  await probeDo('emit', {event: 'show-view', payload: 'nowhere'});
  await sleep(200);
  ok('show-view-not-a-view-ignored', since(mark).length === 0 && viewAgrees('tracks'), since(mark).join(' | '));
  ok('gate-lamp', tab.getAttribute('data-lamp') === 'ring' && tab.getAttribute('aria-disabled') === 'true' && tab.title === NO_MASTER,
    `${tab.getAttribute('data-lamp')} ${tab.getAttribute('aria-disabled')} ${tab.title}`);
}

async function makeChecks() {
  const make = $('make-release');
  ok('make-shown', !make.hidden && ['stop-release', 'step-next', 'apply', 'export', 'show-folder'].every((k) => $(k).hidden));
  const haveFile = await until(() => trackList(readout).length > 0, 15000);
  ok('mix-listed', haveFile, JSON.stringify(readout).slice(0, 200));
  ok('make-off-before-a-profile', make.disabled && !!readout.to_target_reason && $('key-why').textContent === readout.to_target_reason,
    `${make.disabled} "${readout.to_target_reason}" "${$('key-why').textContent}"`);
  // The pointer over the disabled key: the explanation line says its hover.
  const box = make.getBoundingClientRect();
  document.dispatchEvent(new PointerEvent('pointermove', {bubbles: true, clientX: box.x + box.width / 2, clientY: box.y + box.height / 2}));
  ok('explain-disabled-hover', make.disabled && $('explain-text').textContent === make.title && make.title !== '',
    `"${$('explain-text').textContent}" "${make.title}"`);
  // In the live window the disabled key takes no pointer: what is under it
  // is hit.
  const under = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
  ok('disabled-takes-no-pointer', make.disabled && getComputedStyle(make).pointerEvents === 'none' && under !== make &&
    !make.contains(under), `${getComputedStyle(make).pointerEvents}; under the pointer: ${under ? under.id || under.tagName : 'nothing'}`);
  document.documentElement.dispatchEvent(new PointerEvent('pointerleave'));
  ok('explain-pointer-left', explainHover === '' && lastPointer === null, explainHover);
  await shellBridge.invoke('set_profile', {name: 'streaming'});
  ok('make-live-with-a-profile', await until(() => !make.disabled, 30000), readout.to_target_reason);
  ok('stop-hidden-idle', $('stop-release').hidden);
  // A page failure raised while idle goes once the make starts.
  pageFailure('probe: a failure raised idle');
  ok('page-failure-shown', $('page-error').textContent === 'probe: a failure raised idle');
  const lamp = $('tab-tracks');
  const lampOn = [];
  new MutationObserver(() => {
    if (lamp.classList.contains('lamp-on')) lampOn.push(performance.now());
  }).observe(lamp, {attributes: true, attributeFilter: ['class']});
  // The keys are judged as each readout is drawn (this listener runs after
  // the page's): a timer's look could fall after a short make's end.
  let stopShown = false;
  const unlisten = await shellBridge.listen('readout', () => {
    if (readout.making && !$('stop-release').hidden && make.hidden) stopShown = true;
  });
  const mark = logLines.length;
  const t0 = performance.now();
  make.click();
  ok('stop-while-making', await until(() => stopShown, 15000), readout.state);
  unlisten();
  ok('page-failure-cleared-by-make', await until(() => $('page-error').textContent === ''), $('page-error').textContent);
  const made = await until(() => stateName(readout) === 'made' && !readout.making, 120000);
  ok('make-ends-made', made, readout.state);
  measure('make-ms', performance.now() - t0);
  // The made masters open the Sound view's centre by themselves; the checks
  // below start from the Tracks view.
  ok('centre-opened', await until(() => centreOpen && view === 'sound', 30000), `${centreOpen} ${view}`);
  showView('tracks', 'the probe');
  await sleep(300);
  const next = $('step-next');
  ok('next-sound', !next.hidden && next.textContent === 'next: sound →' && next.classList.contains('primary') && next.title === '',
    `${next.hidden} ${next.textContent} ${next.title}`);
  const lines = since(mark);
  ok('state-lines', lines.includes('state: idle → making') && lines.includes('state: making → made'), lines.join(' | '));
  // The make focuses the mix and loads it: one "file:" line for it, with its
  // length, channels, rate, source bits and input figures.
  const loaded = await until(() => !!readout.file && readout.frames > 0 && !readout.loading, 60000);
  ok('file-line-once', loaded && fileLines().length === 1 && FILE_LINE.test(fileLines()[0]),
    `${fileLines().join(' | ')} / file ${JSON.stringify(readout.file)} frames ${readout.frames}`);
  ok('lamp-done-played-once', lamp.getAttribute('data-lamp') === 'done' && lampOn.length >= 1 &&
    lampOn.every((t) => t - lampOn[0] < 50), `${lamp.getAttribute('data-lamp')} ${lampOn.length}`);
}

async function gatesAfterMake() {
  let mark = logLines.length;
  $('tab-sound').dispatchEvent(new MouseEvent('click', {bubbles: true, detail: 1}));
  ok('tab-to-sound', viewAgrees('sound') && since(mark).includes('view: tracks → sound (the tab)') &&
    $('view-sound').classList.contains('entering'), since(mark).join(' | '));
  mark = logLines.length;
  $('tab-sound').click();
  ok('same-view-logs-nothing', since(mark).length === 0, since(mark).join(' | '));
  // Each way from Tracks switches once and says how; the same press again,
  // on Sound already, logs nothing.
  for (const [way, why, press] of TO_SOUND) {
    showView('tracks', 'the probe');
    mark = logLines.length;
    await press();
    const line = `view: tracks → sound (${why})`;
    const moved = await until(() => since(mark).includes(line));
    ok(`to-sound ${way}`, moved && viewAgrees('sound'), since(mark).join(' | '));
    mark = logLines.length;
    await press();
    await sleep(300);
    ok(`to-sound-again-nothing ${way}`, viewLines(mark).length === 0 && viewAgrees('sound'), since(mark).join(' | '));
  }
  pending = {...currentControls(), low_db: 1};
  pendingFile = readout.file;
  render();
  const rel = $('tab-release');
  const why = 'not applied yet — press apply (low +1.0 dB)';
  ok('pending-locks-export', rel.getAttribute('aria-disabled') === 'true' && rel.title === why, rel.title);
  ok('pending-key-apply', !$('apply').hidden && $('step-next').hidden, `${$('apply').hidden} ${$('step-next').hidden}`);
  mark = logLines.length;
  rel.click();
  ok('pending-export-refused', view === 'sound' && since(mark).includes(`gate: the tab to release refused — ${why}`), since(mark).join(' | '));
  pending = null;
  render();
  $('explain-text');
  explainAction('probe: an action');
  showView('tracks', 'the back button');
  ok('switch-clears-action', explainLast === '' && $('explain-text').textContent === (readout.busy_reason || ''),
    $('explain-text').textContent);
}

async function statusTable() {
  const saved = readout;
  const four = (states) => states.map((s, i) => ({display: `t${i}.wav`, path: `/p/t${i}`, state: s, analysed: s === 'made', stage: 'multiband'}));
  const cases = [
    [{making: true, tracks: four(['made', 'analysing', 'analysing', 'queued']), running: 2, made: 1, busy_what: '2 of 4 tracks running', queue_remaining_s: 95},
      'busy', 'Making the masters', '2 of 4 tracks running · 1 of 4 made · about 2 min left'],
    [{making: true, tracks: [{display: 'one.wav', path: '/p/one', state: 'analysing', stage: 'limiter', fraction: 0.5}], running: 1, made: 0},
      'busy', 'Making the masters', 'one.wav: setting the loudness'],
    [{has_master: true, made: 4, queue_seconds: 95, queue_note: 'stopped as asked', tracks: four(['made', 'made', 'made', 'made'])},
      'ready', 'The masters are ready', '4 of 4 made in 95.0 s · stopped as asked'],
    [{has_master: true, made: 1, analysis_seconds: null, tracks: four(['made'])}, 'ready', 'The master is ready', ''],
    [{made: 0, tracks: [], queue_seconds: null, busy_seconds: null}, 'idle', 'No tracks yet', ''],
  ];
  for (const [i, [r, state, what, detail]] of cases.entries()) {
    renderStatus(r);
    const area = $('status');
    const text = area.textContent;
    ok(`status ${i} ${what}`, area.classList.contains(state) && $('status-what').textContent === what &&
      $('status-detail').textContent === detail && !/NaN|null|undefined/.test(text) && area.title === '',
      `${area.className} | ${$('status-what').textContent} | ${$('status-detail').textContent}`);
  }
  renderStatus(cases[0][0]);
  const w = $('status-bar').firstElementChild.style.width;
  ok('status-fill-one-decimal', !$('status-bar').hidden && /^\d{1,3}\.\d%$/.test(w), w);
  readout = saved;
  render();
}

async function logChecks() {
  const mark = logLines.length;
  $('log-toggle').click();
  ok('drawer-button', logDrawerOpen() && since(mark).includes('log drawer: opened (the button)'), since(mark).join(' | '));
  document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
  ok('drawer-esc', !logDrawerOpen() && logged('log drawer: closed (Esc)'));
  // The View menu's "Log" item, then its accelerator on the keyboard.
  let at = logLines.length;
  await probeDo('menu', {id: 'tarvik-log'});
  ok('drawer-menu', await until(() => logDrawerOpen() && since(at).includes('log drawer: opened (the menu)')), since(at).join(' | '));
  at = logLines.length;
  await probeDo('key', {keys: 'CmdOrCtrl+Shift+L'});
  ok('drawer-ctrl-shift-l-closes', await until(() => !logDrawerOpen() && since(at).includes('log drawer: closed (the menu)')),
    since(at).join(' | '));
  at = logLines.length;
  await probeDo('key', {keys: 'CmdOrCtrl+Shift+L'});
  ok('drawer-ctrl-shift-l-opens', await until(() => logDrawerOpen() && since(at).includes('log drawer: opened (the menu)')),
    since(at).join(' | '));
  for (let i = 0; i < 2100; i++) log(`filler ${i}`);
  const shown = $('log').textContent.split('\n');
  ok('log-2000-newest-first', shown.length === 2000 && /^\d\d:\d\d:\d\d\.\d{3} filler 2099$/.test(shown[0]), `${shown.length} ${shown[0]}`);
  const want = logFull.join('\n');
  $('log-copy').click();
  ok('copy-logged', await until(() => logged(`log: ${want.split('\n').length} lines copied`)));
  const clip = await probeDo('clipboard');
  ok('copy-oldest-first', clip === want, `${clip.length} vs ${want.length}`);
  autotestFailures = [];
  log('x FAILED y');
  log('autotest: FAILED 2 checks: a, b');
  ok('failed-collected', autotestFailures.length === 1 && autotestFailures[0] === 'x FAILED y', JSON.stringify(autotestFailures));
  autotestFailures = [];
  setLogDrawer(false, 'the probe');
}

async function quietRedraw() {
  render();
  await sleep(500);
  let records = 0;
  const seen = [];
  const seqBefore = lastSeq;
  const obs = new MutationObserver((list) => {
    records += list.length;
    for (const m of list) seen.push(`${m.type} ${m.target.id || m.target.nodeName} ${m.attributeName || ''}`);
  });
  obs.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true,
    attributeFilter: ['title', 'hidden', 'class', 'data-lamp', 'aria-disabled', 'aria-selected', 'data-explain', 'style']});
  for (let i = 0; i < 20; i++) render();
  await sleep(50);
  obs.disconnect();
  ok('unchanged-readout-writes-nothing', records === 0 && lastSeq === seqBefore, `${records} records: ${seen.join(', ')}; seq ${seqBefore} → ${lastSeq}`);
}

async function badInput() {
  const before = JSON.stringify(readout);
  const seq = lastSeq;
  const mark = logLines.length;
  const old = {...readout, seq: Math.min(lastSeq, lastStateSeq), state: 'idle', made: 0, has_master: false, tracks: []};
  takeReadout(old);
  followState(old);
  takeReadout({...old, seq: old.seq - 1});
  followState({...old, seq: old.seq - 1});
  ok('stale-readout-ignored', JSON.stringify(readout) === before && lastSeq === seq && since(mark).length === 0,
    since(mark).join(' | '));
}

async function benchmark() {
  const saved = readout;
  const tracks = [];
  for (let i = 0; i < 30; i++) {
    tracks.push({display: `Track ${i}.wav`, path: `/mixes/Track ${i}.wav`, state: 'made', analysed: true, adjustments: 'a gentle shelf',
      landed_lufs: -14.02, export_base: `${String(i + 1).padStart(2, '0')} Track ${i}`});
  }
  const big = {...saved, seq: saved.seq, tracks, made: 30, has_master: true,
    match: {freqs: Array.from({length: 256}, (_, i) => 20 * 2 ** (i / 25.6)), mix_db: Array(256).fill(-3), ref_db: Array(256).fill(-2)}};
  const text = JSON.stringify(big);
  // The page's clock ticks in whole milliseconds: each sample times a batch.
  const BATCH = 25;
  const times = [];
  const parses = [];
  for (let i = 0; i < 21; i++) {
    let t = performance.now();
    for (let k = 0; k < BATCH; k++) readout = JSON.parse(text);
    parses.push((performance.now() - t) / BATCH);
    t = performance.now();
    for (let k = 0; k < BATCH; k++) render();
    times.push((performance.now() - t) / BATCH);
  }
  const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
  measure('render-30-tracks-median-ms', median(times));
  measure('parse-30-tracks-median-ms', median(parses));
  // The same renders judged by the time the page's thread spent on them
  // (which busy neighbours on its cores do not stretch, as they stretch the
  // clock), over enough of them that the system's 10 ms tick is small.
  const RENDERS = 100;
  readout = JSON.parse(text);
  const before = await probeDo('cpu', {});
  for (let k = 0; k < RENDERS; k++) render();
  const after = await probeDo('cpu', {});
  const cpu = (after.web_main_ms - before.web_main_ms) / RENDERS;
  measure('render-30-tracks-cpu-ms', cpu);
  // A loose guard (the 30 rows take 3 ms): a render that rebuilds the rows
  // or the graph on every readout takes several times that.
  ok('render-under-10-ms', cpu < 10, `${cpu} ms of the page's thread (${median(times)} ms by the clock)`);
  readout = saved;
  render();
}

// The refusals: the probe refuses get_theme, page_size and one js_log.
async function refusals() {
  await firstReadout;
  // The page keeps the theme it was started in (the stored one, written
  // before its first paint) and its line names that theme.
  const root = document.documentElement;
  const started = root.getAttribute('data-theme');
  ok('theme-refused-line', await until(() => logged(`theme: not read (get_theme is refused by the probe); ${started}`)),
    logLines.filter((l) => l.startsWith('theme')).join(' | '));
  ok('theme-stays-as-started', root.getAttribute('data-theme-choice') !== null && TarvikTheme.current().theme === started,
    `${started} (${root.getAttribute('data-theme-choice')})`);
  ok('page-size-refused-line', await until(() => logged("window: the page's size was not taken: page_size is refused by the probe")),
    logLines.filter((l) => l.startsWith('window')).join(' | '));
  // The hidden views are first drawn after the first frame, and their
  // drawing logs its own lines: the refused line is judged after them.
  await until(() => !hiddenViewsHeld);
  const mark = logLines.length;
  log('refuse js_log');
  await sleep(500);
  ok('js-log-refusal-dropped', since(mark).length === 1 && $('log').textContent.split('\n')[0].endsWith(' refuse js_log'),
    since(mark).join(' | '));
  // A script error and a rejection are log lines, never page failures.
  setTimeout(() => {
    throw new Error('probe: thrown');
  }, 0);
  Promise.reject(new Error('probe: rejected'));
  ok('js-error-logged', await until(() => loggedLike(/^js error: .*probe: thrown \(.*:\d+\)$/)), logLines.slice(-3).join(' | '));
  ok('js-rejection-logged', await until(() => logged('js rejection: probe: rejected')), logLines.slice(-3).join(' | '));
  ok('no-page-failure', $('page-error').textContent === '');
}

(async () => {
  try {
    await shellBridge.invoke('probe_ready', {width: window.innerWidth, height: window.innerHeight});
    if ((await probeDo('mode')) === 'refuse') {
      await refusals();
      await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
      return;
    }
    await launchChecks();
    await gatesBeforeMake();
    await makeChecks();
    await gatesAfterMake();
    await statusTable();
    await logChecks();
    await quietRedraw();
    await badInput();
    await benchmark();
    await pngs();
    ok('file-line-still-once', fileLines().length === 1, fileLines().join(' | '));
    ok('no-js-error-at-end', !loggedLike(/^js (error|rejection):/), logLines.filter((l) => l.startsWith('js ')).join(' | '));
  } catch (e) {
    ok('scenario-ran', false, `${e && e.message} ${e && e.stack}`);
  }
  await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
})();
