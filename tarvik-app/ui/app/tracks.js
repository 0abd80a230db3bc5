// The Tracks view: the make's stations and shares (read by the progress
// area too), the make key and its stop, and the view's share of the redraw.
'use strict';

const STATIONS = ['listening', 'shaping the tone', 'setting the loudness', 'checking the peaks'];
const STAGE_STATION = Object.freeze({
  'corrective shelf': 1,
  multiband: 1,
  'matching the reference': 1,
  'low-band width': 1,
  clipper: 2,
  limiter: 2,
  'choosing the gain': 2,
  waveform: 3,
});

// Per running row (by path): its last station and its highest progress.
let stationAt = new Map();
let progressAt = new Map();

function rowKey(t) {
  return t.path != null ? String(t.path) : String(t.display);
}

function isRunning(t) {
  return !!t && (t.state === 'reading' || t.state === 'analysing');
}

// The station (0..3) a running row is at; none for a row not running.
function stationOf(t) {
  if (!t) return null;
  const key = rowKey(t);
  if (!isRunning(t)) {
    stationAt.delete(key);
    progressAt.delete(key);
    return null;
  }
  let s;
  if (t.state === 'reading') s = 0;
  else if (Object.prototype.hasOwnProperty.call(STAGE_STATION, t.stage)) s = STAGE_STATION[t.stage];
  else if (t.stage === 'starting' && !stationAt.has(key)) s = 0;
  else s = stationAt.has(key) ? stationAt.get(key) : 0;
  stationAt.set(key, s);
  return s;
}

// Stations passed, 0..3 and a share of the limiter's pass; never goes back
// while the row runs.
function rowProgress(t) {
  const s = stationOf(t);
  if (s == null) return null;
  let p = s;
  if (s === 2 && t.stage === 'limiter' && isFiniteNumber(t.fraction)) {
    p += Math.min(1, Math.max(0, t.fraction));
  }
  const key = rowKey(t);
  const best = progressAt.has(key) ? Math.max(progressAt.get(key), p) : p;
  progressAt.set(key, best);
  return best;
}

function pourShare(t) {
  if (t && t.analysed && !isRunning(t)) return 1;
  const p = rowProgress(t);
  if (p == null || p < 2) return 0;
  return Math.min(p - 1, 2) / 3;
}

// The share of the whole make that is done, 0..1.
function makeShare(r) {
  const rows = trackList(r);
  if (rows.length === 0) return 0;
  let sum = 0;
  for (const t of rows) {
    if (isRunning(t)) sum += (rowProgress(t) || 0) / 4;
    else if (t && t.analysed) sum += 1;
  }
  return sum / rows.length;
}

let lastStop = null;

function stopWords(running, requested) {
  if (requested) return running > 1 ? 'stopping after the running tracks…' : 'stopping after this track…';
  return running > 1 ? `stop after the ${running} tracks that are running` : 'stop after this track';
}

// Tracks' share of the redraw: the list, the release sentences, the target
// panel and the make key.
function renderTracks(r) {
  renderRows(r);
  renderReleasePanel(r);
  renderTarget(r);
  const make = $('make-release');
  const off = !!(r && (r.busy || r.to_target_reason)) || !hasReadout(r);
  if (make.disabled !== off) make.disabled = off;
  setClass(make, 'primary', !off);
  hint(make, (r && (r.to_target_reason || r.busy_reason)) || '');
  const stopKey = $('stop-release');
  const running = r && typeof r.running === 'number' ? r.running : 0;
  setText(stopKey, stopWords(running, !!(r && r.stop_requested)));
  const stopOff = !!(r && r.stop_requested) || !(r && r.making);
  if (stopKey.disabled !== stopOff) stopKey.disabled = stopOff;
}

async function pressMake() {
  if ($('make-release').disabled) return;
  dropUnmadePeaks(readout);
  explainAction(WORDS.makingExplain);
  try {
    await shellBridge.invoke('make_release', {});
  } catch (e) {
    pageFailure(`make the masters: ${errorText(e)}`);
  }
}

async function pressStop(how) {
  const key = $('stop-release');
  if (key.disabled) return;
  const r = readout;
  const rows = trackList(r);
  const k = rows.filter(isRunning).length;
  log(`${key.textContent} (${how}; ${k > 0 ? `${k} of ${rows.length} running` : 'no track running'})`);
  try {
    lastStop = await shellBridge.invoke('stop_release', {});
    const s = lastStop || {};
    log(`stop taken: ${s.running} running (they finish), ${s.queued} queued (they do not start), ${s.made} made`);
  } catch (e) {
    pageFailure(`stop: ${errorText(e)}`);
  }
}

// The stop acts on the press itself: the rows above it change height
// several times a second, so a press and a release may land on different
// elements and make no click. The keyboard's click (detail 0) acts too; a
// mouse's click after its own press is not taken twice.
function listenTracksKeys() {
  $('make-release').addEventListener('click', () => pressMake());
  const stopKey = $('stop-release');
  stopKey.addEventListener('pointerdown', (e) => {
    if (e.button === 0) pressStop('press');
  });
  stopKey.addEventListener('click', (e) => {
    if (e.detail === 0) pressStop('keyboard');
  });
  listenTrackList();
  listenTrackPeaks();
  listenTarget();
}
