// The full run's first stages: the folder, the log's clock, the launch as a
// person finds it, and a window that neither analyses nor prices anything
// before a master exists.
'use strict';

const LAUNCH_HOLD_MS = 1000;
const DISCARD_WORDS = 'discards the masters';

async function fullFolder(c) {
  if (!c.r.autotest_dir) {
    failed(say, 'the full run has no self-test folder (TARVIK_AUTOTEST): the exports need a folder');
    return;
  }
  say(`the folder: ${c.r.autotest_dir}`);
}

// hh:mm of a Date in local time.
function launchClockOf(d) {
  const two = (v) => String(v).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// The newest line of the log as its drawer shows it must carry the local
// time; where local and universal time are the same the check tells nothing.
async function fullLogClock() {
  const now = new Date();
  if (now.getTimezoneOffset() === 0) {
    invalid(say, 'the log\'s clock: the time zone\'s offset is 0, so local and universal time cannot be told apart');
    return;
  }
  say('the log\'s clock: read now');
  const newest = ($('log').textContent.split('\n')[0] || '');
  const shown = newest.slice(0, 5);
  const after = new Date();
  const allowed = [launchClockOf(after), launchClockOf(now), launchClockOf(new Date(now.getTime() - 60000))];
  if (!allowed.includes(shown)) {
    failed(say, `the log's newest line begins "${shown}" ("${newest.slice(0, 40)}"), where the local time ${allowed[0]} or a minute before belongs`);
  } else {
    say(`the log's clock: its newest line begins ${shown}, the local time`);
  }
}

// Nothing happened by itself: idle, nothing made, loading or read.
function launchUntouched(r, r0) {
  return stateByFlags(r) === 'idle' && !r.made && !r.has_master && !r.loading && !r.busy && !r.file &&
      r.file_reads === r0.file_reads && r.decodes === r0.decodes;
}

async function fullLaunch(c) {
  if (!showsAlone('tracks')) failed(say, `at launch the page shows ${JSON.stringify(viewsOnPage())}, not the Tracks view alone`);
  await staysOnView('tracks', LAUNCH_HOLD_MS, say, 'the launch');
  // Since the page loaded: the launch itself must not have switched views.
  const viewLines = logLines.filter((l) => l.startsWith('view:'));
  if (viewLines.length) failed(say, `the page switched views by itself at launch: ${JSON.stringify(viewLines)}`);
  const r0 = await askReadout();
  if (r0.file) failed(say, `at launch a file is read: "${r0.file}"`);
  await stays((r) => launchUntouched(r, r0), 'the launch', LAUNCH_HOLD_MS);
  const r = await drawnNow('the launch');
  if (!launchUntouched(r, r0)) failed(say, `the launch window is not untouched: state ${stateByFlags(r)}, made ${r.made}, loading ${!!r.loading}, file "${r.file || ''}"`);
  const rows = trackList(r);
  if (rows.length !== 1 || rows[0].path !== autotestTrack) {
    failed(say, `at launch the list holds ${JSON.stringify(rows.map((t) => t.path))}, not the launch track alone`);
  }
  if (r.focused !== 0) failed(say, `at launch track ${r.focused + 1} is focused, not the launch track`);
  if (!drawnOnPage($('make-release'))) failed(say, 'at launch «make the masters» is not drawn');
  checkMakeGate(say, r, false, 'at launch');
  say(`the launch: the Tracks view alone, idle, ${baseName(autotestTrack)} listed and focused, nothing read`);
  checkViewOf(say);
  await checkControls(say, 'the launch');
  await snapState(say, 'idle', async () => stateByFlags(await askReadout()) === 'idle');
  await autotestStepButtons(say, 'idle');
  await soundLeg('autotestDrawer', say);
  if (!c.r.autotest_short) invalid(say, 'the before-make check needs TARVIK_AUTOTEST_SHORT (a short track to add)');
  await autotestNothingBeforeMake(say, c.r.autotest_short || null, 'streaming');
}

async function fullNothingAnalysed() {
  const labels = new Set();
  const off = await shellBridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    if (r && r.busy) labels.add(r.busy_what || '');
  });
  try {
    await stays((r) => r.busy_what !== 'analysing the file' && !r.made && !r.has_master, 'nothing analysed', LAUNCH_HOLD_MS);
  } finally {
    off();
  }
  if (labels.has('analysing the file')) failed(say, 'the window said "analysing the file" with no make asked for');
  await onView('tracks');
  const radio = document.querySelector('input[name="target-mode"][value="profile"]');
  if (isDisabled($('profile'))) failed(say, 'with nothing made the profile select is disabled');
  if (!radio || radio.disabled) failed(say, 'with nothing made the profile mode radio is disabled');
  say(`nothing analysed for ${LAUNCH_HOLD_MS / 1000} s; the profile and its mode are live`);
}

// What the explanation line and the hover say over `el`.
async function saysOver(el) {
  const line = await pointAt(el);
  return [line, el.title || '', el.getAttribute('data-explain') || ''];
}

async function fullNoCost() {
  await onView('tracks');
  const r = await drawnNow('no master made');
  for (const k of ['list_cost', 'remove_cost', 'target_cost']) {
    if (r[k]) failed(say, `with no master the readout's ${k} is "${r[k]}"`);
  }
  const els = [$('pick'), $('pick-folder'), $('clear-list'), shownThrough($('profile')), $('profile'),
    ...document.querySelectorAll('#track-list button.tool')];
  let read = 0;
  try {
    for (const el of els) {
      if (!el || !drawnOnPage(el)) continue;
      read++;
      const said = await saysOver(el);
      if (said.some((t) => t.includes(DISCARD_WORDS))) {
        failed(say, `with no master the hover of ${describeElement(el)} says what a discard costs: ${JSON.stringify(said)}`);
      }
    }
  } finally {
    await pointAway();
  }
  if (read < 5) invalid(say, `no cost: only ${read} of the list's tools and the profile were drawn to point at`);
  say(`no cost without a master: ${read} hovers read, no cost said`);
}
