// The self-test's run: it starts itself from the first readout that says
// the mode is on with a track listed and nothing busy, runs once, and ends
// the process through `quit` with 0 (done), 1 (a failure) or 2 (a leg left
// out that was not asked to be).
'use strict';

const pageLoadedAt = Date.now();
let autotestStarted = false;
let runReadouts = [];

function autotestAllows(r) {
  return !!(r && r.autotest && r.state === 'idle' && trackList(r).length > 0 && !r.loading && !r.busy);
}

function firstPageError() {
  return logLines.find((l) => l.startsWith('js error') || l.startsWith('js rejection')) || null;
}

function quitWith(code) {
  return shellBridge.invoke('quit', {code}).catch((e) => log(`autotest: quit refused: ${errorText(e)}`));
}

// The single-leg runs in the order they are looked for; a leg is reached
// by its function's name, so a leg not built yet says so. A leg is called
// with the readout, or with what its fourth entry takes from it.
const SINGLE_LEGS = [
  ['autotest_panic', (r) => `panic-${r.autotest_panic}`, 'autotestPanic', (r) => r.autotest_panic],
  ['autotest_close_main', () => 'close-main', 'autotestCloseMain'],
  ['autotest_match_only', () => 'match', 'autotestMatch'],
  ['autotest_sound_only', () => 'sound', 'autotestSoundOnly'],
  ['autotest_probe_only', () => 'probe', 'autotestProbe'],
  ['autotest_list', () => 'long list', 'autotestLongList'],
  ['autotest_release_only', () => 'release', 'autotestReleaseOnly'],
];

function legFunction(name) {
  return typeof globalThis[name] === 'function' ? globalThis[name] : null;
}

async function runSingleLeg(r, flag, legName, fnName, argOf) {
  skipLeg(say, 'rest', `only the ${legName} leg runs (${flag})`, r);
  const fn = legFunction(fnName);
  if (!fn) throw new Error(`the ${legName} leg is not built yet`);
  const before = autotestFailures.length;
  await fn(argOf ? argOf(r) : r);
  if (autotestFailures.length > before) throw new Error(`the ${legName} leg failed`);
  throw legDone(legName);
}

async function autotestCloseMain() {
  await within('autotest_close_main', shellBridge.invoke('autotest_close_main', {}), 15000);
  await waitMs(20000);
  throw new Error('the main window was still open 20 s after its close (the close-main leg)');
}

async function autotestSequence() {
  const r = await askReadout();
  if (r.autotest_force_fail) throw new Error('forced by TARVIK_AUTOTEST_FORCE_FAIL: the process must exit non-zero');
  for (const [flag, legName, fnName, argOf] of SINGLE_LEGS) {
    if (r[flag]) await runSingleLeg(r, flag, legName(r), fnName, argOf);
  }
  const full = legFunction('autotestFullRun');
  if (!full) throw new Error('the full run is not built yet');
  await full(r);
}

async function autotest() {
  document.documentElement.setAttribute('data-autotest', '');
  autotestTrack = trackList(readout).length > 0 ? trackList(readout)[0].path : null;
  shellBridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    if (r && typeof r === 'object') runReadouts.push({state: stateByFlags(r), busy: !!r.busy, what: r.busy_what || ''});
  });
  let thrown;
  try {
    await autotestSequence();
  } catch (e) {
    thrown = e;
  }
  const end = summaryOf(autotestFailures.slice(), legsSkipped, thrown);
  log(end.line);
  await waitMs(300);
  await quitWith(end.code);
}

function maybeStart(r) {
  if (autotestStarted || !autotestAllows(r)) return;
  autotestStarted = true;
  autotestDone = true;
  setTimeout(() => autotest(), 500);
}

async function bootCheck(always) {
  if (autotestStarted) return;
  const error = firstPageError();
  if (!error && !always) return;
  let r;
  try {
    r = await askReadout();
  } catch (e) {
    return;
  }
  if (!r.autotest || autotestStarted) return;
  autotestStarted = true;
  const cause = error ? `: the page broke while it loaded — ${error}` : ' (no page error was logged)';
  log(always ? `autotest: FAILED — the self-test did not start within ${BOOT_BOUND_S} s${cause}`
      : `autotest: FAILED — the self-test did not start: the page broke while it loaded — ${error}`);
  await quitWith(1);
}

function listenSelftest() {
  shellBridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    if (!r || typeof r !== 'object') return;
    watchStage(r);
    maybeStart(r);
  });
  // The driver is loaded after the page's own scripts: a readout drawn while
  // it loaded was not heard here, and the page holds the newest.
  if (firstReadout) firstReadout.then(() => maybeStart(readout), () => {});
  setInterval(() => { if (lastDrawn) watchStage(lastDrawn); }, 2000);
  setTimeout(() => bootCheck(false), 5000);
  setTimeout(() => bootCheck(true), BOOT_BOUND_S * 1000 - (Date.now() - pageLoadedAt));
}

listenSelftest();
