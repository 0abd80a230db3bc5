// Regions on an album: switching between two made tracks keeps the centre
// open and reads a track's region once; a flurry of clicks outside the
// selection costs one region read and one render, and the last click wins.
'use strict';

const REGION_SWITCHES = [0, 1, 0, 1];
const REGION_READS_PER_SWITCH = [0, 1, 0, 0];
const FLURRY_CLICKS = 5;
const FLURRY_GAP_MS = 25;
const FLURRY_ATTEMPTS = 3;

// Five clicks, each outside the selection the one before left, alternating
// between the two halves so that every click moves it somewhere new (none
// pressed against an end); the last one's selection lies outside the held
// region, so that the flurry must read. The frames and the selections they
// make, or null.
const FLURRY_SHARES = [[0.25, 0.75, 0.22, 0.78, 0.19], [0.75, 0.25, 0.78, 0.22, 0.81]];

// `avoid`: regions this track held earlier in the leg ([from, to] frames),
// which the held audio may still answer without a read.
function flurryPlan(r, avoid = []) {
  for (const shares of FLURRY_SHARES) {
    let sel = readoutSelection(r);
    const at = [];
    const sels = [];
    let outside = true;
    for (const share of shares) {
      const f = Math.round(share * r.frames);
      if (f >= sel[0] && f < sel[1]) outside = false;
      sel = outsideRange(f, sel, r.frames, r.sample_rate);
      at.push(f);
      sels.push(sel);
    }
    if (!outside) continue;
    const [a, b] = sels[sels.length - 1];
    if (a >= r.held_from && b <= r.held_to) continue;
    if (avoid.some(([from, to]) => b > from && a < to)) continue;
    return {at, sels};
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

// One flurry: {invalid: why} or the measures.
async function regionFlurry(sayTo, sleep, gapMs, avoid = []) {
  const r0 = await settled('the flurry');
  const plan = flurryPlan(r0, avoid);
  // A later attempt keeps away from what this one makes the track hold.
  avoid.push([r0.held_from, r0.held_to]);
  if (!plan) return {invalid: 'no end of the track lies outside both the selection and the held region'};
  const superseded = [];
  const times = [];
  const logFrom = logLines.length;
  let last = null;
  for (let k = 0; k < FLURRY_CLICKS; k++) {
    if (k > 0) await sleep(gapMs);
    times.push(nowMs());
    const seq0 = clickSeq;
    clickSourceLane(plan.at[k], r0.frames);
    if (clickSeq !== seq0 + 1 || !settlingClick) return {invalid: `click ${k + 1} was not taken as a click outside the selection`};
    // The lane takes the frame under the pointer's whole pixel: the
    // selection the page set is the one this click asked for.
    last = readoutSelection(readout).slice();
    // A click overtaken while it settles is answered through its record's
    // resolve; the one that is sent answers through the page's own promise.
    const s = settlingClick;
    const own = s.resolve;
    s.resolve = (v) => {
      superseded.push(v.click);
      own(v);
    };
  }
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  await waitFor('the flurry\'s preview', () => !settlingClick && previewLines(logFrom) >= 1, 60000);
  const r = await settled('the flurry played');
  const sent = logLines.slice(logFrom).filter((l) => / overtaken by | dropped /.test(l));
  const widest = Math.max(...gaps);
  if (widest >= SETTLE_MS) {
    return {invalid: `a gap of ${widest.toFixed(1)} ms reached the page's settle of ${SETTLE_MS} ms (gaps ${gaps.map((g) => g.toFixed(1)).join(', ')} ms)`};
  }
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
  const held = [];
  for (let attempt = 1; attempt <= FLURRY_ATTEMPTS && !done; attempt++) {
    const f = await regionFlurry(sayTo, sleep, gap, held);
    if (f.invalid) {
      sayTo(`flurry attempt ${attempt} of ${FLURRY_ATTEMPTS} INVALID — ${f.invalid}`);
      continue;
    }
    const flurryFrom = autotestFailures.length;
    const m = checkFlurry(sayTo, f);
    if (autotestFailures.length === flurryFrom) sayTo(`flurry of ${FLURRY_CLICKS} clicks ${f.gaps.map((g) => g.toFixed(1)).join(', ')} ms apart: ${m.reads} region read, ${m.renders} render; the last click plays from frame ${f.last[0]}`);
    done = true;
  }
  if (!done) invalid(sayTo, `every one of ${FLURRY_ATTEMPTS} flurries was unmeasurable`);
  press('stop', sayTo);
  await settled('the regions\' end');
}
