// The quit question asked from each view while something runs: the page's
// view must not change what quitting would cost.
'use strict';

let quitViewsAsked = {making: false, exporting: false};

async function quitFromEachView(sayTo, what, pattern, still) {
  const found = view;
  const state = stateByFlags(lastDrawn || readout);
  const questions = {};
  try {
    for (const name of VIEWS) {
      await onView(name);
      const q = await within('autotest_quit_question', shellBridge.invoke('autotest_quit_question', {}), 10000);
      questions[name] = q && typeof q.question === 'string' ? q.question : null;
    }
  } finally {
    await onView(found);
  }
  if (still && !still()) {
    invalid(sayTo, `${what}: the ${state} state ended while the quit question was asked from each view`);
    return;
  }
  const wrong = VIEWS.filter((name) => questions[name] === null || !pattern.test(questions[name]));
  for (const name of wrong) {
    failed(sayTo, `${what}: quitting from the ${name} view asks ${JSON.stringify(questions[name])}, which does not match ${pattern}`);
  }
  if (Object.prototype.hasOwnProperty.call(quitViewsAsked, state)) quitViewsAsked[state] = true;
  if (!wrong.length) sayTo(`${what}: the quit question from each view: "${questions[VIEWS[0]]}"`);
}
