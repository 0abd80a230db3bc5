// The full run's make over the launch track, with track 1's last read
// slowed so that "made, not yet loaded" stands long enough to be seen, and
// what the window must be once it is made.
'use strict';

const FULL_READ_DELAY_MS = 1500;
const MADE_HOLD_MS = 2000;
const LANDING_CELL = /^\u2212?\d+\.\d+ LUFS (measured|expected)$/;

function madeAndOpen(r) {
  return mastersExist(r) && !r.making && !r.to_work_reason;
}

// For 2 s the master stays, the centre open, the way to it open and the
// Adjust column without a reason; the first fault is written.
async function madeHolds(sayTo) {
  const start = nowMs();
  while (nowMs() - start < MADE_HOLD_MS) {
    const r = await askReadout();
    const at = `${((nowMs() - start) / 1000).toFixed(1)} s into the hold after the make`;
    const why = $('adjust-why').textContent;
    let fault = '';
    if (!madeAndOpen(r)) fault = `the engine went ${stateByFlags(r)} (master ${!!r.has_master}, to_work_reason "${r.to_work_reason}")`;
    else if (!centreOpen) fault = 'the centre shut by itself';
    else if (why) fault = `the Adjust column says "${why}"`;
    if (fault) {
      failed(sayTo, `${at}: ${fault}`);
      return;
    }
    await waitMs(200);
  }
}

// Leaves on `c`: `c.made` = makeTheMasters' result ({reads, routeWords,
// logFrom}: logFrom is the log's length when «make the masters» was
// pressed), for the stages that count log lines since the make.
async function fullMake(c) {
  const from = c.states.length;
  const still = () => !!(lastDrawn && lastDrawn.making);
  const made = await makeTheMasters(c.states, say, {
    readDelayMs: FULL_READ_DELAY_MS,
    // The launch track is made in a few seconds, fewer than these legs take
    // on a loaded machine: the make is held until they are done. The
    // snapshots come first; the make's own call then finds them taken.
    holdMake: true,
    whileMaking: async (q) => {
      await checkControls(say, 'while making');
      await snapState(say, 'making', still);
      await checkMovesWhileMaking(say, q);
      await refusedWhileBusy(say, 'while making', still);
    },
    madeNotLoaded: (q) => gateOnPage(say, q),
  });
  c.made = made;
  const labels = c.states.slice(from).map((s) => s.what);
  if (!labels.some((l) => l === 'reading the file' || l.endsWith(': reading the file'))) failed(say, `the make never said "reading the file" (${[...new Set(labels)].join(', ')})`);
  const reused = labels.filter((l) => l.includes('already read'));
  if (reused.length) failed(say, `the make reused audio read earlier: "${reused[0]}"`);
  await centreShowsTrackOne(say, made.logFrom);
  const cells = [...document.querySelectorAll('#track-list > li[data-row] .land')].map((e) => e.textContent);
  if (!cells.length || cells.some((t) => !LANDING_CELL.test(t))) failed(say, `after the make the landing cells read ${JSON.stringify(cells)}, not numbers in LUFS`);
  await madeHolds(say);
  for (const station of ['listening', 'setting the loudness']) {
    if (!made.routeWords.includes(station)) invalid(say, `the rows never said "${station}" while making (${made.routeWords.join(', ')})`);
  }
  say(`the make: ${made.reads} read(s), the rows said ${made.routeWords.join(', ')}`);
}

async function fullAfterMake() {
  const r = await drawnNow('after the make');
  if (!mastersExist(r)) {
    invalid(say, 'after the make there is no master');
    return;
  }
  const held = r.held_to - r.held_from;
  if (!(r.frames > 0) || !(held > 0) || held >= r.frames) {
    failed(say, `after the make the track is held ${r.held_from} … ${r.held_to} of ${r.frames} frames, not only its region`);
  }
  const expect = r.reference && r.target_mode !== 'profile' ? 'reference' : 'profile';
  await checkLoudnessRange(r, say, 'after the make', expect);
  await checkControls(say, 'after the make');
  await snapState(say, 'made', () => !!(lastDrawn && mastersExist(lastDrawn) && !lastDrawn.busy));
  say(`after the make: ${held} of ${r.frames} frames held`);
}
