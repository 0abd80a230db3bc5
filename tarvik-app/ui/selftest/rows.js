// The geometry of the window's table rows: every row keeps its contents
// the row inset inside its box (the Tracks list and the Export view's names
// table), and the Tracks header's landing and state columns stay where they
// are whatever the rows say, at either size.
'use strict';

// One record per Tracks snapshot: where the header put its two columns.
let columnNotes = [];

// The readout's state in the words of the rows it draws.
const COLUMN_STATE_WORDS = Object.freeze({idle: 'not made yet', making: 'being made', made: 'made'});

// The widest texts each column must hold on one line, in the row's cells;
// the header's own word in the header's cell.
function columnWidestTexts() {
  const secs = ' \u00b7 999.9 s';
  const minus = '\u2212';
  return {
    land: [`${minus}99.99 LUFS measured`, `${minus}99.99 LUFS expected`],
    state: ['listening', 'shaping the tone', 'setting the loudness', 'checking the peaks'].map((w) => w + secs)
        .concat(['will not be made (stopped)', 'not made yet', 'being made', 'made']),
  };
}

// The widest of `texts` on one line in the cell of class `cls` of a hidden
// row made like `rowClass` under `parent`; 0 when nothing could be laid out.
function widestInCell(parent, rowClass, cls, texts) {
  const row = document.createElement(parent.tagName === 'OL' ? 'li' : 'div');
  row.className = rowClass;
  row.style.visibility = 'hidden';
  row.style.position = 'absolute';
  for (const c of ['n', 'name', 'land', 'state', 'tools']) {
    const cell = document.createElement('span');
    cell.className = c;
    row.append(cell);
  }
  parent.append(row);
  let w = 0;
  try {
    const cell = row.querySelector(`.${cls}`);
    for (const text of texts) {
      const span = document.createElement('span');
      span.textContent = text;
      span.style.display = 'inline-block';
      span.style.whiteSpace = 'nowrap';
      span.style.width = 'max-content';
      span.style.alignSelf = 'flex-start';
      cell.append(span);
      w = Math.max(w, span.getBoundingClientRect().width);
    }
  } finally {
    row.remove();
  }
  return w;
}

function columnBox(el) {
  const b = el.getBoundingClientRect();
  return {left: b.left, right: b.right, width: b.width};
}

// Notes the header's landing and state columns as drawn now, with the
// widest texts they must hold; called at every Tracks snapshot but the
// empty one, `snap` being the snapshot's state name. False when the header
// is not drawn (nothing listed, or Tracks not shown).
function noteTrackColumns(snap) {
  const head = $('track-head');
  const list = $('track-list');
  if (!head || !list || head.getClientRects().length === 0 || list.getClientRects().length === 0) return false;
  const land = head.querySelector('.land');
  const state = head.querySelector('.state');
  if (!land || !state) return false;
  const texts = columnWidestTexts();
  const lists = $('lists');
  const widest = {
    land: Math.max(widestInCell(list, 'track-row', 'land', texts.land), widestInCell(lists, 'track-row head', 'land', [land.textContent])),
    state: Math.max(widestInCell(list, 'track-row', 'state', texts.state), widestInCell(lists, 'track-row head', 'state', [state.textContent])),
  };
  columnNotes.push({
    snap: String(snap),
    rows: COLUMN_STATE_WORDS[stateByFlags(lastDrawn)] || stateByFlags(lastDrawn),
    size: `${window.innerWidth}x${window.innerHeight}`,
    land: columnBox(land),
    state: columnBox(state),
    widest,
  });
  return true;
}

const COLUMN_NAMES = Object.freeze({land: '"loudness, LUFS"', state: '"state"'});
const rowsPx = (v) => v.toFixed(1);

// The two columns held still between the rows' states and the sizes, each
// as wide as its widest text and at most 4 px more.
function checkColumnsHeld(sayTo = say) {
  const notes = columnNotes.slice();
  if (notes.length === 0) {
    invalid(sayTo, 'the header\'s columns: no Tracks snapshot noted them');
    return;
  }
  let bad = 0;
  const where = (n) => `${n.snap} (${n.rows}) at ${n.size}`;
  for (const col of ['land', 'state']) {
    const name = COLUMN_NAMES[col];
    const first = notes[0];
    for (const n of notes.slice(1)) {
      if (Math.abs(n[col].width - first[col].width) > 0.5) {
        failed(sayTo, `the ${name} column changed width: ${rowsPx(first[col].width)} px at ${where(first)}, ${rowsPx(n[col].width)} px at ${where(n)}`);
        bad++;
      }
      const same = notes.find((m) => m !== n && m.size === n.size && notes.indexOf(m) < notes.indexOf(n));
      if (same && (Math.abs(n[col].left - same[col].left) > 0.5 || Math.abs(n[col].right - same[col].right) > 0.5)) {
        failed(sayTo, `the ${name} column moved: ${rowsPx(same[col].left)}–${rowsPx(same[col].right)} px at ${where(same)}, ${rowsPx(n[col].left)}–${rowsPx(n[col].right)} px at ${where(n)}`);
        bad++;
      }
    }
    for (const n of notes) {
      const need = n.widest[col];
      if (!(need > 0)) {
        invalid(sayTo, `the ${name} column at ${where(n)}: its widest text could not be measured`);
        bad++;
      } else if (n[col].width + 0.01 < need) {
        failed(sayTo, `the ${name} column at ${where(n)} is ${rowsPx(n[col].width)} px, narrower than its widest text (${rowsPx(need)} px): it would not hold it on one line`);
        bad++;
      } else if (n[col].width > need + 4) {
        failed(sayTo, `the ${name} column at ${where(n)} is ${rowsPx(n[col].width)} px, more than 4 px wider than its widest text (${rowsPx(need)} px)`);
        bad++;
      }
    }
  }
  const seen = new Set(notes.map((n) => n.rows));
  const missing = Object.values(COLUMN_STATE_WORDS).filter((w) => !seen.has(w));
  if (missing.length > 0) {
    invalid(sayTo, `the header's columns were never noted with the rows ${missing.map((w) => `"${w}"`).join(', ')}`);
    bad++;
  }
  const sizes = new Set(notes.map((n) => n.size));
  if (sizes.size < SNAP_SIZES.length) {
    invalid(sayTo, `the header's columns were noted at ${[...sizes].join(', ')} only, not at every size`);
    bad++;
  }
  if (bad === 0) {
    sayTo(`columns held: "loudness, LUFS" ${rowsPx(notes[0].land.width)} px and "state" ${rowsPx(notes[0].state.width)} px through ${notes.length} snapshot(s) (${[...seen].join(', ')}; ${[...sizes].join(', ')})`);
  }
}

const INSET_THINGS = new Set(['INPUT', 'BUTTON', 'SELECT', 'TEXTAREA', 'CANVAS', 'IMG', 'svg']);

// `box` ({left, right}) cut by every box between `node` and `row` that
// clips what overflows it; null when nothing of it is left.
function clippedTo(box, node, row) {
  let {left, right} = box;
  for (let e = node.parentElement; e && e !== row; e = e.parentElement) {
    if (getComputedStyle(e).overflowX !== 'visible') {
      const b = e.getBoundingClientRect();
      left = Math.max(left, b.left);
      right = Math.min(right, b.right);
    }
  }
  return right > left ? {left, right} : null;
}

// The leftmost and rightmost things drawn in a row (words, fields,
// buttons, pictures), each cut as the row's boxes cut it; null when the row
// draws nothing.
function rowThings(row) {
  let first = null;
  let last = null;
  const take = (b, node, what) => {
    if (!(b.width > 0 && b.height > 0)) return;
    const c = clippedTo(b, node, row);
    if (!c) return;
    if (!first || c.left < first.x) first = {x: c.left, what};
    if (!last || c.right > last.x) last = {x: c.right, what};
  };
  const walk = (el) => {
    if (el.getClientRects().length === 0) return;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden') return;
    if (INSET_THINGS.has(el.tagName)) {
      take(el.getBoundingClientRect(), el, describeElement(el));
      return;
    }
    for (const child of el.childNodes) {
      if (child.nodeType === 1) walk(child);
      else if (child.nodeType === 3 && child.textContent.trim() !== '') {
        const range = document.createRange();
        range.selectNodeContents(child);
        for (const b of range.getClientRects()) take(b, child, `"${child.textContent.trim().slice(0, 24)}"`);
      }
    }
  };
  walk(row);
  return first && last ? {first, last} : null;
}

function insetRows(viewName) {
  if (viewName === 'tracks') {
    return [$('track-head'), ...document.querySelectorAll('#track-list > li.track-row')]
        .filter((r) => r && r.getClientRects().length > 0);
  }
  return [...document.querySelectorAll('#metadata-table tr')].filter((r) => r.getClientRects().length > 0);
}

function rowName(row, i) {
  if (row.id === 'track-head' || row.parentElement && row.parentElement.tagName === 'THEAD') return 'the header';
  return `row ${i}`;
}

// Every row of the Tracks list and of the Export view's names table, at
// both sizes: its first and last thing at least the row inset inside.
async function checkRowInset(sayTo = say) {
  const inset = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row-pad-x'));
  if (!(inset > 0)) {
    invalid(sayTo, `row inset: --row-pad-x is not a length (${getComputedStyle(document.documentElement).getPropertyValue('--row-pad-x')})`);
    return;
  }
  const from = view;
  const met = {tracks: 0, release: 0};
  const words = {tracks: 'the Tracks list', release: 'the Export view\'s track table'};
  try {
    for (const size of SNAP_SIZES) {
      if (!(await pageAtSize(sayTo, size))) continue;
      for (const v of ['tracks', 'release']) {
        if (!(await onView(v))) continue;
        const short = [];
        let n = 0;
        insetRows(v).forEach((row, i) => {
          const things = rowThings(row);
          if (!things) return;
          n++;
          const b = row.getBoundingClientRect();
          const left = things.first.x - b.left;
          const right = b.right - things.last.x;
          if (left < inset - 0.5) short.push(`${rowName(row, i)}: ${things.first.what} ${rowsPx(left)} px from the left`);
          if (right < inset - 0.5) short.push(`${rowName(row, i)}: ${things.last.what} ${rowsPx(right)} px from the right`);
        });
        met[v] += n;
        if (short.length > 0) {
          failed(sayTo, `row inset at ${size[0]} × ${size[1]}: in ${words[v]} ${short.length} edge(s) stand less than --row-pad-x (${inset} px) inside their row — ${short.slice(0, 4).join('; ')}${short.length > 4 ? '; …' : ''}`);
        }
      }
    }
  } finally {
    if (view !== from) await onView(from);
    await pageAtSize(sayTo, SNAP_SIZES[0]);
  }
  for (const v of ['tracks', 'release']) {
    if (met[v] === 0) invalid(sayTo, `row inset: no row of ${words[v]} was met`);
  }
  if (met.tracks > 0 && met.release > 0) {
    sayTo(`row inset: ${met.tracks} row(s) of the Tracks list and ${met.release} of the Export view's track table measured at ${SNAP_SIZES.map((s) => `${s[0]} × ${s[1]}`).join(' and ')}`);
  }
}
