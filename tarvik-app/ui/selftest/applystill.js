// An apply while the master plays holds the Sound view still: no box moves
// and no words take another count of lines, at either page size.
'use strict';

const STILL_PX = 0.5;

// The meter's ladders draw its readings as heights: what they hold moves
// with the sound, not with the layout.
const METER_DRAWN = '#meter .lw, #meter .glow';

// Every laid-out element of the Sound view (the SVG drawings counted as
// their root box), with its box and, for one holding words of its own, the
// lines they take.
function soundLayout() {
  const out = new Map();
  const walk = (el) => {
    if (el.getClientRects().length === 0 || el.matches(METER_DRAWN)) return;
    const b = el.getBoundingClientRect();
    const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
    out.set(el, {box: [b.left, b.top, b.width, b.height], lines: own ? linesTaken(el) : null,
      text: own ? el.textContent.trim().slice(0, 60) : null});
    if (el instanceof SVGElement) return;
    for (const c of el.children) walk(c);
  };
  walk($('view-sound'));
  return out;
}

// The moves between two layouts, one text per element that moved.
function layoutMoves(before, now) {
  const moves = [];
  for (const [el, a] of before) {
    const b = now.get(el);
    if (!b) continue;
    const d = a.box.map((v, i) => b.box[i] - v);
    if (d.some((v) => Math.abs(v) > STILL_PX)) {
      const words = a.text !== null ? ` ("${a.text}" → "${b.text}")` : '';
      moves.push(`${describeElement(el)}${words} moved by (${d.map((v) => v.toFixed(1)).join(', ')}) px (x, y, width, height)`);
    }
    if (a.lines !== null && b.lines !== null && a.lines !== b.lines) {
      moves.push(`${describeElement(el)} "${el.textContent.trim().slice(0, 40)}" went from ${a.lines} to ${b.lines} line(s)`);
    }
  }
  return moves;
}

// The master playing and its meter reading a number.
async function stillPlaying(sayTo) {
  if (!playingNow()) {
    chooseSide('master');
    press('play', sayTo);
  }
  try {
    await waitFor('the master to play with the meter reading', () => playingNow() && heardSide() === 'master' &&
      playhead() > 0.05 && /\d/.test(($('meter').querySelector('.reads .m') || {}).textContent || ''), 10000);
  } catch (e) {
    if (!(e instanceof WaitTimeout)) throw e;
  }
  const reading = ($('meter').querySelector('.reads .m') || {}).textContent || '';
  if (!playingNow() || !/\d/.test(reading)) {
    invalid(sayTo, `apply holds still: before the move ${playingNow() ? 'the meter reads' : 'nothing plays, the meter reading'} "${reading}"`);
    return false;
  }
  return true;
}

async function stillThroughApply(sayTo, size, by) {
  if (!(await pageAtSize(sayTo, size))) return;
  await onView('sound');
  if (!(await stillPlaying(sayTo))) return;
  const knob = $('loudness-knob');
  const lo = Number(knob.getAttribute('aria-valuemin'));
  const hi = Number(knob.getAttribute('aria-valuemax'));
  const to = Math.round(Math.min(hi, Math.max(lo, soundKnob.value() + by)) * 10) / 10;
  await moveKnob(sayTo, to);
  await twoFrames();
  const before = soundLayout();
  const seen = new Map();
  let samples = 0;
  let done = false;
  const sample = () => {
    samples += 1;
    for (const m of layoutMoves(before, soundLayout())) {
      const key = m.replace(/\(".*?"\)/, '').replace(/-?[\d.]+/g, '#');
      if (!seen.has(key)) seen.set(key, m);
    }
  };
  const loop = () => {
    if (done) return;
    sample();
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  try {
    await applyPressed(sayTo, `apply holds still at ${size[0]} × ${size[1]}`);
    await twoFrames();
  } finally {
    done = true;
  }
  sample();
  for (const m of seen.values()) failed(sayTo, `apply holds still at ${size[0]} × ${size[1]}: ${m}`);
  if (!playingNow()) failed(sayTo, `apply holds still at ${size[0]} × ${size[1]}: the master stopped playing through the apply`);
  sayTo(`apply holds still at ${size[0]} × ${size[1]}: ${before.size} boxes held through an apply of the loudness to ${to} (${samples} samples)`);
}

async function checkApplyHoldsStill(sayTo) {
  const r0 = await settled('apply holds still: the window');
  if (!r0.has_master || pending) {
    invalid(sayTo, `apply holds still: needs a master and nothing pending (master ${!!r0.has_master}, pending ${!!pending})`);
    return;
  }
  const startSize = [window.innerWidth, window.innerHeight];
  const applied0 = controlsApplied(r0).loudness;
  try {
    // Quieter at the first size, back at the second: the window ends as found.
    await stillThroughApply(sayTo, SNAP_SIZES[0], -0.5);
    await stillThroughApply(sayTo, SNAP_SIZES[1], applied0 - soundKnob.value());
  } finally {
    const r = await settled('apply holds still: the end');
    if (Math.abs(controlsApplied(r).loudness - applied0) > 0.051) {
      await onView('sound');
      await moveKnob(sayTo, Math.round(applied0 * 10) / 10);
      await applyPressed(sayTo, 'apply holds still: the loudness put back');
    }
    await pageAtSize(sayTo, startSize);
  }
}
