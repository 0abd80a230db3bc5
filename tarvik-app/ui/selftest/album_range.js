// The Loudness control past its top and under its bottom: the number shows
// the loudness applied, the note says which side of the range it is on, and
// moving another control keeps it.
'use strict';

const ALBUM_PAST_RANGE_DB = 1.0;

// The Loudness field given `value` as typed, then applied.
async function albumTypeLoudness(sayTo, value, what) {
  const field = $('loudness');
  field.value = value.toFixed(1);
  field.dispatchEvent(new Event('input', {bubbles: true}));
  field.dispatchEvent(new Event('change', {bubbles: true}));
  await twoFrames();
  return applyPressed(sayTo, what);
}

function albumLoudnessShown() {
  const knob = $('loudness-knob');
  return {
    number: plainMinus($('loud').querySelector('.number').textContent),
    note: ((knob && knob.getAttribute('title')) || '').split('\n')[0],
  };
}

async function albumLoudnessEnds(sayTo) {
  await onView('sound');
  const r0 = await settled('the Loudness past its ends');
  const range = Array.isArray(r0.fader_range) ? r0.fader_range : [];
  if (!(typeof range[0] === 'number' && typeof range[1] === 'number')) {
    invalid(sayTo, `the Loudness gives no range (${JSON.stringify(r0.fader_range)})`);
    return;
  }
  const [lo, hi] = range;
  const sides = [['above the range', Math.round((hi + ALBUM_PAST_RANGE_DB) * 10) / 10, 'past its top'],
    ['below the range', Math.round((lo - ALBUM_PAST_RANGE_DB) * 10) / 10, 'under its bottom']];
  try {
    for (const [words, value, what] of sides) {
      const r = await albumTypeLoudness(sayTo, value, `the Loudness ${what}`);
      const applied = r.base_lufs + r.controls.loudness_db;
      const shown = albumLoudnessShown();
      if (Math.abs(applied - value) > 0.05) failed(sayTo, `the Loudness ${what}: ${value} typed and applied, the engine holds ${applied.toFixed(2)}`);
      if (shown.number !== applied.toFixed(1)) failed(sayTo, `the Loudness ${what}: the number shows "${shown.number}", the loudness applied is ${applied.toFixed(1)}`);
      if (!shown.note.includes(words)) failed(sayTo, `the Loudness ${what}: the note "${shown.note}" does not say "${words}"`);
      // Another control moved and applied keeps the loudness applied.
      const low = Number($('low').value);
      const to = Math.abs(low) < 5 ? low + 1.0 : low - 1.0;
      if (!(await moveControl(sayTo, 'low', to))) continue;
      const r2 = await applyPressed(sayTo, `Low moved with the Loudness ${what}`);
      const kept = r2.base_lufs + r2.controls.loudness_db;
      if (Math.abs(kept - applied) > 0.005) failed(sayTo, `moving Low took the applied loudness from ${applied.toFixed(2)} to ${kept.toFixed(2)}`);
      else if (albumLoudnessShown().number !== applied.toFixed(1)) failed(sayTo, `moving Low changed the Loudness number to "${albumLoudnessShown().number}"`);
      else sayTo(`the Loudness ${what}: ${shown.number} shown, "${words}"; kept through a move of Low`);
    }
  } finally {
    press('reset-controls', sayTo);
    await twoFrames();
    if (pending) await applyPressed(sayTo, 'the controls reset after the Loudness past its ends');
  }
}
