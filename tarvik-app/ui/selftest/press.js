// Driving the page as a person would: a control is pressed only when that
// person could reach it — on the view shown, enabled, and on screen.
'use strict';

// The view a control belongs to on the page: its data-of, else the view
// element around it, else shared.
function pageViewOf(el) {
  const of = el.getAttribute('data-of');
  if (of) return of;
  const panel = el.closest('.view');
  return panel && panel.id.startsWith('view-') ? panel.id.slice(5) : 'shared';
}

function isDisabled(el) {
  return !!el.disabled || el.getAttribute('aria-disabled') === 'true';
}

function visibleChain(el) {
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
    if (e.hidden) return false;
    const style = getComputedStyle(e);
    if (style.display === 'none' || style.visibility === 'hidden' || style.opacity === '0') return false;
  }
  return true;
}

// Scrolls only what may scroll to bring `el` into the window; false when a
// box that clips without scrolling (or the window itself) had to move.
function scrollToSeen(el) {
  const fixed = [];
  for (let e = el.parentElement; e; e = e.parentElement) {
    const o = getComputedStyle(e).overflow;
    if (o.includes('hidden') || o.includes('clip')) fixed.push([e, e.scrollLeft, e.scrollTop]);
  }
  const x = window.scrollX, y = window.scrollY;
  el.scrollIntoView({block: 'nearest', inline: 'nearest'});
  let kept = true;
  for (const [e, left, top] of fixed) {
    if (e.scrollLeft !== left || e.scrollTop !== top) {
      e.scrollLeft = left;
      e.scrollTop = top;
      kept = false;
    }
  }
  if (window.scrollX !== x || window.scrollY !== y) {
    window.scrollTo(x, y);
    kept = false;
  }
  return kept;
}

// Why `el` is not on screen, or '' when it is.
function offScreenWhy(el) {
  if (!el.isConnected || el.getClientRects().length === 0) return 'not laid out';
  if (!scrollToSeen(el)) return 'cut off by a box that does not scroll';
  const box = el.getBoundingClientRect();
  if (!(box.width > 0 && box.height > 0)) return 'of no size';
  const cx = box.left + box.width / 2, cy = box.top + box.height / 2;
  if (cx < 0 || cy < 0 || cx >= window.innerWidth || cy >= window.innerHeight) return 'outside the window';
  if (!visibleChain(el)) return 'invisible';
  const top = document.elementFromPoint(cx, cy);
  if (!top || (top !== el && !el.contains(top))) return `under ${top ? describeElement(top) : 'nothing'}`;
  return '';
}

function seenOnScreen(el) {
  return offScreenWhy(el) === '';
}

function describeElement(el) {
  return el.id ? `#${el.id}` : el.tagName.toLowerCase() + (el.className ? `.${String(el.className).split(' ')[0]}` : '');
}

// Why a press of `id` must be refused, or ''.
function pressRefusal(id) {
  const el = $(id);
  if (!el) return `«${id}» is not on the page`;
  const wanted = VIEW_OF[id];
  if (!wanted) return `«${id}» is not in the driver's view table`;
  const on = pageViewOf(el);
  if (on !== wanted) return `«${id}» is on the ${on} view, where the table says ${wanted}`;
  if (on !== 'shared' && on !== view) return `«${id}» is on the ${on} view, and the page shows ${view}`;
  if (isDisabled(el)) return `«${id}» is disabled`;
  const why = offScreenWhy(el);
  if (why) return `«${id}» is not on screen (${why})`;
  return '';
}

// A press that must switch the view is counted by its kind, so that the
// run's closing audit can hold every "view:" line against the presses.
function countViewPress(id) {
  if (id === 'make-release') viewCounts.makes.push(logLines.length);
  else if (id.startsWith('tab-') && id !== `tab-${view}`) viewCounts.tabs += 1;
  else if (id === 'step-next' && STEP_TO[view].next) viewCounts.next += 1;
  else if (id === 'step-back' && STEP_TO[view].back) viewCounts.back += 1;
  else if (id === 'mode-chip' && view !== 'tracks') viewCounts.chip += 1;
}

function press(id, sayTo = say) {
  const why = pressRefusal(id);
  if (why) {
    failed(sayTo, `a press refused: ${why}`);
    throw new Error(`press refused: ${why}`);
  }
  countViewPress(id);
  $(id).click();
}

// A click as a pointer makes it (detail 1), after press's refusals.
function clickAsPointer(id, sayTo = say) {
  const why = pressRefusal(id);
  if (why) {
    failed(sayTo, `a click refused: ${why}`);
    throw new Error(`click refused: ${why}`);
  }
  countViewPress(id);
  const el = $(id);
  const box = el.getBoundingClientRect();
  const at = {bubbles: true, cancelable: true, view: window, detail: 1,
    clientX: box.left + box.width / 2, clientY: box.top + box.height / 2};
  el.dispatchEvent(new PointerEvent('pointerdown', at));
  el.dispatchEvent(new MouseEvent('mousedown', at));
  el.dispatchEvent(new PointerEvent('pointerup', at));
  el.dispatchEvent(new MouseEvent('mouseup', at));
  el.dispatchEvent(new MouseEvent('click', at));
}

function movePointer(x, y) {
  const target = document.elementFromPoint(x, y) || document.body;
  const at = {bubbles: true, view: window, clientX: x, clientY: y};
  target.dispatchEvent(new PointerEvent('pointermove', at));
  target.dispatchEvent(new MouseEvent('mousemove', at));
  target.dispatchEvent(new MouseEvent('mouseover', at));
}

// The pointer at a control's centre, or at the window's corner; after a
// frame, the explanation line's text.
async function pointAt(el) {
  const box = el.getBoundingClientRect();
  movePointer(box.left + box.width / 2, box.top + box.height / 2);
  await twoFrames();
  return $('explain-text') ? $('explain-text').textContent : '';
}

async function pointAway() {
  movePointer(window.innerWidth - 1, 0);
  await twoFrames();
  return $('explain-text') ? $('explain-text').textContent : '';
}

// What the page shows, said four ways; one view alone reads as its name.
function viewsOnPage() {
  const laidOut = VIEWS.filter((v) => $(`view-${v}`) && $(`view-${v}`).getClientRects().length > 0);
  const selected = VIEWS.filter((v) => $(`tab-${v}`) && $(`tab-${v}`).getAttribute('aria-selected') === 'true');
  return {variable: view, attribute: $('window') ? $('window').getAttribute('data-view') : null, laidOut, selected};
}

function showsAlone(name) {
  const s = viewsOnPage();
  return s.variable === name && s.attribute === name && s.laidOut.length === 1 && s.laidOut[0] === name &&
      s.selected.length === 1 && s.selected[0] === name;
}

async function onView(name) {
  showView(name, 'the self-test');
  await rendered(await askReadout(), 10000);
  await twoFrames();
  if (!showsAlone(name)) {
    const s = viewsOnPage();
    log(`autotest: FAILED — the self-test asked for the ${name} view and the page shows ${JSON.stringify(s)}`);
    return false;
  }
  return true;
}

async function staysOnView(name, ms, sayTo, what) {
  const start = nowMs();
  while (nowMs() - start < ms) {
    if (!showsAlone(name)) {
      failed(sayTo, `${what}: the page left the ${name} view by itself (${JSON.stringify(viewsOnPage())})`);
      return false;
    }
    await waitMs(100);
  }
  return true;
}
