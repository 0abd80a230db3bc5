// Closing the small windows while a quit question stands: they close and
// ask nothing; the main window asks once and stays.
'use strict';

let smallClosesChecked = {making: false, exporting: false};

async function closeWindowReading(label) {
  return within(`autotest_close_window ${label}`, shellBridge.invoke('autotest_close_window', {label}), 15000);
}

async function checkSmallWindowsClose(sayTo, state) {
  if (smallClosesChecked[state]) return;
  const q = await within('autotest_quit_question', shellBridge.invoke('autotest_quit_question', {}), 10000);
  if (!q || !q.question) {
    invalid(sayTo, `no quit question stands while ${state}: the small windows' closes measure nothing`);
    return;
  }
  smallClosesChecked[state] = true;
  for (const label of ['settings', 'about']) {
    const c = await closeWindowReading(label);
    if (!c || c.closed !== true || c.dialogs !== 0) {
      failed(sayTo, `closing the ${label} window while ${state} must close it with no question; it answered ${JSON.stringify(c)}`);
    }
  }
  const m = await closeWindowReading('main');
  if (!m || m.closed !== false || m.dialogs !== 1) {
    failed(sayTo, `closing the main window while ${state} must ask once and keep it; it answered ${JSON.stringify(m)}`);
  }
  sayTo(`small windows while ${state}: settings and about closed with no question, the main window asked once and stayed`);
}
