// The page's motions with the self-test's stillness lifted, then under
// reduced motion: at rest nothing runs, each motion runs when triggered and
// within its length, the keyboard's view switch enters without motion, and
// under reduced motion nothing moves while fades stay short. A page cannot
// switch the system's reduced-motion setting, so the rule the style sheets
// hold for it is read and put on the root by hand.
'use strict';

const MOTION_SPECTACLE_MS = 500;
const MOTION_SERVICE_MS = 250;
const MOTION_REDUCED_FADE_MS = 150;
const MOTION_REST_MS = 1000;

// The declarations of the style sheets' reduced-motion rule for the root,
// as [name, value] pairs; null when no sheet has one.
function reducedMotionRule() {
  for (const sheet of document.styleSheets) {
    let rules;
    try {
      rules = sheet.cssRules;
    } catch (e) {
      continue;
    }
    for (const rule of rules) {
      if (!(rule instanceof CSSMediaRule) || !/prefers-reduced-motion:\s*reduce/.test(rule.conditionText || rule.media.mediaText)) continue;
      for (const inner of rule.cssRules) {
        if (!(inner instanceof CSSStyleRule) || inner.selectorText.trim() !== ':root') continue;
        const pairs = [];
        for (let i = 0; i < inner.style.length; i++) {
          const name = inner.style[i];
          pairs.push([name, inner.style.getPropertyValue(name).trim()]);
        }
        return pairs;
      }
    }
  }
  return null;
}

// The length of an animation or transition in ms (its delay included),
// and whether it runs.
function motionLength(a) {
  const t = a.effect ? a.effect.getComputedTiming() : {};
  const end = typeof t.endTime === 'number' ? t.endTime : Number(t.delay || 0) + Number(t.activeDuration || 0);
  return end;
}

function motionName(a) {
  return a.animationName || a.transitionProperty || a.id || 'a script motion';
}

// Running animations under `el` (the whole document when absent).
function runningMotions(el) {
  const all = el ? el.getAnimations({subtree: true}) : document.getAnimations();
  return all.filter((a) => a.playState === 'running' && motionLength(a) > 0);
}

// Each motion the page has that the self-test can set off: its name, its
// kind (a spectacle or a service), whether it moves ("move"), fades
// ("fade") or is one of the meter's and knob's own transitions ("own"),
// the view it needs, whether it is drawn only in the dark theme, and its
// trigger, which returns the element to read (or null when nothing could be
// set off).
const MOTION_TABLE = Object.freeze([
  {name: "a view's entry by a click", kind: 'service', is: 'fade', on: 'sound', go: async () => {
    clickAsPointer('tab-tracks');
    return $('view-tracks');
  }},
  {name: "a row's flash", kind: 'service', is: 'move', on: 'tracks', go: async () => {
    const row = document.querySelector('#track-list .track-row');
    if (row) replay(row, 'just-made');
    return row;
  }},
  {name: "a strip's wipe", kind: 'service', is: 'move', on: 'tracks', go: async () => {
    const strip = document.querySelector('#track-list .pour');
    if (strip && movesAllowed()) replay(strip, 'fresh');
    return strip;
  }},
  {name: "a tab's check", kind: 'service', is: 'move', on: 'tracks', when: () => $('tab-tracks').getAttribute('data-lamp') === 'done',
    go: async () => {
      replay($('tab-tracks'), 'lamp-on');
      return $('tab-tracks');
    }},
  {name: "the log drawer's slide", kind: 'service', is: 'move', on: 'sound', go: async () => {
    press('log-toggle');
    return $('log-drawer');
  }, after: async () => {
    if (logDrawerOpen()) press('log-toggle');
  }},
  {name: "the meter's glow", kind: 'service', is: 'own', on: 'sound', dark: true, go: async () => {
    press('play');
    await waitFor('the meter to light', () => $('meter').classList.contains('live'), 5000);
    return $('meter');
  }, after: async () => {
    if (playingNow()) press('stop');
  }},
  {name: "the knob's glow", kind: 'service', is: 'own', on: 'sound', dark: true, go: async () => {
    soundKnob.knob.focus();
    return $('loud');
  }, after: async () => {
    soundKnob.knob.blur();
  }},
  {name: "apply's change shaded", kind: 'spectacle', is: 'fade', on: 'sound', when: () => !soundGraph.hasChange(), go: async () => {
    const v = soundGraph.values();
    soundGraph.setChange({low: v.low + 2, mid: v.mid, high: v.high - 2});
    return $('graph');
  }, after: async () => {
    soundGraph.setChange(null);
  }},
  {name: "apply's sweep", kind: 'spectacle', is: 'move', on: 'sound', go: async () => {
    sweep();
    return $('wave-b');
  }},
  {name: 'the flight to Sound', kind: 'spectacle', is: 'move', on: 'sound', go: async () => {
    const canvas = $('wave-a').querySelector('canvas');
    if (canvas) fly({canvas, box: canvas.getBoundingClientRect()});
    return document.body;
  }},
]);

// Sets each motion off in turn and reads what runs: `reduced` says which
// rules hold. Returns nothing; each fault is a FAILED line.
async function runMotionTable(sayTo, reduced) {
  const label = reduced ? 'under reduced motion' : 'with motion on';
  for (const m of MOTION_TABLE) {
    if (m.when && !m.when()) {
      sayTo(`motion ${label}: ${m.name} cannot be set off here`);
      continue;
    }
    if (view !== m.on) await onView(m.on);
    let motions = [];
    const root = document.documentElement;
    const theme = root.getAttribute('data-theme');
    // The glows are the dark theme's: drawn in it for the while.
    if (m.dark && theme !== 'dark') root.setAttribute('data-theme', 'dark');
    try {
      const el = await m.go();
      motions = el ? runningMotions(el) : [];
    } finally {
      if (m.after) await m.after();
      if (theme === null) root.removeAttribute('data-theme');
      else if (root.getAttribute('data-theme') !== theme) root.setAttribute('data-theme', theme);
    }
    const longest = motions.reduce((x, a) => Math.max(x, motionLength(a)), 0);
    const names = motions.map((a) => `${motionName(a)} ${motionLength(a).toFixed(0)} ms`).join(', ') || 'nothing';
    sayTo(`motion ${label}: ${m.name}: ${names}`);
    if (!reduced) {
      const bound = m.kind === 'spectacle' ? MOTION_SPECTACLE_MS : MOTION_SERVICE_MS;
      if (motions.length === 0) failed(sayTo, `motion: ${m.name} did not run when set off`);
      else if (longest > bound) failed(sayTo, `motion: ${m.name}, a ${m.kind} motion, lasts ${longest.toFixed(0)} ms, past ${bound} ms`);
    } else if (m.is === 'fade') {
      if (motions.length === 0) failed(sayTo, `motion: under reduced motion ${m.name}, a fade, is gone rather than short`);
      else if (longest > MOTION_REDUCED_FADE_MS) failed(sayTo, `motion: under reduced motion ${m.name} fades over ${longest.toFixed(0)} ms, past ${MOTION_REDUCED_FADE_MS} ms`);
    } else if (motions.length > 0) {
      failed(sayTo, `motion: under reduced motion ${m.name} still runs (${names})`);
    }
    await motionsEnd();
  }
}

function motionsEnd() {
  return waitFor('the motions to end', () => runningMotions().filter((a) => Number.isFinite(motionLength(a))).length === 0, 3000);
}

// At rest (nothing playing, nothing busy) no animation runs and nobody asks
// for a frame.
async function checkMotionAtRest(sayTo) {
  const running = runningMotions();
  if (running.length) failed(sayTo, `motion: at rest ${running.map(motionName).join(', ')} runs`);
  const ask = window.requestAnimationFrame;
  let asked = 0;
  window.requestAnimationFrame = (cb) => {
    asked++;
    return ask.call(window, cb);
  };
  try {
    await waitMs(MOTION_REST_MS);
  } finally {
    window.requestAnimationFrame = ask;
  }
  sayTo(`motion: at rest ${running.length} animations ran and ${asked} frames were asked for in ${MOTION_REST_MS} ms`);
  if (asked > 0) failed(sayTo, `motion: at rest the page asked for ${asked} animation frames in ${MOTION_REST_MS} ms`);
}

// A view switched from the keyboard (a click with no pointer, as a key's
// activation gives) enters without motion.
async function checkKeyboardEntry(sayTo) {
  press('tab-tracks');
  const entering = $('view-tracks').classList.contains('entering');
  const motions = runningMotions($('view-tracks'));
  if (entering || motions.length) {
    failed(sayTo, `motion: the Tracks view entered from the keyboard with ${motions.map(motionName).join(', ') || 'the class "entering"'}`);
  }
  press('tab-sound');
  await motionsEnd();
}

async function checkMotion(sayTo = say) {
  const rule = reducedMotionRule();
  const ruled = new Map(rule || []);
  if (!rule) failed(sayTo, 'motion: no style sheet holds a reduced-motion rule for the root');
  for (const name of ['--motion-scale', '--ui-motion']) {
    if (rule && !ruled.has(name)) failed(sayTo, `motion: the reduced-motion rule does not set ${name} (it must be 0)`);
    else if (rule && ruled.get(name) !== '0') failed(sayTo, `motion: the reduced-motion rule sets ${name} to "${ruled.get(name)}", not 0`);
  }
  const r = await settled('the motion check');
  if (r.busy || r.making || r.exporting) {
    invalid(sayTo, 'motion: the window is busy; there is no rest to check');
    return;
  }
  if (!(await onView('sound'))) return;
  const played = playingNow();
  if (played) press('stop', sayTo);
  await waitFor('the meter to come to rest', () => soundMeter.ladders().every((l) => l.written === 0), 5000);
  const root = document.documentElement;
  const still = root.hasAttribute('data-autotest');
  root.removeAttribute('data-autotest');
  try {
    await checkMotionAtRest(sayTo);
    await runMotionTable(sayTo, false);
    await checkKeyboardEntry(sayTo);
    for (const [name, value] of rule || [['--motion-scale', '0'], ['--ui-motion', '0']]) root.style.setProperty(name, value);
    await runMotionTable(sayTo, true);
  } finally {
    for (const [name] of rule || [['--motion-scale'], ['--ui-motion']]) root.style.removeProperty(name);
    if (still) root.setAttribute('data-autotest', '');
    if (view !== 'sound') showView('sound', 'the self-test');
    await motionsEnd();
    if (played && !playingNow() && buffers) press('play', sayTo);
  }
  sayTo('motion: done');
}
