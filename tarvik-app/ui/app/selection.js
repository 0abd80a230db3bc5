// The Sound view's lane gestures: a click inside the selection moves the
// playhead and reads nothing; a click outside or a drag moves the
// selection, and only the last of a flurry is sent, read, rendered and
// played. refreshPreview swaps a new preview in.
'use strict';

const SETTLE_MS = 40;
const SHORTEST_S = 0.5;

let clickSeq = 0;
// The change still settling: its number, its timer and its promise's resolve.
let settlingClick = null;

function shortestFrames(rate) {
  return Math.round(SHORTEST_S * rate);
}

// The selection a click outside [sel) at `frame` moves to: its length kept
// (at least the shortest), centred on the click, held inside the track.
function outsideRange(frame, sel, frames, rate) {
  const len = Math.max(shortestFrames(rate), sel[1] - sel[0]);
  let a = Math.max(0, Math.min(frame - Math.round(len / 2), frames - len));
  const b = Math.min(frames, a + len);
  a = Math.max(0, b - len);
  return [a, b];
}

// A drag [from, to) widened to the shortest selection: forwards, then
// backwards where the track ends.
function dragRange(from, to, frames, rate) {
  const shortest = shortestFrames(rate);
  let a = from;
  let b = to;
  if (b - a < shortest) {
    b = Math.min(frames, a + shortest);
    if (b - a < shortest) a = Math.max(0, b - shortest);
  }
  return [a, b];
}

function readoutSelection(r) {
  return r && Array.isArray(r.selection) ? r.selection : [0, 0];
}

// A click inside the selection: the playhead moves; nothing is read.
function movePlayhead(frame) {
  const r = readout || {};
  const offset = Math.max(0, (frame - readoutSelection(r)[0]) / r.sample_rate);
  pendingOffset = offset;
  if (playingNow()) start(offset);
  drawHead();
  log(`playhead → ${offset.toFixed(3)} s into the selection (nothing read)`);
}

// A click outside it: the selection moves there, its length kept.
function moveSelectionTo(frame) {
  const r = readout || {};
  const [a, b] = outsideRange(frame, readoutSelection(r), r.frames, r.sample_rate);
  return applySelection(a, b);
}

function windowWords() {
  const doc = typeof document !== 'undefined' ? document : null;
  const focused = !!doc && doc.hasFocus();
  return `window focused ${focused}, ${doc && doc.visibilityState === 'hidden' ? 'hidden' : 'visible'}`;
}

// The selection [a, b): drawn at once, sent after SETTLE_MS unless a newer
// change comes. Resolves {click, outcome[, selStart | error]}; never rejects.
function applySelection(a, b) {
  const mine = ++clickSeq;
  log(`click ${mine}: selection to ${a}, ${windowWords()}`);
  if (readout && typeof readout === 'object') readout.selection = [a, b];
  if (soundWaves) soundWaves.setSelection(a, b);
  drawHead();
  if (settlingClick) {
    clearTimeout(settlingClick.timer);
    settlingClick.resolve({click: settlingClick.click, outcome: 'superseded'});
    settlingClick = null;
  }
  return new Promise((resolve) => {
    const s = {click: mine, resolve, timer: null};
    s.timer = setTimeout(() => {
      if (settlingClick === s) settlingClick = null;
      sendSelection(mine, a, b).then(resolve);
    }, SETTLE_MS);
    settlingClick = s;
  });
}

async function sendSelection(mine, a, b) {
  if (mine !== clickSeq) return {click: mine, outcome: 'superseded'};
  releaseClock = nowMs();
  try {
    await soundInvoke('set_selection', {start: a, end: b, seq: mine});
    if (mine !== clickSeq) {
      log(`click ${mine} overtaken by ${clickSeq}: dropped before the render`);
      return {click: mine, outcome: 'dropped'};
    }
    pendingOffset = 0;
    const swapped = await refreshPreview(null, 0, () => mine === clickSeq);
    if (!swapped) {
      log(`click ${mine} overtaken by ${clickSeq} during the render: its audio was not played`);
      return {click: mine, outcome: 'dropped'};
    }
    return {click: mine, outcome: 'played', selStart: buffers.selStart};
  } catch (e) {
    const error = errorText(e);
    if (mine === clickSeq) releaseClock = null;
    log(`selection: ${error}`);
    return {click: mine, outcome: 'failed', error};
  }
}

// Awaits the bytes (`get_preview` when none are given), swaps them in and
// restarts what played at `atOffset` (the playhead when absent). False,
// with nothing swapped, when `isCurrent` says the bytes are stale.
async function refreshPreview(bytesPromise, atOffset, isCurrent) {
  const t0 = nowMs();
  const bytes = await (bytesPromise || soundInvoke('get_preview', {}));
  const ipcMs = nowMs() - t0;
  if (isCurrent && !isCurrent()) return false;
  const was = playingNow();
  const at = typeof atOffset === 'number' ? atOffset : playhead();
  const t1 = nowMs();
  const next = unpack(bytes, takeSpare());
  const unpackMs = nowMs() - t1;
  retireBuffers(buffers);
  buffers = next;
  // Its samples are in the audio buffers now: the next preview's bytes may
  // land in the same memory.
  if (typeof shellBridge.recycle === 'function') shellBridge.recycle(bytes);
  lastPreview = {ipcMs, unpackMs};
  log(`preview: ${next.frames} frames × ${next.channels} ch at ${next.rate} Hz, master ${next.master ? 'yes' : 'no'}; ` +
    `ipc ${Math.round(ipcMs)} ms, unpack ${Math.round(unpackMs)} ms; A/B gains ${fmt(next.gains[0], 2)} / ${fmt(next.gains[1], 2)} dB`);
  setAbLine(next.gains, !!(readout && readout.attenuate_master));
  if (was) {
    start(at);
  } else if (releaseClock != null) {
    const s = ((nowMs() - releaseClock) / 1000).toFixed(3);
    releaseClock = null;
    pageNote(` | page: buffers swapped ${s} s after the apply or click (not playing)`);
    log(`buffers swapped: ${s} s after the apply or click (page clock, not playing; nothing scheduled)`);
  }
  return true;
}
