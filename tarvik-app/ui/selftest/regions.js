// Regions on an album: switching between two made tracks keeps the centre
// open and reads a track's region once; a flurry of clicks outside the
// selection costs one region read and one render, and the last click wins.
'use strict';

const REGION_SWITCHES = [0, 1, 0, 1];
const REGION_READS_PER_SWITCH = [0, 1, 0, 0];
const FLURRY_CLICKS = 5;
const FLURRY_GAP_MS = 25;
const FLURRY_ATTEMPTS = 3;
// The places a click may go, as shares of the track, and how far a click
// keeps from a selection's edge and two selections from each other: the
// lane turns a click into the frame under its whole pixel, so a plan that
// held only to the frame could land a click inside the selection.
const FLURRY_GRID = 48;
const FLURRY_MARGIN = 0.02;
// The plans looked at before the search gives up (a bound, never reached
// when a plan exists on a track of a few selections' length).
const FLURRY_SEARCH_BOUND = 20000;

// Five clicks planned from the track's length, the selection and the region
// the track holds: each lies outside the selection the one before left,
// each moves it to a selection not made before in this flurry, and the last
// one's selection is not inside the held region, so that the flurry must
// read once (a track holds one region: what it held before the last read
// is gone). Farther clicks are tried first, so the clicks swing between
// the track's two sides. Any selection and held region give a plan unless
// the track leaves no room for one (a selection nearly as long as the
// track, or a whole track held); then null.
function flurryPlan(r) {
  const frames = Number(r && r.frames);
  const rate = Number(r && r.sample_rate);
  if (!(frames > 0) || !(rate > 0)) return null;
  const margin = Math.max(1, Math.round(FLURRY_MARGIN * frames));
  const start = readoutSelection(r);
  const heldFrom = Number(r.held_from) || 0;
  const heldTo = Number(r.held_to) || 0;
  const spots = [];
  for (let k = 1; k < FLURRY_GRID; k++) spots.push(Math.round((k / FLURRY_GRID) * frames));
  const outside = (f, sel) => f < sel[0] - margin || f >= sel[1] + margin;
  const apart = (a, b) => Math.abs(a[0] - b[0]) >= margin;
  const unheld = (sel) => sel[0] < heldFrom - margin || sel[1] > heldTo + margin;
  // The last click is chosen first, among the spots whose selection
  // escapes the held region; the four before it are searched for around
  // it, each keeping apart from it too.
  const lasts = spots.filter((f) => unheld(outsideRange(f, start, frames, rate)));
  let looked = 0;
  for (const f5 of lasts) {
    const end = outsideRange(f5, start, frames, rate);
    if (!apart(start, end)) continue;
    const at = [];
    const sels = [start];
    const step = () => {
      const sel = sels[sels.length - 1];
      if (at.length === FLURRY_CLICKS - 1) return outside(f5, sel);
      const mid = (sel[0] + sel[1]) / 2;
      const order = spots.filter((f) => outside(f, sel)).sort((x, y) => Math.abs(y - mid) - Math.abs(x - mid));
      for (const f of order) {
        if (++looked > FLURRY_SEARCH_BOUND) return false;
        const next = outsideRange(f, sel, frames, rate);
        if (!apart(next, end) || !sels.every((x) => apart(x, next))) continue;
        at.push(f);
        sels.push(next);
        if (step()) return true;
        at.pop();
        sels.pop();
      }
      return false;
    };
    if (step()) return {at: [...at, f5], sels: [...sels.slice(1), end]};
    if (looked > FLURRY_SEARCH_BOUND) break;
  }
  return null;
}

// A click on the source lane at `frame`, as a pointer makes it.
function clickSourceLane(frame, frames) {
  const lane = $('wave-a');
  const box = lane.getBoundingClientRect();
  const x = box.left + (frame / frames) * box.width;
  const at = {bubbles: true, cancelable: true, view: window, button: 0, clientX: x, clientY: box.top + box.height / 2};
  lane.dispatchEvent(new PointerEvent('pointerdown', at));
  lane.dispatchEvent(new PointerEvent('pointerup', at));
}

// One switch through Sound's drop-down to track `to`: the loading events
// seen and the region reads it cost.
async function regionSwitch(sayTo, to, centreShut) {
  const r0 = await settled(`the switch to track ${to + 1}`);
  const loads = [];
  const off = await shellBridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    if (r && typeof r === 'object' && r.loading) loads.push(r.seq);
    if (!centreOpen) centreShut.push(to);
  });
  try {
    chooseOnPage(sayTo, $('track-pick'), String(to), `the regions check: track ${to + 1}`);
    await asked(`track ${to + 1} on screen`, (x) => x.focused === to && !x.loading && !!x.has_master, 60000);
    const r = await settled(`track ${to + 1} loaded`);
    await waitFor(`track ${to + 1}'s preview`, () => !followBusy && !!buffers, 60000);
    return {loads: loads.length, reads: r.region_reads - r0.region_reads, r};
  } finally {
    off();
  }
}

// One flurry: {fault: why} when no plan fits (the driver's own fault),
// {invalid: why} when the clicks did not come while the one before still
// settled, or the measures. Timing is judged on what the clicks achieved,
// not on the clock between them: a loaded machine stretches every gap and
// the page's settle timer alike, and a click still overtakes the one
// before as long as that one has not been sent.
async function regionFlurry(sayTo, sleep, gapMs) {
  const r0 = await settled('the flurry');
  const plan = flurryPlan(r0);
  if (!plan) {
    const sel = readoutSelection(r0);
    return {fault: `no flurry fits the track (${r0.frames} frames, the selection ${sel.join('–')}, held ${r0.held_from}–${r0.held_to}): the plan of the clicks is wrong`};
  }
  const superseded = [];
  const times = [];
  const logFrom = logLines.length;
  let last = null;
  let late = null;
  for (let k = 0; k < FLURRY_CLICKS; k++) {
    if (k > 0) {
      await sleep(gapMs);
      // The click before must still be settling, else it has been sent and
      // this flurry reads and renders more than once by design.
      if (!settlingClick || settlingClick.click !== clickSeq) {
        late = {k, gap: nowMs() - times[k - 1]};
        break;
      }
    }
    times.push(nowMs());
    const seq0 = clickSeq;
    clickSourceLane(plan.at[k], r0.frames);
    if (clickSeq !== seq0 + 1 || !settlingClick) {
      return {fault: `click ${k + 1} at frame ${plan.at[k]} was not taken as a click outside the selection ${readoutSelection(r0).join('–')}: the plan of the clicks is wrong`};
    }
    // The lane takes the frame under the pointer's whole pixel: the
    // selection the page set is the one this click asked for.
    last = readoutSelection(readout).slice();
    // A click overtaken while it settles is answered through its record's
    // resolve; one that is sent answers through the page's own promise.
    const s = settlingClick;
    const own = s.resolve;
    s.resolve = (v) => {
      superseded.push(v.click);
      own(v);
    };
  }
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  // Each click sent ends in a preview swapped in, a drop or a failure line.
  const ended = () => logLines.slice(logFrom).filter((l) => /^preview: .* frames × |^click \d+ overtaken by |^selection: /.test(l)).length;
  await waitFor('the flurry\'s clicks to be answered', () => !settlingClick && ended() >= times.length - superseded.length, 60000);
  const r = await settled('the flurry played');
  if (late) {
    return {invalid: `click ${late.k + 1} came ${late.gap.toFixed(1)} ms after click ${late.k}, whose settle of ${SETTLE_MS} ms had run out: it was sent (gaps ${gaps.concat([late.gap]).map((g) => g.toFixed(1)).join(', ')} ms)`};
  }
  const sent = logLines.slice(logFrom).filter((l) => / overtaken by | dropped /.test(l));
  return {r0, r, last, gaps, superseded, dropped: sent, previews: previewLines(logFrom)};
}

function checkFlurry(sayTo, f) {
  const {r0, r, last, superseded, dropped} = f;
  const reads = r.region_reads - r0.region_reads;
  const renders = r.preview_renders - r0.preview_renders;
  if (reads !== 1) failed(sayTo, `the flurry cost ${reads} region read(s), where one belongs`);
  if (renders !== 1) failed(sayTo, `the flurry cost ${renders} render(s), where one belongs`);
  if (superseded.length !== FLURRY_CLICKS - 1 || dropped.length || f.previews !== 1) {
    failed(sayTo, `of ${FLURRY_CLICKS} clicks ${superseded.length} were overtaken while settling, ${dropped.length} dropped after sending and ${f.previews} preview(s) swapped in: the last alone must be sent and played`);
  }
  const sel = readoutSelection(r);
  if (sel[0] !== last[0] || sel[1] !== last[1]) failed(sayTo, `the selection is ${sel.join('–')}, not the last click's ${last.join('–')}`);
  if (!buffers || buffers.selStart !== last[0]) failed(sayTo, `the page holds the preview from frame ${buffers ? buffers.selStart : '—'}, not the last click's ${last[0]}`);
  if (!playingNow()) failed(sayTo, 'the preview does not play after the flurry');
  if (!(r.held_from <= last[0] && last[1] <= r.held_to)) {
    failed(sayTo, `the held region ${r.held_from}–${r.held_to} does not cover the last click's selection ${last.join('–')}`);
  }
  return {reads, renders};
}

async function autotestRegions(sleep, sayTo) {
  const r0 = await settled('the regions');
  if (trackList(r0).length < 2 || !centreOpen) {
    invalid(sayTo, `the regions need an album made with the centre open (${trackList(r0).length} track(s), the centre ${centreOpen ? 'open' : 'shut'})`);
    return;
  }
  await onView('sound');
  const shut = [];
  const seen = [];
  const switchesFrom = autotestFailures.length;
  for (let k = 0; k < REGION_SWITCHES.length; k++) {
    const s = await regionSwitch(sayTo, REGION_SWITCHES[k], shut);
    seen.push(s);
    const wantLoads = k === 0 ? 0 : 1;
    if ((s.loads > 0) !== (wantLoads > 0)) {
      failed(sayTo, `switch ${k + 1} to track ${REGION_SWITCHES[k] + 1} gave ${s.loads} loading event(s), where ${k === 0 ? 'none belongs' : 'one belongs'}`);
    }
    if (s.reads !== REGION_READS_PER_SWITCH[k]) {
      failed(sayTo, `switch ${k + 1} to track ${REGION_SWITCHES[k] + 1} cost ${s.reads} region read(s), where ${REGION_READS_PER_SWITCH[k]} belongs`);
    }
  }
  if (shut.length) failed(sayTo, `the centre shut during the switches (at the switch to track ${shut[0] + 1})`);
  const end = seen[seen.length - 1].r;
  if (end.held_tracks < 2) failed(sayTo, `after the switches ${end.held_tracks} track(s) hold a region, where both belong`);
  if (autotestFailures.length === switchesFrom) sayTo(`switches over tracks 1, 2, 1, 2: loading events ${seen.map((s) => s.loads).join(', ')}; region reads ${seen.map((s) => s.reads).join(', ')}; ${end.held_tracks} tracks held`);

  const gap = end.autotest_force_invalid ? SETTLE_MS + 20 : FLURRY_GAP_MS;
  if (!playingNow()) press('play', sayTo);
  await waitFor('the preview to play before the flurry', () => playingNow(), 10000).catch(() => {});
  let done = false;
  for (let attempt = 1; attempt <= FLURRY_ATTEMPTS && !done; attempt++) {
    const f = await regionFlurry(sayTo, sleep, gap);
    if (f.fault) {
      failed(sayTo, `flurry attempt ${attempt}: the driver's fault — ${f.fault}`);
      break;
    }
    if (f.invalid) {
      sayTo(`flurry attempt ${attempt} of ${FLURRY_ATTEMPTS} INVALID — ${f.invalid}`);
      if (attempt === FLURRY_ATTEMPTS) invalid(sayTo, `every one of ${FLURRY_ATTEMPTS} flurries was unmeasurable`);
      continue;
    }
    const flurryFrom = autotestFailures.length;
    const m = checkFlurry(sayTo, f);
    if (autotestFailures.length === flurryFrom) sayTo(`flurry of ${FLURRY_CLICKS} clicks ${f.gaps.map((g) => g.toFixed(1)).join(', ')} ms apart, each overtaking the one before while it settled: ${m.reads} region read, ${m.renders} render; the last click plays from frame ${f.last[0]}`);
    done = true;
  }
  press('stop', sayTo);
  await settled('the regions\' end');
}
