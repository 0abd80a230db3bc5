// The full run's stages of pending moves against other work: a selection
// move, an apply already running, and the page's own timing note of an
// apply or a click while playing and while stopped.
'use strict';

const STAGE_NOTE_SCHEDULED = /^ \| page: apply → sound scheduled (\d+\.\d{3}) s$/;
const STAGE_NOTE_SWAPPED = /^ \| page: buffers swapped (\d+\.\d{3}) s after the apply or click \(not playing\)$/;
const STAGE_PAUSE_MS = 1500;

// A frame whose click lies outside the selection, or null.
function stageFrameOutside(r) {
  const [a, b] = readoutSelection(r);
  for (const share of [0.85, 0.15, 0.5]) {
    const f = Math.round(share * r.frames);
    if (f < a || f >= b) return f;
  }
  return null;
}

// A click on the source lane outside the selection, followed until its
// preview is swapped in; the readout after it.
async function stageClickOutside(sayTo, what) {
  const r0 = await settled(`${what}: before the click`);
  const f = stageFrameOutside(r0);
  if (f === null) throw new Error(`${what}: no frame lies outside the selection ${readoutSelection(r0).join('–')}`);
  const held = buffers;
  const logFrom = logLines.length;
  const seq0 = clickSeq;
  clickSourceLane(f, r0.frames);
  if (clickSeq !== seq0 + 1) throw new Error(`${what}: the click at frame ${f} was not taken as a click outside the selection`);
  const refused = () => logLines.slice(logFrom).find((l) => l.startsWith('selection: '));
  await waitFor(`${what}: the click's preview`, () => refused() || (!settlingClick && buffers !== held && previewLines(logFrom) >= 1), 60000);
  if (refused()) throw new Error(`${what}: the click outside the selection was not played: ${refused()}`);
  const r = await settled(`${what}: the click played`);
  await rendered(r);
  await twoFrames();
  return {r0, r, held, logFrom};
}

function linesFrom(from, start) {
  return logLines.slice(from).filter((l) => l.startsWith(start)).length;
}

// A double-click on the graph's point of `band`, as a pointer makes it.
function stagePointDblclick(band) {
  const pt = soundGraph.point(band);
  const box = pt.getBoundingClientRect();
  const at = {bubbles: true, cancelable: true, view: window, detail: 2,
    clientX: box.left + box.width / 2, clientY: box.top + box.height / 2};
  pt.dispatchEvent(new MouseEvent('dblclick', at));
}

// Stage 23: a selection move with a move pending renders the applied plan
// and leaves the move pending.
async function fullSelectionMove(c) {
  const what = 'a selection move keeps the pending controls';
  const r0 = await settled(`${what}: the window`);
  await onView('sound');
  if (!r0.has_master || r0.provisional || pending || !stageControlsAtRest(r0) || !buffers) {
    invalid(say, `${what}: needs a settled master and its preview, the controls at rest and nothing pending (master ${!!r0.has_master}, pending ${!!pending}, ${stageControlsWords(r0)})`);
    return;
  }
  const from = autotestFailures.length;
  try {
    if (!(await moveControl(say, 'mid', 2.0))) throw new Error(`${what}: Mid was not taken by the page`);
    const {r0: before, r, held} = await stageClickOutside(say, what);
    const renders = r.preview_renders - before.preview_renders;
    if (renders !== 1) failed(say, `${what}: the click cost ${renders} preview render(s), where one belongs`);
    if (r.applies !== before.applies) failed(say, `${what}: the click applied (${r.applies - before.applies} applies)`);
    if (Math.abs(numberOr0(r.controls.mid_db)) > 1e-9) failed(say, `${what}: the engine's Mid is ${r.controls.mid_db} after the click, where the pending move must not reach it`);
    if (!pending || Math.abs(numberOr0(pending.mid_db) - 2.0) > 0.001) failed(say, `${what}: the pending Mid is ${pending ? pending.mid_db : 'gone'} after the click, not +2.0`);
    if (Math.abs(soundGraph.values().mid - 2.0) > 0.001 || Math.abs(Number($('mid').value) - 2.0) > 0.001) {
      failed(say, `${what}: after the click the Mid point reads ${soundGraph.values().mid} and its field ${$('mid').value}, not +2.0`);
    }
    if (buffers.selStart === held.selStart) failed(say, `${what}: the preview after the click starts at frame ${buffers.selStart}, where it started before`);
    await checkPageIsThePlan(say, `${what}: the selection's render`);
    if (pending) {
      const applied = await applyPressed(say, `${what}: Mid applied`);
      if (Math.abs(numberOr0(applied.controls.mid_db) - 2.0) > 0.001) failed(say, `${what}: the engine holds Mid ${applied.controls.mid_db} after the apply, not +2.0`);
    }
    if (autotestFailures.length === from) say(`${what}: one render under the applied plan from frame ${buffers.selStart}; Mid +2.0 stayed pending until applied`);
  } finally {
    await stageControlsToRest(say, what);
  }
}

// Stage 24: a move made while an apply runs is kept, not applied.
async function fullMoveWhileApply(c) {
  const what = 'a move made while an apply runs';
  const r0 = await settled(`${what}: the window`);
  await onView('sound');
  if (!r0.has_master || r0.provisional || pending || !stageControlsAtRest(r0)) {
    invalid(say, `${what}: needs a settled master, the controls at rest and nothing pending (${stageControlsWords(r0)}, pending ${!!pending})`);
    return;
  }
  const from = autotestFailures.length;
  try {
    if (!(await moveControl(say, 'low', 1.5))) throw new Error(`${what}: Low was not taken by the page`);
    const logFrom = logLines.length;
    let during = false;
    await withSoundCalls(async (calls) => {
      press('apply', say);
      // The apply is on its way: Mid moves before its reply can arrive.
      during = calls.includes('apply') && appliedShown === null;
      const moving = moveControl(say, 'mid', -2.0);
      await moving;
      await stageApplyReturned(say, what);
    });
    if (!during) invalid(say, `${what}: Mid was not moved while the apply ran`);
    const r = await settled(`${what}: after the apply`);
    if (Math.abs(numberOr0(r.controls.low_db) - 1.5) > 0.001 || Math.abs(numberOr0(r.controls.mid_db)) > 1e-9) {
      failed(say, `${what}: the engine holds Low ${r.controls.low_db} and Mid ${r.controls.mid_db}, not Low +1.5 alone`);
    }
    if (!pending || Math.abs(numberOr0(pending.mid_db) + 2.0) > 0.001 || Math.abs(numberOr0(pending.low_db) - 1.5) > 0.001) {
      failed(say, `${what}: after the apply the pending move is ${pending ? describeControls(pending) : 'gone'}, not Mid −2.0 over the applied Low`);
    }
    if (Math.abs(Number($('mid').value) + 2.0) > 0.001 || Math.abs(soundGraph.values().mid + 2.0) > 0.001) {
      failed(say, `${what}: the Mid field reads ${$('mid').value} and its point ${soundGraph.values().mid}, not where it was put (−2.0)`);
    }
    const note = $('status-what').textContent;
    if (note !== WORDS.notApplied) failed(say, `${what}: the progress area reads "${note}", not "${WORDS.notApplied}"`);
    if (linesFrom(logFrom, 'a move made during the apply is kept: ') !== 1) failed(say, `${what}: the page did not log once that the move made during the apply is kept`);

    // Back by double-clicks: Mid's pending move goes and nothing is applied.
    const a0 = (await askReadout()).applies;
    stagePointDblclick('mid');
    await twoFrames();
    if (pending) failed(say, `${what}: a double-click on the Mid point leaves ${describeControls(pending)} pending`);
    if (Math.abs(Number($('mid').value)) > 1e-9) failed(say, `${what}: the Mid field reads ${$('mid').value} after a double-click on its point`);
    stagePointDblclick('low');
    await twoFrames();
    if (!pending || Math.abs(numberOr0(pending.low_db)) > 1e-9) failed(say, `${what}: a double-click on the Low point leaves ${pending ? describeControls(pending) : 'nothing'} pending, not Low at 0`);
    const a1 = (await askReadout()).applies;
    if (a1 !== a0) failed(say, `${what}: the double-clicks applied (${a1 - a0} applies)`);
    if (pending) await applyPressed(say, `${what}: Low back to 0`);
    if (autotestFailures.length === from) say(`${what}: the engine took Low +1.5 alone; Mid −2.0, moved during the apply, stayed pending until double-clicked away`);
  } finally {
    await stageControlsToRest(say, what);
  }
}

// The page's timing note once it says `pattern`; its seconds.
async function stageNote(what, pattern) {
  await waitFor(`${what}: the page's timing note`, () => pattern.test(applyPageNote), 10000);
  return Number(pattern.exec(applyPageNote)[1]);
}

// Within this stage's own clock: the note's seconds are positive and no
// more than what passed here.
function checkNoteClock(sayTo, what, s, sinceMs) {
  const own = (nowMs() - sinceMs) / 1000;
  if (!(s >= 0 && s <= own + 0.001)) failed(sayTo, `${what}: the page's note says ${s.toFixed(3)} s, where only ${own.toFixed(3)} s passed on this stage's clock`);
  if ($('status-time').title.split('\n').indexOf(applyPageNote) < 0) failed(sayTo, `${what}: the progress area's time hover does not carry the note "${applyPageNote}"`);
}

// Stage 25: the apply's timing note playing and stopped, a click stopped,
// and a Play after a pause adding nothing.
async function fullApplyStopped(c) {
  const what = 'an apply while stopped, a pause, then Play';
  const r0 = await settled(`${what}: the window`);
  if (!r0.has_master || r0.provisional || pending || !stageControlsAtRest(r0)) {
    invalid(say, `${what}: needs a settled master, the controls at rest and nothing pending (${stageControlsWords(r0)})`);
    return;
  }
  const from = autotestFailures.length;
  const said = [];
  try {
    // Playing: the time until the sound was scheduled, no swap.
    await playOnSound(say, what);
    if (!(await moveControl(say, 'high', 1.0))) throw new Error(`${what}: High was not taken by the page`);
    let logFrom = logLines.length;
    let t = nowMs();
    press('apply', say);
    await stageApplyReturned(say, `${what}: playing`);
    let s = await stageNote(`${what}: playing`, STAGE_NOTE_SCHEDULED);
    checkNoteClock(say, `${what}: playing`, s, t);
    if (linesFrom(logFrom, 'apply → sound scheduled: ') !== 1 || linesFrom(logFrom, 'buffers swapped: ') !== 0) {
      failed(say, `${what}: an apply while playing logged ${linesFrom(logFrom, 'apply → sound scheduled: ')} scheduled and ${linesFrom(logFrom, 'buffers swapped: ')} swapped line(s), where one scheduled and no swap belong`);
    }
    said.push(`playing: scheduled in ${s.toFixed(3)} s`);

    // Stopped: an apply, then a click, each the time until the swap.
    press('stop', say);
    await waitFor(`${what}: the sound to stop`, () => !playingNow(), 5000);
    if (!(await moveControl(say, 'high', 2.0))) throw new Error(`${what}: High was not taken by the page`);
    logFrom = logLines.length;
    t = nowMs();
    press('apply', say);
    await stageApplyReturned(say, `${what}: stopped`);
    s = await stageNote(`${what}: stopped`, STAGE_NOTE_SWAPPED);
    checkNoteClock(say, `${what}: an apply while stopped`, s, t);
    if (linesFrom(logFrom, 'buffers swapped: ') !== 1 || linesFrom(logFrom, 'apply → sound scheduled: ') !== 0) {
      failed(say, `${what}: an apply while stopped logged ${linesFrom(logFrom, 'buffers swapped: ')} swapped and ${linesFrom(logFrom, 'apply → sound scheduled: ')} scheduled line(s), where one swap and nothing scheduled belong`);
    }
    said.push(`stopped: swapped ${s.toFixed(3)} s after the apply`);
    t = nowMs();
    const click = await stageClickOutside(say, `${what}: a click while stopped`);
    s = await stageNote(`${what}: a click while stopped`, STAGE_NOTE_SWAPPED);
    checkNoteClock(say, `${what}: a click while stopped`, s, t);
    if (linesFrom(click.logFrom, 'buffers swapped: ') !== 1) failed(say, `${what}: a click while stopped logged ${linesFrom(click.logFrom, 'buffers swapped: ')} swapped line(s), where one belongs`);
    said.push(`${s.toFixed(3)} s after the click`);

    // A pause, then Play: nothing is added to that time.
    const note = applyPageNote;
    logFrom = logLines.length;
    await waitMs(STAGE_PAUSE_MS);
    press('play', say);
    await waitFor(`${what}: the sound after «play»`, () => playingNow() && playhead() > 0.02, 10000);
    await twoFrames();
    if (applyPageNote !== note || linesFrom(logFrom, 'apply → sound scheduled: ') !== 0 || releaseClock !== null) {
      failed(say, `${what}: «play» after a ${STAGE_PAUSE_MS / 1000} s pause changed the page's note from "${note}" to "${applyPageNote}" (${linesFrom(logFrom, 'apply → sound scheduled: ')} scheduled line(s))`);
    }
  } finally {
    const r = await stageControlsToRest(say, what);
    if (Math.abs(numberOr0(r.controls.high_db)) > 1e-9) failed(say, `${what}: High reads back ${r.controls.high_db}, not 0`);
  }
  if (autotestFailures.length === from) say(`${what}: ${said.join(', ')}; «play» after the pause added nothing; High back at 0`);
}
