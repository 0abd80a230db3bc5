// The Sound view's parts, made once just after the page's first frame, and
// its listeners: the lanes' gestures, the transport, the track line's keys,
// the knob's events forwarded to the loudness field, and the "waveforms"
// event.
'use strict';

// After the first frame is with the window, not only drawn: the page
// begins its second frame once the window has taken the first picture, and
// a task queued from that frame's callback runs after it. Work run sooner
// takes the cores of a busy machine from the window while it puts the first
// picture on the screen. The timer is the bound for a page whose frames
// never come (hidden, or held by the self-test).
function afterFirstFrame(work) {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    work();
  };
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(once, 0)));
  setTimeout(once, 3000);
}

function createSoundParts() {
  soundGraph = TarvikGraph.create($('graph'), {words: GRAPH_WORDS, dragStep: 0.1, keyStep: 0.5});
  for (const band of TarvikGraph.BANDS) soundGraph.point(band).id = `pt-${band}`;
  soundWaves = TarvikWaves.create({a: $('wave-a'), b: $('wave-b'), axis: $('ticks'), selLine: $('sel-line'), root: $('centre'),
    words: {notMade: NO_VALUE}});
  soundKnob = TarvikKnob.create($('loud'), {words: KNOB_WORDS, step: 0.1, bigStep: 1.0});
  soundKnob.knob.id = 'loudness-knob';
  soundMeter = TarvikMeter.create($('meter'), {words: METER_WORDS, holdS: 2});
  // The graph follows the fields through the pending move (controlInput).
  soundBands = TarvikKnob.bindBands({low: $('low'), mid: $('mid'), high: $('high')}, soundGraph,
    {step: 0.5, range: 3, follow: false});
  for (const id of ['wave-a', 'wave-b']) {
    hint($(id), WAVE_HINT);
    explains($(id), WAVE_HINT);
  }
}

// The knob's value, one decimal, into the loudness field, as that field's
// own event: every control move arrives on one of the five inputs.
function forwardKnob(e, type) {
  const v = e.detail && e.detail.value;
  if (!isFiniteNumber(v)) return;
  const field = $('loudness');
  field.value = v.toFixed(1);
  field.dispatchEvent(new Event(type, {bubbles: true}));
}

function pickTrack() {
  const pick = $('track-pick');
  const to = Number(pick.value);
  const at = readout && typeof readout.focused === 'number' ? readout.focused : -1;
  if (Number.isInteger(to) && to !== at) stepTrack(to - at, 'the drop-down');
}

function takeWaveforms(payload) {
  let p = payload;
  if (typeof p === 'string') {
    try {
      p = JSON.parse(p);
    } catch (e) {
      p = null;
    }
  }
  waveforms = p && typeof p === 'object' ? p : null;
  ensureSoundParts();
  soundWaves.setData(waveforms);
  drawHead();
}

function listenSound() {
  makeSoundParts = () => {
    createSoundParts();
    soundKnob.knob.addEventListener('dblclick', () => $('loudness').dispatchEvent(new MouseEvent('dblclick', {bubbles: true})));
  };
  afterFirstFrame(ensureSoundParts);
  const centre = $('centre');
  centre.addEventListener('tarvik-waves:click', (e) => {
    if (!(readout && readout.frames > 0) || !e.detail) return;
    if (e.detail.inside) movePlayhead(e.detail.frame);
    else moveSelectionTo(e.detail.frame);
  });
  centre.addEventListener('tarvik-waves:select', (e) => {
    const r = readout;
    if (!(r && r.frames > 0) || !e.detail || !(e.detail.from < e.detail.to)) return;
    const [a, b] = dragRange(e.detail.from, e.detail.to, r.frames, r.sample_rate);
    applySelection(a, b);
  });
  $('play').addEventListener('click', () => {
    if (buffers) start(pendingOffset);
  });
  $('stop').addEventListener('click', () => stop());
  $('ab-input').addEventListener('click', () => chooseSide('input'));
  $('ab-master').addEventListener('click', () => chooseSide('master'));
  $('attenuate').addEventListener('change', (e) => {
    // A refusal is left to the page's unhandled-rejection line.
    setAttenuate(e.target.checked);
  });
  $('mode-chip').addEventListener('click', (e) => showView('tracks', 'the mode chip', e));
  $('prev-track').addEventListener('click', () => stepTrack(-1));
  $('next-track').addEventListener('click', () => stepTrack(1));
  $('track-pick').addEventListener('change', () => pickTrack());
  const loud = $('loud');
  loud.addEventListener('tarvik-knob:input', (e) => forwardKnob(e, 'input'));
  loud.addEventListener('tarvik-knob:change', (e) => forwardKnob(e, 'change'));
  for (const id of ['loudness', 'low', 'mid', 'high', 'amount']) {
    const el = $(id);
    el.addEventListener('input', (e) => controlInput(id, e));
    el.addEventListener('change', () => controlChange(id));
    el.addEventListener('dblclick', () => controlDefault(id));
  }
  // A band's typed value held for a pause in the typing is drawn at once
  // when the field is left or Enter is pressed, even with no change to commit.
  for (const id of Object.keys(BAND_KEYS)) {
    const el = $(id);
    el.addEventListener('blur', () => bandTyping.now());
    el.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') bandTyping.now();
    });
  }
  $('reset-controls').addEventListener('click', () => resetAll());
  $('apply').addEventListener('click', () => {
    if (!$('apply').disabled) applyControls();
  });
  $('verify').addEventListener('click', () => pressVerify());
  shellBridge.listen('waveforms', (e) => takeWaveforms(e.payload));
}
