// The Sound view: the pending-controls words the rest of the page reads.
// Playback, the selection and the centre are in playback.js, selection.js
// and centre.js.
'use strict';

let pending = null;
let pendingFile = null;
let appliedShown = null;
let applyFailure = null;
let lastApplyLogged = null;
let applyDetail = '';
let applyPageNote = '';

function renderSound(r) {
  void r;
}

// The applied controls: the readout's, 0 for each missing value.
function currentControls() {
  const c = (readout && readout.controls) || {};
  const n = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {loudness_db: n(c.loudness_db), low_db: n(c.low_db), mid_db: n(c.mid_db), high_db: n(c.high_db), amount: n(c.amount)};
}

function numberOr0(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

// The log's form of a set of controls (hyphen-minus).
function describeControls(c) {
  const r = readout || {};
  const base = numberOr0(r.base_lufs);
  const db = numberOr0(c && c.loudness_db);
  let text = `loudness ${fmt(base + db, 1)} LUFS (${db >= 0 ? '+' : ''}${fmt(db, 1)} dB), bands ${fmt(numberOr0(c && c.low_db), 1)} / ${fmt(numberOr0(c && c.mid_db), 1)} / ${fmt(numberOr0(c && c.high_db), 1)}`;
  if (r.match_control) text += `, match ${Math.round(100 * (numberOr0(r.base_amount) + numberOr0(c && c.amount)))} %`;
  return text;
}

// The screen's words for what a set of controls changes against the applied.
function changeWords(c, applied) {
  const r = readout || {};
  const a = applied || {};
  const parts = [];
  const v = (o, k) => numberOr0(o && o[k]);
  if (Math.abs(v(c, 'loudness_db') - v(a, 'loudness_db')) > 0.005) {
    parts.push(`loudness ${TarvikFmt.num(numberOr0(r.base_lufs) + v(c, 'loudness_db'), 1)} LUFS`);
  }
  for (const [key, word] of [['low_db', 'low'], ['mid_db', 'mid'], ['high_db', 'high']]) {
    if (Math.abs(v(c, key) - v(a, key)) > 0.005) parts.push(`${word} ${TarvikFmt.signed(v(c, key), 1)} dB`);
  }
  if (Math.abs(v(c, 'amount') - v(a, 'amount')) > 0.0005) {
    parts.push(r.match_control
      ? `the reference's detailed tone: ${Math.round(100 * (numberOr0(r.base_amount) + v(c, 'amount')))} %`
      : "the kept reference tone goes back to the target's own (not used by this target)");
  }
  return parts.length ? parts.join(', ') : 'no change';
}

// Why the Adjust column and the transport are off; empty when live.
function adjustWhy(r) {
  if (!r) return '';
  if (r.moves_reason) return r.moves_reason;
  if (r.has_master && !r.to_work_reason) return '';
  const n = trackList(r).length;
  if (r.made > 0) {
    if (r.loading && r.made >= n) return '';
    return r.to_work_reason || '';
  }
  if (n > 0) return SENTENCES.notMade;
  return r.to_target_reason || '';
}
