// An album's make pressed on Tracks and watched the whole way: never more
// tracks at once than workers, the readout's running count, the stop key's
// words, the banner and each running row's fill, sampled together with how
// fast the readout answers; the quit question once every worker has a
// track, from each view and through the system's quit.
'use strict';

const ALBUM_READOUT_BOUND_MS = 1000;
const ALBUM_MAKE_BOUND_MS = 600000;
const ALBUM_SAMPLE_MS = 150;

// The make's quit question for a snapshot of the tracks' states: the
// masters a quit would lose, the queued ones too unless a stop was asked for.
function albumMakingQuestion(states, stopAsked) {
  const running = states.filter((s) => s === 'reading' || s === 'analysing' || (s === 'queued' && !stopAsked)).length;
  const made = states.filter((s) => s === 'done').length;
  const tail = made === 0 ? '' : made === 1 ? ', and so is the 1 already made' : `, and so are the ${made} already made`;
  if (running === 1) return `1 master is still being made. Quit now and it is lost${tail}?`;
  if (running >= 2) return `${running} masters are still being made. Quit now and those ${running} are lost${tail}?`;
  return null;
}

const ALBUM_MAKING_PATTERN = /^(1 master is still being made\. Quit now and it is lost|\d+ masters are still being made\. Quit now and those \d+ are lost)/;

// A readout's wait while making, judged at the make's own pace: between two
// readings of the threads' times (`autotest_thread_times`) taken around the
// question, the busiest thread's time on the clock over its time on a core
// (a worker analysing, or the main thread when the answer itself works).
// Busy neighbours on the cores stretch the answer as they stretch that
// thread, so a readout slowed only because the machine is shared passes;
// on a quiet machine (a stretch of 1) the clock's figure is judged, and an
// answer slow on its own (a stalled main thread) stays slow. Returns
// {judged, stretch} in ms and clock over core.
function albumReadoutJudged(tookMs, before, after) {
  const clock = after.clock_ms - before.clock_ms;
  const cpu = Math.max(0, ...Object.keys(after.threads).map((t) => after.threads[t] - (before.threads[t] || 0)));
  const stretch = cpu > 0 && clock > 0 ? Math.max(1, clock / cpu) : 1;
  return {judged: tookMs / stretch, stretch};
}

function threadTimes() {
  return within('autotest_thread_times', shellBridge.invoke('autotest_thread_times', {}), 10000);
}

// What the page draws for drawn readout `r` while making, against that
// readout: one text per fault.
function albumMakingFaults(r) {
  const faults = [];
  const rows = trackList(r);
  const live = rows.map((t, i) => ({t, i})).filter((x) => isRunning(x.t));
  if (r.running !== live.length) faults.push(`the readout counts ${r.running} running where ${live.length} row(s) read or analyse`);
  if (typeof r.jobs === 'number' && live.length > r.jobs) faults.push(`${live.length} tracks run at once with ${r.jobs} worker(s)`);
  const stopText = $('stop-release').textContent;
  if (!r.stop_requested && live.length > 0) {
    const want = live.length > 1 ? `stop after the ${live.length} tracks that are running` : 'stop after this track';
    if (stopText !== want) faults.push(`with ${live.length} running the stop key reads "${stopText}", not "${want}"`);
  }
  const what = $('status-what').textContent;
  const detail = $('status-detail').textContent;
  if (what !== 'Making the masters') faults.push(`while making the banner says "${what}"`);
  if (live.length > 1 && !detail.includes(`${live.length} of ${rows.length} tracks running`)) {
    faults.push(`with ${live.length} running the banner's detail "${detail}" does not say "${live.length} of ${rows.length} tracks running"`);
  }
  if (live.length === 1) {
    const li = rowElement(live[0].i);
    const words = li && li.querySelector('.state .words') ? li.querySelector('.state .words').textContent.split(' · ')[0] : '';
    if (!words || !detail.includes(`${live[0].t.display}: ${words}`)) {
      faults.push(`with one running the banner's detail "${detail}" does not give the row's own words "${live[0].t.display}: ${words}"`);
    }
  }
  faults.push(...rowFillFaults(r));
  return faults;
}

// The quit question once every worker has a track: counted from its own
// snapshot of the states, the menu's Quit replaced, from each view, and the
// system's quit held with the same question.
async function albumQuitWhileMaking(sayTo, still, stopPressed) {
  const q = await within('autotest_quit_question', shellBridge.invoke('autotest_quit_question', {}), 10000);
  const states = q && Array.isArray(q.states) ? q.states : [];
  // A stop pressed may or may not have been taken when the snapshot was.
  const want = albumMakingQuestion(states, false);
  const wantStopped = stopPressed ? albumMakingQuestion(states, true) : want;
  if (!still()) {
    invalid(sayTo, 'the make ended before the quit question was asked');
    return;
  }
  if (!want || !wantStopped) invalid(sayTo, `the quit question's own snapshot has no track running (${states.join(', ')})`);
  else if (q.question !== want && q.question !== wantStopped) failed(sayTo, `the quit question while making is "${q.question}", where its snapshot (${states.join(', ')}) gives "${want}"`);
  if (q.menu_replaced !== true) failed(sayTo, 'while making the menu\'s own Quit is not replaced');
  await quitFromEachView(sayTo, 'while making', ALBUM_MAKING_PATTERN, still);
  const s = await within('autotest_system_quit', shellBridge.invoke('autotest_system_quit', {}), 15000);
  if (!still()) {
    invalid(sayTo, 'the make ended while the system\'s quit was sent');
    return;
  }
  const held = s && s.installed === true && s.calls === 1 && s.would_quit === false && s.dialogs === 1 &&
      typeof s.question === 'string' && ALBUM_MAKING_PATTERN.test(s.question);
  if (!held) failed(sayTo, `the system's quit while making is not held with the masters' question: ${JSON.stringify(s)}`);
  else sayTo(`while making: "${q.question}"; the system's quit held with "${s.question}"`);
}

// With nothing running: no question, and the system's quit would quit at once.
async function albumQuitAtRest(sayTo, where) {
  const q = await within('autotest_quit_question', shellBridge.invoke('autotest_quit_question', {}), 10000);
  if (q && q.question !== null) failed(sayTo, `${where}: with nothing running the quit question is "${q.question}"`);
  const s = await within('autotest_system_quit', shellBridge.invoke('autotest_system_quit', {}), 15000);
  if (!(s && s.calls === 1 && s.would_quit === true && s.question === null && s.dialogs === 0)) {
    failed(sayTo, `${where}: with nothing running the system's quit must quit at once; it answered ${JSON.stringify(s)}`);
  }
}

// The stop key pressed by the pointer's press alone, no click after it.
function albumPressStop(sayTo) {
  const why = pressRefusal('stop-release');
  if (why) {
    failed(sayTo, `the stop refused: ${why}`);
    throw new Error(`press refused: ${why}`);
  }
  const el = $('stop-release');
  const box = el.getBoundingClientRect();
  const at = {bubbles: true, cancelable: true, view: window, button: 0, buttons: 1,
    clientX: box.left + box.width / 2, clientY: box.top + box.height / 2};
  el.dispatchEvent(new PointerEvent('pointerdown', at));
}

// «make the masters» on Tracks, watched to its end. `stopAt`: null, "first"
// (pressed once every worker has a track and some track still waits) or
// "last" (pressed while the last track runs); `quitChecks` asks the quit
// questions once. Returns {r, seconds, stopped, maxRunning}.
async function albumMake(sayTo, what, stopAt, quitChecks) {
  await onView('tracks');
  const r0 = await settled(`${what}: the window before the make`);
  const n = trackList(r0).length;
  const faults = new Set();
  const fault = (t) => {
    if (faults.has(t)) return;
    faults.add(t);
    failed(sayTo, `${what}: ${t}`);
  };
  const seen = {making: false, ended: false, answeredOver: false, maxRunning: 0, slowest: 0, slowestJudged: 0, samples: 0, endedAt: null};
  const off = await shellBridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    if (!r || typeof r !== 'object') return;
    if (r.making) seen.making = true;
    else if (seen.making) {
      seen.ended = true;
      if (seen.endedAt === null) seen.endedAt = nowMs();
    }
  });
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      // An answer to a question asked before the make was seen says nothing
      // of its end: the question may have left before «make the masters».
      const askedWhileMaking = seen.making;
      const before = await threadTimes();
      const t0 = nowMs();
      const a = await askReadout();
      const answeredAt = nowMs();
      const took = answeredAt - t0;
      if (!a.making && askedWhileMaking) {
        // The make is over: no more asking while the page fetches the preview.
        seen.answeredOver = true;
        if (seen.endedAt === null) seen.endedAt = answeredAt;
        break;
      }
      const after = a.making ? await threadTimes() : null;
      // Only an answer that still says making is the make's: the page's own
      // work once the masters are made (the preview unpacked) is not.
      if (a.making) {
        const {judged, stretch} = albumReadoutJudged(took, before, after);
        seen.slowest = Math.max(seen.slowest, took);
        seen.slowestJudged = Math.max(seen.slowestJudged, judged);
        if (judged > ALBUM_READOUT_BOUND_MS) {
          fault(`a readout took ${Math.round(took)} ms to answer while making (${Math.round(judged)} ms at the make's pace, stretch ${stretch.toFixed(2)})`);
        }
      }
      const r = lastDrawn;
      if (a.making && r && r.making && lastSeq === r.seq) {
        seen.samples += 1;
        const running = trackList(r).filter(isRunning).length;
        seen.maxRunning = Math.max(seen.maxRunning, running);
        for (const f of albumMakingFaults(r)) fault(f);
      }
      await waitMs(ALBUM_SAMPLE_MS);
    }
  })();
  const still = () => !!(lastDrawn && lastDrawn.making);
  let began = 0;
  let stopped = null;
  try {
    began = nowMs();
    press('make-release', sayTo);
    await waitFor(`${what}: the readout to say making`, () => seen.making, 20000);
    const workers = Math.min(Math.max(1, r0.jobs || 1), n);
    const allBusy = (x) => trackList(x).filter(isRunning).length >= workers;
    const busyNow = await asked(`${what}: every worker with a track`, (x) => allBusy(x) || !x.making, 60000);
    if (!busyNow.making) invalid(sayTo, `${what}: the make ended before every worker had a track`);
    if (stopAt === 'first') {
      const q = await askReadout();
      const queued = trackList(q).filter((t) => t.state === 'queued').length;
      if (!q.making || queued === 0 || !allBusy(q)) {
        invalid(sayTo, `${what}: no track was still waiting once every worker had one; the stop measures nothing`);
      } else {
        await onView('tracks');
        if (!seenOnScreen($('stop-release'))) failed(sayTo, `${what}: the stop key is not on screen on Tracks while making (${offScreenWhy($('stop-release'))})`);
        albumPressStop(sayTo);
        stopped = {running: trackList(q).filter(isRunning).length, queued};
      }
    } else if (stopAt === 'last') {
      const last = n - 1;
      const q = await asked(`${what}: the last track running`, (x) => isRunning(trackList(x)[last]) || !x.making, 120000);
      if (!q.making) invalid(sayTo, `${what}: the make ended before the last track was seen running`);
      else {
        await onView('tracks');
        albumPressStop(sayTo);
        stopped = {running: trackList(q).filter(isRunning).length, queued: trackList(q).filter((t) => t.state === 'queued').length};
      }
    }
    if (quitChecks && still()) {
      await albumQuitWhileMaking(sayTo, still, !!stopped);
      await refusedWhileBusy(sayTo, `${what}: while making`, still);
    }
    if (stopped) {
      const s = await asked(`${what}: the stop taken`, (x) => !!x.stop_requested || !x.making, 5000);
      if (!s.stop_requested && s.making) failed(sayTo, `${what}: the pointer's press on the stop key was not taken`);
    }
    // The sampler's answers too: an event missed must not hold the leg.
    await waitFor(`${what}: the make to end`, () => seen.ended || seen.answeredOver, ALBUM_MAKE_BOUND_MS);
  } finally {
    sampling = false;
    await sampler.catch(() => {});
    off();
  }
  // The make's time ends where its end was seen, not once the sampler's
  // last round (its questions and pause) is over.
  const seconds = ((seen.endedAt ?? nowMs()) - began) / 1000;
  const r = await settled(`${what}: after the make`);
  await rendered(r);
  await twoFrames();
  if (!seen.samples) invalid(sayTo, `${what}: the make was never sampled while it ran`);
  if ((r0.jobs || 0) < 2 || n < 2) {
    invalid(sayTo, `${what}: an album's make needs two workers or more (TARVIK_JOBS), here ${r0.jobs} for ${n} track(s)`);
  } else if (seen.maxRunning < 2) {
    invalid(sayTo, `${what}: with ${r0.jobs} workers no two tracks were seen running at once`);
  }
  sayTo(`${what}: ${r.made} of ${n} made in ${seconds.toFixed(1)} s; at most ${seen.maxRunning} at once; ${seen.samples} samples, the slowest readout ${Math.round(seen.slowest)} ms (${Math.round(seen.slowestJudged)} ms at the make's pace)`);
  return {r, seconds, stopped, maxRunning: seen.maxRunning};
}
