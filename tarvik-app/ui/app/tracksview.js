// The Tracks view's list: the rows' words and markup, the remove question,
// adding, moving, focusing and removing, and what a change of the list
// costs (the drop zone and the panels are tracksdrop.js). Every decision is the engine's: the page sends the command and
// shows the engine's reasons.
'use strict';

let removeAsked = null;
let trackListHtml = '';
let trackListRows = [];
let rowMade = new Map();
let rowMadeAt = new Map();
let rowsDrawnOnce = false;

function flaggedList(r) {
  return r && Array.isArray(r.flagged) ? r.flagged : [];
}

// Tracks plus flagged files: the window is empty only when both are none.
function listedRows(r) {
  return trackList(r).length + flaggedList(r).length;
}

function stateWords(state, making, stopped) {
  if (state === 'queued') {
    if (!making) return 'not made yet';
    return stopped ? 'will not be made (stopped)' : 'waiting';
  }
  if (state === 'reading') return 'listening';
  if (state === 'analysing') return 'being made';
  if (state === 'done') return 'made';
  return String(state == null ? '' : state);
}

function presentText(v) {
  return typeof v === 'string' && v !== '';
}

// {words, warning, fraction, clips}: the state cell of a track row. The
// engine's numbers in it (the clipping note's peaks, the changes) are shown
// with the true minus sign, as every number on screen.
function rowSecondLine(t, r) {
  const word = stateWords(t.state, !!(r && r.making), !!(r && r.stop_requested));
  const out = {words: word, warning: presentText(t.error) ? t.error : '', fraction: null, clips: t.clips == null ? '' : TarvikFmt.signs(t.clips)};
  if (isRunning(t)) {
    const s = stationOf(t);
    out.words = STATIONS[s == null ? 0 : s] + (isFiniteNumber(t.seconds) ? ` · ${TarvikFmt.secs(t.seconds)}` : '');
    out.fraction = pourShare(t);
  } else if (t.state === 'done') {
    const detail = [t.adjustments, t.clipper_used ? r && r.clipper_used_words : ''].filter(presentText).join(' · ');
    out.words = detail ? `${word} · ${TarvikFmt.signs(detail)}` : word;
  } else if (t.state === 'failed') {
    out.words = '';
    out.warning = presentText(t.error) ? t.error : 'failed';
  }
  return out;
}

function landingWords(t) {
  if (t && isFiniteNumber(t.landed_lufs)) return `${TarvikFmt.num(t.landed_lufs, 2)} LUFS measured`;
  if (t && isFiniteNumber(t.predicted_lufs)) return `${TarvikFmt.num(t.predicted_lufs, 2)} LUFS expected`;
  return '';
}

function capitalised(text) {
  const t = String(text || '');
  return t ? t[0].toUpperCase() + t.slice(1) : t;
}

function attr(name, value) {
  return value ? ` ${name}="${ReleaseView.esc(value)}"` : '';
}

function toolButton(act, label, disabled, hover) {
  return `<button class="tool" data-act="${act}"${attr('title', hover)}${disabled ? ' disabled' : ''}>${ReleaseView.esc(label)}</button>`;
}

// ---- the columns ----

// The cells the page makes itself, by column key: a track row's from its
// worded parts (c: the row t, its index i, the landing and its hover, the
// state cell's and the tools' markup) and a flagged row's (c: the row f,
// the flow).
const TRACK_CELLS = {
  n: {row: (c) => `<span class="n num">${c.i + 1}</span>`, flagged: () => '<span class="n num">—</span>'},
  name: {
    row: (c) => `<span class="name"${attr('title', c.t.display)}>${ReleaseView.esc(c.t.display)}</span>`,
    flagged: (c) => `<span class="name"${attr('title', c.f.display)}>${ReleaseView.esc(c.f.display)}</span>`,
  },
  land: {
    row: (c) => `<span class="land num"${attr('title', c.landHover || '—')}>${ReleaseView.esc(c.landing || '—')}</span>`,
    flagged: () => '<span class="land num">—</span>',
  },
  state: {
    row: (c) => `<span class="state">${c.state}</span>`,
    flagged: (c) => `<span class="state"><span class="warn">${ReleaseView.esc(c.f.words)}</span></span>`,
  },
  tools: {
    row: (c) => `<span class="tools">${c.tools}</span>`,
    flagged: (c) => `<span class="tools">${toolButton('remove-flagged', WORDS.remove, !!c.flow, c.flow)}</span>`,
  },
};

// The list's columns in order, as the engine's table gives them
// (TARVIK_COLUMNS, handed over before the markup is read); without it, the
// cells the page makes itself, in their order above.
function trackColumns() {
  if (typeof TARVIK_COLUMNS !== 'undefined' && Array.isArray(TARVIK_COLUMNS)) return TARVIK_COLUMNS;
  return Object.keys(TRACK_CELLS).map((key) => ({key, label: '', field: '', decimals: 0, unit: ''}));
}

// A column with a value of its own: the row's value under the column's
// field, with its decimals and unit; empty when absent.
function columnWords(column, t) {
  const v = t && column.field ? t[column.field] : null;
  if (!isFiniteNumber(v)) return '';
  const text = TarvikFmt.num(v, Number(column.decimals) || 0);
  return column.unit ? `${text} ${column.unit}` : text;
}

function ownCell(column, words) {
  const shown = words || '—';
  return `<span class="${ReleaseView.esc(column.key)} num"${attr('title', shown)}>${ReleaseView.esc(shown)}</span>`;
}

function trackCell(column, c) {
  const made = TRACK_CELLS[column.key];
  return made ? made.row(c) : ownCell(column, columnWords(column, c.t));
}

function flaggedCell(column, c) {
  const made = TRACK_CELLS[column.key];
  return made ? made.flagged(c) : ownCell(column, '');
}

// The header's cells: each column's class and its words.
function trackHeadMarkup(columns) {
  return columns.map((c) => `<span class="${ReleaseView.esc(c.key)}">${ReleaseView.esc(c.label)}</span>`).join('');
}

// The rows' markup: every text and attribute escaped, since names, errors
// and the engine's words may hold markup characters. The strips are put in
// afterwards; geometry goes through element.style, never the markup.
function rowsHtml(r, asked) {
  return rowsMarkup(r, asked).join('');
}

// The same, one text per row.
function rowsMarkup(r, asked) {
  const esc = ReleaseView.esc;
  const flow = (r && r.busy_reason) || '';
  const listCost = flow || (r && r.list_cost) || '';
  const removeCost = flow || (r && r.remove_cost) || '';
  const tracks = trackList(r);
  const focused = r && typeof r.focused === 'number' ? r.focused : -1;
  const columns = trackColumns();
  const out = [];
  tracks.forEach((t, i) => {
    const here = i === focused;
    const line = rowSecondLine(t, r);
    const landing = landingWords(t);
    const landHover = landing && isFiniteNumber(t.delta_db)
      ? `${landing}; ${TarvikFmt.signed(t.delta_db, 2)} dB from the album's level` : landing;
    const state = [line.words ? `<span class="words">${esc(line.words)}</span>` : '',
      line.warning ? `<span class="warn">${esc(line.warning)}</span>` : '',
      line.clips ? `<span class="warn clips">${esc(line.clips)}</span>` : ''].join('');
    const askHere = here && asked != null && asked === t.display;
    let tools = '';
    if (here && !askHere) {
      if (tracks.length > 1) {
        tools += toolButton('up', '↑', i === 0 || !!flow, listCost || SENTENCES.order);
        tools += toolButton('down', '↓', i === tracks.length - 1 || !!flow, listCost || SENTENCES.order);
      }
      tools += toolButton('remove', WORDS.remove, !!flow, removeCost);
    }
    const ask = askHere
      ? `<div class="ask"><span>Remove “${esc(t.display)}”? ${esc(capitalised(removeCost))}</span>${toolButton('confirm', WORDS.remove, false, '')}${toolButton('keep', WORDS.keep, false, '')}</div>`
      : '';
    const cells = {t, i, landing, landHover, state, tools};
    out.push(`<li class="track-row${here ? ' focused' : ''}" data-row="${i}"${attr('title', here ? '' : flow || SENTENCES.switching)}>` +
      `${columns.map((c) => trackCell(c, cells)).join('')}${ask}</li>`);
  });
  flaggedList(r).forEach((f, j) => {
    const cells = {f, flow};
    out.push(`<li class="track-row flagged" data-flagged="${j}"${attr('title', SENTENCES.flagged)}>` +
      `${columns.map((c) => flaggedCell(c, cells)).join('')}</li>`);
  });
  return out;
}

// The remove question goes when the flow refuses, when its row is gone or
// when removing would no longer cost anything.
function keepQuestion(r) {
  if (removeAsked == null) return;
  if ((r && r.busy_reason) || !(r && r.remove_cost) || !trackList(r).some((t) => t.display === removeAsked)) removeAsked = null;
}

function renderRows(r) {
  const flow = (r && r.busy_reason) || '';
  const listCost = flow || (r && r.list_cost) || '';
  const removeCost = flow || (r && r.remove_cost) || '';
  const n = listedRows(r);
  renderDrop(n === 0);
  setHidden($('track-head'), n === 0);
  const list = $('track-list');
  setHidden(list, n === 0);
  const picks = [$('pick'), $('pick-folder')];
  for (const b of picks) {
    if (b.disabled !== !!flow) b.disabled = !!flow;
    hint(b, listCost || `${SENTENCES.drop} ${SENTENCES.formats}`);
  }
  const clear = $('clear-list');
  const clearOff = !!flow || n === 0;
  if (clear.disabled !== clearOff) clear.disabled = clearOff;
  hint(clear, removeCost);
  keepQuestion(r);
  const rows = rowsMarkup(r, removeAsked);
  const html = rows.join('');
  const rebuilt = new Set();
  if (html !== trackListHtml) {
    // While a make runs only the running rows change: those rows alone are
    // written again.
    keepingFocus(list, () => {
      if (rows.length === trackListRows.length && list.children.length === rows.length) {
        rows.forEach((h, i) => {
          if (h !== trackListRows[i]) {
            list.children[i].outerHTML = h;
            rebuilt.add(i);
          }
        });
      } else {
        list.innerHTML = html;
        rows.forEach((h, i) => rebuilt.add(i));
      }
    });
    trackListHtml = html;
    trackListRows = rows;
  }
  if (!trackColumnsSized && n > 0) sizeTrackColumns();
  drawRowStrips(trackList(r));
  flashMadeRows(r, rebuilt);
}

function rowElement(i) {
  const li = $('track-list').children[i];
  return li && li.getAttribute('data-row') === String(i) ? li : null;
}

// A row made since the last redraw flashes once; a rebuilt row carries a
// flash still running on with its start set back by the time already run.
function flashMadeRows(r, rebuilt) {
  const now = nowMs();
  let known = null;
  const flashLength = () => {
    if (known == null) known = tokenMs('--t-made') * (parseFloat(rootToken('--ui-motion')) || 0);
    return known;
  };
  const seen = new Map();
  trackList(r).forEach((t, i) => {
    const made = t.state === 'done';
    seen.set(t.display, made);
    if (made && rowsDrawnOnce && rowMade.has(t.display) && !rowMade.get(t.display)) {
      rowMadeAt.set(t.display, now);
      const el = rowElement(i);
      if (el) {
        el.style.removeProperty('--made-from');
        replay(el, 'just-made');
      }
    } else if (made && rebuilt.has(i) && rowMadeAt.has(t.display)) {
      const ran = now - rowMadeAt.get(t.display);
      const el = ran < flashLength() ? rowElement(i) : null;
      if (el) {
        el.style.setProperty('--made-from', `${-Math.round(ran)}ms`);
        replay(el, 'just-made');
      }
    }
    if (!made) rowMadeAt.delete(t.display);
  });
  rowMade = seen;
  rowsDrawnOnce = true;
}

// ---- what a change costs ----

function costBefore(kind) {
  const r = readout;
  const cost = (r && r[`${kind}_cost`]) || '';
  if (kind !== 'target') return {had: mastersExist(r), cost, dropped: ''};
  return {had: mastersExist(r), cost: targetCostWords(cost), dropped: pendingDropWords()};
}

async function changed(kind, what, before) {
  if (!before || !before.had) return;
  let r;
  try {
    r = await shellBridge.invoke('readout', {});
  } catch (e) {
    return;
  }
  if (mastersExist(r)) return;
  const kept = before.dropped
    ? `your applied changes are kept, your change not applied yet (${before.dropped}) is dropped`
    : 'your changes are kept';
  log(kind === 'target'
    ? `the target is changed with masters made: ${what}; the masters are discarded, ${kept}`
    : `the list is changed with masters made: ${what}; the masters are discarded`);
  explainAction(before.cost);
}

// ---- adding ----

async function addTracks(paths) {
  const list = (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && p !== '');
  if (list.length === 0) return;
  // The sound is not dropped here: an add that discards the masters shuts
  // the centre, which stops it, and one that adds nothing keeps it.
  log(`add ${list.length} path(s)`);
  const before = costBefore('list');
  try {
    await shellBridge.invoke('add_tracks', {paths: list});
  } catch (e) {
    pageFailure(`add: ${errorText(e)}`);
    return;
  }
  await changed('list', `${list.length} path(s) added`, before);
}

// ---- moving, focusing, removing ----

function focusTrack(index) {
  shellBridge.invoke('focus_track', {index}).catch((e) => pageFailure(`focus: ${errorText(e)}`));
}

function stepTrack(by, how) {
  const n = trackList(readout).length;
  if (n === 0) return;
  const from = readout && typeof readout.focused === 'number' ? readout.focused : -1;
  const to = Math.min(n - 1, Math.max(0, from + by));
  if (to === from) return;
  if (how) log(`the list: ${how} → track ${to + 1} on screen`);
  focusTrack(to);
}

async function moveTrack(from, to) {
  const before = costBefore('list');
  try {
    await shellBridge.invoke('move_track', {from, to});
  } catch (e) {
    pageFailure(`list: ${errorText(e)}`);
    return;
  }
  await changed('list', 'the order changed', before);
}

async function removeTrackAt(i) {
  const before = costBefore('remove');
  try {
    await shellBridge.invoke('remove_track', {index: i});
  } catch (e) {
    pageFailure(`list: ${errorText(e)}`);
    return;
  }
  await changed('list', 'a track removed', before);
}

async function removeFlaggedAt(j) {
  const f = flaggedList(readout)[j];
  log(`remove: the flagged ${f ? f.display : j + 1}`);
  try {
    await shellBridge.invoke('remove_flagged', {index: j});
  } catch (e) {
    pageFailure(`list: ${errorText(e)}`);
  }
  render();
}

// From the end, so that the indices left stay valid; the first refusal ends
// the removals, and what those before it discarded is still reported.
async function removeEveryTrack() {
  if ($('clear-list').disabled) return;
  const before = costBefore('remove');
  const tracks = trackList(readout).length;
  const flagged = flaggedList(readout).length;
  try {
    for (let i = tracks - 1; i >= 0; i--) await shellBridge.invoke('remove_track', {index: i});
    for (let j = flagged - 1; j >= 0; j--) await shellBridge.invoke('remove_flagged', {index: j});
  } catch (e) {
    pageFailure(`remove: ${errorText(e)}`);
  }
  await changed('list', 'every track removed', before);
}

function onListClick(e) {
  const row = e.target.closest && e.target.closest('#track-list > li');
  if (!row) return;
  const button = e.target.closest('button');
  if (button) {
    if (button.disabled) return;
    const act = button.getAttribute('data-act');
    if (row.hasAttribute('data-flagged')) {
      if (act === 'remove-flagged') removeFlaggedAt(Number(row.getAttribute('data-flagged')));
      return;
    }
    const i = Number(row.getAttribute('data-row'));
    const t = trackList(readout)[i];
    if (!t) return;
    if (act === 'up') moveTrack(i, i - 1);
    else if (act === 'down') moveTrack(i, i + 1);
    else if (act === 'remove') {
      if (readout && readout.remove_cost) {
        removeAsked = t.display;
        log(`remove: asked on row ${i + 1} — "${readout.remove_cost}"`);
        render();
      } else {
        removeTrackAt(i);
      }
    } else if (act === 'confirm') {
      log(`remove: answered "remove" on row ${i + 1}`);
      removeAsked = null;
      removeTrackAt(i);
    } else if (act === 'keep') {
      log(`remove: answered "keep" on row ${i + 1}; the list is as it was`);
      removeAsked = null;
      render();
    }
    return;
  }
  if (!row.hasAttribute('data-row') || row.classList.contains('focused') || (readout && readout.busy_reason)) return;
  const i = Number(row.getAttribute('data-row'));
  log(`the list: a click on row ${i + 1} → track ${i + 1} on screen`);
  focusTrack(i);
}

function listenTrackList() {
  document.addEventListener('click', onListClick);
  $('clear-list').addEventListener('click', () => removeEveryTrack());
  listenDrops();
}

// The header is built from the columns as soon as this script runs, so that
// the first picture already holds it.
if (typeof document !== 'undefined' && document.getElementById('track-head')) {
  document.getElementById('track-head').insertAdjacentHTML('beforeend', trackHeadMarkup(trackColumns()));
}
