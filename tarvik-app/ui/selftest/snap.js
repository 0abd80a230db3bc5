// Snapshots of the page in a state: each view of the state, at each page
// size, written by the backend as a measurable copy of the document. The
// window is put back as found: its view (unless the page moved it by
// itself meanwhile) and its smallest size.
'use strict';

// The Tracks header's two measured columns, noted at every Tracks snapshot
// but the empty list's: {key, land: [left, right], state: [left, right]}.
let snapColumns = [];

function sizeText(w, h) {
  return `${w} × ${h}`;
}

// The page at exactly `size`: asks the backend for it and waits for the
// page to read it; a FAILED line naming both sizes when it does not.
async function pageAtSize(sayTo, size) {
  const [width, height] = size;
  try {
    await within(`the window at a page of ${sizeText(width, height)}`,
        shellBridge.invoke('autotest_window_size', {width, height}), 10000);
    await waitFor(`the page to be ${sizeText(width, height)}`,
        () => window.innerWidth === width && window.innerHeight === height, 5000);
    await twoFrames();
    return true;
  } catch (e) {
    if (stuckStage !== null) throw e;
    failed(sayTo, `the page should be ${sizeText(width, height)} and is ${sizeText(window.innerWidth, window.innerHeight)} ` +
        `in a window of ${sizeText(window.outerWidth, window.outerHeight)}: ${errorText(e)}`);
    return false;
  }
}

function noteColumns(key) {
  const head = $('track-head');
  const cell = (cls) => {
    const el = head ? head.querySelector(`.${cls}`) : null;
    if (!el) return null;
    const b = el.getBoundingClientRect();
    return [b.left, b.right];
  };
  snapColumns.push({key, land: cell('land'), state: cell('state')});
}

// Brings the list's last row into its scrolling box.
function listToEnd() {
  const rows = $('track-list') ? $('track-list').children : [];
  if (rows.length > 0) rows[rows.length - 1].scrollIntoView({block: 'end', inline: 'nearest'});
}

// Whether the page switched its view by itself since log line `from`: a
// "view: a → b (cause)" line whose cause is not the self-test's.
function viewMovedByPage(from) {
  for (const line of logLines.slice(from)) {
    const m = /^view: \S+ → \S+ \((.*)\)$/.exec(line);
    if (m && m[1] !== 'the self-test') return true;
  }
  return false;
}

async function stillHolds(still) {
  if (!still) return true;
  return !!(await still());
}

// One snapshot of the view shown, with the window's "live" class off so
// that disabled controls are read as drawn.
async function takeSnapshot(sayTo, key) {
  const win = $('window');
  const wasLive = !!win && win.classList.contains('live');
  if (wasLive) win.classList.remove('live');
  try {
    const reading = await within(`the snapshot ${key}`, snapshot(key), 30000);
    snapsTaken.push(key);
    sayTo(`snapshot ${key}: ${reading.elements} elements, ${reading.bytes} bytes, ${reading.path}`);
  } catch (e) {
    if (stuckStage !== null) throw e;
    failed(sayTo, `snapshot ${key}: ${errorText(e)}`);
  } finally {
    if (wasLive) win.classList.add('live');
  }
}

// Snapshots of state `name` on each of its views at each size not yet
// done; `still` (optional) tells whether the state still stands.
async function snapState(sayTo, name, still) {
  const views = SNAP_VIEWS[name];
  if (!views) {
    failed(sayTo, `no snapshot views are known for the state "${name}"`);
    return;
  }
  const viewFound = view;
  const logFrom = logLines.length;
  let resized = false;
  try {
    for (const size of SNAP_SIZES) {
      const keys = views.map((v) => snapKey(v, name, size));
      if (keys.every((k) => snapsTaken.includes(k))) continue;
      resized = true;
      if (!(await pageAtSize(sayTo, size))) continue;
      for (const v of views) {
        const key = snapKey(v, name, size);
        if (v !== null) {
          showView(v, 'the self-test');
          await twoFrames();
        }
        if (!(await stillHolds(still))) {
          sayTo(`snapshot ${key}: not taken, the ${name} state had ended`);
          return;
        }
        if (v !== null && !showsAlone(v)) {
          failed(sayTo, `snapshot ${key}: the page should show the ${v} view alone and shows ${JSON.stringify(viewsOnPage())}`);
          continue;
        }
        if (v === 'tracks' && name !== 'empty') noteColumns(key);
        if (name === 'list') {
          listToEnd();
          await twoFrames();
        }
        await takeSnapshot(sayTo, key);
      }
    }
  } finally {
    if (!viewMovedByPage(logFrom) && view !== viewFound) showView(viewFound, 'the self-test');
    if (resized) await pageAtSize(sayTo, SNAP_SIZES[0]);
  }
}
