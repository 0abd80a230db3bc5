// The run's "view:" lines held against what the driver did: a switch by a
// person's press is logged exactly as often as the driver pressed, and the
// page's own switches stand where their cause puts them.
'use strict';

const VIEW_LINE_FORM = /^view: (\S+) → (\S+) \((.*)\)$/;
// The causes a person's press gives, each with the counter of its presses.
const VIEW_PRESS_CAUSES = Object.freeze({
  'the tab': 'tabs', 'the menu': 'menu', 'the mode chip': 'chip', 'the next button': 'next', 'the back button': 'back',
});
// The page's own causes; "the self-test" is the driver showing a view.
const VIEW_PAGE_CAUSES = Object.freeze(['the masters are made', 'export', 'the self-test']);
const CENTRE_OPENS_LINE = 'the masters are made and track 1 is loaded: the centre shows it';
const VIEW_MENU_IDS = Object.freeze({tracks: 'tarvik-view-tracks', sound: 'tarvik-view-sound', release: 'tarvik-view-release'});

// The View menu's item run by command; a switch it must make is counted.
async function menuView(id, counted = true) {
  const to = Object.keys(VIEW_MENU_IDS).find((v) => VIEW_MENU_IDS[v] === id);
  if (counted && to && to !== view) viewCounts.menu += 1;
  return within(`autotest_menu_view ${id}`, shellBridge.invoke('autotest_menu_view', {id}), 10000);
}

// What is wrong with the log's view lines against the counts (`counts` as
// `viewCounts`: the presses by kind and the log position of every press of
// «make the masters»). Returns the faults and the lines by cause.
function viewLineFaults(lines, counts) {
  const faults = [];
  const byCause = {};
  const automatic = [];
  lines.forEach((line, i) => {
    if (!line.startsWith('view: ')) return;
    const m = VIEW_LINE_FORM.exec(line);
    if (!m) {
      faults.push(`line ${i + 1} "${line}" is no "view: {from} → {to} ({cause})" line`);
      return;
    }
    const [, from, to, cause] = m;
    if (!(cause in VIEW_PRESS_CAUSES) && !VIEW_PAGE_CAUSES.includes(cause)) {
      faults.push(`line ${i + 1} "${line}" has a cause of its own`);
      return;
    }
    byCause[cause] = (byCause[cause] || 0) + 1;
    if (from === to) faults.push(`line ${i + 1} "${line}" switches to the view it left`);
    if (cause === 'the masters are made') {
      automatic.push(i);
      if (to !== 'sound') faults.push(`line ${i + 1} "${line}": the masters made open Sound, not ${to}`);
      if (lines[i - 1] !== CENTRE_OPENS_LINE) {
        faults.push(`line ${i + 1} "${line}" does not follow "${CENTRE_OPENS_LINE}" (it follows "${lines[i - 1] || ''}")`);
      }
    }
    if (cause === 'export') {
      if (to !== 'release') faults.push(`line ${i + 1} "${line}": an export shows Export, not ${to}`);
      const next = lines[i + 1] || '';
      if (!next.startsWith('export: ')) faults.push(`line ${i + 1} "${line}" is not right before the export's first line (next: "${next}")`);
    }
  });
  for (const [cause, key] of Object.entries(VIEW_PRESS_CAUSES)) {
    const seen = byCause[cause] || 0;
    if (seen !== counts[key]) faults.push(`${seen} switch(es) by ${cause} logged, where the driver pressed ${counts[key]}`);
  }
  const makes = counts.makes || [];
  const perMake = new Array(makes.length).fill(0);
  for (const i of automatic) {
    let k = -1;
    while (k + 1 < makes.length && makes[k + 1] <= i) k += 1;
    if (k < 0) faults.push(`line ${i + 1} "${lines[i]}" comes before any press of «make the masters»`);
    else perMake[k] += 1;
  }
  perMake.forEach((n, k) => {
    if (n > 1) faults.push(`${n} automatic switches after press ${k + 1} of «make the masters» (log line ${makes[k] + 1}), where one at most belongs`);
  });
  return {faults, byCause};
}

// Returns the switches by cause, for the run's own audit of the causes.
function auditViewLines(sayTo) {
  const {faults, byCause} = viewLineFaults(logLines.slice(), viewCounts);
  for (const f of faults) failed(sayTo, `view lines: ${f}`);
  const total = Object.values(byCause).reduce((a, b) => a + b, 0);
  if (total === 0) invalid(sayTo, 'view lines: the run logged no "view:" line to audit');
  sayTo(`view lines: ${total} read, by cause ${JSON.stringify(byCause)}; the driver pressed ${JSON.stringify({
    tabs: viewCounts.tabs, menu: viewCounts.menu, chip: viewCounts.chip, next: viewCounts.next, back: viewCounts.back,
    makes: viewCounts.makes.length})}`);
  return byCause;
}
