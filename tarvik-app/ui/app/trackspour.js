// The Tracks view's pictures and columns: each row's strip (its file's
// waveform with the master poured over it), the progress area's picture,
// and the two fixed columns measured once.
'use strict';

let rowPeaks = new Map();
let rowStrips = new Map();
let peaksSerial = 0;
let stripPaints = 0;
let trackColumnsSized = false;
let trackColumnsAgain = false;

function baseName(path) {
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1];
}

function newStrip() {
  const el = document.createElement('span');
  el.className = 'pour';
  el.append(document.createElement('canvas'), document.createElement('canvas'));
  el.children[0].className = 'a';
  el.children[1].className = 'm';
  return {el, key: '', clip: ''};
}

// The master's clip from the right: the share made, one decimal.
function pourClip(share) {
  const s = Math.min(1, Math.max(0, Number(share) || 0));
  return `inset(0 ${(100 - 100 * s).toFixed(1)}% 0 0)`;
}

// The theme's two colours of a strip, read again after a theme change.
let stripTheme = null;
function stripColours() {
  if (!stripTheme) stripTheme = {wave: TarvikWaves.token('--wave'), accent: TarvikWaves.token('--accent-fill')};
  return stripTheme;
}

// Each strip's canvas size as the layout gives it, taken after the layout
// rather than read during a redraw (a read after the rows are written
// would lay the page out there and then); a new size repaints.
const stripOf = new WeakMap();
let stripSizes = null;
function watchStripSize(strip) {
  if (typeof ResizeObserver === 'undefined') return;
  if (!stripSizes) {
    stripSizes = new ResizeObserver((entries) => {
      for (const e of entries) {
        const s = stripOf.get(e.target);
        if (!s) continue;
        s.size = [e.target.clientWidth, e.target.clientHeight];
        if (s.last) paintStrip(s, ...s.last);
      }
    });
  }
  stripOf.set(strip.el.children[0], strip);
  stripSizes.observe(strip.el.children[0]);
}

// Repaints only when the size, the theme's colours, the peak sets or the
// made state changed; the clip is written only when it changed.
function paintStrip(strip, peaks, frames, share, made) {
  const [a, m] = strip.el.children;
  const {wave, accent} = stripColours();
  strip.last = [peaks, frames, share, made];
  // Until the layout has given the strip its size it is painted by the
  // size's observer.
  const [w, h] = strip.size || (typeof ResizeObserver === 'undefined' ? [a.clientWidth, a.clientHeight] : [null, null]);
  const src = peaks && peaks.source;
  const own = made && peaks && peaks.master ? peaks.master : null;
  const key = [w, h, wave, accent, src ? `${src.serial}:${src.bins}` : '-', own ? `${own.serial}:${own.bins}` : '-', made ? 1 : 0].join('|');
  if (w != null && key !== strip.key) {
    strip.key = key;
    stripPaints += 1;
    const ratio = typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1;
    for (const c of [a, m]) {
      c.width = Math.max(1, Math.round(w * ratio));
      c.height = Math.max(1, Math.round(h * ratio));
    }
    TarvikWaves.envelope(a, src, wave, frames, 1);
    TarvikWaves.envelope(m, own || src, accent, frames, 1);
  }
  const clip = pourClip(share);
  if (clip !== strip.clip) {
    strip.clip = clip;
    m.style.clipPath = clip;
  }
  const s = (Math.min(1, Math.max(0, Number(share) || 0))).toFixed(3);
  if (strip.share !== s) {
    strip.share = s;
    strip.el.setAttribute('data-share', s);
  }
  if (strip.made !== !!made) {
    strip.made = !!made;
    strip.el.classList.toggle('made', !!made);
  }
}

function framesOf(peaks) {
  const p = peaks && (peaks.source || peaks.master);
  return p && typeof p.frames === 'number' ? p.frames : 0;
}

// A row shows a strip from the make's reading of its file on, never while
// queued or failed. Strips are kept by path and moved back into the rebuilt
// rows; strips of paths no longer listed go.
function drawRowStrips(rows) {
  const listed = new Set();
  const list = $('track-list');
  rows.forEach((t, i) => {
    const key = rowKey(t);
    listed.add(key);
    const peaks = rowPeaks.get(key);
    const show = peaks && (peaks.source || peaks.master) && t.state !== 'failed' && t.state !== 'queued';
    let strip = rowStrips.get(key);
    if (!show) {
      if (strip && strip.el.parentNode) strip.el.remove();
      return;
    }
    if (!strip) {
      strip = newStrip();
      rowStrips.set(key, strip);
      watchStripSize(strip);
    }
    const li = list.children[i];
    const cell = li && li.getAttribute('data-row') === String(i) ? li.querySelector(':scope > .state') : null;
    if (cell && strip.el.parentNode !== cell) cell.append(strip.el);
    const made = t.state === 'done';
    paintStrip(strip, peaks, framesOf(peaks), made ? 1 : pourShare(t), made);
  });
  for (const [key, strip] of rowStrips) {
    if (!listed.has(key)) {
      strip.el.remove();
      rowStrips.delete(key);
      rowPeaks.delete(key);
    }
  }
}

let statusStrip = null;

// The progress area's picture of row i, never as made.
function drawPour(i, r) {
  const el = $('status-wave');
  const t = trackList(r)[i];
  const peaks = t ? rowPeaks.get(rowKey(t)) : null;
  const show = !!(peaks && peaks.source);
  setHidden(el, !show);
  if (!show) return;
  if (!statusStrip) {
    statusStrip = {el, key: '', clip: ''};
    watchStripSize(statusStrip);
  }
  paintStrip(statusStrip, {source: peaks.source}, framesOf(peaks), pourShare(t), false);
}

function takeTrackPeaks(payload) {
  const p = typeof payload === 'string' ? readoutOf(payload) : payload;
  if (!p || typeof p.path !== 'string' || !p.peaks || (p.kind !== 'source' && p.kind !== 'master')) return;
  // A path no longer listed draws nothing.
  if (!trackList(readout).some((t) => rowKey(t) === p.path)) return;
  const held = rowPeaks.get(p.path) || {source: null, master: null};
  held[p.kind] = {...p.peaks, serial: ++peaksSerial};
  rowPeaks.set(p.path, held);
  if (p.kind === 'source') log(`peaks: ${baseName(p.path)} read, its waveform shown (${p.peaks.bins} columns)`);
  drawRowStrips(trackList(readout));
  renderStatus(readout);
  const strip = rowStrips.get(p.path);
  if (p.kind === 'source' && strip && strip.el.isConnected && movesAllowed()) replay(strip.el, 'fresh');
}

// A new make reads again every row it will make: their old pictures go.
function dropUnmadePeaks(r) {
  for (const t of trackList(r)) {
    if (t.state !== 'done' && !isRunning(t)) rowPeaks.delete(rowKey(t));
  }
}

// ---- the fixed columns ----

// The widest texts each column can hold.
function columnTexts() {
  const land = ['loudness, LUFS'];
  for (let d = 0; d <= 9; d++) {
    const v = -(11 * d + 0.11 * d);
    land.push(landingWords({landed_lufs: v}), landingWords({predicted_lufs: v}));
  }
  const secs = ` · ${TarvikFmt.secs(999.9)}`;
  const state = ['state', stateWords('queued', false, false), stateWords('queued', true, false), stateWords('queued', true, true),
    STATIONS[0] + secs, stateWords('done', false, false)];
  for (const stage of Object.keys(STAGE_STATION)) state.push(STATIONS[STAGE_STATION[stage]] + secs);
  return {land, state};
}

// Measures both columns in their cells' own fonts; false when nothing could
// be measured (hidden, or a width of 0).
function sizeTrackColumns() {
  const head = $('track-head');
  const list = $('track-list');
  if (!drawnOnPage(head) || !drawnOnPage(list)) return false;
  const texts = columnTexts();
  const probeRow = (cls, parent) => {
    const row = document.createElement(parent === list ? 'li' : 'div');
    row.className = `${cls} probe`;
    row.innerHTML = trackColumns().map((c) => `<span class="${ReleaseView.esc(c.key)}"></span>`).join('');
    parent.append(row);
    return row;
  };
  const rowProbe = probeRow('track-row', list);
  const headProbe = probeRow('track-row head', $('lists'));
  const widest = (row, cls, items) => {
    const cell = row.querySelector(`.${cls}`);
    let w = 0;
    for (const text of items) {
      const span = document.createElement('span');
      span.className = 'probe-text';
      span.textContent = text;
      cell.append(span);
      w = Math.max(w, span.getBoundingClientRect().width);
    }
    return w;
  };
  const land = Math.max(widest(headProbe, 'land', texts.land.slice(0, 1)), widest(rowProbe, 'land', texts.land.slice(1)));
  const state = Math.max(widest(headProbe, 'state', texts.state.slice(0, 1)), widest(rowProbe, 'state', texts.state.slice(1)));
  // The tools column as wide as its most: ↑, ↓ and «remove» of a focused
  // row in a list of several, so that a second track moves no column.
  // Measured in a box of their own at their own width: inside the probe's
  // cell, held to the column as it is now, they could be squeezed.
  const toolsCell = rowProbe.querySelector('.tools');
  const toolsBox = document.createElement('span');
  toolsBox.style.cssText = `display:inline-flex;width:max-content;column-gap:${getComputedStyle(toolsCell).columnGap}`;
  toolsBox.innerHTML = toolButton('up', '↑', true, '') + toolButton('down', '↓', true, '') + toolButton('remove', WORDS.remove, false, '');
  toolsCell.append(toolsBox);
  // The row's own padding stands in the last column of the shared grid.
  const tools = toolsBox.getBoundingClientRect().width + (parseFloat(getComputedStyle(rowProbe).paddingRight) || 0);
  rowProbe.remove();
  headProbe.remove();
  if (!(land > 0) || !(state > 0) || !(tools > 0)) return false;
  const lists = $('lists');
  lists.style.setProperty('--col-land', `${Math.ceil(land) + 1}px`);
  lists.style.setProperty('--col-state', `${Math.ceil(state) + 1}px`);
  lists.style.setProperty('--col-tools', `${Math.ceil(tools) + 1}px`);
  trackColumnsSized = true;
  // A fallback font measures otherwise: once more when the page's fonts are in.
  if (!trackColumnsAgain && document.fonts && document.fonts.ready) {
    trackColumnsAgain = true;
    document.fonts.ready.then(() => sizeTrackColumns());
  }
  return true;
}

function listenTrackPeaks() {
  shellBridge.listen('track_peaks', (e) => takeTrackPeaks(e.payload));
  document.addEventListener('tarvik-theme:change', () => {
    stripTheme = null;
    drawRowStrips(trackList(readout));
  });
}
