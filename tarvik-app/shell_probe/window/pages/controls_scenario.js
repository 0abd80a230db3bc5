// The Sound view's controls in the real window: three made mixes, a band
// typed with a decimal comma, apply and the sound it returns, a move during
// an apply, a move dropped by a change of track, verify, the drawing of the
// target's reading, the Adjust column and the track line, and one knob drag
// step timed. Loaded after the page's scripts and scenario_base.js.
'use strict';

// The shared helpers come from scenario_base.js, loaded before this file.
const count = (lines, text) => lines.filter((l) => l === text).length;

function sumSquares(buf) {
  let s = 0;
  for (let c = 0; c < buf.numberOfChannels; c++) {
    const d = buf.getChannelData(c);
    for (let i = 0; i < d.length; i++) s += d[i] * d[i];
  }
  return s;
}

function median(list) {
  const s = list.slice().sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
}

const sent = [];
const realInvoke = soundInvoke;
soundInvoke = (command, args) => {
  sent.push({command, args});
  return realInvoke(command, args);
};
const sentSince = (mark, command) => sent.slice(mark).filter((c) => c.command === command);

function shows(i) {
  return readout.focused === i && readout.has_master && !readout.loading && !!readout.file && !!buffers && !applyingNow(readout);
}

// A person typing `text` into a field and leaving it.
function typeInto(id, text) {
  const field = $(id);
  field.focus();
  field.value = text;
  field.dispatchEvent(new InputEvent('input', {bubbles: true}));
  field.dispatchEvent(new Event('change', {bubbles: true}));
  field.blur();
}

// The track line's step is the Tracks view's `stepTrack`; where this build
// has only its stand-in, the focus moves as it would move it.
async function stepped(to) {
  if (await until(() => readout.focused === to, 1000)) return;
  log(`probe: the track line's step sent nothing; focus_track ${to} sent as the Tracks view's stepTrack sends it`);
  await shellBridge.invoke('focus_track', {index: to});
}

const box = (id) => $(id).getBoundingClientRect();

async function makeThree() {
  await firstReadout;
  const more = String(await probeDo('env', {name: 'WINDOW_PROBE_MORE'})).split('|').filter(Boolean);
  await until(() => trackList(readout).length === 1, 15000);
  await shellBridge.invoke('add_tracks', {paths: more});
  await until(() => trackList(readout).length === 3, 15000);
  await shellBridge.invoke('set_profile', {name: 'streaming'});
  await until(() => !$('make-release').disabled, 30000);
  $('make-release').click();
  ok('three-made', await until(() => centreOpen && readout.made === 3 && shows(0), 400000), JSON.stringify(readout).slice(0, 300));
}

function drawing() {
  const r = readout;
  const first = String(r.target_words || '').split('\n')[0];
  ok('mode-word', $('mode-word').textContent === 'profile', $('mode-word').textContent);
  ok('target-kind', $('target-kind').textContent === `${r.profile || 'no profile'}, no reference`, $('target-kind').textContent);
  ok('graph-target', first !== '' && $('graph-target').textContent === TarvikFmt.signs(first),
    `${$('graph-target').textContent} / ${first}`);
  ok('adjust-note', GRAPH_WORDS.profileZero === "at 0 the master has the profile's balance as it is" &&
    $('bands-grid').title.startsWith("Low, Mid and High are your changes on top of the profile's tone"), $('bands-grid').title);
  ok('amount-off-without-reference', $('amount').hidden && $('amount-label').hidden &&
    $('amount-why').textContent === "the reference's detailed tone: off — choose a reference track", $('amount-why').textContent);
  const asked = r.base_lufs + r.controls.loudness_db;
  ok('knob-range-line', soundKnob.knob.title.split('\n')[0] === TarvikFmt.signs(loudnessRangeWords(r.fader_range[0], r.fader_range[1],
    r.fader_reach_lufs, asked)) && soundKnob.knob.title.includes('\nThe master: '), soundKnob.knob.title);
  const pick = $('track-pick');
  const opts = Array.from(pick.options);
  const names = trackList(r).map((t, i) => `${i + 1} · ${t.display}`);
  ok('three-drop-down', !pick.hidden && $('trackline-n').hidden && $('trackline-name').hidden && !$('next-track').hidden &&
    pickWidthFits(pick) && opts.length === 3 && opts.every((o, i) => o.title === names[i]) &&
    opts.every((o, i) => o.value === String(i)) && pick.value === '0', `${pick.getBoundingClientRect().width} ${opts.map((o) => o.textContent)}`);
  ok('long-name-cut', opts.some((o) => o.textContent.endsWith('…') && o.textContent !== o.title) &&
    opts.filter((o) => o.textContent === o.title).length === 2, opts.map((o) => o.textContent).join(' | '));
  ok('transport-live', !$('play').disabled && !$('ab-input').disabled && !$('attenuate').disabled);
}

// The drop-down is 148 px, narrower (never under 72 px) only as far as the
// line's landing and target words need the room.
function pickWidthFits(pick) {
  const w = Math.round(pick.getBoundingClientRect().width);
  if (w === 148) return true;
  const line = $('trackline');
  const spacer = line.querySelector('.spacer').getBoundingClientRect().width;
  return w >= 72 && w < 148 && spacer < 1;
}

// The track line at the window's size with the album: every part inside
// the line and left of the meter, the mode chip and the target's words
// whole (never cut), nothing scrolled out of the line.
function tracklineFits() {
  const line = $('trackline');
  const edge = Math.min(box('trackline').right, box('meter').left);
  const parts = ['trackline-land', 'prev-track', 'track-pick', 'next-track', 'mode-chip', 'graph-target']
    .concat(['.trackline > .target-word']).map((sel) => (sel.startsWith('.') ? document.querySelector(sel) : $(sel)))
    .filter((e) => e && !e.hidden && e.getClientRects().length > 0);
  const out = parts.filter((e) => e.getBoundingClientRect().right > edge + 0.5);
  const whole = (e) => e.scrollWidth <= e.clientWidth + 0.5;
  const said = parts.map((e) => `${e.id || e.className} ${Math.round(e.getBoundingClientRect().left)}–${Math.round(e.getBoundingClientRect().right)}`);
  const land = $('trackline-land');
  ok('trackline-fits', window.innerWidth === 1100 && trackList(readout).length === 3 && out.length === 0 &&
    line.scrollWidth <= line.clientWidth + 0.5 && whole($('graph-target')) && whole($('mode-chip')) &&
    (whole(land) || land.title === land.textContent) &&
    $('graph-target').textContent === TarvikFmt.signs(String(readout.target_words || '').split('\n')[0]),
    `page ${window.innerWidth}; line ${Math.round(box('trackline').left)}–${Math.round(box('trackline').right)} scroll ${line.scrollWidth}/${line.clientWidth}, ` +
    `meter from ${Math.round(box('meter').left)}; ${said.join(', ')}; past the edge: ${out.map((e) => e.id || e.className).join(', ')}`);
  measure('trackline-room-px', edge - Math.max(...parts.map((e) => e.getBoundingClientRect().right)));
}

async function trackChange() {
  const applies = readout.applies;
  typeInto('low', '1,5');
  ok('drop-pended', pending && pending.low_db === 1.5, JSON.stringify(pending));
  const mark = logLines.length;
  $('next-track').click();
  await stepped(1);
  ok('next-shown', await until(() => shows(1), 120000), readout.focused);
  const msg = 'Your change (low +1.5 dB) was not applied and is dropped: you switched to another track before pressing apply.';
  const c = readout.controls;
  ok('move-dropped-on-track-change', $('page-error').textContent === msg && pending === null && pendingFile === null &&
    since(mark).some((l) => /^the pending move \(loudness .* bands 1\.5 \/ 0\.0 \/ 0\.0\) dropped: the track changed before it was applied$/.test(l)),
    `${$('page-error').textContent} | ${since(mark).filter((l) => l.includes('dropped')).join(' | ')}`);
  ok('new-track-untouched', c.low_db === 0 && c.mid_db === 0 && c.high_db === 0 && c.loudness_db === 0 && readout.applies === applies &&
    sentSince(0, 'apply').length === 0, JSON.stringify(c));
  $('prev-track').click();
  await stepped(0);
  ok('back-to-first', await until(() => shows(0), 120000), readout.focused);
}

async function personsPath() {
  const applies = readout.applies;
  typeInto('low', '1,5');
  const a = currentControls();
  ok('typed-comma-shows-dot', $('low').value === '1.5', $('low').value);
  ok('pends-low-alone', pending && pending.low_db === 1.5 && pending.mid_db === a.mid_db && pending.high_db === a.high_db &&
    pending.loudness_db === a.loudness_db && pending.amount === a.amount && pendingFile === readout.file, JSON.stringify(pending));
  ok('released-logged', logged(`low released at 1.5: ${describeControls(pending)}; not applied yet`), logLines.slice(-3).join(' | '));
  const key = $('apply');
  ok('apply-live-primary', !key.hidden && !key.disabled && key.classList.contains('primary') &&
    key.title === "Nothing changes until you press apply; then the sound and the master's waveform update together", key.title);
  ok('progress-not-applied', $('status-what').textContent === 'Not applied yet' && $('status-detail').textContent === 'low +1.5 dB',
    `${$('status-what').textContent} · ${$('status-detail').textContent}`);
  ok('export-locked', $('tab-release').getAttribute('aria-disabled') === 'true');
  const mark = logLines.length;
  const sentMark = sent.length;
  // The edge is watched as lane B's children change, not polled: on loaded
  // cores a poll can come after the edge has already crossed and gone.
  const edge = {added: 0, removed: 0, duration: null};
  const isEdge = (n) => n.classList && n.classList.contains('sweep');
  const watch = new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (!isEdge(n)) continue;
        edge.added = performance.now();
        const runs = n.getAnimations();
        edge.duration = runs.length ? runs[0].effect.getTiming().duration : null;
      }
      for (const n of r.removedNodes) if (isEdge(n)) edge.removed = performance.now();
    }
  });
  watch.observe($('wave-b'), {childList: true});
  key.click();
  const swept = await until(() => edge.added > 0, 60000);
  const gone = swept && await until(() => edge.removed > 0, tokenMs('--t-sweep') + 5000);
  watch.disconnect();
  ok('sweep-crosses-lane-b', swept && gone && movesAllowed() && edge.duration === tokenMs('--t-sweep'),
    `${swept} ${gone} ${edge.duration} ms of ${tokenMs('--t-sweep')}` +
    (gone ? `, gone after ${Math.round(edge.removed - edge.added)} ms` : ''));
  const back = await until(() => !applyingNow(readout) && pending === null && appliedShown && readout.applies === applies + 1 &&
    readout.controls.low_db === 1.5, 120000);
  ok('one-apply', back && sentSince(sentMark, 'apply').length === 1 && sentSince(sentMark, 'apply')[0].args.controls.low_db === 1.5,
    `${readout.applies} ${JSON.stringify(readout.controls)} ${applyFailure}`);
  ok('nothing-pending-acked', pending === null && soundAck === true);
  ok('shaded', $('change-words').textContent === 'shaded: what apply changed — low +1.5 dB' && !$('change-key').hidden &&
    soundGraph.hasChange() && changeShownFor === readout.file, $('change-words').textContent);
  ok('applied-said', await until(() => $('status-what').textContent === 'Applied' &&
    /^low \+1\.5 dB · in \d+\.\d s$/.test($('status-detail').textContent), 10000),
    `${$('status-what').textContent} · ${$('status-detail').textContent}`);
  await until(() => logLines.slice(mark).some((l) => l.startsWith('apply: replan')), 10000);
  await sleep(300);
  const m = await shellBridge.invoke('measure_preview', {});
  const ss = sumSquares(buffers.master);
  ok('plays-the-applied-plan', Math.abs(ss - m.master_sum_sq) <= 1e-6 * m.master_sum_sq && m.frames === buffers.frames,
    `${ss} vs ${m.master_sum_sq}`);
  const breakdowns = since(mark).filter((l) => l.startsWith('apply: replan'));
  ok('breakdown-once', breakdowns.length === 1 && applyDetail === breakdowns[0] &&
    /^apply: replan \d+\.\d{3} s( \+ .*)? \+ preview \d+\.\d{3} s \+ pack \d+\.\d{3} s = \d+\.\d\d s \(engine\)$/.test(breakdowns[0]),
    breakdowns.join(' | '));
  ok('plan-line-logged', since(mark).filter((l) => l.startsWith('plan: gain ')).length >= 1);
  const n = logLines.length;
  takeReadout({...readout, seq: readout.seq + 0.5});
  ok('repeated-readout-logs-nothing', logLines.length === n, since(n).join(' | '));
}

async function moveDuringApply() {
  typeInto('high', '1');
  const mark = logLines.length;
  $('apply').click();
  typeInto('mid', '-1');
  await until(() => !applyingNow(readout) && appliedShown && readout.controls.high_db === 1, 120000);
  await sleep(200);
  ok('move-during-apply-kept', pending && pending.mid_db === -1 && pending.high_db === 1 &&
    since(mark).some((l) => /^a move made during the apply is kept: loudness .* bands 1\.5 \/ -1\.0 \/ 1\.0; not applied yet$/.test(l)) &&
    !$('apply').disabled, `${JSON.stringify(pending)} | ${since(mark).join(' | ')}`);
  const held = pending;
  $('low').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
  ok('dblclick-back-to-default', pending && pending.low_db === 0 && logLines.at(-1).startsWith('low back to its default: ') &&
    $('low').value === '0.0', logLines.at(-1));
  void held;
  const kept = pending;
  const n = logLines.length;
  $('low').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
  ok('dblclick-at-default', pending === kept && logLines.length === n + 1 && logLines.at(-1) === 'low: already at its default', logLines.at(-1));
  $('reset-controls').click();
  ok('reset-all', logLines.at(-1).startsWith('reset all (') && pending !== null, logLines.at(-1));
  // Back to the applied values: nothing to apply.
  typeInto('low', '1.5');
  typeInto('mid', '0');
  typeInto('high', '1,04');
  ok('back-within-tolerance', pending === null && $('apply').disabled && $('apply').title === WORDS.nothingToApply,
    `${JSON.stringify(pending)} ${$('apply').title}`);
  typeInto('mid', 'abc');
  ok('typed-no-number', pending === null && $('mid').value === '0.0', $('mid').value);
}

async function verifyCheck() {
  const mark = logLines.length;
  $('verify').click();
  ok('verify-checking', $('verify-line').textContent === 'checking against a full export of the track…');
  await until(() => /^(Checked|Not identical|The check failed)/.test($('verify-line').textContent), 180000);
  const line = $('verify-line').textContent;
  const hover = $('verify-line').title.split('\n');
  ok('verify-identical', /^Checked: the exported file will be exactly what you hear here, sample for sample \(whole track, \d+\.\d s\)\.$/.test(line) &&
    !$('verify-line').classList.contains('warn'), line);
  ok('verify-detail', hover[0] === line &&
    /^bit-identical: max \|Δ\| 0\.00e\+0 = \u2212inf dBFS over \d+ frames, under the (analysis's own|replanned) plan \(\d+\.\d s\)$/.test(hover[1]),
    hover.join(' | '));
  ok('verify-logged', since(mark).some((l) => l === `verify: ${hover[1].replace('\u2212', '-')}`), since(mark).join(' | '));
}

// One knob drag step: its pointer event through renderPending and the
// drawing share, beside the graph's update alone.
async function dragStep() {
  const knob = soundKnob.knob;
  const b = knob.getBoundingClientRect();
  const x = b.left + b.width / 2;
  let y = b.top + b.height / 2;
  knob.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true, button: 0, pointerId: 7, clientX: x, clientY: y}));
  const steps = [];
  for (let i = 0; i < 40; i++) {
    y += i < 20 ? -3 : 3;
    const t0 = performance.now();
    knob.dispatchEvent(new PointerEvent('pointermove', {bubbles: true, pointerId: 7, clientX: x, clientY: y}));
    steps.push(performance.now() - t0);
    await sleep(5);
  }
  knob.dispatchEvent(new PointerEvent('pointerup', {bubbles: true, pointerId: 7, clientX: x, clientY: y}));
  const alone = [];
  for (let i = 0; i < 40; i++) {
    const t0 = performance.now();
    soundGraph.update(readout, pending, false);
    alone.push(performance.now() - t0);
  }
  measure('knob-step-median-ms', median(steps));
  measure('graph-update-median-ms', median(alone));
  // A loose guard, because other work shares the machine (two loaded cores
  // gave 4 ms): a step that redraws the whole Sound view costs several times it.
  ok('knob-step-under-12-ms', median(steps) < 12, median(steps));
  resetAll();
  if (pending) controlDefault('loudness');
}

// What the graph and the apply key show: the graph's markup (its curves,
// the points and their labels with their places and words) and the key's
// state and words.
function pendingPicture() {
  const key = $('apply');
  return [$('graph').innerHTML, key.disabled, key.className, key.title, $('status-what').textContent,
    $('status-detail').textContent].join('\n');
}

const frames = (n) => new Promise((done) => {
  const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
  step(n);
});

// Band fields typed into key by key (each a frame, or several keys in one
// frame), left focused: the graph waits for the pause in the typing; once
// it has passed and the next frame has drawn, the graph and the apply key
// are those drawn for the field's value directly, whether a key changed the
// value, left it (a further decimal) or rounded it anew.
async function typedBandsDrawn() {
  const cases = [
    {id: 'low', texts: ['-', '-2', '-2.', '-2.5', '-2.53'], oneAFrame: true, want: -2.5},
    {id: 'low', texts: ['1', '1.', '1.2', '1.24', '1.25'], oneAFrame: false, want: 1.3},
    {id: 'high', texts: ['2', '2.', '2.9', '2.99', '2.999'], oneAFrame: true, want: 3},
    {id: 'mid', texts: ['0', '0.', '0.7', '0.75', '0.7'], oneAFrame: false, want: 0.7},
    {id: 'mid', texts: ['', '0'], oneAFrame: true, want: 0},
  ];
  for (const [i, c] of cases.entries()) {
    const field = $(c.id);
    field.focus();
    for (const text of c.texts) {
      field.value = text;
      field.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertText'}));
      if (c.oneAFrame) await frames(1);
    }
    await until(() => !bandTyping.held);
    await frames(2);
    const typed = pendingPicture();
    const point = soundGraph.values()[c.id];
    // The same value drawn from scratch: the graph made to draw again.
    graphDrawn = {r: null, key: ''};
    renderPending(readout);
    const direct = pendingPicture();
    const at = typed.split('').findIndex((ch, k) => ch !== direct[k]);
    ok(`typed-band-drawn ${i + 1}`, typed === direct && Math.abs(point - c.want) < 1e-9 && document.activeElement === field,
      `${c.id} ${c.texts.join(' → ')}: the point at ${point} (want ${c.want}); ` +
      `${typed === direct ? 'same picture' : `typed "${typed.slice(Math.max(0, at - 60), at + 60)}" | direct "${direct.slice(Math.max(0, at - 60), at + 60)}"`}`);
    field.blur();
  }
  resetAll();
}

function offWhileMaking() {
  const r = readout;
  readout = {...r, making: true, busy: true, has_master: false, busy_reason: 'the masters are being made; the rest of the window waits until they are',
    moves_reason: 'available when the masters are made'};
  render();
  const ids = ['loudness', 'low', 'mid', 'high', 'amount', 'reset-controls', 'verify', 'play', 'stop', 'ab-input', 'ab-master', 'attenuate'];
  const bad = ids.filter((id) => !$(id).disabled || $(id).title !== 'available when the masters are made');
  const nav = ['prev-track', 'next-track', 'track-pick'].filter((id) => !$(id).disabled || $(id).title !== 'the masters are being made; the rest of the window waits until they are');
  ok('off-while-making', bad.length === 0 && nav.length === 0 && $('apply').disabled && soundKnob.knob.classList !== null,
    `${bad} | ${nav}`);
  readout = r;
  render();
}

// The Adjust column at the window's size with the amount shown: the verify
// line stays above the bottom bar and the amount's label spans the column.
function adjustLayout() {
  const r = readout;
  readout = {...r, match_control: true, base_amount: 0.5};
  render();
  // A verify line in words: the one shown earlier went with the master the
  // check before took away.
  const words = verifyWords({identical: false, max_abs_diff: 0.25, max_diff_dbfs: -12.04, frames: 3, seconds: 10.04,
    plan_is_the_analysis: true});
  showVerify(words.line, words.line, true);
  const foot = document.querySelector('footer').getBoundingClientRect();
  const line = box('verify-line');
  const label = box('amount-label');
  const grid = box('bands-grid');
  ok('adjust-fits', line.bottom <= foot.top + 0.5 && line.bottom <= box('adjust').bottom + 0.5 && !$('amount').hidden &&
    Math.abs(label.width - grid.width) <= 1 && box('verify').bottom <= line.top + 0.5,
    `window ${window.innerWidth}×${window.innerHeight}; verify line ${line.top}–${line.bottom}, foot ${foot.top}, label ${label.width} of ${grid.width}`);
  readout = r;
  render();
}

(async () => {
  try {
    await shellBridge.invoke('probe_ready', {width: window.innerWidth, height: window.innerHeight});
    await makeThree();
    drawing();
    tracklineFits();
    await trackChange();
    await personsPath();
    await moveDuringApply();
    await verifyCheck();
    await dragStep();
    await typedBandsDrawn();
    offWhileMaking();
    adjustLayout();
    ok('no-js-error-at-end', !logLines.some((l) => /^js (error|rejection):/.test(l)), logLines.filter((l) => l.startsWith('js ')).join(' | '));
  } catch (e) {
    ok('scenario-ran', false, `${e && e.message} ${e && e.stack}`);
  }
  await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
})();
