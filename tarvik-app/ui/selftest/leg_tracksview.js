// The three views and the bottom bar at both page sizes: nothing cut but a
// name that gives way (never a number or a verb), the making line and the
// disabled key's reasons laid in as they would be written, the reference's
// name on one line across the target panel, the graph's sentence clear of
// every curve, the profile chip's two lines, the mode chip whole in every
// mode, the slim drop row under the tracks, and a list panel no taller than
// what it holds.
'use strict';

// Names that may give way (cut with an ellipsis) when room is short.
const GIVES_WAY = '.track-row .name, #trackline-name, #ref-name, .gives';

function clipsText(el) {
  const s = getComputedStyle(el);
  return /hidden|clip/.test(s.overflowX) || /hidden|clip/.test(s.overflowY);
}

function scrolls(e) {
  const s = getComputedStyle(e);
  return (/auto|scroll/.test(s.overflowY) && e.scrollHeight > e.clientHeight + 1) ||
    (/auto|scroll/.test(s.overflowX) && e.scrollWidth > e.clientWidth + 1);
}

// Under a box that scrolls (the Export view, a list): a text past the
// window's edge, or past the boxes around the scrolling one, is scrolled
// away, not cut.
function inScroller(el) {
  for (let e = el.parentElement; e && e !== document.body; e = e.parentElement) if (scrolls(e)) return true;
  return false;
}

// The texts under `root` that their boxes cut: a text whose own box
// overflows a box that hides overflow, or that stands outside the window.
// Each as {el, text, why}.
function clippedTexts(root) {
  const cut = [];
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const el = n.parentElement;
    if (!el || !n.data.trim() || el.closest('select, option, script, style')) continue;
    if (el.getClientRects().length === 0 || !visibleChain(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const rects = [...range.getClientRects()].filter((q) => q.width > 0);
    if (!rects.length) continue;
    // Up and down the glyphs fill their em, centred in the text's box;
    // the rest of the box is leading, which a box may cut unseen.
    const em = parseFloat(getComputedStyle(el).fontSize);
    const half = (q) => (Number.isFinite(em) && q.height > em ? (q.height - em) / 2 : 0);
    const box = {
      left: Math.min(...rects.map((q) => q.left)), right: Math.max(...rects.map((q) => q.right)),
      top: Math.min(...rects.map((q) => q.top + half(q))), bottom: Math.max(...rects.map((q) => q.bottom - half(q))),
    };
    let why = '';
    if ((box.right > window.innerWidth + 0.5 || box.bottom > window.innerHeight + 0.5 || box.left < -0.5) && !inScroller(el)) {
      why = 'outside the window';
    }
    for (let e = el; !why && e && e !== document.body; e = e.parentElement) {
      if (e !== el && scrolls(e)) break;
      if (!clipsText(e)) continue;
      if (e.scrollWidth > e.clientWidth + 1 && e === el) {
        why = `its box is ${e.clientWidth} px wide for ${e.scrollWidth} px`;
        break;
      }
      const c = e.getBoundingClientRect();
      if (box.left < c.left - 0.5 || box.right > c.right + 0.5 || box.top < c.top - 0.5 || box.bottom > c.bottom + 0.5) {
        const at = (q) => `${q.left.toFixed(1)}…${q.right.toFixed(1)} × ${q.top.toFixed(1)}…${q.bottom.toFixed(1)}`;
        why = `${describeElement(e)} (${at(c)}) cuts it (${at(box)})`;
      }
    }
    if (why) cut.push({el, text: n.data.trim(), why});
  }
  return cut;
}

// The lines a text node takes, by the distinct tops of its boxes.
function textLines(el) {
  const range = document.createRange();
  range.selectNodeContents(el);
  const tops = [];
  for (const q of range.getClientRects()) {
    if (q.width > 0 && !tops.some((t) => Math.abs(t - q.top) < 2)) tops.push(q.top);
  }
  return tops.length;
}

// The width a text would take on one line, in its element's font.
function oneLineWidth(el) {
  const s = getComputedStyle(el);
  const c = document.createElement('canvas').getContext('2d');
  c.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
  return c.measureText(el.textContent).width;
}

async function tracksViewSize(sayTo, width, height) {
  try {
    await within('autotest_window_size', shellBridge.invoke('autotest_window_size', {width, height}), 10000);
    await waitFor(`the page to be ${width} × ${height}`, () => window.innerWidth === width && window.innerHeight === height, 5000);
  } catch (e) {
    failed(sayTo, `tracks view: the page is ${window.innerWidth} × ${window.innerHeight}, not ${width} × ${height}: ${errorText(e)}`);
    return false;
  }
  await twoFrames();
  return true;
}

function checkCut(sayTo, where, root) {
  const cut = clippedTexts(root).filter((c) => !c.el.closest(GIVES_WAY));
  for (const c of cut) failed(sayTo, `tracks view (${where}): "${c.text}" is cut: ${c.why}`);
  return cut.length;
}

// The profile chip drawn for each profile in turn, nothing chosen.
function checkProfileChip(sayTo, where) {
  const select = $('profile');
  const chip = $('profile-chip');
  const kept = select.value;
  try {
    for (const o of select.options) {
      if (!o.value) continue;
      select.value = o.value;
      drawProfileChip();
      const main = chip.querySelector('.main');
      const tail = chip.querySelector('.tail');
      const whole = o.textContent;
      const at = whole.indexOf(', ');
      const wantMain = at < 0 ? whole : whole.slice(0, at);
      const wantTail = at < 0 ? '' : whole.slice(at + 2);
      if (main.textContent !== wantMain || tail.textContent !== wantTail) {
        failed(sayTo, `tracks view (${where}): the ${o.value} chip reads "${main.textContent}" / "${tail.textContent}", not "${wantMain}" / "${wantTail}"`);
      }
      if (wantTail) {
        const m = main.getBoundingClientRect();
        const t = tail.getBoundingClientRect();
        if (textLines(main) !== 1 || textLines(tail) !== 1 || !(t.top >= m.bottom - 2)) {
          failed(sayTo, `tracks view (${where}): the ${o.value} chip is not two lines split at ", " (${textLines(main)} and ${textLines(tail)} lines, the second at ${t.top.toFixed(0)} under ${m.bottom.toFixed(0)}; the rest needs ${oneLineWidth(tail).toFixed(1)} px in ${tail.clientWidth || t.width.toFixed(1)} px)`);
        }
      }
      const c = chip.getBoundingClientRect();
      const s = select.getBoundingClientRect();
      if (Math.abs(s.left - c.left) > 1.5 || Math.abs(s.right - c.right) > 1.5 || Math.abs(s.top - c.top) > 1.5 || Math.abs(s.bottom - c.bottom) > 1.5) {
        failed(sayTo, `tracks view (${where}): the profile select does not lie over its chip (${s.width.toFixed(0)} × ${s.height.toFixed(0)} at ${s.left.toFixed(0)},${s.top.toFixed(0)} over ${c.width.toFixed(0)} × ${c.height.toFixed(0)} at ${c.left.toFixed(0)},${c.top.toFixed(0)})`);
      }
      const top = document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2);
      if (top !== select) failed(sayTo, `tracks view (${where}): under the pointer the profile chip is ${top ? describeElement(top) : 'nothing'}, not its select`);
      checkCut(sayTo, `${where}, the ${o.value} chip`, $('target-box'));
    }
  } finally {
    select.value = kept;
    drawProfileChip();
  }
}

// The slim drop row under the rows, holding the three buttons on one row.
function checkDropRow(sayTo, where) {
  const drop = $('drop');
  const rows = document.querySelectorAll('#track-list > .track-row');
  if (rows.length === 0) {
    invalid(sayTo, `tracks view (${where}): no track is listed; the slim drop row cannot be read`);
    return;
  }
  if (drop.classList.contains('big')) failed(sayTo, `tracks view (${where}): with tracks listed the drop zone is still the big one`);
  const d = drop.getBoundingClientRect();
  const last = rows[rows.length - 1].getBoundingClientRect();
  if (d.top < last.bottom - 0.5) failed(sayTo, `tracks view (${where}): the drop row's top (${d.top.toFixed(1)}) is above the last row's foot (${last.bottom.toFixed(1)})`);
  const middles = [];
  for (const id of ['pick', 'pick-folder', 'clear-list']) {
    const b = $(id);
    if (!drop.contains(b) || !signsShown(b)) {
      failed(sayTo, `tracks view (${where}): «${id}» is not shown in the drop row`);
      continue;
    }
    const q = b.getBoundingClientRect();
    middles.push(q.top + q.height / 2);
  }
  if (middles.length && Math.max(...middles) - Math.min(...middles) > 4) {
    failed(sayTo, `tracks view (${where}): the drop row is not one row (the buttons' middles ${middles.map((m) => m.toFixed(0)).join(', ')})`);
  }
  const words = $('drop-say').querySelector('.words');
  if (words && textLines(words) > 1) failed(sayTo, `tracks view (${where}): the drop row's words take ${textLines(words)} lines`);
}

// The list panel ends where what it holds ends.
function checkListPanelHeight(sayTo, where) {
  const panel = $('tracks');
  const s = getComputedStyle(panel);
  const inner = panel.getBoundingClientRect().bottom - parseFloat(s.paddingBottom) - parseFloat(s.borderBottomWidth);
  let held = panel.getBoundingClientRect().top + parseFloat(s.paddingTop) + parseFloat(s.borderTopWidth);
  for (const child of panel.children) {
    if (child.getClientRects().length === 0) continue;
    held = Math.max(held, child.getBoundingClientRect().bottom + parseFloat(getComputedStyle(child).marginBottom || '0'));
  }
  if (inner - held > 1) failed(sayTo, `tracks view (${where}): the list panel is ${(inner - held).toFixed(1)} px taller than what it holds`);
}

function checkModeChip(sayTo, where) {
  const word = $('mode-word');
  const chip = $('mode-chip');
  const kept = word.textContent;
  try {
    for (const [mode, words] of Object.entries(MODE_WORDS)) {
      word.textContent = words;
      const c = chip.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(word);
      const t = range.getBoundingClientRect();
      if (textLines(word) !== 1 || t.left < c.left - 0.5 || t.right > c.right + 0.5 || chip.scrollWidth > chip.clientWidth + 1) {
        failed(sayTo, `tracks view (${where}): the mode chip does not hold "${words}" (${mode}) whole on one line`);
      }
    }
  } finally {
    word.textContent = kept;
  }
}

// The making line as the status draws it while the longest-named track is
// made (one of the list made, the time left in minutes): the name gives way,
// the station, the counts and the time left stand whole. The status is drawn
// again from the readout at once.
function checkMakingLine(sayTo, where) {
  const r = readout;
  const rows = trackList(r);
  if (!rows.length) return;
  let at = 0;
  rows.forEach((t, i) => {
    if (String(t.display).length > String(rows[at].display).length) at = i;
  });
  const making = {...r, making: true, busy: true, made: Math.min(1, rows.length - 1), running: 1,
    queue_remaining_s: 1140, queue_seconds: 123.4,
    tracks: rows.map((t, i) => (i === at ? {...t, state: 'analysing', stage: 'limiter', fraction: 0.5, analysed: false} : t))};
  try {
    renderStatus(making);
    checkCut(sayTo, `${where}, the making line`, $('bottom'));
  } finally {
    renderStatus(readout);
  }
}

// The disabled key's reasons that run longest, laid in as the bar writes
// them: the empty list's, and the unreadable tracks' named by two of the
// album's names. Nothing but the names gives way.
function checkKeyWhy(sayTo, where) {
  const names = trackList(readout).map((t) => t.display).slice(-2);
  const reasons = ['there are no tracks yet: drop files on the window, or choose them',
    `${names.join(', ')} could not be read — remove ${names.length === 1 ? 'it' : 'them'} on Tracks`];
  try {
    for (const why of reasons) {
      showKeyWhy(why);
      checkCut(sayTo, `${where}, the key's reason "${why}"`, $('bottom'));
    }
  } finally {
    renderSteps(readout);
  }
}

// The reference's chip spans the target panel as its title does, and a
// name longer than that room stays on one line, cut with an ellipsis. The
// longest name a person might choose is laid in for the measure, then the
// page's own put back.
function checkRefName(sayTo, where) {
  const name = $('ref-name');
  const chip = $('ref-chip').getBoundingClientRect();
  const title = $('target-title').getBoundingClientRect();
  if (Math.abs(chip.left - title.left) > 1 || Math.abs(chip.right - title.right) > 1) {
    failed(sayTo, `tracks view (${where}): the reference chip spans ${chip.left.toFixed(0)}…${chip.right.toFixed(0)}, not the target panel's ${title.left.toFixed(0)}…${title.right.toFixed(0)}; its name has ${name.clientWidth} px`);
  }
  const own = name.textContent;
  try {
    name.textContent = 'a reference whose file name runs far past the room its chip has at the window size.wav';
    const style = getComputedStyle(name);
    if (textLines(name) !== 1 || style.textOverflow !== 'ellipsis' || !(name.scrollWidth > name.clientWidth)) {
      failed(sayTo, `tracks view (${where}): a long reference name takes ${textLines(name)} line(s), cut by ${style.textOverflow} (${name.scrollWidth} px in ${name.clientWidth} px)`);
    }
  } finally {
    name.textContent = own;
  }
}

// The points of the drawn curves (the file's, the reference's, the master's
// and the tone), 2 px apart along each path, in page coordinates.
function curvePoints() {
  const out = [];
  for (const path of document.querySelectorAll('#plot svg path.mix, #plot svg path.ref, #plot svg path.res, #plot svg path.cur')) {
    const m = path.getScreenCTM();
    if (!m) continue;
    const length = path.getTotalLength();
    for (let s = 0; s <= length; s += 2) {
      const q = path.getPointAtLength(s);
      out.push([m.a * q.x + m.c * q.y + m.e, m.b * q.x + m.d * q.y + m.f]);
    }
  }
  return out;
}

// The graph's sentence stands where no curve is drawn: no point of a curve
// inside its words' box.
function checkGraphSays(sayTo, where) {
  const says = $('plot-says');
  if (!says.textContent || !drawnOnPage(says)) return;
  const range = document.createRange();
  range.selectNodeContents(says);
  const box = range.getBoundingClientRect();
  const points = curvePoints();
  if (!points.length) invalid(sayTo, `sound view (${where}): the graph draws no curve to hold its sentence against`);
  const over = points.filter(([x, y]) => x >= box.left && x <= box.right && y >= box.top && y <= box.bottom);
  if (over.length) {
    failed(sayTo, `sound view (${where}): the graph's sentence "${says.textContent}" (${box.left.toFixed(0)}…${box.right.toFixed(0)} × ${box.top.toFixed(0)}…${box.bottom.toFixed(0)}) is drawn over a curve (${over.length} point(s), the first at ${over[0].map((v) => v.toFixed(0)).join(', ')})`);
  }
}

async function autotestTracksView(sayTo = say) {
  const found = view;
  const played = playingNow();
  const r = await settled('the Tracks view leg');
  if (trackList(r).length === 0) {
    invalid(sayTo, 'tracks view: no track is listed');
    return;
  }
  try {
    for (const [w, h] of SNAP_SIZES) {
      if (!(await tracksViewSize(sayTo, w, h))) continue;
      const where = `${w} × ${h}`;
      if (await onView('tracks')) {
        checkCut(sayTo, `${where}, the list panel`, $('tracks'));
        checkCut(sayTo, `${where}, the target box`, $('target-box'));
        checkCut(sayTo, `${where}, the bottom bar on Tracks`, $('bottom'));
        checkRefName(sayTo, where);
        checkProfileChip(sayTo, where);
        checkDropRow(sayTo, where);
        checkListPanelHeight(sayTo, where);
        checkMakingLine(sayTo, where);
        checkKeyWhy(sayTo, where);
      }
      if (await onView('sound')) {
        checkCut(sayTo, `${where}, the Sound view`, $('view-sound'));
        checkCut(sayTo, `${where}, the bottom bar on Sound`, $('bottom'));
        checkGraphSays(sayTo, where);
        checkModeChip(sayTo, where);
      }
      if (await onView('release')) {
        checkCut(sayTo, `${where}, the Export view`, $('view-release'));
        checkCut(sayTo, `${where}, the bottom bar on Export`, $('bottom'));
      }
      sayTo(`tracks view: read at ${where}`);
    }
  } finally {
    await tracksViewSize(sayTo, SNAP_SIZES[0][0], SNAP_SIZES[0][1]);
    if (view !== found) await onView(found);
    // Leaving Sound stopped the sound; it plays again as it was found.
    if (played && view === 'sound' && !playingNow() && buffers) press('play', sayTo);
  }
}
