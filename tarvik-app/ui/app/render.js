// Where a readout enters, and the one redraw of the whole page.
'use strict';

// The file last logged (its "file:" line is said once per file).
let fileLogged = null;

function logFileLine(r) {
  if (!r || !r.file) {
    fileLogged = null;
    return;
  }
  if (r.file === fileLogged || !r.frames) return;
  fileLogged = r.file;
  const secs = typeof r.sample_rate === 'number' && r.sample_rate > 0 ? r.frames / r.sample_rate : NaN;
  const bits = r.source_bits != null ? `${r.source_bits}-bit` : 'float';
  log(`file: ${r.file}: ${fmt(secs, 1)} s, ${r.channels} ch, ${r.sample_rate} Hz, source ${bits}; input ${fmt(r.input_lufs)} LUFS, ${fmt(r.input_dbtp)} dBTP`);
}

function render() {
  const r = readout;
  if (!mastersExist(r) || r.making) {
    appliedShown = null;
    applyFailure = null;
  }
  renderStatus(r);
  renderTracks(r);
  logFileLine(r);
  if (hiddenViewsHeld && view === 'tracks') {
    hiddenViewsOwed = true;
  } else {
    renderSound(r);
    renderExport(r);
  }
  const why = exportReason(r);
  renderTabs(r, why);
  renderSteps(r);
  syncWaves(false);
  refreshExplain();
}

// The first listener: the screen.
function takeReadout(payload) {
  if (!payload || typeof payload !== 'object' || !(payload.seq > lastSeq)) return;
  lastSeq = payload.seq;
  if (payload.loading) loadingEvents += 1;
  if (payload.exporting && !(readout && readout.exporting) && exportRun && exportRun.done) {
    exportRun = {head: '', events: [], done: null, from: null, t0: nowMs(), doneAt: null};
  }
  readout = payload;
  lastDrawn = payload;
  render();
}

// The second listener: the window's state name in the log, then the
// Sound view's centre and its follower.
function followState(payload) {
  if (!payload || typeof payload !== 'object' || !(payload.seq > lastStateSeq)) return;
  lastStateSeq = payload.seq;
  if (payload.state && payload.state !== lastState) {
    log(`state: ${lastState} → ${payload.state}`);
    lastState = payload.state;
    setHidden($('replace-row'), true);
  }
  centreRules(payload);
}

// A readout event's payload: an object, or its JSON text.
function readoutOf(payload) {
  if (typeof payload !== 'string') return payload;
  try {
    return JSON.parse(payload);
  } catch (e) {
    return null;
  }
}
