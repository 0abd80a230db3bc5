// How often the checks that only count when they measured something were
// read; the closing audits require a minimum of each, so a check that
// silently measured nothing cannot pass a run.
'use strict';

const checkReads = {rowProgress: 0, shadedChange: 0, gatedPress: 0, landing: 0};

// The counts the closing audits require, as [key, what, minimum]: each
// read before anything of the audit itself runs.
function readCountFaults(wants) {
  return wants.filter(([key, , want]) => (checkReads[key] || 0) < want)
    .map(([key, what, want]) => `${what} read ${checkReads[key] || 0} time(s), fewer than ${want}`);
}

function countRead(name) {
  checkReads[name] = (checkReads[name] || 0) + 1;
}

// The run's log holds a line of the driver ending "{name}: done".
function legEnded(name) {
  return logLines.some((l) => l.startsWith('autotest') && l.endsWith(`${name}: done`));
}
