// The three views as steps: the gates, the view switch, the one key in the
// bottom bar and the tabs' lamps.
'use strict';

const STEP_TO = Object.freeze({
  tracks: Object.freeze({back: null, next: 'sound'}),
  sound: Object.freeze({back: 'tracks', next: 'release'}),
  release: Object.freeze({back: 'sound', next: null}),
});
const KEYS = ['make-release', 'stop-release', 'step-next', 'apply', 'export', 'show-folder'];
// The lamps as last drawn (a lamp turning "done" plays once, never on the
// first draw).
let lampsDrawn = null;

function hasReadout(r) {
  return !!r && r.state !== 'empty';
}

function allMade(r) {
  const n = trackList(r).length;
  return n > 0 && r.made >= n;
}

function reachable(v, r) {
  if (v === 'tracks') return true;
  if (!hasReadout(r)) return false;
  const sound = allMade(r) && !r.making;
  if (v === 'sound') return sound;
  if (v === 'release') return sound && mastersExist(r) && !pending && !r.provisional && !applyingNow(r);
  return false;
}

function stepDoneHere(v, r) {
  if (!hasReadout(r)) return false;
  if (v === 'tracks') return allMade(r) && !r.making && !r.exporting;
  if (v === 'sound') return mastersExist(r) && !pending && !r.provisional && !applyingNow(r) && !r.making;
  return false;
}

// The reason a view's step is not done.
function stepWhy(v, r) {
  if (v === 'tracks') {
    if (r && (r.made > 0 || r.state === 'making') && r.to_work_reason) return r.to_work_reason;
    return WORDS.noMasterOnTracks;
  }
  if (v === 'sound') {
    if (pending) return `not applied yet — press apply (${changeWords(pending, r && r.controls)})`;
    if (mastersExist(r) && r.provisional) return 'the plan is provisional — apply settles it';
    if (applyingNow(r)) return 'applying…';
    return adjustWhy(r);
  }
  return '';
}

function gateWhy(r) {
  return reachable('sound', r) ? stepWhy('sound', r) : stepWhy('tracks', r);
}

function exportedNow(r) {
  return !!(exportRun && exportRun.done && exportRun.done.ok && exportRun.from != null && exportRun.from === exportSource(r));
}

function keyFor(v, r) {
  if (v === 'tracks') {
    if (r && r.making) return 'stop-release';
    return stepDoneHere('tracks', r) ? 'step-next' : 'make-release';
  }
  if (v === 'sound') return stepDoneHere('sound', r) ? 'step-next' : 'apply';
  return exportedNow(r) ? 'show-folder' : 'export';
}

function keyWhy(k, r) {
  const el = typeof document !== 'undefined' ? $(k) : null;
  if (el && !el.disabled) return '';
  if (k === 'make-release') return (r && r.to_target_reason) || '';
  if (k === 'apply') return '';
  if (k === 'export') return exportReason(r);
  return (r && r.busy_reason) || '';
}

function renderSteps(r) {
  const step = STEP_TO[view];
  const back = $('step-back');
  setText(back, step.back ? WORDS.stepBack[view] : '');
  setClass(back, 'step-void', !step.back);
  const next = $('step-next');
  setText(next, step.next ? WORDS.stepNext[view] : '');
  if (next.disabled) next.disabled = false;
  setClass(next, 'primary', true);
  hint(next, '');
  const k = keyFor(view, r);
  for (const id of KEYS) setHidden($(id), id !== k);
  showKeyWhy(keyWhy(k, r));
}

// The disabled key's reason at the bar's end, whole in its hover; the file
// names it begins with give way first.
function showKeyWhy(why) {
  const {gives, keeps} = namesAhead(why);
  setGiving($('key-why'), gives, keeps);
  hint($('key-why'), why);
}

// A person's request for a view: refused while the gate is shut.
function askView(v, why, ev) {
  if (v !== view && !reachable(v, readout)) {
    log(`gate: ${why} to ${v} refused — ${gateWhy(readout)}`);
    return false;
  }
  return showView(v, why, ev);
}

const MOVING_CAUSES = ['the tab', 'the next button', 'the back button', 'the mode chip'];

// The views a start hides (Sound, Export) are left out of the redraws that
// come before the page's first frame is on the screen: at start their
// drawing, and the making of the Sound view's parts it asks for, cost more
// than the shown view's. They are drawn by one whole redraw after that
// frame (`showHiddenViewsToo`, run by the page's start), or at once when
// one of them is shown first (`showView`).
let hiddenViewsHeld = true;
let hiddenViewsOwed = false;

function showHiddenViewsToo() {
  if (!hiddenViewsHeld) return;
  hiddenViewsHeld = false;
  if (!hiddenViewsOwed) return;
  hiddenViewsOwed = false;
  render();
}

// The one place the shown view changes; false when it is already shown.
function showView(name, why, ev) {
  if (!VIEWS.includes(name) || name === view) return false;
  showHiddenViewsToo();
  const from = view;
  view = name;
  if (playingNow()) stop();
  followPlay = false;
  if (from === 'sound' && name === 'release' && ['the next button', 'the tab', 'the menu'].includes(why) &&
      stepDoneHere('sound', readout)) {
    soundAck = true;
  }
  explainLast = '';
  explainHover = '';
  const win = $('window');
  win.setAttribute('data-view', name);
  for (const v of VIEWS) {
    const panel = $(`view-${v}`);
    setHidden(panel, v !== name);
    panel.classList.remove('entering');
    $(`tab-${v}`).setAttribute('aria-selected', v === name ? 'true' : 'false');
  }
  if (MOVING_CAUSES.includes(why) && ev && ev.detail > 0) replay($(`view-${name}`), 'entering');
  log(`view: ${from} → ${name} (${why})`);
  drawExplain();
  renderSteps(readout);
  renderTabs(readout, exportReason(readout));
  renderStatus(readout);
  const panel = $(`view-${name}`);
  panel.focus({preventScroll: true});
  if (name === 'sound') syncWaves(true);
  // Measured once, and once more when the fonts arrive: not on every switch.
  if (name === 'tracks' && !trackColumnsSized) sizeTrackColumns();
  if (name === 'release') fitNamesBox();
  return true;
}

function tabDone(v, r) {
  if (v === 'tracks') return allMade(r) && r.made === trackList(r).length && !r.making;
  if (v === 'sound') return soundAck && stepDoneHere('sound', r);
  return !r.exporting && exportedFrom != null && exportedFrom === exportSource(r);
}

function tabReason(v, r, exportWhy) {
  if (v === 'tracks') return r && r.exporting ? r.busy_reason || '' : '';
  if (v === 'sound') return (r && r.busy_reason) || adjustWhy(r);
  return (r && r.busy_reason) || (exportWhy === SENTENCES.notMade ? exportWhy : '');
}

const DONE_WORDS = {tracks: 'doneTracks', sound: 'doneSound', release: 'doneRelease'};

function renderTabs(r, exportWhy) {
  if (!mastersExist(r) || (r && r.making)) soundAck = false;
  const first = lampsDrawn == null;
  const lamps = {};
  for (const v of VIEWS) {
    const tab = $(`tab-${v}`);
    const locked = v !== view && !reachable(v, r);
    const done = hasReadout(r) && tabDone(v, r);
    const lamp = locked ? 'ring' : done ? 'done' : v === view ? 'here' : 'ring';
    lamps[v] = lamp;
    setAttr(tab, 'data-lamp', lamp);
    if (lamp === 'done' && !first && lampsDrawn[v] !== 'done') replay(tab, 'lamp-on');
    setAttr(tab, 'aria-disabled', locked ? 'true' : null);
    const own = tabReason(v, r, exportWhy);
    hint(tab, locked ? gateWhy(r) : own || (done ? WORDS[DONE_WORDS[v]] : ''));
    setClass(tab, 'hint', locked || !!own);
  }
  lampsDrawn = lamps;
}
