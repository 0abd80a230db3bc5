// The time ruler under the waveform lanes: the lanes share their x, the
// ruler stands right under them and as wide, and each tick stands at its
// own time on the lanes.
'use strict';

// A tick's label "m:ss" in seconds, or null.
function rulerSeconds(label) {
  const m = /^(\d+):([0-5]\d)$/.exec(label);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

// Where a tick's label is anchored: the first by its left edge, one at the
// end by its right edge, the others by their centre.
function rulerTickX(span) {
  const b = span.getBoundingClientRect();
  if (span.classList.contains('first')) return b.left;
  if (span.classList.contains('last')) return b.right;
  return b.left + b.width / 2;
}

function checkRulerOnLanes(tag, r) {
  const sayTo = (m) => say(`ruler (${tag}): ${m}`);
  if (view !== 'sound' || !(r && r.frames > 0 && r.sample_rate > 0)) {
    invalid(sayTo, `the ruler needs the Sound view with a track (view ${view}, frames ${r && r.frames})`);
    return;
  }
  const a = $('wave-a').querySelector('canvas.peaks-c').getBoundingClientRect();
  const b = $('wave-b').querySelector('canvas.peaks-c').getBoundingClientRect();
  const axis = $('ticks').getBoundingClientRect();
  if (Math.abs(a.left - b.left) > 0.5 || Math.abs(a.width - b.width) > 0.5) {
    failed(sayTo, `the lanes do not share their x: A ${a.left.toFixed(1)} + ${a.width.toFixed(1)}, B ${b.left.toFixed(1)} + ${b.width.toFixed(1)}`);
  }
  const gap = axis.top - Math.max(a.bottom, b.bottom);
  if (gap < 0 || gap > 16) failed(sayTo, `the ruler stands ${gap.toFixed(1)} px under the lanes, not within 16 px`);
  if (Math.abs(axis.left - b.left) > 2 || Math.abs(axis.right - b.right) > 2) {
    failed(sayTo, `the ruler spans ${axis.left.toFixed(1)}–${axis.right.toFixed(1)} px, the lanes ${b.left.toFixed(1)}–${b.right.toFixed(1)} px`);
  }
  const length = r.frames / r.sample_rate;
  const spans = [...$('ticks').children];
  let worst = 0;
  for (const span of spans) {
    const s = rulerSeconds(span.textContent);
    if (s === null) {
      failed(sayTo, `a tick reads "${span.textContent}", not m:ss`);
      continue;
    }
    const want = b.left + (s / length) * b.width;
    const off = Math.abs(rulerTickX(span) - want);
    worst = Math.max(worst, off);
    if (off > 2) failed(sayTo, `the tick ${span.textContent} stands ${off.toFixed(1)} px from its time on the lanes`);
  }
  if (spans.length < 2) invalid(sayTo, `the ruler shows ${spans.length} tick(s), too few to place`);
  sayTo(`${spans.length} ticks over ${length.toFixed(1)} s, the worst ${worst.toFixed(2)} px from its time; the ruler ${gap.toFixed(1)} px under the lanes`);
}
