// The self-test driver's tables: what the page is checked against, stated
// here rather than read off the page, so a control that wanders to another
// view, or a state that draws the wrong controls, is caught.
'use strict';

const STAGE_BOUND_S = 900;
const STALE_LABEL_S = 10;
const BOOT_BOUND_S = 120;
const SNAP_SIZES = [[1100, 760], [1400, 900]];
const WAIT_POLL_MS = 20;

const VIEW_OF = Object.freeze((() => {
  const of = {};
  const put = (view, ids) => ids.forEach((id) => { of[id] = view; });
  put('shared', ['tab-tracks', 'tab-sound', 'tab-release', 'log-toggle', 'log-copy', 'settings', 'step-back', 'step-next']);
  put('tracks', ['pick', 'pick-folder', 'clear-list', 'profile', 'pick-ref', 'clear-ref', 'make-release', 'stop-release']);
  put('sound', ['prev-track', 'next-track', 'track-pick', 'mode-chip', 'play', 'stop', 'ab-input', 'ab-master', 'attenuate',
    'loudness', 'loudness-knob', 'low', 'mid', 'high', 'pt-low', 'pt-mid', 'pt-high', 'amount', 'apply', 'reset-controls',
    'verify']);
  put('release', ['md-album', 'md-album-artist', 'md-year', 'pick-cover', 'drop-cover', 'md-genre', 'md-label',
    'md-catalogue', 'take-titles', 'mp3', 'release-folder', 'pick-dir', 'export', 'replace-existing', 'names-show',
    'show-folder']);
  return of;
})());

const STATES = ['idle', 'making', 'made', 'exporting'];

// Each row: the ids, then what each state requires ("on", "off", "gone" or
// "-" for not asserted), in the order of STATES.
const CONTROLS_BY_STATE = Object.freeze([
  [['reset-controls'], ['off', 'off', 'on', 'off']],
  [['loudness-knob'], ['off', 'off', 'on', 'off']],
  [['pt-low', 'pt-mid', 'pt-high'], ['gone', 'gone', 'on', 'off']],
  [['low', 'mid', 'high'], ['off', 'off', 'on', 'off']],
  [['verify'], ['off', 'off', 'on', 'off']],
  [['play'], ['off', 'off', 'on', '-']],
  [['pick', 'pick-folder'], ['on', 'off', 'on', 'off']],
  [['clear-list'], ['-', 'off', 'on', 'off']],
  [['pick-ref', 'clear-ref', 'profile'], ['-', 'off', '-', 'off']],
  [['pick-dir'], ['on', '-', 'on', 'off']],
  [['log-toggle', 'mode-chip', 'settings'], ['on', 'on', 'on', 'on']],
]);

// What a control must be in a state, or '-' when the table says nothing.
function controlWanted(id, state) {
  const at = STATES.indexOf(state);
  for (const [ids, wants] of CONTROLS_BY_STATE) if (ids.includes(id)) return at < 0 ? '-' : wants[at];
  return '-';
}

const TAB_MARK_WORDS = Object.freeze({
  tracks: 'every track has its master',
  sound: 'applied; nothing waits for apply',
  release: 'exported; nothing has changed since',
});

// Whether a tab's done mark must be shown (true), must not (false), or is
// not asserted (null), in a state; `allMade` = every listed track has a
// master and nothing is being made.
function tabMarkWanted(tab, state, allMade) {
  if (tab === 'tracks') return state === 'idle' || state === 'making' ? false : allMade;
  if (tab === 'sound') return state === 'idle' || state === 'making' ? false : null;
  if (tab === 'release') return state === 'made' ? null : false;
  return null;
}

function stateByFlags(r) {
  if (!r) return 'idle';
  if (r.exporting) return 'exporting';
  if (r.making) return 'making';
  if (r.made > 0 || r.has_master) return 'made';
  return 'idle';
}

// The one key a view's footer must draw. `f`: making, exporting, allMade,
// hasMaster, pending, provisional, applying, exportedWell.
function keyByFlags(viewName, f) {
  if (viewName === 'tracks') {
    if (f.making) return 'stop-release';
    return f.allMade && !f.exporting ? 'step-next' : 'make-release';
  }
  if (viewName === 'sound') {
    return f.hasMaster && !f.pending && !f.provisional && !f.applying && !f.making ? 'step-next' : 'apply';
  }
  if (viewName === 'release') return f.exportedWell ? 'show-folder' : 'export';
  return null;
}

// Snapshot keys: the view, the state and the size joined by hyphens.
function snapKey(viewName, state, size) {
  const s = `${size[0]}x${size[1]}`;
  return viewName ? `${viewName}-${state}-${s}` : `${state}-${s}`;
}

const SNAP_VIEWS = Object.freeze({
  idle: ['tracks', 'sound'],
  making: ['tracks'],
  made: ['tracks', 'sound', 'release'],
  exporting: ['release'],
  'log-open': [null],
  pick: ['sound'],
  empty: ['tracks'],
  applied: ['sound'],
  exported: ['release'],
  list: ['tracks'],
  flagged: ['tracks'],
});
