// The meter in the real window, on hand-made curves of hop 0.1 s: which
// frame a time shows, the held peak, the ceiling's digits and warning, the
// paced readings under a 60 Hz playhead, the fall (and none under reduced
// motion), the unusable curve, the hovers, no glow in light.
'use strict';

const M = '\u2212';
const NONE = '\u2014';
const WORDS = {lufs: 'LUFS', dbtp: 'dBTP', target: 'integrated target', ceiling: 'ceiling', integrated: 'integrated',
  now: 'now', peak: 'peak', marks: 'target and ceiling', integratedHint: 'the loudness of the whole master',
  noCurve: 'no meter for this side yet'};
const EL = $('meter');
const meter = TarvikMeter.create(EL, {words: WORDS, holdS: 2});
const reads = () => [...EL.querySelectorAll('.reads > div')].map((d) => d.textContent);
const overP = () => EL.querySelector('.reads > .p').classList.contains('over');

// n frames of hop 0.1: loudness and peak per frame from functions (null allowed).
function curve(n, lufs, peak) {
  return {hop_s: 0.1, window_s: 0.4, frames: n,
    momentary_lufs: Array.from({length: n}, (_, k) => lufs(k)), true_peak_dbtp: Array.from({length: n}, (_, k) => peak(k))};
}

async function frames() {
  const c = curve(100, (k) => -20 - k / 10, (k) => -6 - k / 100);
  meter.setWarn(false);
  meter.setTarget(-14, -1);
  meter.show(c, 0.15);
  const first = [meter.frame, reads()[0]];
  meter.show(curve(100, () => -9, () => -3), 0.05);
  await probe.report('frame-at-0.15-is-0-at-0.05-none', first[0] === 0 && first[1] === `${M}20.0` && meter.frame === -1 &&
    reads().join(' ') === `${NONE} ${NONE}`, `${first} / ${meter.frame} ${reads()}`);

  // The held peak: the highest non-null of the last 20 frames.
  const peaks = (k) => (k === 10 ? -2.5 : k === 31 ? -2.0 : k % 3 === 0 ? null : -8 + (k % 5) / 10);
  const h = curve(60, () => -12, peaks);
  const heldAt = (k) => {
    meter.show({...h}, (k + 1) * 0.1 + 0.01);
    return reads()[1];
  };
  const got = [heldAt(12), heldAt(29), heldAt(30), heldAt(31), heldAt(50), heldAt(51)];
  const want = [`${M}2.5`, `${M}2.5`, `${M}7.6`, `${M}2.0`, `${M}2.0`, `${M}7.6`];
  await probe.report('held-peak-of-the-last-20-frames', got.join(' ') === want.join(' '), `${got} want ${want}`);
}

async function ceiling() {
  const rows = [];
  const bad = [];
  for (const warn of [true, false]) {
    meter.setWarn(warn);
    for (const [peak, text, over] of [[-0.96, `${M}0.96`, true], [-1.04, `${M}1.04`, false], [-0.5, `${M}0.5`, true],
      [-1.1, `${M}1.10`, false], [-3, `${M}3.0`, false]]) {
      meter.show(curve(10, () => -14, () => peak), 0.55);
      const hold = EL.querySelector('.hold').classList.contains('over');
      const ok = reads()[1] === text && overP() === (warn && over) && hold === (warn && over);
      rows.push([String(warn), String(peak), reads()[1], String(overP()), ok ? 'yes' : 'NO']);
      if (!ok) bad.push(`${warn} ${peak}: ${reads()[1]} over ${overP()} hold ${hold}`);
    }
  }
  await probe.table('ceiling −1.0 (warning, peak, reading, over, holds)', rows);
  await probe.report('ceiling-digits-and-warning', bad.length === 0, bad.join('; '));
  meter.setWarn(false);
  const [mAim, pAim] = [...EL.querySelectorAll('.aim')];
  await probe.report('mark-hovers', mAim.title === `integrated target ${M}14.0 LUFS` && pAim.title === `ceiling ${M}1.0 dBTP` &&
    !mAim.hidden && !pAim.hidden, `"${mAim.title}" "${pAim.title}"`);
}

// A playhead at 60 Hz over a curve whose every frame reads differently.
async function paced() {
  const c = curve(300, (k) => -30 + k / 10, (k) => -12 + k / 100);
  meter.show(c, 0);
  const changes = [];
  const watch = new MutationObserver(() => changes.push(performance.now()));
  watch.observe(EL.querySelector('.reads > .m'), {childList: true, characterData: true, subtree: true});
  let later = 0;
  const t0 = performance.now();
  for (let i = 0; i < 150; i++) {
    await probe.frame();
    meter.show(c, 1 + (performance.now() - t0) / 1000);
    if (meter.writtenFrame > meter.frame) later++;
  }
  await probe.sleep(300);
  watch.disconnect();
  const gaps = changes.slice(1).map((t, i) => t - changes[i]);
  // This view's clock ticks in whole milliseconds, and the observer sees a
  // write only once the task that wrote it ends, later by as long as the
  // page's thread was kept off its core then: beside two busy loops one gap
  // read 247 ms. 20 ms of slack; a pace lost to the frame rate (17 ms) or
  // halved (125 ms) still fails.
  await probe.report('readings-paced-250ms', changes.length >= 5 && gaps.every((g) => g >= 230) && later === 0,
    `${changes.length} writes, least gap ${Math.min(...gaps).toFixed(1)} ms, ${later} later than the frame`);
  await probe.measure('reading-least-gap-ms', Math.min(...gaps));
}

async function fall(reducedRun) {
  const top = curve(10, () => 0, () => 0);
  meter.show(top, 0.55);
  const full = meter.ladders()[0].written;
  const t0 = performance.now();
  meter.idle();
  const right = meter.ladders()[0].written;
  const empty = await until(() => meter.ladders()[0].written === 0 && meter.ladders()[1].written === 0, 3500);
  const took = performance.now() - t0;
  if (reducedRun) {
    await probe.report('reduced-motion-ladders-jump', full > 0 && right === 0, `full ${full}, after idle ${right}`);
    return;
  }
  await probe.report('stopped-from-0-empties-within-2.8s', full > 0 && right > 0 && empty && took <= 2800 && meter.ticks > 10,
    `full ${full} px, ${right} px at once, empty after ${took.toFixed(0)} ms, ${meter.ticks} ticks`);
  await probe.measure('fall-from-0-ms', took);
  EL.style.setProperty('--motion-scale', '0');
  meter.show(top, 0.55);
  meter.idle();
  const still = meter.ladders()[0].written;
  EL.style.removeProperty('--motion-scale');
  await probe.report('motion-scale-0-ladders-jump', still === 0, `${still} px after idle`);
}

async function unusable() {
  meter.show(curve(10, () => -10, () => -2), 0.55);
  meter.show({hop_s: 0.1, frames: 3, momentary_lufs: [1, 2], true_peak_dbtp: [1, 2, 3]}, 0.55);
  const says = EL.querySelector('.says');
  await probe.report('unusable-curve-says-no-curve', !says.hidden && says.textContent === WORDS.noCurve &&
    reads().join(' ') === `${NONE} ${NONE}` && meter.ladders().every((l) => l.written === 0), `${says.textContent} ${reads()}`);
  meter.idle('no track');
  await probe.report('idle-with-a-text', says.textContent === 'no track' && !says.hidden, says.textContent);
  meter.idle();
  await probe.report('idle-without-a-text-hides-it', says.hidden, says.textContent);
}

async function glow() {
  const c = curve(10, () => -10, () => -2);
  const opacity = () => getComputedStyle(EL.querySelector('.glow')).opacity;
  meter.show(c, 0.55);
  // The glow eases over --t-ui: bounded waits for its ends.
  await until(() => parseFloat(opacity()) > 0.44, 2000);
  const dark = opacity();
  root.dataset.theme = 'light';
  await until(() => opacity() === '0', 2000);
  const light = opacity();
  await probe.snapshot('meter-light', []);
  root.dataset.theme = 'dark';
  await probe.report('live-glows-in-dark-not-in-light', EL.classList.contains('live') && parseFloat(dark) > 0.4 && light === '0',
    `dark ${dark}, light ${light}`);
}

async function integrated() {
  meter.setIntegrated(-14.034);
  const a = EL.querySelector('.integrated .v').textContent;
  meter.setIntegrated(null);
  const b = EL.querySelector('.integrated .v').textContent;
  meter.setIntegrated(NaN);
  await probe.report('integrated-two-decimals', a === `${M}14.03` && b === NONE && noNan(EL), `${a} ${b}`);
}

probe.run(async (args) => {
  const reduced = !args.animations;
  await frames();
  await ceiling();
  if (!reduced) await paced();
  await fall(reduced);
  await unusable();
  await integrated();
  if (!reduced) await glow();
  await probe.snapshot(`meter-${reduced ? 'reduced' : 'dark'}`, []);
});
