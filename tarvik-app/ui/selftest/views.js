// The three views after an export: the switches by the tabs and the menu,
// the gates with a move pending, the focus, Space and Esc, and where an
// export leaves the window.
'use strict';

// What a switch of view must keep.
function viewsKept(r) {
  return JSON.stringify({made: r.made, master: r.has_master, applies: r.applies, controls: r.controls,
    tracks: trackList(r).map((t) => [t.path, t.state]), pending});
}

function viewLinesSince(from) {
  return logLines.slice(from).filter((l) => l.startsWith('view: '));
}

// The Export tab's done mark: its lamp and its hover words.
function viewsExportMark() {
  const tab = $('tab-release');
  return tab.getAttribute('data-lamp') === 'done' && tab.title === TAB_MARK_WORDS.release;
}

function viewsCheckExportMark(sayTo, want, when) {
  if (viewsExportMark() !== want) {
    const tab = $('tab-release');
    failed(sayTo, `views: ${when} the Export tab's done mark ${want ? 'is missing' : 'still stands'} (lamp ${tab.getAttribute('data-lamp')}, hover "${tab.title}")`);
  }
}

function viewsFocusInside(name) {
  const panel = $(`view-${name}`);
  const at = document.activeElement;
  return !!at && (at === panel || panel.contains(at));
}

async function viewsMasterPlaying(sayTo, what) {
  chooseSide('master');
  await waitFor(`«play» live before ${what}`, () => !!buffers && !followBusy && !isDisabled($('play')), 60000);
  if (!playingNow()) press('play', sayTo);
  await waitFor(`the master to play before ${what}`, () => playingNow() && heardSide() === 'master', 10000);
}

// One switch by a tab: one line, the view alone with the focus in it, the
// preview stopped the moment Sound is left, nothing started elsewhere, and
// the masters, the applies and a pending move kept.
async function viewsTabSwitch(sayTo, to, playing) {
  const from = view;
  if (playing) await viewsMasterPlaying(sayTo, `the tab ${from} → ${to}`);
  const r0 = await askReadout();
  const kept = viewsKept(r0);
  const logFrom = logLines.length;
  clickAsPointer(`tab-${to}`, sayTo);
  const stillPlaying = playingNow();
  await twoFrames();
  const what = `the tab ${from} → ${to}${playing ? ' (the master playing)' : ''}${pending ? ' with a move pending' : ''}`;
  if (!showsAlone(to)) failed(sayTo, `views: ${what} shows ${JSON.stringify(viewsOnPage())}`);
  const lines = viewLinesSince(logFrom);
  const line = `view: ${from} → ${to} (the tab)`;
  if (lines.length !== 1 || lines[0] !== line) failed(sayTo, `views: ${what} logged ${JSON.stringify(lines)}, not "${line}" once`);
  if (!viewsFocusInside(to)) failed(sayTo, `views: after ${what} the focus is on ${describeElement(document.activeElement || document.body)}, outside the ${to} view`);
  if (from === 'sound' && stillPlaying) failed(sayTo, `views: ${what} did not stop the preview at once`);
  if (from === 'sound' && $('play-line').textContent !== SOUND_WORDS.notPlaying) {
    failed(sayTo, `views: after ${what} the play line says "${$('play-line').textContent}", not "${SOUND_WORDS.notPlaying}"`);
  }
  if (playingNow()) failed(sayTo, `views: after ${what} something plays`);
  const r1 = await askReadout();
  if (viewsKept(r1) !== kept) failed(sayTo, `views: ${what} changed the window: ${kept} → ${viewsKept(r1)}`);
}

// A click a person makes on a gated tab (press refuses it, a hand does not).
function viewsClickGated(id) {
  const el = $(id);
  const b = el.getBoundingClientRect();
  const at = {bubbles: true, cancelable: true, view: window, detail: 1, clientX: b.left + b.width / 2, clientY: b.top + b.height / 2};
  const top = document.elementFromPoint(at.clientX, at.clientY);
  if (!top || !(top === el || el.contains(top))) throw new Error(`the gated «${id}» is not under the pointer (${top ? describeElement(top) : 'nothing'})`);
  for (const [Kind, type] of [[PointerEvent, 'pointerdown'], [MouseEvent, 'mousedown'], [PointerEvent, 'pointerup'], [MouseEvent, 'mouseup'], [MouseEvent, 'click']]) {
    el.dispatchEvent(new Kind(type, at));
  }
}

// A gated request with a move pending: nothing switches, one refusal said,
// the move kept, the sound still playing.
async function viewsGatedSwitch(sayTo, how, go) {
  const r0 = await askReadout();
  const kept = viewsKept(r0);
  const reason = $('tab-release').title;
  const logFrom = logLines.length;
  const want = `gate: ${how} to release refused — ${reason}`;
  await go();
  await waitFor(`the refusal of ${how} to be said`, () => logLines.slice(logFrom).some((l) => l.startsWith('gate: ')), 5000).catch(() => {});
  await twoFrames();
  const said = logLines.slice(logFrom).filter((l) => l.startsWith('gate: ') || l.startsWith('view: '));
  if (said.length !== 1 || said[0] !== want) failed(sayTo, `views: ${how} with a move pending logged ${JSON.stringify(said)}, not "${want}" once`);
  if (!showsAlone('sound')) failed(sayTo, `views: ${how} with a move pending switched: ${JSON.stringify(viewsOnPage())}`);
  if (!playingNow()) failed(sayTo, `views: ${how} with a move pending stopped the sound`);
  const r1 = await askReadout();
  if (viewsKept(r1) !== kept) failed(sayTo, `views: ${how} with a move pending changed the window: ${kept} → ${viewsKept(r1)}`);
  countRead('gatedPress');
}

function viewsExportGated(sayTo) {
  const tab = $('tab-release');
  const lamp = tab.getAttribute('data-lamp');
  const why = tab.title;
  if (lamp !== 'ring' || tab.getAttribute('aria-disabled') !== 'true' || !why.startsWith('not applied yet')) {
    failed(sayTo, `views: with a move pending the Export tab is not gated (lamp ${lamp}, aria-disabled ${tab.getAttribute('aria-disabled')}, hover "${why}")`);
  }
}

function viewsSpaceOn(el) {
  el.dispatchEvent(new KeyboardEvent('keydown', {key: ' ', code: 'Space', bubbles: true, cancelable: true}));
  el.dispatchEvent(new KeyboardEvent('keyup', {key: ' ', code: 'Space', bubbles: true}));
}

// Space plays and stops on Sound with the focus on no control, is the
// control's on a control, and starts nothing off Sound.
async function viewsSpaceAndEsc(sayTo) {
  const panel = $('view-sound');
  if (playingNow()) press('stop', sayTo);
  await waitFor('«play» live before Space', () => !!buffers && !followBusy && !isDisabled($('play')), 60000);
  panel.focus({preventScroll: true});
  let from = logLines.length;
  viewsSpaceOn(document.activeElement || document.body);
  await waitFor('Space to play on Sound', () => playingNow(), 5000).catch(() => {});
  if (!playingNow() || !logLines.slice(from).includes('Space: playing')) failed(sayTo, 'views: Space on Sound with the focus on no control did not play');
  from = logLines.length;
  viewsSpaceOn(document.activeElement || document.body);
  await twoFrames();
  if (playingNow() || !logLines.slice(from).includes('Space: the sound stopped')) failed(sayTo, 'views: Space again on Sound did not stop the sound');
  const field = $('low');
  field.focus();
  from = logLines.length;
  viewsSpaceOn(field);
  await twoFrames();
  if (playingNow() || logLines.slice(from).some((l) => l.startsWith('Space'))) failed(sayTo, 'views: Space in the Low field was taken by the page, not left to the field');
  field.blur();
  await viewsTabSwitch(sayTo, 'tracks', false);
  from = logLines.length;
  viewsSpaceOn(document.activeElement || document.body);
  await twoFrames();
  if (playingNow() || logLines.slice(from).some((l) => l.startsWith('Space'))) failed(sayTo, 'views: Space on Tracks started something');
  await viewsTabSwitch(sayTo, 'sound', false);
  // Esc with the drawer shut stops the sound.
  await viewsMasterPlaying(sayTo, 'Esc');
  from = logLines.length;
  (document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true}));
  await twoFrames();
  if (playingNow() || !logLines.slice(from).includes('Esc: the sound stopped')) failed(sayTo, 'views: Esc with the drawer shut did not stop the sound');
}

// An export through the page's export function, overwriting the files of
// the export before; returns the view lines it logged.
async function viewsExport(sayTo, what) {
  const logFrom = logLines.length;
  const ran = exportRun;
  const answer = autotestOverwriteAnswer;
  autotestOverwriteAnswer = true;
  try {
    runReleaseExport(true);
    await waitFor(`${what} to end`, () => exportRun && exportRun !== ran && (exportRun.done || exportRun.ended), 300000);
  } finally {
    autotestOverwriteAnswer = answer;
  }
  await exportOver(what);
  if (!exportRun.done || !exportRun.done.ok) failed(sayTo, `views: ${what} did not write: ${exportRun.head || (exportRun.done && exportRun.done.error)}`);
  await twoFrames();
  return viewLinesSince(logFrom);
}

async function autotestViews(sayTo) {
  const tell = (m) => sayTo(`views: ${m}`);
  const r0 = await settled('the views after an export');
  if (!mastersExist(r0) || !exportRun || !exportRun.done || !exportRun.done.ok) {
    invalid(sayTo, `views: the leg needs a master and a finished export (master ${!!r0.has_master}, export ${exportRun && JSON.stringify(exportRun.done && exportRun.done.ok)})`);
    return;
  }
  try {
    if (!showsAlone('release')) failed(sayTo, `views: the export left the window on ${JSON.stringify(viewsOnPage())}, not Export`);
    await staysOnView('release', 1000, sayTo, 'views: after the export');
    viewsCheckExportMark(sayTo, true, 'after the export');
    press('mp3', sayTo);
    await twoFrames();
    viewsCheckExportMark(sayTo, false, 'with MP3 ticked');
    press('mp3', sayTo);
    await twoFrames();
    viewsCheckExportMark(sayTo, true, 'with MP3 put back');

    // The six switches by the tabs, the master playing whenever Sound is left.
    await onView('release');
    for (const to of ['sound', 'tracks', 'sound', 'release', 'tracks', 'release']) await viewsTabSwitch(sayTo, to, view === 'sound');

    // The menu, and an id the menu does not have.
    let from = logLines.length;
    await menuView(VIEW_MENU_IDS.sound);
    await waitFor('the menu to show Sound', () => showsAlone('sound'), 5000).catch(() => {});
    await twoFrames();
    let lines = viewLinesSince(from);
    if (lines.length !== 1 || lines[0] !== 'view: release → sound (the menu)') failed(sayTo, `views: the menu's Sound logged ${JSON.stringify(lines)}`);
    if (!showsAlone('sound') || !viewsFocusInside('sound')) failed(sayTo, `views: the menu's Sound shows ${JSON.stringify(viewsOnPage())}, the focus on ${describeElement(document.activeElement || document.body)}`);
    checkRulerOnLanes('the views', await settled('views: the ruler'));
    from = logLines.length;
    const why = await rejected(menuView('tarvik-view-nowhere'), sayTo);
    await twoFrames();
    if (why !== 'the menu has no item \u201ctarvik-view-nowhere\u201d') failed(sayTo, `views: an id the menu lacks was answered ${JSON.stringify(why)}`);
    if (viewLinesSince(from).length || !showsAlone('sound')) failed(sayTo, 'views: an id the menu lacks switched the view');

    // A move pending: the Export tab gated, the tab and the menu refused.
    const a = controlsApplied(await settled('views: before the move'));
    await moveControl(sayTo, 'low', a.low >= 5 ? a.low - 1 : a.low + 1);
    if (!pending) invalid(sayTo, 'views: a move of Low left nothing pending');
    await viewsMasterPlaying(sayTo, 'the gated presses');
    viewsExportGated(sayTo);
    await viewsGatedSwitch(sayTo, 'the tab', async () => viewsClickGated('tab-release'));
    await viewsGatedSwitch(sayTo, 'the menu', async () => menuView(VIEW_MENU_IDS.release, false));
    await viewsTabSwitch(sayTo, 'tracks', true);
    await viewsTabSwitch(sayTo, 'sound', false);
    await putControlsBack(sayTo, 'views: the move taken back');
    if (pending) failed(sayTo, `views: the move could not be taken back: ${JSON.stringify(pending)}`);

    await viewsSpaceAndEsc(sayTo);

    // An export from another view shows Export with one line; one from
    // Export switches nothing.
    await viewsTabSwitch(sayTo, 'tracks', false);
    lines = await viewsExport(sayTo, 'the export from Tracks');
    if (lines.length !== 1 || lines[0] !== 'view: tracks → release (export)') failed(sayTo, `views: an export from Tracks logged ${JSON.stringify(lines)}`);
    if (!showsAlone('release')) failed(sayTo, `views: an export from Tracks shows ${JSON.stringify(viewsOnPage())}`);
    lines = await viewsExport(sayTo, 'the export from Export');
    if (lines.length !== 0 || !showsAlone('release')) failed(sayTo, `views: an export from Export logged ${JSON.stringify(lines)}, showing ${JSON.stringify(viewsOnPage())}`);
    viewsCheckExportMark(sayTo, true, 'after the exports');
  } finally {
    if (playingNow()) stop();
    if (view !== 'release') await onView('release');
  }
  tell('six tab switches, the menu, the gates with a move pending, Space, Esc and two exports read');
}
