// The progress area: what the window is doing, as one record, and its
// drawing into the bottom bar.
'use strict';

function plural(k) {
  return k === 1 ? '' : 's';
}

function exportRunning(r) {
  return !!(r && r.exporting && exportRun && !exportRun.done);
}

function exportCurrent(r) {
  return !!(exportRun && exportRun.from != null && exportRun.from === exportSource(r));
}

function leftWords(s) {
  if (!isFiniteNumber(s)) return '';
  if (s < 60) return `about ${Math.max(1, Math.round(s))} s left`;
  return `about ${Math.round(s / 60)} min left`;
}

// The seconds of the last apply's account, taken from the engine's breakdown
// once it is newer than the one seen when the apply began.
function appliedSeconds(r) {
  if (!appliedShown) return null;
  if (typeof appliedShown.seconds === 'number') return appliedShown.seconds;
  const lr = r && r.last_release;
  if (lr && typeof lr.total_s === 'number' && JSON.stringify(lr) !== appliedShown.before) {
    appliedShown.seconds = lr.total_s;
    return lr.total_s;
  }
  return null;
}

// {state, what, detail, gives, time, fill, warn, wave} from the highest case
// that holds; `gives` is the name the detail begins with, which gives way
// first when the line is short of room.
function progressSays(r) {
  const says = {state: 'idle', what: '', detail: '', gives: '', time: null, fill: null, warn: false, wave: null};
  const rows = trackList(r);
  const n = rows.length;
  const master = !!(r && (r.has_master || r.made > 0));
  const made = r && typeof r.made === 'number' ? r.made : 0;
  if (r && r.making) {
    const live = [];
    rows.forEach((t, i) => {
      if (isRunning(t)) live.push({t, i});
    });
    const running = typeof r.running === 'number' ? r.running : live.length;
    let doing = '';
    let gives = '';
    if (running > 1) doing = r.busy_what || '';
    else if (live.length) {
      const s = stationOf(live[0].t);
      gives = String(live[0].t.display);
      doing = `${gives}: ${s == null ? '' : STATIONS[s]}`;
    }
    const parts = [doing, n > 1 ? `${made} of ${n} made` : '', leftWords(r.queue_remaining_s)];
    return {...says, state: 'busy', what: WORDS.making, detail: parts.filter(Boolean).join(' · '), gives,
      time: numOrNull(r.queue_seconds), fill: makeShare(r), wave: live.length ? live[0].i : null};
  }
  if (exportRunning(r)) {
    // Every file the folder will hold, the cover and the report too, as the
    // closing "N files written" counts them: the report, written last, is
    // the one still to come when the progress ends.
    const files = exportRun.events.filter((e) => e && e.done && (e.kind === 'file' || e.kind === 'cover')).length;
    const total = plannedNames && Array.isArray(plannedNames.names) ? plannedNames.names.length : 0;
    const detail = total > 0 ? `${files} of ${total}` : files > 0 ? `${files} file${plural(files)} written so far` : '';
    return {...says, state: 'busy', what: WORDS.writing, detail, time: (nowMs() - exportRun.t0) / 1000,
      fill: total > 0 ? files / total : null};
  }
  if (applyingNow(r)) {
    return {...says, state: 'busy', what: WORDS.applying, detail: pending ? changeWords(pending, r.controls) : '',
      time: releaseClock != null ? (nowMs() - releaseClock) / 1000 : numOrNull(r.busy_seconds)};
  }
  if (r && r.busy) return {...says, state: 'busy', what: r.busy_what || '', time: numOrNull(r.busy_seconds)};
  const done = exportCurrent(r) ? exportRun.done : null;
  if (master) {
    if (applyFailure) return {...says, what: applyFailure, warn: true};
    if (pending) return {...says, what: WORDS.notApplied, detail: changeWords(pending, r.controls)};
    if (r.provisional) return {...says, what: 'the plan is provisional — apply settles it'};
    if (appliedShown && !(done && exportRun.doneAt != null && appliedShown.at < exportRun.doneAt)) {
      const secs = appliedSeconds(r);
      const parts = [appliedShown.change || '', secs == null ? '' : `in ${TarvikFmt.num(secs, 1)} s`];
      return {...says, state: 'ready', what: WORDS.applied, detail: parts.filter(Boolean).join(' · ')};
    }
  }
  if (done) {
    if (!done.ok) return {...says, warn: true, what: 'The export failed', detail: done.error || ''};
    const k = ReleaseView.filesWritten(done);
    const parts = [done.folder ? `in “${done.folder}”` : '', `in ${TarvikFmt.num(done.seconds, 1)} s`];
    return {...says, state: 'ready', what: `${k} file${plural(k)} written`, detail: parts.filter(Boolean).join(' · '), fill: 1};
  }
  if (master) {
    let what;
    let detail = '';
    if (n > 1) {
      if (made === n) {
        what = 'The masters are ready';
        detail = `${n} of ${n} made in ${TarvikFmt.secs(r.queue_seconds)}`;
      } else {
        what = `${made} of ${n} masters made`;
      }
    } else {
      what = 'The master is ready';
      if (typeof r.analysis_seconds === 'number') detail = `made in ${TarvikFmt.secs(r.analysis_seconds)}`;
    }
    if (r.queue_note) detail = detail ? `${detail} · ${r.queue_note}` : r.queue_note;
    return {...says, state: 'ready', what, detail};
  }
  return {...says, what: n > 0 ? WORDS.noMasterOnTracks : WORDS.noTracks};
}

function numOrNull(v) {
  return finiteOr(v, null);
}

// The fill's width in percent: one decimal, 0..100.
function fillWidth(fill) {
  const v = Math.min(100, Math.max(0, Number(fill) * 100));
  return `${(Number.isFinite(v) ? v : 0).toFixed(1)}%`;
}

function renderStatus(r) {
  const says = progressSays(r);
  const area = $('status');
  const cls = `status ${says.state}${says.warn ? ' warn' : ''}`;
  if (area.className !== cls) area.className = cls;
  const bar = $('status-bar');
  setHidden(bar, says.fill == null);
  if (says.fill != null) {
    const inner = bar.firstElementChild;
    const w = fillWidth(says.fill);
    if (inner && inner.style.width !== w) inner.style.width = w;
  }
  setText($('status-what'), says.what);
  // The sentence gives way at the line's end: whole in its hover.
  hint($('status-what'), says.what);
  setText($('status-time'), says.time == null ? '' : TarvikFmt.secs(says.time));
  const detail = $('status-detail');
  const gives = says.gives && says.detail.startsWith(says.gives) ? says.gives : '';
  setGiving(detail, gives, says.detail.slice(gives.length));
  hint(detail, says.detail);
  hint($('status-time'), [applyDetail, applyPageNote].filter(Boolean).join('\n'));
  // The picture is shown by drawPour only while its row has file peaks.
  if (says.wave == null) setHidden($('status-wave'), true);
  else drawPour(says.wave, r);
  const said = says.what === applyFailure && r && r.error === applyFailureError;
  const error = r && r.error && !said ? `error: ${r.error}` : '';
  setText($('error'), error);
  hint($('error'), error);
  if (pageFailureState != null && stateName(r) !== pageFailureState) clearPageFailure();
}
