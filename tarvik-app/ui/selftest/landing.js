// Where the focused made track lands, as Tracks and Sound write it: one
// number and one word in both places, and a number that moves with the
// engine's measured master when an apply moves the loudness.
'use strict';

// "{number} LUFS {word}" read into its parts; null for anything else.
function landingParts(text) {
  const m = /^([\u2212-]?\d+\.\d+) LUFS (measured|expected)$/.exec(String(text || '').trim());
  return m ? {number: Number(m[1].replace('\u2212', '-')), text: m[1], word: m[2]} : null;
}

// The focused row's landing on Tracks and on Sound, each as drawn.
function landingsDrawn(r) {
  const li = typeof r.focused === 'number' ? rowElement(r.focused) : null;
  const cell = li ? li.querySelector('.land') : null;
  return {tracks: cell ? cell.textContent : null, sound: $('trackline-land').textContent};
}

// The two landings as one; a failed line per fault, null when unusable.
function sameLanding(sayTo, r, what) {
  const drawn = landingsDrawn(r);
  const t = landingParts(drawn.tracks);
  const s = landingParts(drawn.sound);
  if (!t || !s) {
    failed(sayTo, `${what}: the focused made track's landing reads "${drawn.tracks}" on Tracks and "${drawn.sound}" on Sound, not "{number} LUFS measured|expected" in both`);
    return null;
  }
  if (t.text !== s.text || t.word !== s.word) {
    failed(sayTo, `${what}: Tracks says "${drawn.tracks}" and Sound "${drawn.sound}" for the same track`);
  }
  if (r.master_measured && s.word !== 'measured') {
    failed(sayTo, `${what}: the engine measured the master and the landing says "${s.word}"`);
  }
  countRead('landing');
  return s;
}

async function checkOneLanding(sayTo) {
  const r = await settled('one landing: the window');
  await rendered(r);
  await twoFrames();
  if (!r.has_master || !(r.made > 0)) {
    invalid(sayTo, 'one landing: no made track is focused: nothing lands');
    return;
  }
  const got = sameLanding(sayTo, r, 'one landing');
  if (got) sayTo(`one landing: Tracks and Sound both say ${got.text} LUFS ${got.word}`);
}

// The loudness moved by `by` dB and applied; the readout after it.
async function landingApply(sayTo, by, what) {
  await onView('sound');
  const knob = $('loudness-knob');
  const lo = Number(knob.getAttribute('aria-valuemin'));
  const hi = Number(knob.getAttribute('aria-valuemax'));
  const to = Math.round(Math.min(hi, Math.max(lo, soundKnob.value() + by)) * 10) / 10;
  await moveKnob(sayTo, to);
  return applyPressed(sayTo, what);
}

async function checkLandingMoves(sayTo) {
  const r0 = await settled('landing moves: the window');
  await onView('sound');
  if (!r0.has_master || pending || !r0.master_measured) {
    invalid(sayTo, `landing moves: needs a measured master and nothing pending (master ${!!r0.has_master}, measured ${!!r0.master_measured}, pending ${!!pending})`);
    return;
  }
  const knob = $('loudness-knob');
  const hi = Number(knob.getAttribute('aria-valuemax'));
  // Quieter, unless the knob stands near its bottom.
  const lo = Number(knob.getAttribute('aria-valuemin'));
  const by = soundKnob.value() - lo >= 1.0 ? -1.0 : Math.min(1.0, hi - soundKnob.value());
  const asked0 = soundKnob.value();
  const m0 = r0.master_lufs;
  const before = sameLanding(sayTo, r0, 'landing moves, before');
  let r1 = null;
  try {
    r1 = await landingApply(sayTo, by, 'landing moves');
    const moved = soundKnob.value() - asked0;
    if (!r1.master_measured) failed(sayTo, 'landing moves: after the apply the engine has no measured master');
    const m1 = r1.master_lufs;
    const delta = m1 - m0;
    if (!(Math.abs(delta - moved) <= 0.3)) {
      failed(sayTo, `landing moves: asked ${moved.toFixed(1)} dB, the engine's measured master moved ${delta.toFixed(2)} dB (${m0.toFixed(2)} → ${m1.toFixed(2)})`);
    }
    const after = sameLanding(sayTo, r1, 'landing moves, after');
    if (after) {
      if (Math.abs(after.number - m1) > 0.006) failed(sayTo, `landing moves: the row says ${after.text} LUFS after the apply, the engine's measured master ${m1.toFixed(2)}`);
      if (before && Math.abs(after.number - before.number - delta) > 0.011) {
        failed(sayTo, `landing moves: the row moved ${(after.number - before.number).toFixed(2)} dB, the engine's master ${delta.toFixed(2)} dB`);
      }
    }
    sayTo(`landing moves: asked ${moved.toFixed(1)} dB; the master ${m0.toFixed(2)} → ${m1.toFixed(2)} LUFS; the row ${before ? before.text : '?'} → ${after ? after.text : '?'}`);
  } finally {
    if (r1 && Math.abs(controlsApplied(r1).loudness - controlsApplied(r0).loudness) > 0.001) {
      await moveKnob(sayTo, Math.round(controlsApplied(r0).loudness * 10) / 10);
      await applyPressed(sayTo, 'landing moves: the loudness put back');
    }
  }
}
