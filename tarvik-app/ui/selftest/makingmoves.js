// While the masters are made: every move is off, and the window says why;
// once made, the centre stays shut until track 1 is loaded.
'use strict';

const TARGET_CONTROLS = ['profile', 'pick-ref', 'clear-ref'];
const LIST_TOOLS = ['pick', 'pick-folder', 'clear-list'];
const ADJUST_CONTROLS = ['loudness', 'low', 'mid', 'high', 'amount', 'reset-controls', 'verify', 'apply'];

function liveOf(ids) {
  return ids.filter((id) => $(id) && !isDisabled($(id)));
}

async function checkMovesWhileMaking(sayTo, r) {
  const still = () => !!(lastDrawn && lastDrawn.making);
  const found = view;
  const live = [...liveOf([...TARGET_CONTROLS, ...LIST_TOOLS, ...ADJUST_CONTROLS, 'export'])];
  for (const radio of document.querySelectorAll('input[name="target-mode"]')) if (!radio.disabled) live.push(`target mode ${radio.value}`);
  for (const b of document.querySelectorAll('#track-list button.tool')) if (!b.disabled) live.push(`a row's «${b.textContent}»`);
  if (soundKnob && soundKnob.knob.getAttribute('aria-disabled') !== 'true') live.push('loudness-knob');
  if (live.length) failed(sayTo, `while making these are live: ${live.join(', ')}`);
  const want = r.moves_reason;
  if (!want) failed(sayTo, 'while making the engine gives no moves_reason');
  try {
    await onView('sound');
    const low = $('low');
    const atControl = await pointAt(low);
    if (still()) {
      if (atControl !== want) failed(sayTo, `with the pointer on the disabled «low» the explanation line says "${atControl}", not "${want}"`);
      else checkFlow(sayTo, $('explain-text'), 'the explanation line on a disabled control while making');
    }
    const nowhere = await pointAway();
    const flow = lastDrawn && lastDrawn.busy_reason;
    if (still()) {
      if (nowhere !== flow) failed(sayTo, `with the pointer nowhere the explanation line says "${nowhere}", not the flow's "${flow}"`);
      else checkFlow(sayTo, $('explain-text'), 'the explanation line with the pointer nowhere while making');
    }
  } finally {
    await onView(found);
  }
  if (!still()) invalid(sayTo, 'the make ended while the moves were pointed at: the explanation line measured nothing');
  else sayTo(`while making: every move off; the explanation line says "${want}" on a disabled control`);
}

// Readout `q` drew "made, not yet loaded": until track 1 is loaded the
// centre and the Adjust column stay shut.
async function gateOnPage(sayTo, q) {
  if (lastSeq !== q.seq) {
    invalid(sayTo, `the page had moved past readout ${q.seq} (at ${lastSeq}) before its gate was read`);
    return;
  }
  const shut = (r, where) => {
    if (!r.to_work_reason) failed(sayTo, `${where}: no to_work_reason while track 1 is not loaded`);
    if (centreOpen) failed(sayTo, `${where}: the centre is open before track 1 is loaded`);
    if (!isDisabled($('apply'))) failed(sayTo, `${where}: «apply» is enabled before track 1 is loaded`);
    const live = liveOf(ADJUST_CONTROLS.filter((id) => id !== 'apply'));
    if (live.length) failed(sayTo, `${where}: the Adjust column is live before track 1 is loaded (${live.join(', ')})`);
  };
  shut(q, `made, not yet loaded (readout ${q.seq})`);
  let drawn = 1;
  let loaded = false;
  const off = await shellBridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    if (!r || r.seq !== lastSeq || loaded) return;
    if (r.to_work_reason) {
      drawn += 1;
      shut(r, `readout ${r.seq}, track 1 still loading`);
    } else {
      loaded = true;
    }
  });
  try {
    await waitFor('track 1 to be loaded after the make', () => loaded || (lastDrawn && !lastDrawn.to_work_reason && lastDrawn.has_master), 60000);
  } finally {
    off();
  }
  sayTo(`gate on the page: shut through ${drawn} readout(s) until track 1 was loaded ("${q.to_work_reason}")`);
}
