// What a scenario of the real window needs to report and wait: loaded after
// the page's own scripts and before the scenario. Reports go through the
// page's log: "ok {name}", "FAIL {name}: {detail}", "measure {name} {value}".
'use strict';

let probeFailures = 0;
let probeId = 0;
const probeWaiting = new Map();

function ok(name, good, detail) {
  if (!good) probeFailures += 1;
  log(good ? `ok ${name}` : `FAIL ${name}: ${detail === undefined ? '' : String(detail)}`);
}

function measure(name, value) {
  log(`measure ${name} ${value.toFixed(3)}`);
}

shellBridge.listen('probe:done', (e) => {
  const w = probeWaiting.get(e.payload.id);
  if (w) {
    probeWaiting.delete(e.payload.id);
    w(e.payload);
  }
});

// Asks the probe for an action; its answer within 20 s, else a refusal.
function probeDo(action, args) {
  const id = ++probeId;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      probeWaiting.delete(id);
      reject(new Error(`${action}: no answer within 20 s`));
    }, 20000);
    probeWaiting.set(id, (answer) => {
      clearTimeout(timer);
      if (answer.ok) resolve(answer.value);
      else reject(new Error(String(answer.value)));
    });
    shellBridge.invoke('probe_do', {id, action, args: args || {}});
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `ready()` holds; false after `ms`.
async function until(ready, ms = 5000) {
  const end = performance.now() + ms;
  while (performance.now() < end) {
    if (ready()) return true;
    await sleep(20);
  }
  return !!ready();
}

const logged = (text) => logLines.includes(text);
const since = (mark) => logLines.slice(mark);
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
