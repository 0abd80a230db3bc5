// The main page's own state and the small functions every part of it uses.
// The page keeps a copy of the engine's last readout and redraws from it;
// the names here are read and set by name by the self-test driver.
'use strict';

let readout = {state: 'empty'};
let lastSeq = -1;
let lastDrawn = null;
let loadingEvents = 0;
let view = 'tracks';
const VIEWS = ['tracks', 'sound', 'release'];
let soundAck = false;
let pageFailureState = null;
let explainHover = '';
let explainLast = '';
let lastPointer = null;
let explainBy = 'pointer';
let explainChangedAt = 0;
let logSeq = 0;
let logLines = [];
let logShown = [];
let logFull = [];
const LOG_SHOWN = 2000;
let autotestFailures = [];
let lastState = 'idle';
let lastStateSeq = -1;
let firstReadout = null;

// The window's state name, read from a readout (never decided here).
function stateName(r) {
  if (!r || r.state === 'empty') return 'idle';
  if (r.exporting) return 'exporting';
  if (r.making) return 'making';
  if (r.made > 0 || r.has_master) return 'made';
  return 'idle';
}

function trackList(r) {
  return r && Array.isArray(r.tracks) ? r.tracks : [];
}

function mastersExist(r) {
  if (!r) return false;
  return !!r.has_master || r.made > 0 || trackList(r).some((t) => t && t.analysed);
}

function applyingNow(r) {
  return !!(r && r.busy && typeof r.busy_what === 'string' && r.busy_what.includes('applying'));
}

// The log's number form: hyphen-minus, "—" for a missing value.
function fmt(v, d = 2) {
  if (typeof v !== 'number' || Number.isNaN(v)) return '—';
  if (!Number.isFinite(v)) return v > 0 ? 'inf' : '-inf';
  return v.toFixed(d);
}

function $(id) {
  return document.getElementById(id);
}

// Hover text written only when it differs, so the system tooltip's delay
// does not restart on every redraw.
function hint(el, text) {
  if (!el) return;
  const t = text || '';
  if (el.title !== t) el.title = t;
}

function explains(el, text) {
  if (!el) return;
  const t = text || '';
  if (el.getAttribute('data-explain') !== t) el.setAttribute('data-explain', t);
}

// A control's disabled state written only when it changes.
function setDisabled(el, off) {
  if (el && el.disabled !== !!off) el.disabled = !!off;
}

function setText(el, text) {
  if (!el) return;
  const t = text == null ? '' : String(text);
  if (el.textContent !== t) el.textContent = t;
}

// A line whose leading names give way before the rest: `gives` and `keeps`
// each in a span of their own (classes "gives" and "keeps"), written only
// when they change; nothing at all when both are empty.
function setGiving(el, gives, keeps) {
  if (!el) return;
  const want = [['gives', gives], ['keeps', keeps]].map(([cls, t]) => [cls, t == null ? '' : String(t)]).filter(([, t]) => t);
  const have = Array.from(el.childNodes, (c) => [c.className, c.textContent]);
  if (JSON.stringify(have) === JSON.stringify(want)) return;
  el.replaceChildren(...want.map(([cls, text]) => {
    const span = document.createElement('span');
    span.className = cls;
    span.textContent = text;
    return span;
  }));
}

// Sentences that begin with the names of files: those names, then the rest.
const NAMES_AHEAD = Object.freeze([/^(.+)( could not be read — remove (?:it|them) on Tracks)$/]);

// {gives, keeps}: the names a sentence begins with, which give way first,
// and the rest, which does not; the whole sentence kept when it names none.
function namesAhead(text) {
  const t = text == null ? '' : String(text);
  for (const form of NAMES_AHEAD) {
    const m = form.exec(t);
    if (m) return {gives: m[1], keeps: m[2]};
  }
  return {gives: '', keeps: t};
}

// Runs `rewrite` (which writes parts of `box` anew) and gives the focus back
// to the control in the same place that had it: a readout redrawing a row
// must not take a person's place from under them (the focus would fall to
// the page, the explanation line would empty and Tab would start over).
// The control is found again by its place in `box` and its own data-*
// attributes; a place now holding another control keeps no focus.
function keepingFocus(box, rewrite) {
  const had = typeof document !== 'undefined' ? document.activeElement : null;
  if (!box || !had || had === box || !box.contains(had)) return rewrite();
  const path = [];
  for (let el = had; el !== box; el = el.parentElement) path.unshift(Array.prototype.indexOf.call(el.parentElement.children, el));
  const marks = (el) => el.tagName + Array.from(el.attributes).filter((a) => a.name.startsWith('data-')).map((a) => ` ${a.name}=${a.value}`).sort().join('');
  const was = marks(had);
  const out = rewrite();
  if (!had.isConnected) {
    let el = box;
    for (const i of path) el = el && el.children[i];
    if (el && marks(el) === was && !el.disabled) el.focus({preventScroll: true});
  }
  return out;
}

function setHidden(el, hidden) {
  if (el && el.hidden !== !!hidden) el.hidden = !!hidden;
}

function setClass(el, cls, on) {
  if (el && el.classList.contains(cls) !== !!on) el.classList.toggle(cls, !!on);
}

function setAttr(el, name, value) {
  if (!el) return;
  if (value == null) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
  } else if (el.getAttribute(name) !== String(value)) {
    el.setAttribute(name, String(value));
  }
}

// Plays a class-driven animation once.
function replay(el, cls) {
  if (!el) return;
  el.classList.remove(cls);
  void el.offsetWidth;
  el.classList.add(cls);
  const done = () => {
    el.classList.remove(cls);
    el.removeEventListener('animationend', done);
    el.removeEventListener('animationcancel', done);
  };
  el.addEventListener('animationend', done);
  el.addEventListener('animationcancel', done);
}

function rootToken(name) {
  if (typeof document === 'undefined' || typeof getComputedStyle === 'undefined') return '';
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

function movesAllowed() {
  const v = parseFloat(rootToken('--ui-motion'));
  return Number.isFinite(v) && v > 0;
}

// A root token as milliseconds: "220ms" → 220, "0.2s" → 200, else 0.
function tokenMs(name) {
  const text = rootToken(name);
  const v = parseFloat(text);
  if (!Number.isFinite(v)) return 0;
  return /ms$/.test(text) ? v : /s$/.test(text) ? v * 1000 : v;
}

function nowMs() {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}
