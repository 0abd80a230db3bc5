// The master the page holds against the engine's: the preview's master
// bytes against a fresh measure of the settled plan, and the "waveforms"
// payload's master peaks against those bytes and against the plan.
'use strict';

// Wholly inside the selection, at least this many bins must be compared.
const MASTER_BINS_MIN = 50;
const MASTER_BIN_TOL = 2e-6;
const PLAN_SUM_REL_TOL = 1e-6;

// Σ x² over every channel of an audio buffer's samples.
function sumOfSquares(channels) {
  let s = 0;
  for (const data of channels) for (let i = 0; i < data.length; i++) s += data[i] * data[i];
  return s;
}

function bufferChannels(buf) {
  const out = [];
  for (let c = 0; c < buf.numberOfChannels; c++) out.push(buf.getChannelData(c));
  return out;
}

// The bins of `frames_per_bin` frames lying wholly inside the frames
// [from, from + count) of a file of `total` frames: [first, end).
function binsInside(framesPerBin, bins, total, from, count) {
  if (!(framesPerBin > 0) || !(count > 0)) return [0, 0];
  const first = Math.ceil(from / framesPerBin);
  const to = Math.min(from + count, total);
  const end = Math.min(bins, Math.floor(to / framesPerBin));
  return [first, Math.max(first, end)];
}

// The first bin whose [min, max] differs from the samples' over its frames
// by more than `tol`: {bin, channel, want, got}, or null. `peaks[c][k]` is
// [min, max]; `channels[c]` holds the frames from `from` on.
function binMismatch(peaks, channels, framesPerBin, first, end, from, tol) {
  for (let c = 0; c < channels.length; c++) {
    const data = channels[c];
    for (let k = first; k < end; k++) {
      let lo = Infinity;
      let hi = -Infinity;
      for (let i = k * framesPerBin - from, n = i + framesPerBin; i < n; i++) {
        const v = data[i];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      const got = peaks[c][k];
      if (!(Math.abs(got[0] - lo) <= tol && Math.abs(got[1] - hi) <= tol)) return {bin: k, channel: c, want: [lo, hi], got};
    }
  }
  return null;
}

// The mean height (max − min) of a waveform's bins and its largest |peak|.
function waveHeight(w) {
  let sum = 0;
  let n = 0;
  let peak = 0;
  for (const ch of w.channels) {
    for (const [lo, hi] of ch) {
      sum += hi - lo;
      n++;
      peak = Math.max(peak, Math.abs(lo), Math.abs(hi));
    }
  }
  return {mean: n ? sum / n : 0, peak};
}

async function checkPageIsThePlan(say, where) {
  if (!buffers || !buffers.master) {
    invalid(say, `${where}: the page holds no master buffer to compare`);
    return;
  }
  const held = buffers;
  const m = await within(`${where}: measure_preview`, shellBridge.invoke('measure_preview', {}), 120000);
  const page = sumOfSquares(bufferChannels(held.master));
  const engine = m && typeof m.master_sum_sq === 'number' ? m.master_sum_sq : NaN;
  const rel = Math.abs(page - engine) / Math.max(Math.abs(engine), 1e-30);
  if (!(rel <= PLAN_SUM_REL_TOL)) {
    failed(say, `${where}: the page's master is not the settled plan's: sums of squares ${page} on the page, ${engine} measured (relative ${rel.toExponential(2)}, allowed ${PLAN_SUM_REL_TOL})`);
  } else {
    say(`${where}: the page plays the plan's bytes (sums of squares agree to ${rel.toExponential(2)})`);
  }
  return m;
}

function checkMasterBins(r, say, where) {
  const w = waveforms;
  if (!w || !w.source || !w.master) {
    failed(say, `${where}: the waveforms hold no master beside the source`);
    return;
  }
  const s = w.source;
  const mw = w.master;
  if (mw.bins !== s.bins || mw.frames_per_bin !== s.frames_per_bin || mw.channels.length !== s.channels.length) {
    failed(say, `${where}: the master's waveform is ${mw.bins} bins of ${mw.frames_per_bin} frames × ${mw.channels.length}, the source's ${s.bins} of ${s.frames_per_bin} × ${s.channels.length}`);
    return;
  }
  if (!buffers || !buffers.master) {
    invalid(say, `${where}: the page holds no master buffer to compare the bins with`);
    return;
  }
  const held = bufferChannels(buffers.master);
  if (held.length !== mw.channels.length) {
    failed(say, `${where}: the master buffer has ${held.length} channels, its waveform ${mw.channels.length}`);
    return;
  }
  const [first, end] = binsInside(mw.frames_per_bin, mw.bins, w.frames, buffers.selStart, buffers.frames);
  if (end - first < MASTER_BINS_MIN) {
    invalid(say, `${where}: only ${end - first} of the master's bins lie wholly inside the selection (at least ${MASTER_BINS_MIN} wanted)`);
    return;
  }
  const bad = binMismatch(mw.channels, held, mw.frames_per_bin, first, end, buffers.selStart, MASTER_BIN_TOL);
  if (bad) {
    failed(say, `${where}: the master's bin ${bad.bin} (channel ${bad.channel}) reads [${bad.got.join(', ')}], the page's master buffer [${bad.want.join(', ')}] over the same frames`);
  } else {
    say(`${where}: the master's ${end - first} bins inside the selection equal the page's master buffer`);
  }
}

function checkWaveforms(r, say, where) {
  const w = waveforms;
  if (!w || !w.source || !w.master) {
    failed(say, `${where}: the waveforms hold no master beside the source`);
    return;
  }
  if (w.frames !== r.frames || w.source.frames !== r.frames) {
    failed(say, `${where}: the waveforms are of ${w.frames} frames, the track of ${r.frames}: not this track's`);
  }
  if (w.master_target !== r.target_line) {
    failed(say, `${where}: the master's waveform is for "${w.master_target}", the current plan is "${r.target_line}"`);
  }
  const src = waveHeight(w.source);
  const mst = waveHeight(w.master);
  const ceiling = Math.pow(10, r.plan_ceiling_dbtp / 20);
  if (!(mst.peak <= ceiling + 1e-6)) {
    failed(say, `${where}: the master's waveform peaks at ${mst.peak.toFixed(6)}, over the plan's ceiling ${r.plan_ceiling_dbtp} dBTP (${ceiling.toFixed(6)})`);
  }
  if (typeof r.master_lufs !== 'number' || typeof r.input_lufs !== 'number') {
    invalid(say, `${where}: the readout gives no loudness for the master and the source`);
    return;
  }
  const louder = r.master_lufs > r.input_lufs;
  if (louder ? !(mst.mean > src.mean) : !(mst.mean < src.mean)) {
    failed(say, `${where}: the master is ${louder ? 'louder' : 'quieter'} (${r.master_lufs.toFixed(2)} against ${r.input_lufs.toFixed(2)} LUFS) but its waveform is not ${louder ? 'taller' : 'shorter'} (mean height ${mst.mean.toFixed(4)} against ${src.mean.toFixed(4)})`);
  } else {
    say(`${where}: the master's waveform is this track's, for the current plan, under its ceiling and ${louder ? 'taller' : 'shorter'} than the source's`);
  }
}
