// A long track in the real window: the mix named at start (the add) is
// made, the Sound view opens on its selection, the waveforms and meters
// arrive, the selection moves to the track's other end, a change is applied
// and the master exported, each a phase of its own. Each phase's most
// resident memory of this process and of the web process is reported
// ("measure {phase}-ui-peak-mb …", "measure {phase}-web-peak-mb …"), read
// as the kernel's high-water mark started again at the phase's start, so a
// copy held for a moment is counted as one held throughout.
// WINDOW_PROBE_LAST_PHASE, when given, names the last phase run (the
// checks of what the page was given still follow it).
// Reports through the page's log: "ok {name}", "FAIL {name}: {detail}",
// "measure {name} {value}".
'use strict';

const memoryNow = (reset) => probeDo('memory', {reset: !!reset});

let lastPhase = '';
let phasesOver = false;

async function phase(name, work) {
  if (phasesOver) return;
  await memoryNow(true);
  await work();
  const m = await memoryNow(false);
  measure(`${name}-ui-peak-mb`, m.ui_hwm / 1e6);
  measure(`${name}-web-peak-mb`, m.web_hwm / 1e6);
  measure(`${name}-ui-rss-mb`, m.ui_rss / 1e6);
  measure(`${name}-web-rss-mb`, m.web_rss / 1e6);
  phasesOver = name === lastPhase;
}

function laneClick(frame) {
  const box = $('wave-a').getBoundingClientRect();
  const x = box.left + (frame / readout.frames) * box.width;
  const y = box.top + box.height / 2;
  const lane = $('wave-a');
  lane.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true, button: 0, pointerId: 1, clientX: x, clientY: y}));
  lane.dispatchEvent(new PointerEvent('pointerup', {bubbles: true, button: 0, pointerId: 1, clientX: x, clientY: y}));
}

const longSettled = () => readout.has_master && !readout.loading && !!buffers && !applyingNow(readout);

async function run() {
  await firstReadout;
  lastPhase = (await probeDo('env', {name: 'WINDOW_PROBE_LAST_PHASE'})) || '';
  // The add: from the program's start to the track listed and probed.
  const start = await memoryNow(false);
  ok('mix-listed', await until(() => trackList(readout).length === 1, 30000), JSON.stringify(readout).slice(0, 200));
  await shellBridge.invoke('set_profile', {name: 'streaming'});
  ok('make-live', await until(() => !$('make-release').disabled, 60000), readout.to_target_reason);
  const added = await memoryNow(false);
  measure('add-ui-peak-mb', Math.max(start.ui_hwm, added.ui_hwm) / 1e6);
  measure('add-web-peak-mb', Math.max(start.web_hwm, added.web_hwm) / 1e6);

  await phase('make', async () => {
    $('make-release').click();
    ok('made', await until(() => stateName(readout) === 'made' && !readout.making && centreOpen && view === 'sound' &&
      longSettled(), 900000), JSON.stringify(readout).slice(0, 300));
  });
  await phase('waveforms', async () => {
    ok('waveforms', await until(() => waveforms && waveforms.master && waveforms.master_meter && waveforms.source_meter,
      300000), JSON.stringify(waveforms && Object.keys(waveforms)));
  });
  await phase('focus', async () => {
    const sel = readout.selection.slice();
    const far = sel[0] > readout.frames - sel[1] ? 1000 : readout.frames - 1000;
    laneClick(far);
    ok('focus-moved', await until(() => readout.selection[0] !== sel[0] && longSettled() &&
      buffers.selStart === readout.selection[0], 300000), `${sel} → ${readout.selection}`);
  });
  await phase('apply', async () => {
    const applies = readout.applies;
    const field = $('low');
    field.focus();
    field.value = '1.5';
    field.dispatchEvent(new InputEvent('input', {bubbles: true}));
    field.dispatchEvent(new Event('change', {bubbles: true}));
    field.blur();
    ok('apply-live', await until(() => !$('apply').disabled, 10000), $('apply').title);
    $('apply').click();
    ok('applied', await until(() => readout.applies === applies + 1 && pending === null && longSettled() && appliedShown,
      900000), `${readout.applies} ${applyFailure}`);
    // The applied master's lane and its meter: the apply's work is over, so
    // that what the window holds then is what it keeps at rest.
    ok('master-wave-again', await until(() => waveforms && waveforms.master && waveforms.master_meter, 300000));
  });
  await phase('export', async () => {
    const dir = await probeDo('env', {name: 'WINDOW_PROBE_OUT1'});
    showView('release', 'the probe');
    // WINDOW_PROBE_CONTAINERS: the one container to write, as its box's value.
    const only = await probeDo('env', {name: 'WINDOW_PROBE_CONTAINERS'});
    if (only) {
      for (const box of document.querySelectorAll('#view-release input.cont-box')) {
        if (box.checked !== (box.value === only)) box.click();
      }
    }
    exportDir = dir;
    render();
    ok('export-live', await until(() => !$('export').disabled, 20000), $('key-why').textContent);
    $('export').click();
    ok('exported', await until(() => exportRun && exportRun.done, 1800000) && exportRun.done.ok,
      JSON.stringify(exportRun && (exportRun.done || exportRun.head)));
  });
  // What the page was given: the preview only of the selection, and no
  // event's text longer than what a drawing of the track needs.
  const sel = readout.selection;
  ok('preview-is-the-selection-only', buffers && buffers.frames === sel[1] - sel[0] && buffers.frames < readout.frames,
    `${buffers && buffers.frames} frames for the selection ${sel} of ${readout.frames}`);
  const sizes = await probeDo('event_sizes', {});
  for (const [event, bytes] of Object.entries(sizes)) measure(`largest-event-kb-${event}`, bytes / 1e3);
  measure('track-frames', readout.frames);
  ok('no-js-error-at-end', !logLines.some((l) => /^js (error|rejection):/.test(l)),
    logLines.filter((l) => l.startsWith('js ')).join(' | '));
}

(async () => {
  try {
    await shellBridge.invoke('probe_ready', {width: window.innerWidth, height: window.innerHeight});
    await run();
  } catch (e) {
    ok('scenario-ran', false, `${e && e.message} ${e && e.stack}`);
  }
  await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
})();
