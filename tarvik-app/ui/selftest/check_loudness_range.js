// The Loudness control's range as the page draws it from a readout: the
// engine's range on the knob's ends and the field's ends, and the note that
// prints it, on the branch the caller expects ("profile": the profile's own
// shaping, with a reach; "reference": the reference's, without one).
'use strict';

const LOUDNESS_BELOW_BASE_DB = 3.0;
const LOUDNESS_ABOVE_REFERENCE_DB = 1.5;

// The page's number words with the true minus read as a hyphen.
function plainMinus(text) {
  return String(text).replace(/\u2212/g, '-');
}

// What is wrong with the engine's range for the branch: sentences, empty
// when it holds. {lo, hi, reach, base} in LUFS.
function loudnessRangeProblems(f, expect) {
  const out = [];
  const near = (a, b) => Math.abs(a - b) <= 1e-6;
  if (!near(f.lo, f.base - LOUDNESS_BELOW_BASE_DB)) out.push(`the range's bottom ${f.lo} is not the base ${f.base} less 3.0 dB`);
  if (!(f.hi >= f.base - 1e-9)) out.push(`the range's top ${f.hi} is below the base ${f.base}`);
  if (expect === 'profile') {
    if (typeof f.reach !== 'number') out.push('a profile\'s shaping reports no reach');
    else if (!(f.reach >= f.lo && f.reach <= f.hi)) out.push(`the reach ${f.reach} lies outside the range ${f.lo} … ${f.hi}`);
    if (!near(f.hi, f.base)) out.push(`with a profile's shaping the top ${f.hi} is not the base ${f.base}`);
  } else {
    if (f.reach !== null && f.reach !== undefined) out.push(`over a reference a reach (${f.reach}) is reported`);
    if (!near(f.hi, f.base + LOUDNESS_ABOVE_REFERENCE_DB)) out.push(`over a reference the top ${f.hi} is not the base ${f.base} plus 1.5 dB`);
  }
  return out;
}

// What is wrong with the note: it begins with the range, names the reach
// when there is one, and says above or below the range only when the value
// is outside it.
function loudnessNoteProblems(note, f, value) {
  const out = [];
  const text = plainMinus(note);
  for (const bad of ['\u2014', 'NaN', 'undefined', 'null']) if (text.includes(bad)) out.push(`the note shows "${bad}": "${note}"`);
  const range = `from ${f.lo.toFixed(1)} to ${f.hi.toFixed(1)} LUFS`;
  if (!text.startsWith(range)) out.push(`the note "${note}" does not begin with the range "${range}"`);
  let rest = text.slice(range.length);
  if (typeof f.reach === 'number') {
    if (!rest.includes(f.reach.toFixed(1))) out.push(`the note "${note}" does not name the reach ${f.reach.toFixed(1)}`);
    rest = rest.replace(/^; above -?\d+\.\d this track may not get there/, '');
  }
  const above = value > f.hi + 0.05;
  const below = value < f.lo - 0.05;
  if (above && !rest.includes('above the range')) out.push(`the value ${value} is above the range and the note "${note}" does not say so`);
  if (below && !rest.includes('below the range')) out.push(`the value ${value} is below the range and the note "${note}" does not say so`);
  if (!above && !below && rest !== '') out.push(`the value ${value} is inside the range and the note says more: "${note}"`);
  return out;
}

async function checkLoudnessRange(r, say, where, expect) {
  await rendered(r);
  if (expect !== 'profile' && expect !== 'reference') {
    invalid(say, `${where}: the loudness range's branch is not named (${expect})`);
    return;
  }
  const range = Array.isArray(r.fader_range) ? r.fader_range : [];
  const f = {lo: range[0], hi: range[1], reach: r.fader_reach_lufs, base: r.base_lufs};
  if (![f.lo, f.hi, f.base].every(isFiniteNumber)) {
    invalid(say, `${where}: the loudness range is not finite (${JSON.stringify(r.fader_range)}, base ${r.base_lufs})`);
    return;
  }
  const problems = loudnessRangeProblems(f, expect);
  const ends = [...document.querySelectorAll('#loud text.end')].map((t) => plainMinus(t.textContent));
  if (ends.length !== 2 || ends[0] !== f.lo.toFixed(1) || ends[1] !== f.hi.toFixed(1)) {
    problems.push(`the knob's ends read ${JSON.stringify(ends)}, the engine's range ${f.lo.toFixed(1)} … ${f.hi.toFixed(1)}`);
  }
  const field = $('loudness');
  if (plainMinus(field.getAttribute('min')) !== f.lo.toFixed(1) || plainMinus(field.getAttribute('max')) !== f.hi.toFixed(1)) {
    problems.push(`the slider's ends are ${field.getAttribute('min')} … ${field.getAttribute('max')}, the engine's range ${f.lo.toFixed(1)} … ${f.hi.toFixed(1)}`);
  }
  const knob = $('loudness-knob');
  const note = ((knob && knob.getAttribute('title')) || '').split('\n')[0];
  const value = knob ? Number(knob.getAttribute('aria-valuenow')) : NaN;
  problems.push(...loudnessNoteProblems(note, f, value));
  for (const p of problems) failed(say, `${where}: ${p}`);
  if (problems.length === 0) say(`${where}: the loudness range ${f.lo.toFixed(1)} … ${f.hi.toFixed(1)} LUFS (${expect}) on the knob, the slider and the note`);
}
