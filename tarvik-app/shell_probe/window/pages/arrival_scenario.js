// The preview's arrival in the real window: from the page asking for the
// preview to the page holding audio buffers ready to play, less the
// engine's render. A make of the mix named at start opens the centre (its
// first preview), then the page asks for the same preview again and again
// as a click does; each arrival is read from the page's own log line
// ("… ipc N ms, unpack N ms …") and the engine's render from the readout.
// Then the buffers are held against the packed floats bit for bit.
// Reports through the page's log: "ok {name}", "FAIL {name}: {detail}",
// "measure {name} {value}".
'use strict';

const ARRIVAL_ROUNDS = 9;
const PREVIEW_LINE = /^preview: (\d+) frames × (\d+) ch at \d+ Hz, master yes; ipc (\d+) ms, unpack (\d+) ms; /;
// The bound beyond the render (ms): WINDOW_PROBE_ARRIVAL_MS, else 60.
let arrivalBound = 60;

const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];

// The figures of the last preview line logged since `mark`, with the
// engine's last render.
async function arrivalSince(mark) {
  const line = since(mark).find((l) => PREVIEW_LINE.test(l));
  if (!line) return null;
  const m = PREVIEW_LINE.exec(line);
  const r = await shellBridge.invoke('readout', {});
  const ipc = Number(m[3]);
  const unpackMs = Number(m[4]);
  return {frames: Number(m[1]), channels: Number(m[2]), ipc, unpack: unpackMs, render: r.last_render_ms,
    arrival: ipc + unpackMs - r.last_render_ms};
}

async function firstArrival() {
  await firstReadout;
  ok('mix-listed', await until(() => trackList(readout).length === 1, 15000), JSON.stringify(readout).slice(0, 200));
  await shellBridge.invoke('set_profile', {name: 'streaming'});
  ok('make-live', await until(() => !$('make-release').disabled, 60000), readout.to_target_reason);
  const mark = logLines.length;
  $('make-release').click();
  ok('centre-opens', await until(() => centreOpen && buffers && view === 'sound', 300000), since(mark).join(' | '));
  const a = await arrivalSince(mark);
  ok('first-preview-logged', a !== null, since(mark).join(' | '));
  if (a) {
    measure('first-arrival-ms', a.arrival);
    measure('first-ipc-ms', a.ipc);
    measure('first-unpack-ms', a.unpack);
    measure('first-render-ms', a.render);
  }
}

// The same preview asked for again, as a click's refresh does, with the
// page and the engine idle between.
async function arrivals() {
  // The made track's meters are measured after the centre opens: their
  // work would share the cores with the first rounds.
  ok('meters-measured', await until(() => waveforms && waveforms.master_meter && waveforms.source_meter, 60000));
  const got = [];
  for (let i = 0; i < ARRIVAL_ROUNDS; i++) {
    await sleep(300);
    const mark = logLines.length;
    const before = (await probeDo('threads_cpu', {})).threads;
    await refreshPreview(null, 0);
    const after = (await probeDo('threads_cpu', {})).threads;
    const a = await arrivalSince(mark);
    if (!a) continue;
    // The render is the round's one long piece of work on one thread: its
    // time on the clock over its time on a core is how much the machine's
    // other work stretched this round, measured in the round itself.
    const renderCpu = Math.max(0, ...Object.keys(after).map((t) => after[t] - (before[t] || 0)));
    a.stretch = renderCpu > 0 ? Math.max(1, a.render / renderCpu) : 1;
    a.judged = a.arrival / a.stretch;
    got.push(a);
  }
  ok('arrivals-logged', got.length === ARRIVAL_ROUNDS, `${got.length} of ${ARRIVAL_ROUNDS}`);
  if (got.length === 0) return;
  const pick = (k) => median(got.map((a) => a[k]));
  measure('preview-frames', got[0].frames);
  measure('preview-mb', (32 + got[0].frames * got[0].channels * 8) / 1e6);
  measure('arrival-median-ms', pick('arrival'));
  measure('arrival-max-ms', Math.max(...got.map((a) => a.arrival)));
  measure('ipc-median-ms', pick('ipc'));
  measure('unpack-median-ms', pick('unpack'));
  measure('render-median-ms', pick('render'));
  measure('stretch-median', pick('stretch'));
  measure('arrival-judged-median-ms', pick('judged'));
  measure('arrival-bound-ms', arrivalBound);
  // Each arrival is judged at the pace the round's own render ran: busy
  // neighbours on the cores stretch the thread hops and copies of the
  // arrival as they stretch the render, while on a quiet machine (a
  // stretch of 1) the arrival is judged as the clock gives it.
  ok('arrival-within-bound', pick('judged') <= arrivalBound,
    `median ${pick('judged')} ms (${pick('arrival')} ms by the clock) beyond the render over ${arrivalBound} ms: ` +
    got.map((a) => `ipc ${a.ipc} + unpack ${a.unpack} - render ${a.render.toFixed(1)}, stretch ${a.stretch.toFixed(2)}`).join(' | '));
}

// The audio buffers hold the floats the engine packed, bit for bit: each
// channel's words against the packed block's (interleaved frame by frame).
async function bitForBit() {
  const bytes = await shellBridge.invoke('get_preview', {});
  const b = unpack(bytes);
  const count = b.channels * b.frames;
  const words = new Uint32Array(bytes, 32, count * 2);
  let bad = '';
  for (const [s, side] of [[0, b.input], [1, b.master]]) {
    for (let c = 0; c < b.channels && !bad; c++) {
      const d = side.getChannelData(c);
      const got = new Uint32Array(d.buffer, d.byteOffset, b.frames);
      for (let i = 0; i < b.frames; i++) {
        const want = words[s * count + i * b.channels + c];
        if (got[i] !== want) {
          bad = `side ${s} channel ${c} frame ${i}: ${got[i].toString(16)} for ${want.toString(16)}`;
          break;
        }
      }
    }
  }
  ok('buffers-hold-the-packed-floats', bad === '' && shapedLike(b), bad);
}

function shapedLike(b) {
  return b.input.length === b.frames && b.master.length === b.frames && b.input.numberOfChannels === b.channels;
}

(async () => {
  try {
    await shellBridge.invoke('probe_ready', {width: window.innerWidth, height: window.innerHeight});
    const bound = Number(await probeDo('env', {name: 'WINDOW_PROBE_ARRIVAL_MS'}));
    if (bound > 0) arrivalBound = bound;
    await firstArrival();
    await arrivals();
    await bitForBit();
    ok('no-js-error-at-end', !logLines.some((l) => /^js (error|rejection):/.test(l)),
      logLines.filter((l) => l.startsWith('js ')).join(' | '));
  } catch (e) {
    ok('scenario-ran', false, `${e && e.message} ${e && e.stack}`);
  }
  await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
})();
