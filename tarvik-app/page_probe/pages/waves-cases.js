// The waveform lanes in the real window, fed the "waveforms" payload the
// application's writers made of a 3 min 20 s stereo file (a tone at 0.8 to
// 1:00, silence to 2:00, a tone at 0.4) and its master (1.125 times as
// loud): pixels where the page says its columns are, the playhead, the
// press, the theme, the lane height; then the timings.
'use strict';

const WAVES = $('waves');
const waves = TarvikWaves.create({a: $('lane-a'), b: $('lane-b'), axis: $('ruler'), selLine: $('sel'), root: WAVES,
  words: {notMade: '\u2014'}});
const events = [];
for (const n of ['click', 'select']) WAVES.addEventListener(`tarvik-waves:${n}`, (e) => events.push([n, e.detail]));

// The lane's drawing area: its peaks canvas (lane B's box also holds the
// hairline above it).
const laneRect = (id) => $(id).querySelector('.peaks-c').getBoundingClientRect();
// The page point of second s and of level v (full scale 1) in a lane.
const at = (r, s, v) => [Math.floor(r.left + (s / 200) * r.width) + 0.5, r.top + r.height / 2 - v * (r.height / 2 - 2)];

async function pixels(name, points) {
  const shot = await probe.snapshot(name, points);
  return shot.pixels;
}

async function lanes(payload, track) {
  waves.setTrack(track.frames, track.sample_rate);
  waves.setSelection(0, 0);
  waves.setActive(null);
  waves.setData(payload);
  await probe.frames(2);
  const A = laneRect('lane-a');
  const B = laneRect('lane-b');
  const well = rgb(tokenColor('--well'));
  const wave = rgb(tokenColor('--wave'));
  const accent = rgb(tokenColor('--accent-fill'));

  // A column at 0:30 from its top to its foot: the first and last painted
  // rows are the peaks (A ±0.8, B ±0.9).
  const column = (r) => Array.from({length: Math.round(r.height)}, (_, i) => [at(r, 30, 0)[0], r.top + i + 0.5]);
  const colA = await pixels('waves-dark', [...column(A), ...column(B)]);
  const painted = (px, colour) => px.map((p, i) => (close(p, colour, 12) ? i : -1)).filter((i) => i >= 0);
  const span = (r, px, colour, peak) => {
    const rows = painted(px, colour);
    const half = r.height / 2 - 2;
    const want = [r.height / 2 - peak * half, r.height / 2 + peak * half];
    const got = [rows[0], rows[rows.length - 1] + 1];
    return {ok: rows.length > 0 && Math.abs(got[0] - want[0]) <= 1.5 && Math.abs(got[1] - want[1]) <= 1.5, got, want};
  };
  const sa = span(A, colA.slice(0, Math.round(A.height)), wave, 0.8);
  const sb = span(B, colA.slice(Math.round(A.height)), accent, 0.9);
  await probe.report('loud-column-spans-its-peaks', sa.ok && sb.ok,
    `A rows ${sa.got} want ${sa.want.map((v) => v.toFixed(1))}; B rows ${sb.got} want ${sb.want.map((v) => v.toFixed(1))}`);

  const [silA, silB, quietB, pastB] = await pixels('waves-silence', [at(A, 90, 0.5), at(B, 90, 0.5), at(B, 150, 0.3), at(B, 150, 0.7)]);
  await probe.report('silence-blank', close(silA, well, 6) && close(silB, well, 6),
    `${JSON.stringify([silA, silB])} well ${well}`);
  await probe.report('quiet-tone-to-its-peak', close(quietB, accent, 12) && close(pastB, well, 6),
    `${JSON.stringify([quietB, pastB])}`);

  waves.setActive('master');
  await probe.frames(2);
  const [dimA, fullB] = await pixels('waves-inactive', [at(A, 30, 0.5), at(B, 30, 0.5)]);
  const opacity = getComputedStyle($('lane-a').querySelector('.peaks-c')).opacity;
  await probe.report('inactive-lane-dimmed', $('lane-a').classList.contains('inactive') &&
    !$('lane-b').classList.contains('inactive') && opacity === '0.45' && close(dimA, blend(wave, well, 0.45), 12) &&
    close(fullB, accent, 12), `opacity ${opacity}; A ${dimA} want ${blend(wave, well, 0.45)}; B ${fullB}`);
  waves.setActive(null);

  waves.setData({...payload, master: null});
  await probe.frames(2);
  const says = $('lane-b').querySelector('.says');
  const range = document.createRange();
  range.selectNodeContents(says);
  const t = range.getBoundingClientRect();
  const [emptyB, stillA] = await pixels('waves-no-master', [at(B, 30, 0.5), at(A, 30, 0.5)]);
  const dx = t.left + t.width / 2 - (B.left + B.width / 2);
  const dy = t.top + t.height / 2 - (B.top + B.height / 2);
  await probe.report('no-master-dash-centred', says.textContent === '\u2014' && Math.abs(dx) <= 1 && Math.abs(dy) <= 1 &&
    close(emptyB, well, 6) && close(stillA, wave, 12), `"${says.textContent}" off by ${dx.toFixed(1)}, ${dy.toFixed(1)}; B ${emptyB}`);
  waves.setData(payload);
  await probe.frames(1);
  await probe.report('master-clears-the-dash', says.textContent === '', `"${says.textContent}"`);
}

async function playhead(payload, track) {
  const A = laneRect('lane-a');
  const B = laneRect('lane-b');
  // Every call on the two peaks canvases' contexts is counted.
  const counted = (canvas) => {
    const ctx = canvas.getContext('2d');
    const n = {calls: 0};
    for (const m of ['fillRect', 'clearRect']) {
      const f = ctx[m].bind(ctx);
      ctx[m] = (...a) => {
        n.calls++;
        return f(...a);
      };
    }
    return n;
  };
  const peaksA = counted($('lane-a').querySelector('.peaks-c'));
  const peaksB = counted($('lane-b').querySelector('.peaks-c'));
  const over = counted($('lane-a').querySelector('.over-c'));
  const f90 = 90 * track.sample_rate;
  for (let i = 0; i < 10; i++) {
    waves.setPlayhead(f90 + i, true);
    await probe.frame();
  }
  await probe.report('playhead-redraws-only-overlays', peaksA.calls === 0 && peaksB.calls === 0 && over.calls >= 10,
    `peaks ${peaksA.calls} + ${peaksB.calls} calls, overlay ${over.calls}`);

  const fg = rgb(tokenColor('--playhead'));
  const well = rgb(tokenColor('--well'));
  const x = (r) => [r.left + Math.round((f90 / track.frames) * r.width) + 0.5, r.top + r.height * 0.25];
  waves.setPlayhead(f90, true);
  await probe.frame();
  const [playing] = await pixels('waves-playing', [x(A)]);
  waves.setPlayhead(f90, false);
  await probe.frame();
  const [stoppedA, stoppedB] = await pixels('waves-stopped', [x(A), x(B)]);
  await probe.report('playhead-full-playing-half-stopped', close(playing, fg, 16) && close(stoppedA, blend(fg, well, 0.5), 16) &&
    close(stoppedB, blend(fg, well, 0.5), 16), `playing ${playing}; stopped ${stoppedA} / ${stoppedB} want ${blend(fg, well, 0.5)}`);
  waves.setActive('input');
  waves.setPlayhead(f90, true);
  await probe.frame();
  const [onA, offB] = await pixels('waves-heard-a', [x(A), x(B)]);
  await probe.report('playhead-only-on-the-lane-heard', close(onA, fg, 16) && close(offB, well, 6), `A ${onA}; B ${offB}`);
  waves.setActive(null);
  waves.setPlayhead(null, false);
}

async function press(track) {
  const F = track.frames;
  waves.setSelection(0, Math.round(F / 2));
  const A = laneRect('lane-a');
  const canvas = $('lane-a').querySelector('.over-c');
  const y = A.top + A.height / 2;
  const frameOf = (px) => Math.round((px / A.width) * F);
  const x0 = A.left + 200;
  events.length = 0;
  pointer(canvas, 'pointerdown', x0, y);
  pointer(canvas, 'pointermove', x0 + 3, y);
  pointer(canvas, 'pointerup', x0 + 3, y);
  const click = events[0];
  await probe.report('press-moved-3px-is-a-click', events.length === 1 && click[0] === 'click' &&
    click[1].frame === frameOf(203) && click[1].inside === true, JSON.stringify(events));

  events.length = 0;
  pointer(canvas, 'pointerdown', x0, y);
  pointer(canvas, 'pointermove', x0 + 4, y);
  const during = $('sel').textContent;
  pointer(canvas, 'pointerup', x0 + 4, y);
  const sel = events[0];
  await probe.report('press-moved-4px-is-a-select', events.length === 1 && sel[0] === 'select' &&
    sel[1].from === frameOf(200) && sel[1].to === frameOf(204) && sel[1].from < sel[1].to && during !== '',
    `${JSON.stringify(events)}; words while dragging "${during}"`);

  events.length = 0;
  pointer(canvas, 'pointerdown', x0, y);
  pointer(canvas, 'pointermove', x0 + 30, y);
  pointer(canvas, 'pointermove', x0, y);
  pointer(canvas, 'pointerup', x0, y);
  await probe.report('drag-back-to-its-start-sends-nothing', events.length === 0, JSON.stringify(events));

  // Outside the selection, and from the left edge (clamped to frame 0).
  waves.setSelection(Math.round(F / 2), F);
  events.length = 0;
  pointer(canvas, 'pointerdown', A.left - 20, y);
  pointer(canvas, 'pointerup', A.left - 20, y);
  await probe.report('click-outside-the-selection', events.length === 1 && events[0][1].frame === 0 && events[0][1].inside === false,
    JSON.stringify(events));
  waves.setSelection(0, 0);
}

async function rulerAndWords(track) {
  const labels = [...$('ruler').children].map((s) => s.textContent);
  const firsts = [...$('ruler').children].map((s) => s.classList.contains('first'));
  await probe.report('ruler-3-20-steps-30s', labels.join(' ') === '0:00 0:30 1:00 1:30 2:00 2:30 3:00' && firsts[0] && !firsts[1],
    `${labels.join(' ')} on ${$('ruler').clientWidth} px`);
  waves.setSelection(20 * track.sample_rate, 40 * track.sample_rate);
  const twenty = $('sel').textContent;
  waves.setSelection(0, 15.5 * track.sample_rate);
  const fifteen = $('sel').textContent;
  waves.setSelection(0, 0);
  await probe.report('selection-words', twenty === '0:20\u20130:40 (20 s)' && fifteen === '0:00\u20130:15 (15.5 s)' &&
    $('sel').textContent === '', `"${twenty}" "${fifteen}"`);
}

async function theme(payload) {
  root.dataset.theme = 'light';
  waves.draw(true);
  await probe.frames(2);
  const B = laneRect('lane-b');
  const [b] = await pixels('waves-light', [at(B, 30, 0.5)]);
  const light = rgb(tokenColor('--accent-fill'));
  await probe.report('light-theme-redraws-b-in-its-accent', close(b, light, 12) && close(light, [0xb0, 0x62, 0x0a], 1),
    `${b} want ${light}`);
  root.dataset.theme = 'dark';
  waves.draw(true);
}

async function heights() {
  const h = () => [$('lane-a').getBoundingClientRect().height, $('lane-b').getBoundingClientRect().height];
  const at760 = h();
  const grown = await probe.resize(1100, 860);
  await probe.frames(2);
  const at860 = h();
  await probe.resize(1100, 760);
  await probe.report('lanes-88-at-760', at760[0] === 88 && at760[1] === 88, String(at760));
  await probe.report('lanes-120-at-860', grown && at860[0] === 120 && at860[1] === 120, `${at860} (resized ${grown})`);
}

async function badInput(payload, track) {
  let threw = '';
  try {
    waves.setData(null);
    await probe.frames(1);
    const A = laneRect('lane-a');
    const B = laneRect('lane-b');
    const well = rgb(tokenColor('--well'));
    const [a, b] = await pixels('waves-null', [at(A, 30, 0.5), at(B, 30, 0.5)]);
    await probe.report('null-payload-clears-both-lanes', close(a, well, 6) && close(b, well, 6), `${a} ${b}`);
    waves.setData({source: {channels: 'x', bins: NaN}, master: 5, frames: -1});
    waves.setTrack(NaN, Infinity);
    waves.setSelection(NaN, 3);
    waves.setPlayhead(Infinity, true);
    await probe.frames(1);
  } catch (e) {
    threw = String(e);
  }
  await probe.report('bad-input-draws-nothing-and-says-no-nan', threw === '' && noNan(WAVES) && $('ruler').children.length === 0,
    `${threw} ${WAVES.innerText}`);
  waves.setTrack(track.frames, track.sample_rate);
  waves.setData(payload);
}

// Goals, not gates: a playhead tick plus a meter show at 60 Hz, and a
// 10-minute payload's peaks, beside the frame interval and a bare fill of
// the same columns.
async function timings(payload, track) {
  const meter = TarvikMeter.create($('meter'), {words: {lufs: 'LUFS', dbtp: 'dBTP'}});
  meter.setTarget(-14, -1);
  const curve = payload.master_meter;
  const ticks = [];
  const frameGaps = [];
  let last = performance.now();
  for (let i = 0; i < 180; i++) {
    await probe.frame();
    const now = performance.now();
    frameGaps.push(now - last);
    last = now;
    const t = 20 + i / 60;
    waves.setPlayhead(t * track.sample_rate, true);
    meter.show(curve, t);
    ticks.push(waves.lastOverlayMs + meter.lastShowMs);
  }
  // This view's clock ticks in whole milliseconds: the mean of a batch of
  // distinct ticks, run back to back, gives the finer figure.
  let t0 = performance.now();
  for (let i = 0; i < 600; i++) {
    const t = 30 + i / 60;
    waves.setPlayhead(t * track.sample_rate, true);
    meter.show(curve, t);
  }
  const tickMean = (performance.now() - t0) / 600;
  await probe.measure('tick-median-ms', median(ticks));
  await probe.measure('tick-worst-ms', Math.max(...ticks));
  await probe.measure('tick-mean-ms', tickMean);
  await probe.measure('frame-interval-median-ms', median(frameGaps));

  const long = await probe.fixture('waveforms-long');
  waves.setTrack(long.frames, 44100);
  waves.setData(long);
  const peaks = [];
  t0 = performance.now();
  for (let i = 0; i < 20; i++) {
    waves.draw(true);
    peaks.push(waves.lastPeaksMs);
  }
  const peaksMean = (performance.now() - t0) / 20;
  await probe.measure('peaks-10min-mean-ms', peaksMean);
  await probe.measure('peaks-10min-worst-ms', Math.max(...peaks));

  // The same columns filled bare, on two canvases of a lane's size.
  const c = $('lane-a').querySelector('.peaks-c');
  const bare = document.createElement('canvas');
  bare.width = c.width;
  bare.height = c.height;
  const ctx = bare.getContext('2d');
  t0 = performance.now();
  for (let i = 0; i < 40; i++) {
    ctx.clearRect(0, 0, bare.width, bare.height);
    ctx.fillStyle = '#888';
    for (let x = 0; x < bare.width; x++) ctx.fillRect(x, 10 + (x % 7), 1, 40);
  }
  ctx.getImageData(0, 0, 1, 1);
  const bareMean = ((performance.now() - t0) / 40) * 2;
  await probe.measure('bare-fill-mean-ms', bareMean);
  await probe.table('timings (ms): a tick is lastOverlayMs + lastShowMs; peaks are both lanes\' lastPeaksMs; bare fills two lanes', [
    ['tick per frame: median / worst', `${median(ticks).toFixed(0)} / ${Math.max(...ticks).toFixed(0)}`],
    ['tick, mean of 600', tickMean.toFixed(3)], ['frame interval median', median(frameGaps).toFixed(1)],
    ['peaks 10 min, mean of 20 / worst', `${peaksMean.toFixed(2)} / ${Math.max(...peaks).toFixed(0)}`],
    ['bare fill of the same columns, mean', bareMean.toFixed(2)]]);
  waves.setTrack(track.frames, track.sample_rate);
  waves.setData(payload);
}

probe.run(async (args) => {
  root.setAttribute('data-autotest', '');
  await probe.report('page-1100-by-760', innerWidth === 1100 && innerHeight === 760, `${innerWidth} × ${innerHeight}`);
  const payload = await probe.fixture('waveforms');
  const track = await probe.fixture('waveforms-track');
  const source = payload.source;
  await probe.report('fixture-waveforms', source.channels.length === 2 && source.bins === source.channels[0].length &&
    payload.master && payload.frames === track.frames && payload.master_meter && payload.master_meter.hop_s > 0,
    `${source.bins} bins of ${source.frames_per_bin} frames`);
  await lanes(payload, track);
  await playhead(payload, track);
  await press(track);
  await rulerAndWords(track);
  await theme(payload);
  await heights();
  await badInput(payload, track);
  await timings(payload, track);
});
