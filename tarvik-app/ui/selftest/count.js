// How the run counts: every check is one log line, a failed one holds
// "FAILED"; the page's log collects those in autotestFailures. The summary
// and the exit code follow from the failures and the legs left out.
'use strict';

let autotestDone = false;
let autotestTrack = null;
let legsSkipped = [];
let snapsTaken = [];
let controlsSeen = [];
let viewsSeen = [];
let viewCounts = {tabs: 0, menu: 0, chip: 0, next: 0, back: 0, makes: []};

function say(m) {
  log(`autotest: ${m}`);
}

function failed(sayTo, what) {
  sayTo(`FAILED — ${what}`);
}

function invalid(sayTo, why) {
  sayTo(`FAILED (INVALID) — ${why}`);
}

function skipLeg(sayTo, name, why, r) {
  const skips = r && Array.isArray(r.autotest_skip) ? r.autotest_skip : [];
  const asked = skips.includes(name);
  legsSkipped.push({name, asked});
  sayTo(`SKIPPED${asked ? ' (asked)' : ''} — ${why}`);
}

// A single-leg run ends by throwing this marker when its leg went through;
// the summary tells it from every other error by its tag.
const LEG_DONE_TAG = 'autotest-leg-done';

function legDone(name) {
  return new Error(`${LEG_DONE_TAG} ${name}`);
}

function doneLegName(error) {
  const text = error && typeof error.message === 'string' ? error.message : '';
  return text.startsWith(`${LEG_DONE_TAG} `) ? text.slice(LEG_DONE_TAG.length + 1) : null;
}

// The run's last line and its exit code, from the failures counted, the legs
// skipped ({name, asked}) and what the run threw (undefined when nothing).
function summaryOf(failures, skipped, thrown) {
  const notAsked = skipped.filter((s) => !s.asked).map((s) => s.name);
  const asked = skipped.filter((s) => s.asked).map((s) => s.name);
  if (thrown !== undefined) {
    const leg = doneLegName(thrown);
    if (leg !== null && failures.length === 0) {
      if (notAsked.length > 0) {
        return {line: `autotest: INCOMPLETE — the ${leg} leg only, and TARVIK_AUTOTEST_SKIP does not name the rest`, code: 2};
      }
      return {line: `autotest: done (the ${leg} leg only)`, code: 0};
    }
    if (leg !== null) return failedSummary(failures);
    return {line: `autotest: FAILED ${String(thrown)}`, code: 1};
  }
  if (failures.length > 0) return failedSummary(failures);
  if (notAsked.length > 0) {
    return {line: `autotest: INCOMPLETE — leg(s) skipped and not asked for by name (TARVIK_AUTOTEST_SKIP): ${notAsked.join(', ')}`, code: 2};
  }
  return {line: asked.length > 0 ? `autotest: done (skipped as asked: ${asked.join(', ')})` : 'autotest: done', code: 0};
}

function failedSummary(failures) {
  return {line: `autotest: FAILED ${failures.length} check(s): ${failures.join(' || ')}`, code: 1};
}
