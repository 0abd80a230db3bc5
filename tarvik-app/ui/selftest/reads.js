// How often the checks that only count when they measured something were
// read; the closing audits require a minimum of each, so a check that
// silently measured nothing cannot pass a run.
'use strict';

const checkReads = {rowProgress: 0, shadedChange: 0, gatedPress: 0, landing: 0};

function countRead(name) {
  checkReads[name] = (checkReads[name] || 0) + 1;
}

// The run's log holds a line of the driver ending "{name}: done".
function legEnded(name) {
  return logLines.some((l) => l.startsWith('autotest') && l.endsWith(`${name}: done`));
}
