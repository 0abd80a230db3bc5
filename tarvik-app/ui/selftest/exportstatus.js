// Export status sampling: while an export writes, the progress area says
// "Writing the files" and the status is drawn busy, on every progress event
// and every readout that says exporting until the export's done event.
'use strict';

let exportStatus = {samples: 0, wrong: 0};

// What is wrong with the status as drawn now, or null.
function exportStatusFault(what, busy) {
  const faults = [];
  if (!String(what || '').startsWith(WORDS.writing)) faults.push(`the progress area says "${what}", not "${WORDS.writing}…"`);
  if (!busy) faults.push('the status is not drawn busy');
  return faults.length ? faults.join('; ') : null;
}

// Sampled once the page's own listener has drawn the event; an export that
// has ended meanwhile is no longer writing and gives no sample.
function sampleExportStatus(source) {
  setTimeout(() => {
    if (!autotestStarted || (exportRun && exportRun.done)) return;
    const fault = exportStatusFault($('status-what').textContent, $('status').classList.contains('busy'));
    exportStatus.samples += 1;
    if (!fault) return;
    exportStatus.wrong += 1;
    if (exportStatus.wrong === 1) failed(say, `while the export writes (on ${source}) ${fault}`);
  }, 0);
}

function listenExportStatus() {
  shellBridge.listen('export-progress', () => sampleExportStatus('an export-progress event'));
  shellBridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    if (r && typeof r === 'object' && r.exporting) sampleExportStatus(`the readout #${r.seq}`);
  });
}

listenExportStatus();
