// Every wait of the self-test is bounded and names what it waited for; a
// busy label that stands too long (the stage watchdog) fails every wait at
// its next poll instead of letting a leg wait out its own bound.
'use strict';

class WaitTimeout extends Error {}

let stageWatch = {what: '', since: 0, staleSince: 0};
let stuckStage = null;

function waitMs(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function timedOut(what, ms) {
  return new WaitTimeout(`timed out after ${Math.round(ms / 1000)} s waiting for ${what}`);
}

async function waitFor(what, cond, ms = 30000) {
  const start = nowMs();
  for (;;) {
    if (stuckStage !== null) throw new WaitTimeout(`waiting for ${what}: ${stuckStage}`);
    let ok;
    try {
      ok = await cond();
    } catch (e) {
      throw new WaitTimeout(`waiting for ${what}: ${errorText(e)}`);
    }
    if (ok) return nowMs() - start;
    if (nowMs() - start >= ms) throw timedOut(what, ms);
    await waitMs(WAIT_POLL_MS);
  }
}

function within(what, promise, ms = 60000) {
  let timer;
  const bound = new Promise((_, reject) => {
    timer = setTimeout(() => reject(timedOut(what, ms)), ms);
  });
  return Promise.race([promise, bound]).finally(() => clearTimeout(timer));
}

function allSettledWithin(what, promises, ms = 60000) {
  return within(what, Promise.allSettled(promises), ms);
}

// For a command that must be refused: null when it went through, the
// refusal's text when refused, "TIMEOUT" (with a FAILED line) when it hangs.
async function rejected(promise, sayTo = say) {
  try {
    await within('a command that must be refused', promise, 30000);
    return null;
  } catch (e) {
    if (e instanceof WaitTimeout) {
      failed(sayTo, `a command hung past 30 s: ${e.message}`);
      return 'TIMEOUT';
    }
    return errorText(e);
  }
}

// One step of the stage watchdog over a readout at `nowS` seconds: the
// stuck text the first time a label overstays, else null. `w` is the
// watch's record, changed in place.
function stageWatchStep(w, r, nowS) {
  const label = r && r.busy && typeof r.busy_what === 'string' ? r.busy_what : '';
  if (label !== w.what) {
    w.what = label;
    w.since = nowS;
    w.staleSince = 0;
  }
  if (!label) return null;
  const scanning = !!(r.release && r.release.scanning);
  if (label === 'choosing the release level' && !r.making && !scanning) {
    if (!w.staleSince) w.staleSince = nowS;
    const s = nowS - w.staleSince;
    if (s > STALE_LABEL_S) {
      return `the stage "${label}" still stands ${Math.round(s)} s after the queue and the scan ended (making ${!!r.making}, scanning ${scanning}, state ${stateByFlags(r)})`;
    }
    return null;
  }
  w.staleSince = 0;
  const s = nowS - w.since;
  if (s > STAGE_BOUND_S && !r.making && !r.exporting) {
    return `the stage "${label}" has run ${Math.round(s)} s, past the bound of ${STAGE_BOUND_S} s`;
  }
  return null;
}

function watchStage(r) {
  if (stuckStage !== null) return;
  const stuck = stageWatchStep(stageWatch, r, nowMs() / 1000);
  if (stuck !== null) {
    stuckStage = stuck;
    log(`autotest: FAILED — ${stuck}`);
  }
}
