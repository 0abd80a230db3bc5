// A worker made to panic at its start (TARVIK_PANIC_THREAD): the window
// must end the work it stood for, clear its busy state and tell the person,
// who can go on; nothing may hang on the dead worker.
'use strict';

// The workers the leg knows, each with how long its end may take from the
// press that started it: a load follows a whole make, a scan too.
const PANIC_BOUND_MS = {load: 300000, make: 30000, scan: 300000, export: 30000};
const PANIC_WORDS = 'a bug in Halvane';

// The drawn texts of the page holding `words`, each as its element.
function panicToldOnPage(words) {
  const found = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const el = n.parentElement;
    if (el && n.nodeValue.includes(words) && drawnOnPage(el) && visibleChain(el) && !found.includes(el)) found.push(el);
  }
  return found;
}

// Where the person reads of the panic; a FAILED line when nowhere.
function checkPanicTold(sayTo, what) {
  const told = panicToldOnPage(PANIC_WORDS);
  if (told.length === 0) {
    failed(sayTo, `${what}, and no text on the page says it stopped on "${PANIC_WORDS}"`);
    return;
  }
  sayTo(`${what}; the page says so in ${told.map(describeElement).join(', ')}: "${told[0].textContent.trim()}"`);
}

// Nothing left running, loading or busy once the worker is gone.
function panicLeftoverFaults(r) {
  const faults = [];
  if (r.making) faults.push('the readout still says making');
  if (r.loading) faults.push('the readout still says loading');
  if (r.busy) faults.push(`the busy label "${r.busy_what || ''}" still stands`);
  if (r.exporting) faults.push('the readout still says exporting');
  // A row never made reads "queued" at rest ("not made yet" on the page).
  const running = trackList(r).filter((t) => isRunning(t));
  if (running.length) faults.push(`${running.length} row(s) still ${running.map((t) => t.state).join(', ')}`);
  return faults;
}

function panicError(r) {
  const rows = trackList(r).map((t) => t.error).filter((e) => typeof e === 'string' && e.includes(PANIC_WORDS));
  return typeof r.error === 'string' && r.error.includes(PANIC_WORDS) ? r.error : rows[0] || '';
}

// «make the masters» pressed; the make (and for "load" the load of track 1
// after it) ends within `ms`, the person told.
async function panicMakeEnds(sayTo, worker, ms) {
  press('make-release', sayTo);
  const t0 = nowMs();
  // The end: nothing making, loading or busy, the panic said; a row left
  // queued or running is a fault of its own below.
  const r = await asked(`the make to end on the ${worker} worker's panic`,
      (x) => !x.making && !x.loading && !x.busy && panicError(x) !== '', ms);
  const s = ((nowMs() - t0) / 1000).toFixed(1);
  await rendered(r);
  await twoFrames();
  for (const f of panicLeftoverFaults(r)) failed(sayTo, `after the ${worker} worker's panic ${f}`);
  const words = panicError(r);
  const want = {
    load: 'this file could not be read: it stopped on a bug in Halvane',
    make: 'making the masters stopped on a bug in Halvane',
    scan: 'the release level could not be chosen: it stopped on a bug in Halvane',
  }[worker];
  if (!words.startsWith(want)) failed(sayTo, `the ${worker} worker's panic is said as "${words}", not "${want} (…)"`);
  if (worker === 'make' && mastersExist(r)) failed(sayTo, 'a master stands after the make worker panicked at its start');
  if (worker !== 'make' && !(r.made > 0)) failed(sayTo, `the make before the ${worker} worker made no master`);
  checkPanicTold(sayTo, `the ${worker} worker's panic ended the make in ${s} s`);
  return r;
}

// With a master made, the export into the self-test's folder followed by
// "-panic": it ends within `ms`, not ok, said on the page.
async function panicExportEnds(sayTo, r0, ms) {
  if (!r0.autotest_dir) {
    invalid(sayTo, 'the export panic needs TARVIK_AUTOTEST (the folder to export into)');
    return;
  }
  const dir = `${r0.autotest_dir}-panic`;
  press('make-release', sayTo);
  let r = await asked('the master to be made before the export', (x) => !x.making && !x.busy && !x.loading && (mastersExist(x) || !!x.error), 300000);
  if (!mastersExist(r)) {
    invalid(sayTo, `no master to export: the make ended with "${r.error || ''}"`);
    return;
  }
  // The page opens the centre (the Sound view) when it draws the readout of
  // the made master: drawn first, so that the Export view chosen next stays.
  await rendered(r);
  await chooseExportFolder(sayTo, dir, 'the "-panic" folder');
  r = await settled('the folder chosen');
  await rendered(r);
  // The boxes are put back only after the checks: a changed box makes the
  // failed export an old one, which the status no longer speaks of.
  const restore = exportOneFile(sayTo, 'the export panic');
  try {
    const t0 = nowMs();
    const ran = exportRun;
    press('export', sayTo);
    await waitFor('the export to end on its worker\'s panic', () => exportRun && exportRun !== ran && exportRun.done, ms);
    const done = exportRun.done;
    const s = ((nowMs() - t0) / 1000).toFixed(1);
    r = await exportOver('the export panic');
    await twoFrames();
    for (const f of panicLeftoverFaults(r)) failed(sayTo, `after the export worker's panic ${f}`);
    if (done.ok) failed(sayTo, `the export's done message says ok after its worker panicked: ${JSON.stringify(done)}`);
    if (!String(done.error || '').includes(PANIC_WORDS)) failed(sayTo, `the export's done message does not name "${PANIC_WORDS}": "${done.error || ''}"`);
    const status = $('status-what').textContent;
    if (status !== 'The export failed') failed(sayTo, `the status says "${status}", not "The export failed"`);
    checkPanicTold(sayTo, `the export worker's panic ended the export in ${s} s: "${done.error}"`);
  } finally {
    restore();
  }
}

async function autotestPanic(name) {
  const worker = typeof name === 'string' ? name : String(name);
  const sayTo = (m) => log(`autotest panic (${worker}): ${m}`);
  if (!Object.prototype.hasOwnProperty.call(PANIC_BOUND_MS, worker)) {
    failed(sayTo, `no panic leg for the worker "${worker}" (the leg knows load, make, scan and export)`);
    return;
  }
  const r0 = await settled('the panic leg');
  const profile = r0.profile;
  try {
    await onView('tracks');
    chooseOnPage(sayTo, $('profile'), 'streaming', 'the panic leg: streaming');
    await asked('the profile streaming', (x) => x.profile === 'streaming', 15000);
    await settled('streaming chosen');
    if (worker === 'export') await panicExportEnds(sayTo, r0, PANIC_BOUND_MS.export);
    else await panicMakeEnds(sayTo, worker, PANIC_BOUND_MS[worker]);
  } finally {
    await onView('tracks');
    if (profile && (await askReadout()).profile !== profile && !isDisabled($('profile'))) {
      chooseOnPage(sayTo, $('profile'), profile, 'the panic leg: the profile put back');
      await asked(`the profile ${profile} put back`, (x) => x.profile === profile, 15000);
    }
  }
}
