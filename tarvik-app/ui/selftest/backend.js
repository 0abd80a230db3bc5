// Reading the backend: the driver never trusts what the page held across an
// await; it asks the readout again, or waits for the page to draw it.
'use strict';

function askReadout() {
  return within('the readout', shellBridge.invoke('readout', {}), 10000);
}

// An answer asked for becomes the page's readout unless a newer event came
// while it was on its way: the page must not fall back to an older window.
function takeAnswer(r) {
  if (!readout || !(typeof readout.seq === 'number') || r.seq >= readout.seq) readout = r;
}

// The page has drawn readout `r`.
function rendered(r, ms = 5000) {
  return waitFor(`the page to draw readout ${r && r.seq}`, () => lastSeq >= r.seq, ms);
}

function twoFrames() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 500);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      clearTimeout(timer);
      resolve();
    }));
  });
}

// A readout with nothing loading and nothing busy, which the page has then
// followed (the Sound view's follower included).
async function settled(what) {
  let r = null;
  const start = nowMs();
  for (;;) {
    if (stuckStage !== null) throw new WaitTimeout(`waiting for ${what}: ${stuckStage}`);
    r = await askReadout();
    if (!r.loading && !r.busy) break;
    if (nowMs() - start >= 60000) {
      throw new WaitTimeout(`timed out after 60 s waiting for ${what} (loading=${!!r.loading}, busy=${!!r.busy} ${r.busy_what || ''})`);
    }
    await waitMs(WAIT_POLL_MS);
  }
  takeAnswer(r);
  await waitFor(`the page to follow readout ${r.seq} (${what})`,
      () => typeof followSeen !== 'number' || (followSeen >= r.seq && !followBusy), 60000);
  return r;
}

// Asks the readout until `pred` holds; the answer becomes the page's.
async function asked(what, pred, ms = 60000) {
  let last = null;
  await waitFor(what, async () => {
    last = await askReadout();
    return pred(last);
  }, ms);
  takeAnswer(last);
  return last;
}

// Asks every 200 ms for `ms` that `pred` keeps holding; the first readout
// for which it fails is written as a failure and returned.
async function stays(pred, what, ms, sayTo = say) {
  const start = nowMs();
  while (nowMs() - start < ms) {
    const r = await askReadout();
    if (!pred(r)) {
      failed(sayTo, `the window changed by itself ${((nowMs() - start) / 1000).toFixed(1)} s into the hold on "${what}": state ${stateByFlags(r)}, busy ${r.busy_what || 'none'}`);
      return r;
    }
    await waitMs(200);
  }
  return null;
}

async function exportOver(label) {
  const r = await asked(`${label}: the export to end`, (x) => !x.exporting, 10000);
  await rendered(r);
  return r;
}
