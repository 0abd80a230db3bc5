// The log drawer: shut until asked for, opened by «log» and by the menu's
// Log item, shut by Esc, in front of what stands under it, and a window on
// the log that discards nothing; «copy» holds the whole log.
'use strict';

// What opening or closing the drawer must not change.
function drawerShape(r) {
  return JSON.stringify({view, state: stateByFlags(r), made: r.made, master: r.has_master, applies: r.applies,
    focused: r.focused, controls: r.controls, tracks: trackList(r).map((t) => [t.path, t.state]), pending});
}

function drawerLinesSince(from) {
  return logLines.slice(from).filter((l) => l.startsWith('log drawer: '));
}

// The drawer's place: along the bottom bar's top edge, across the window,
// about a third of its height, and in front of everything over its box.
function checkDrawerPlace(sayTo) {
  const box = $('log-drawer').getBoundingClientRect();
  const bar = $('bottom').getBoundingClientRect();
  const W = window.innerWidth, H = window.innerHeight;
  if (Math.abs(box.bottom - bar.top) > 1) failed(sayTo, `drawer: its foot stands at ${box.bottom.toFixed(1)} px, not on the bottom bar's top (${bar.top.toFixed(1)} px)`);
  if (box.left > 0.5 || Math.abs(box.right - W) > 0.5) failed(sayTo, `drawer: it spans ${box.left.toFixed(1)}–${box.right.toFixed(1)} px, not the window's width ${W}`);
  const share = box.height / H;
  if (share < 0.28 || share > 0.4) failed(sayTo, `drawer: it is ${box.height.toFixed(0)} px high, ${(share * 100).toFixed(0)} % of the window, not about a third`);
  let behind = 0;
  let reached = 0;
  for (const fx of [0.02, 0.25, 0.5, 0.75, 0.98]) {
    for (const fy of [0.03, 0.35, 0.65, 0.97]) {
      const x = box.left + fx * box.width, y = box.top + fy * box.height;
      const el = document.elementFromPoint(x, y);
      if (!el || !$('log-drawer').contains(el)) {
        behind += 1;
        if (behind === 1) failed(sayTo, `drawer: at (${x.toFixed(0)}, ${y.toFixed(0)}) inside its box stands ${el ? describeElement(el) : 'nothing'}, not the drawer`);
      } else {
        reached += 1;
      }
    }
  }
  // The bar's words stay readable: each text of the bar is the top element
  // at its centre.
  let barTexts = 0;
  for (const el of $('bottom').querySelectorAll('#status-what, #key-why, #explain-text, #step-back, #key > button')) {
    if (!drawnOnPage(el) || !el.textContent.trim()) continue;
    barTexts += 1;
    const b = el.getBoundingClientRect();
    const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    // A disabled key takes no pointer: the hit falls to what holds it.
    const seen = top && (top === el || el.contains(top) || (el.matches(':disabled') && top.contains(el)));
    if (!seen) failed(sayTo, `drawer: the bottom bar's ${describeElement(el)} is covered by ${top ? describeElement(top) : 'nothing'}`);
  }
  if (barTexts === 0) invalid(sayTo, 'drawer: the bottom bar showed no words to read under the open drawer');
  return reached;
}

// Presses a person makes where the drawer stands reach the drawer only: the
// controls of the view under it take none of them.
async function pressUnderDrawer(sayTo) {
  const box = $('log-drawer').getBoundingClientRect();
  const panel = $(`view-${view}`);
  const under = [...panel.querySelectorAll('button, input, select, canvas, [role="button"]')].filter((el) => {
    if (!drawnOnPage(el)) return false;
    const b = el.getBoundingClientRect();
    const cx = b.left + b.width / 2, cy = b.top + b.height / 2;
    return cx > box.left && cx < box.right && cy > box.top && cy < box.bottom;
  });
  const hit = [];
  const r0 = await askReadout();
  const before = drawerShape(r0);
  const from = logLines.length;
  for (const el of under) {
    const b = el.getBoundingClientRect();
    const cx = b.left + b.width / 2, cy = b.top + b.height / 2;
    const top = document.elementFromPoint(cx, cy);
    if (top && top.tagName === 'BUTTON' && $('log-drawer').contains(top)) continue;
    if (top && !$('log-drawer').contains(top)) hit.push(describeElement(top));
    const at = {bubbles: true, cancelable: true, view: window, detail: 1, clientX: cx, clientY: cy};
    const target = top || document.body;
    target.dispatchEvent(new PointerEvent('pointerdown', at));
    target.dispatchEvent(new MouseEvent('mousedown', at));
    target.dispatchEvent(new PointerEvent('pointerup', at));
    target.dispatchEvent(new MouseEvent('mouseup', at));
    target.dispatchEvent(new MouseEvent('click', at));
  }
  await twoFrames();
  const r1 = await askReadout();
  if (hit.length) failed(sayTo, `drawer: presses on it reached ${hit.join(', ')} under it`);
  const said = logLines.slice(from);
  if (drawerShape(r1) !== before || said.length) {
    failed(sayTo, `drawer: presses on it changed the window (${before} → ${drawerShape(r1)}; said ${JSON.stringify(said)})`);
  }
  return under.length;
}

// The drawer shut, by any route; waits for it.
async function drawerTo(open, what) {
  await waitFor(`the drawer to be ${open ? 'open' : 'shut'} (${what})`, () => logDrawerOpen() === open, 10000);
  await twoFrames();
}

function drawerKey(key) {
  document.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true}));
  document.dispatchEvent(new KeyboardEvent('keyup', {key, bubbles: true}));
}

// «copy» holds the whole log from its first line; the drawer at most its
// 2000 newest, newest first. A log shorter than that is lengthened with
// lines of the leg's own so that the bound is met and measured.
async function checkDrawerCopy(sayTo, fill) {
  if (fill) {
    for (let k = 1; logFull.length <= LOG_SHOWN + 10; k += 1) log(`autotest: drawer: line ${k} to carry the log past the drawer's ${LOG_SHOWN}`);
  }
  const want = Math.min(2000, logFull.length);
  const text = $('log').textContent;
  if (text !== logFull.slice(-want).reverse().join('\n')) {
    const first = text.split('\n')[0];
    failed(sayTo, `drawer: it does not show the ${want} newest of the log's ${logFull.length} lines newest first ` +
        `(${text.split('\n').length} text lines, the first "${first}")`);
  }
  const whole = logFull.slice();
  press('log-copy', sayTo);
  await waitFor('«copy» to say it copied', () => logLines.slice(-3).some((l) => /^log: \d+ lines copied$/.test(l)), 10000);
  const clip = await within('autotest_clipboard', shellBridge.invoke('autotest_clipboard', {}), 15000);
  const lines = String(clip).split('\n');
  if (lines[0] !== whole[0]) failed(sayTo, `«copy»: the clipboard begins "${lines[0]}", not the log's first line "${whole[0]}"`);
  if (clip !== whole.join('\n')) failed(sayTo, `«copy»: the clipboard holds ${lines.length} lines, not the log's ${whole.length}`);
  return {copied: whole.length, shown: want};
}

async function autotestDrawer(sayTo, opts) {
  const o = {snapshots: true, fill: true, ...(opts || {})};
  const tell = (m) => sayTo(`drawer: ${m}`);
  const r0 = await settled('the log drawer');
  const before = drawerShape(r0);
  const logFrom = logLines.length;
  try {
    if (logDrawerOpen() || drawnOnPage($('log-drawer'))) failed(sayTo, 'drawer: it stands open before it was asked for');
    const word = $('log-toggle').textContent;
    if (word !== 'log') failed(sayTo, `drawer: its button reads "${word}", not the plain word "log"`);

    // «log» opens it and nothing else.
    let from = logLines.length;
    press('log-toggle', sayTo);
    await drawerTo(true, '«log»');
    let said = logLines.slice(from);
    if (said.length !== 1 || said[0] !== 'log drawer: opened (the button)') failed(sayTo, `drawer: «log» logged ${JSON.stringify(said)}, not "log drawer: opened (the button)" alone`);
    const r1 = await askReadout();
    if (drawerShape(r1) !== before) failed(sayTo, `drawer: «log» changed more than the drawer: ${before} → ${drawerShape(r1)}`);
    const newest = $('log').textContent.split('\n')[0];
    if (!newest.endsWith(` ${logLines[logLines.length - 1]}`)) failed(sayTo, `drawer: its first line "${newest}" is not the newest "${logLines[logLines.length - 1]}"`);
    const reached = checkDrawerPlace(sayTo);
    const under = await pressUnderDrawer(sayTo);

    // Another key leaves it open; Esc shuts it; Esc with it shut does nothing.
    from = logLines.length;
    drawerKey('a');
    drawerKey('Enter');
    await twoFrames();
    if (!logDrawerOpen()) failed(sayTo, 'drawer: a key other than Esc shut it');
    drawerKey('Escape');
    await drawerTo(false, 'Esc');
    said = logLines.slice(from);
    if (JSON.stringify(said) !== JSON.stringify(['log drawer: closed (Esc)'])) failed(sayTo, `drawer: a, Enter and Esc logged ${JSON.stringify(said)}, not "log drawer: closed (Esc)" alone`);
    from = logLines.length;
    const r2 = await askReadout();
    drawerKey('Escape');
    await twoFrames();
    const r3 = await askReadout();
    if (logDrawerOpen() || logLines.length !== from || drawerShape(r3) !== drawerShape(r2)) {
      failed(sayTo, `drawer: Esc with it shut did something (open ${logDrawerOpen()}, said ${JSON.stringify(logLines.slice(from))})`);
    }

    // The menu's Log item opens and shuts it.
    from = logLines.length;
    await within('autotest_menu_log', shellBridge.invoke('autotest_menu_log', {}), 10000);
    await drawerTo(true, 'the menu');
    await within('autotest_menu_log', shellBridge.invoke('autotest_menu_log', {}), 10000);
    await drawerTo(false, 'the menu');
    said = drawerLinesSince(from);
    if (JSON.stringify(said) !== JSON.stringify(['log drawer: opened (the menu)', 'log drawer: closed (the menu)'])) {
      failed(sayTo, `drawer: the menu's Log item twice logged ${JSON.stringify(said)}`);
    }

    // «copy», then the snapshots with it open.
    press('log-toggle', sayTo);
    await drawerTo(true, '«log» again');
    const copy = await checkDrawerCopy(sayTo, o.fill);
    if (o.snapshots) await snapState(sayTo, 'log-open', () => logDrawerOpen());
    if (!logDrawerOpen()) failed(sayTo, 'drawer: it shut by itself during the snapshots');
    press('log-toggle', sayTo);
    await drawerTo(false, '«log» to shut it');

    // Opening and shutting discards nothing.
    const r4 = await settled('the drawer shut');
    if (drawerShape(r4) !== before) failed(sayTo, `drawer: opening and shutting it changed the window: ${before} → ${drawerShape(r4)}`);
    if (logFull.length !== logLines.length || logFull.length < logFrom) failed(sayTo, `drawer: the log holds ${logFull.length} lines with time, ${logLines.length} without`);
    tell(`shut until asked; «log», the menu and Esc open and shut it; ${reached} of 20 points in front, ${under} control(s) under it took no press; «copy» held ${copy.copied} lines while it showed ${copy.shown}`);
  } finally {
    if (logDrawerOpen()) setLogDrawer(false, 'the self-test');
  }
}
