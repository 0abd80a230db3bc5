// Making the masters through «make the masters», followed to its end on the
// page: the rows' words and strips while they run, the reads, the workers,
// and the centre that opens by itself once track 1 is loaded.
'use strict';

// The station a running row's words must name, or null when its stage
// names none (the page then keeps the row's last station).
function stationWanted(t) {
  if (t.state === 'reading') return STATIONS[0];
  return Object.prototype.hasOwnProperty.call(STAGE_STATION, t.stage) ? STATIONS[STAGE_STATION[t.stage]] : null;
}

// What is wrong with the drawn row words of readout `r`, one text per fault.
function rowWordsFaults(r) {
  const faults = [];
  trackList(r).forEach((t, i) => {
    const li = rowElement(i);
    if (!li) return;
    const wordsEl = li.querySelector('.state .words');
    const words = wordsEl ? wordsEl.textContent : '';
    if (/%|\bpass\s*\d/i.test(words)) faults.push(`row ${i + 1} says "${words}" (a pass number or a percent)`);
    if (!isRunning(t)) {
      if (t.state === 'queued' && li.querySelector('.pour')) faults.push(`row ${i + 1} shows a waveform strip while queued`);
      return;
    }
    const head = words.split(' · ')[0];
    if (!STATIONS.includes(head)) faults.push(`row ${i + 1} runs with the words "${words}", not one of the four stations`);
    const want = stationWanted(t);
    if (want && head !== want) faults.push(`row ${i + 1} at the stage "${t.stage}" (${t.state}) says "${head}", where "${want}" belongs`);
  });
  return faults;
}

// Each running row's fill against its own progress, for drawn readout `r`:
// one text per fault. Every fill read counts as a read of the row-progress
// check, which the closing audit requires.
function rowFillFaults(r) {
  const faults = [];
  trackList(r).forEach((t, i) => {
    if (!isRunning(t)) return;
    const strip = rowElement(i) && rowElement(i).querySelector('.pour');
    const share = strip ? strip.getAttribute('data-share') : null;
    if (share === null) return;
    const own = Math.min(1, Math.max(0, pourShare(t))).toFixed(3);
    countRead('rowProgress');
    if (share !== own) faults.push(`running row ${i + 1} fills ${share}, where its own progress gives ${own}`);
  });
  return faults;
}

// The worker count asked for, read from the engine's own words.
function jobsAsked(words) {
  const m = /TARVIK_JOBS=(\d+)/.exec(words) || /would say (\d+)/.exec(words);
  if (m) return Number(m[1]);
  const c = /cores: (\d+); memory allows (\d+)/.exec(words);
  return c ? Math.min(Number(c[1]), Number(c[2])) : null;
}

function checkWorkers(sayTo, r) {
  const n = trackList(r).length;
  const words = typeof r.jobs_words === 'string' ? r.jobs_words : '';
  const askedFor = jobsAsked(words);
  if (askedFor === null) {
    failed(sayTo, `the workers' words name no count asked for: "${words}"`);
    return;
  }
  const want = Math.max(1, Math.min(askedFor, n));
  if (r.jobs !== want) failed(sayTo, `${r.jobs} worker(s) in effect, where max(1, min(${askedFor}, ${n})) = ${want}`);
  const bound = `; the list has ${n} track${n === 1 ? '' : 's'})`;
  if (words.endsWith(bound) !== (n < askedFor)) {
    failed(sayTo, `the workers' words "${words}" ${n < askedFor ? 'do not end' : 'end'} "${bound}" with ${n} track(s) and ${askedFor} asked for`);
  }
}

// Sound's controls that must be off while the centre is shut.
const SOUND_OFF_WHILE_SHUT = ['loudness', 'low', 'mid', 'high', 'reset-controls', 'verify', 'play'];

function checkShutCentre(sayTo, r) {
  if (view === 'sound') failed(sayTo, `the make ended with the centre shut (${r.to_work_reason}) and the page shows Sound`);
  const live = SOUND_OFF_WHILE_SHUT.filter((id) => $(id) && !isDisabled($(id)));
  if (live.length) failed(sayTo, `with the centre shut Sound's ${live.map((id) => `«${id}»`).join(', ')} are live`);
  // While track 1 is still loading the way is about to open and Sound's
  // reason is empty by design; a centre that stays shut must say why.
  const tab = $('tab-sound');
  if (!r.loading && (!tab.classList.contains('hint') || !tab.title)) {
    failed(sayTo, `with the centre shut (${r.to_work_reason}) the Sound tab carries no hinted reason (title "${tab.title}")`);
  }
}

// `opts`: readDelayMs (track 1's final load made slow), holdMake (each
// track waits, once analysed, until the legs run while making are done, so
// that a loaded machine cannot end the make under them), whileMaking(q) and
// madeNotLoaded(q), called once each with the readout the page just drew.
async function makeTheMasters(states, sayTo, opts = {}) {
  await onView('tracks');
  const r0 = await settled('the window before the make');
  const n = trackList(r0).length;
  const reads0 = r0.file_reads;
  const faults = new Set();
  const fault = (text) => {
    if (faults.has(text)) return;
    faults.add(text);
    failed(sayTo, text);
  };
  const seen = {making: false, ended: false, rowRan: false, stations: new Set(), shut: null, workers: false,
    madeNotLoaded: null, peaks: []};
  const onReadout = (e) => {
    const r = readoutOf(e.payload);
    if (!r || typeof r !== 'object' || r.seq !== lastSeq) return;
    if (centreOpen && r.to_work_reason) fault(`the centre is open while the way to it is shut: "${r.to_work_reason}"`);
    if (r.making) {
      seen.making = true;
      for (const f of rowWordsFaults(r)) fault(f);
      for (const f of rowFillFaults(r)) fault(f);
      trackList(r).forEach((t, i) => {
        if (!isRunning(t)) return;
        seen.rowRan = true;
        const li = rowElement(i);
        const words = li && li.querySelector('.state .words');
        if (words) seen.stations.add(words.textContent.split(' · ')[0]);
      });
      if (!seen.workers) {
        seen.workers = true;
        checkWorkers(sayTo, r);
      }
      if (view === 'tracks' && ($('stop-release').hidden || !$('step-next').hidden)) {
        fault('while making Tracks\' key is not «stop after this track» alone');
      }
    } else if (seen.making) {
      seen.ended = true;
      if (r.made > 0 && r.to_work_reason && !seen.shut) {
        seen.shut = r;
        checkShutCentre(sayTo, r);
        if (opts.madeNotLoaded) seen.madeNotLoaded = opts.madeNotLoaded(r);
      }
    }
  };
  const onPeaks = (e) => {
    const p = typeof e.payload === 'string' ? readoutOf(e.payload) : e.payload;
    if (p && p.kind === 'source') {
      const row = trackList(readout).find((t) => rowKey(t) === p.path);
      seen.peaks.push({path: p.path, state: row ? row.state : null});
    }
  };
  const unlisten = await Promise.all([shellBridge.listen('readout', onReadout), shellBridge.listen('track_peaks', onPeaks)]);
  // A flying clone would be made and removed between two readouts: every
  // element added to the page during the make is looked at.
  const flights = new MutationObserver((records) => {
    for (const rec of records) {
      for (const node of rec.addedNodes) {
        if (node.nodeType === 1 && (node.classList.contains('fly') || node.classList.contains('flight'))) {
          fault('a flying clone element was created under the self-test');
        }
      }
    }
  });
  flights.observe(document.body, {childList: true, subtree: true});
  let logFrom = 0;
  let held = false;
  const letGo = async () => {
    if (!held) return;
    held = false;
    await within('autotest_make_hold off', shellBridge.invoke('autotest_make_hold', {on: false}), 10000);
  };
  try {
    if (opts.readDelayMs) await within('autotest_read_delay', shellBridge.invoke('autotest_read_delay', {ms: opts.readDelayMs}), 10000);
    if (opts.holdMake) {
      await within('autotest_make_hold', shellBridge.invoke('autotest_make_hold', {on: true}), 10000);
      held = true;
    }
    logFrom = logLines.length;
    press('make-release', sayTo);
    await asked('the readout to say making', (x) => !!x.making, 20000);
    await waitFor('a row of the make to run', () => seen.rowRan || seen.ended, 30000);
    if (seen.rowRan && lastDrawn && lastDrawn.making) {
      if (opts.whileMaking) await opts.whileMaking(lastDrawn);
      await soundLeg('checkSmallWindowsClose', sayTo, 'making');
      await soundLeg('snapState', sayTo, 'making', () => !!(lastDrawn && lastDrawn.making));
    } else {
      invalid(sayTo, 'the make ended before a row was seen running: nothing measured while making');
    }
    await letGo();
    await waitFor('the make to end', () => seen.ended, 600000);
    if (opts.madeNotLoaded && !seen.shut) invalid(sayTo, 'the state "made, not yet loaded" was never drawn on the page');
    await seen.madeNotLoaded;
    await waitFor('the page to open the centre by itself', () => centreOpen, 30000);
  } finally {
    await letGo().catch((e) => failed(sayTo, `the make's hold could not be let go: ${e && e.message ? e.message : e}`));
    for (const off of unlisten) off();
    flights.disconnect();
    if (opts.readDelayMs) await within('autotest_read_delay 0', shellBridge.invoke('autotest_read_delay', {ms: 0}), 10000);
  }
  const r = await settled('the window after the make');
  for (const p of seen.peaks) {
    if (p.state === 'queued') {
      fault(`the waveform of ${baseName(p.path)} came while its row was still queued`);
    }
  }
  const reads = r.file_reads - reads0;
  if (reads !== n) fault(`the make read ${reads} whole file(s) for ${n} track(s), where one read per track belongs`);
  await waitFor("every made row's master peaks", () => trackList(readout).every((t) => {
    const p = rowPeaks.get(rowKey(t));
    return t.state !== 'done' || (p && p.master);
  }), 10000).catch(() => fault('a made row does not show its master\'s peaks after the make'));
  trackList(readout).forEach((t, i) => {
    const strip = rowElement(i) && rowElement(i).querySelector('.pour');
    if (t.state === 'done' && !(strip && strip.classList.contains('made'))) fault(`made row ${i + 1} does not draw its strip as made`);
  });
  const dead = ['pick', 'pick-folder', 'clear-list'].filter((id) => isDisabled($(id)));
  if (dead.length) fault(`after the make the list's tools ${dead.map((id) => `«${id}»`).join(', ')} are still off`);
  if (!seen.stations.size) invalid(sayTo, 'no running row\'s words were read while making');
  sayTo(`make: ${n} track(s) made from ${reads} read(s); the rows said ${[...seen.stations].join(', ')}; ${r.jobs_words}`);
  return {reads, routeWords: [...seen.stations], logFrom};
}

// After a make: the page opened the centre by itself, once, on track 1.
async function centreShowsTrackOne(sayTo, logFrom) {
  await waitFor('the centre to open on Sound', () => centreOpen && view === 'sound', 30000);
  await waitFor('the centre\'s preview', () => !!buffers, 60000);
  const r = await settled('the centre open');
  await rendered(r);
  await twoFrames();
  const lines = logLines.slice(logFrom);
  const count = (pred) => lines.filter(pred).length;
  const switches = count((l) => l === 'view: tracks → sound (the masters are made)' || / → sound \(the masters are made\)$/.test(l));
  if (switches !== 1) failed(sayTo, `the make switched to Sound by itself ${switches} time(s), where once belongs`);
  const openings = count((l) => l === 'the masters are made and track 1 is loaded: the centre shows it');
  if (openings !== 1) failed(sayTo, `the centre opened ${openings} time(s) for one make`);
  const madeLines = count((l) => /^state: .* → made$/.test(l));
  if (madeLines !== 1) failed(sayTo, `${madeLines} state line(s) into "made" for one make`);
  const previews = count((l) => l.startsWith('preview: ') && l.includes(' frames × '));
  if (previews !== 1) failed(sayTo, `${previews} preview(s) fetched for one load of track 1`);
  if (!$('view-sound').contains(document.activeElement)) {
    failed(sayTo, `the focus is not inside the Sound view after the centre opened (${describeElement(document.activeElement || document.body)})`);
  }
  if ($('tab-release').getAttribute('data-lamp') === 'done') failed(sayTo, 'the Export tab is marked done right after the make');
  const off = ['loudness', 'low', 'mid', 'high', 'reset-controls'].filter((id) => isDisabled($(id)));
  if (off.length) failed(sayTo, `the Adjust column is not live after the centre opened: ${off.map((id) => `«${id}»`).join(', ')} off`);
  if ($('adjust-why').textContent) failed(sayTo, `the Adjust column gives a reason with the centre open: "${$('adjust-why').textContent}"`);
  if (r.focused !== 0) failed(sayTo, `the centre opened on track ${r.focused + 1}, not track 1`);
  await soundLeg('snapState', sayTo, 'made', () => mastersExist(lastDrawn) && !lastDrawn.making);
  await onView('sound');
  sayTo(`the centre shows track 1: one switch, one opening, ${previews} preview`);
}
