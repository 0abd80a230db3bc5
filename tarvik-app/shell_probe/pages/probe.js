// The shell probe's page driver: runs the checks of the scenario the backend
// names and reports each one.
'use strict';
const violations = [];
const blocked = [];
document.addEventListener('securitypolicyviolation', (e) => { violations.push(e.violatedDirective); blocked.push(String(e.blockedURI)); });
let missingFailed = false;
window.addEventListener('error', (e) => { if (e.target && e.target.id === 'missing') missingFailed = true; }, true);

const bridge = window.shellBridge;
const report = (name, ok, detail) => bridge.invoke('report', {name, ok: !!ok, detail: detail === undefined ? null : String(detail)});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rejection = async (promise) => { try { await promise; return {resolved: true}; } catch (e) { return {resolved: false, value: e}; } };
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function checkPage() {
  await sleep(50);
  await report('inline-script-refused', window.inlineRan === undefined, window.inlineRan);
  const bg = getComputedStyle(document.body).backgroundColor;
  await report('nonce-style-applied', bg === 'rgb(10, 120, 200)' && getComputedStyle(document.getElementById('styled')).color === 'rgb(0, 200, 0)', bg);
  const attr = getComputedStyle(document.getElementById('attr')).color;
  await report('style-attribute-refused', attr !== 'rgb(255, 0, 0)', attr);
  // The policy's connect-src names only the IPC origins: even the page's own
  // files cannot be fetched; a missing script fails as an element load (the
  // scheme's 404, not the policy: the bench scenario fetches its status).
  const missingBlocked = blocked.some((u) => u.includes('missing.js'));
  await report('unknown-key-fails-other-scripts-run', missingFailed && !missingBlocked && window.afterRan === true, missingFailed + ' ' + missingBlocked + ' ' + window.afterRan);
  const own = await rejection(fetch('probe.js'));
  await report('own-origin-fetch-refused', !own.resolved, own.value);
  const foreign = await rejection(fetch('https://example.com/'));
  const foreignLocal = await rejection(fetch('http://127.0.0.1:9/'));
  await report('foreign-connection-refused', !foreign.resolved && !foreignLocal.resolved && violations.includes('connect-src'), violations.join(','));
  await report('inline-violation-seen', violations.some((v) => v.startsWith('script-src') || v.startsWith('default-src')), violations.join(','));
  await report('secure-context', window.isSecureContext === true, window.isSecureContext);
  // Leaving the app's pages is refused: the page stays and reports on.
  location.href = 'https://example.com/';
  await sleep(300);
  await report('navigation-refused', location.protocol === 'app:', location.href);
  await bridge.invoke('done', {});
}

async function checkInvoke() {
  const value = {a: 1, b: [true, null, 'x'], c: {d: 2.5}, e: 'ünïcødé “quotes”'};
  const echoed = await bridge.invoke('echo', {value});
  await report('json-roundtrip', same(echoed, value), JSON.stringify(echoed));
  await report('number-args', (await bridge.invoke('sum', {a: 2, b: 0.5})) === 2.5);
  const n = 1 << 20;
  const buf = await bridge.invoke('bytes', {n});
  let bytesOk = buf instanceof ArrayBuffer && buf.byteLength === n;
  if (bytesOk) { const u = new Uint8Array(buf); for (let i = 0; i < n; i++) if (u[i] !== ((i * 31 + 7) & 255)) { bytesOk = false; break; } }
  await report('bytes-as-arraybuffer', bytesOk, buf && buf.byteLength);
  const empty = await bridge.invoke('bytes', {n: 0});
  await report('empty-bytes', empty instanceof ArrayBuffer && empty.byteLength === 0);
  const refused = await rejection(bridge.invoke('refuse', {}));
  await report('sentence-rejects-with-string', !refused.resolved && refused.value === 'nothing to do here: the sentence comes back unchanged', JSON.stringify(refused.value));
  await report('worker-answer', same(await bridge.invoke('worker_echo', {value}), value));
  const wbytes = await bridge.invoke('worker_bytes', {n: 4096});
  await report('worker-bytes', wbytes instanceof ArrayBuffer && wbytes.byteLength === 4096 && new Uint8Array(wbytes)[100] === ((100 * 31 + 7) & 255));
  const many = await Promise.all(Array.from({length: 100}, (_, i) => bridge.invoke('worker_echo', {value: i})));
  await report('hundred-concurrent', same(many, Array.from({length: 100}, (_, i) => i)), JSON.stringify(many.slice(0, 5)));
  const answers = await bridge.invoke('answer_counts', {});
  await report('each-answered-once', answers.double_answers === 0, JSON.stringify(answers));
  const badJson = await rejection(bridge.invoke('bad_json', {}));
  await report('non-json-answer-refused', !badJson.resolved && badJson.value === 'the backend answered with text that is not JSON', badJson.value);
  let solo = 0;
  const unlisten = await bridge.listen('solo', (e) => { solo += e.payload.n; });
  await bridge.invoke('emit_solo', {});
  for (let i = 0; i < 200 && solo === 0; i++) await sleep(10);
  unlisten();
  await bridge.invoke('emit_solo', {});
  await sleep(100);
  await report('listen-and-unlisten', solo === 1, solo);
  const dropped = await rejection(bridge.invoke('drop_reply', {}));
  await report('dropped-reply-rejects', !dropped.resolved && dropped.value === 'the command drop_reply ended without an answer', dropped.value);
  const cases = [
    ['make_master', {}, 'Command make_master not found'],
    ['go_to_step', {step: 1}, 'Command go_to_step not found'],
    ['index_of', {}, 'invalid args `index` for command `index_of`: command index_of missing required key index'],
    ['index_of', {index: -1}, 'invalid args `index` for command `index_of`: invalid value: integer `-1`, expected u64'],
    ['index_of', {index: 1.5}, 'invalid args `index` for command `index_of`: invalid type: floating point `1.5`, expected u64'],
    ['index_of', {index: 'a'}, 'invalid args `index` for command `index_of`: invalid type: string "a", expected u64'],
    ['index_of', new Uint8Array([1, 2, 3]), 'invalid args `index` for command `index_of`: command index_of expected a value for key index but the IPC call used a bytes payload'],
  ];
  for (const [command, args, want] of cases) {
    const r = await rejection(bridge.invoke(command, args));
    await report('refusal ' + command + ' ' + JSON.stringify(args), !r.resolved && r.value === want, JSON.stringify(r.value));
  }
  await report('extra-key-ignored', (await bridge.invoke('index_of', {index: 0, extra: 'x'})) === 0);
  await report('no-args-object', (await bridge.invoke('sum_or_zero')) === 0);
  // Messages that skip the bridge: refused, never a crash.
  const raw = window.webkit.messageHandlers.shell;
  // A message that refers to itself crosses to the shell but has no JSON
  // form.
  const cyclic = {kind: 'invoke', command: 'echo'};
  cyclic.args = cyclic;
  const bad = [42, 'text', null, [], {kind: 'invoke'}, {kind: 'invoke', command: 7}, {kind: 'other'}, {kind: 'invoke', command: 'echo', bytes: '!!'},
    cyclic];
  let allRefused = true;
  for (const [i, m] of bad.entries()) {
    const answer = await raw.postMessage(m).then((text) => JSON.parse(text), (e) => ({thrown: String(e && e.message || e)}));
    if (!answer || typeof answer.err !== 'string' || !answer.err.startsWith('the shell refused a malformed message')) { allRefused = false; await report('malformed message ' + i, false, JSON.stringify(answer)); }
  }
  await report('malformed-messages-refused', allRefused);
  await bridge.invoke('endpoint_checks', {});
  await report('still-alive-after-malformed', (await bridge.invoke('sum', {a: 1, b: 1})) === 2);
  await bridge.invoke('done', {});
}

async function checkEvents() {
  const label = await bridge.invoke('window_label', {});
  const seen = [];
  await bridge.listen('tick', (e) => seen.push(e.payload.i));
  const drags = [];
  for (const name of ['shell:drag-enter', 'shell:drag-drop', 'shell:drag-leave']) {
    await bridge.listen(name, (e) => drags.push([name, e.payload]));
  }
  const menu = [];
  await bridge.listen('menu', (e) => menu.push(e.payload));
  await bridge.invoke('listening', {});
  if (label !== 'main') {
    for (let i = 0; i < 1500 && seen.length < 500; i++) await sleep(10);
    await bridge.invoke('second_seen', {ok: seen.length === 500 && seen.every((v, i) => v === i)});
    return;
  }
  await bridge.invoke('burst', {n: 500});
  for (let i = 0; i < 1000 && seen.length < 500; i++) await sleep(10);
  await report('events-in-order-main', seen.length === 500 && seen.every((v, i) => v === i), seen.length);
  await report('events-reached-second', (await bridge.invoke('second_result', {})) === true);
  const multi = [[], [], [], []];
  await bridge.listen('multi', (e) => multi[e.payload.t].push(e.payload.i));
  await bridge.invoke('burst_threads', {});
  for (let i = 0; i < 500 && multi.some((m) => m.length < 100); i++) await sleep(10);
  await report('events-from-four-threads-each-in-order', multi.every((m) => m.length === 100 && m.every((v, i) => v === i)), multi.map((m) => m.length).join(','));

  const files = await bridge.invoke('panel_files', {});
  await bridge.invoke('arm_panel', {paths: [files.files[0]]});
  const one = await bridge.openPanel({filters: [{name: 'Audio', extensions: ['wav', 'flac']}]});
  await report('panel-one-path', one === files.files[0], JSON.stringify(one));
  await bridge.invoke('arm_panel', {paths: files.files});
  const list = await bridge.openPanel({multiple: true, filters: [{name: 'Audio', extensions: ['wav']}]});
  await report('panel-list', Array.isArray(list) && same([...list].sort(), [...files.files].sort()), JSON.stringify(list));
  await bridge.invoke('arm_panel', {paths: [files.dir]});
  const dir = await bridge.openPanel({directory: true});
  await report('panel-directory', dir === files.dir, JSON.stringify(dir));
  await bridge.invoke('arm_panel', {paths: null});
  const none = await bridge.openPanel({});
  await report('panel-cancel-null', none === null, JSON.stringify(none));

  await bridge.invoke('drag', {drop: true});
  for (let i = 0; i < 400 && !drags.some((d) => d[0] === 'shell:drag-drop'); i++) await sleep(20);
  const enter = drags.find((d) => d[0] === 'shell:drag-enter');
  const drop = drags.find((d) => d[0] === 'shell:drag-drop');
  await report('drag-enter-paths', enter && same(enter[1].paths, files.files), JSON.stringify(drags));
  await report('drag-drop-paths', drop && same(drop[1].paths, files.files), JSON.stringify(drags));
  await report('no-leave-on-drop', !drags.some((d) => d[0] === 'shell:drag-leave'), JSON.stringify(drags));
  drags.length = 0;
  await bridge.invoke('drag', {drop: false});
  for (let i = 0; i < 400 && !drags.some((d) => d[0] === 'shell:drag-leave'); i++) await sleep(20);
  await report('drag-leave', drags.length === 2 && drags[0][0] === 'shell:drag-enter' && drags[1][0] === 'shell:drag-leave' && drags[1][1] === null, JSON.stringify(drags));
  await report('page-not-replaced-by-drop', location.protocol === 'app:' && typeof bridge.invoke === 'function');
  await bridge.invoke('done', {});
}

async function benchBytes() {
  const rounds = 12;
  const size = 14 * 1024 * 1024;
  const time = async (get, n = rounds) => {
    let best = Infinity;
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      const b = await get();
      const t = performance.now() - t0;
      if (b.byteLength !== size) throw 'wrong size ' + b.byteLength;
      best = Math.min(best, t);
    }
    return size / 1e6 / (best / 1000);
  };
  const first = await bridge.invoke('preview', {});
  const view = new Uint8Array(first);
  let equal = first.byteLength === size;
  for (let i = 0; equal && i < size; i += 4099) equal = view[i] === ((i * 31 + 7) & 255);
  await report('preview-bytes-equal', equal && view[size - 1] === (((size - 1) * 31 + 7) & 255));
  const reply = await time(() => bridge.invoke('preview', {}));
  await bridge.invoke('measure', {name: 'reply-bytes-mb-per-s', value: reply});
  const r404 = await fetch('missing.js');
  await report('unknown-key-404', r404.status === 404, r404.status);
  const rOk = await fetch('probe.js');
  await report('scheme-fetch-type', rOk.status === 200 && (rOk.headers.get('content-type') || '').startsWith('text/javascript'), rOk.headers.get('content-type'));
  const scheme = await time(async () => (await fetch('big.bin')).arrayBuffer(), 3);
  await bridge.invoke('measure', {name: 'scheme-fetch-mb-per-s', value: scheme});
  await bridge.invoke('done', {});
}

// The application's dispatcher behind the probe's own commands.
async function checkCommands() {
  await report('cmd-get-theme', (await bridge.invoke('get_theme', {})) === 'system');
  let heard = null;
  bridge.listen('theme', (e) => { heard = e.payload; });
  const set = await bridge.invoke('set_theme', {theme: 'dark'});
  for (let i = 0; i < 100 && heard === null; i++) await sleep(20);
  await report('cmd-set-theme', set === null && heard === 'dark', JSON.stringify([set, heard]));
  const unknown = await rejection(bridge.invoke('make_master', {}));
  await report('cmd-not-found', !unknown.resolved && unknown.value === 'Command make_master not found', JSON.stringify(unknown.value));
  const missing = await rejection(bridge.invoke('set_theme', {}));
  await report('cmd-missing-key', !missing.resolved && missing.value === 'invalid args `theme` for command `set_theme`: command set_theme missing required key theme', JSON.stringify(missing.value));
  const order = [];
  const slow = bridge.invoke('sleep', {ms: 300}).then((v) => order.push('sleep ' + v));
  const fast = bridge.invoke('readout', {}).then((v) => order.push('readout ' + v.seq));
  await Promise.all([slow, fast]);
  await report('cmd-pool-answers-later', same(order, ['readout 0', 'sleep slept']), order.join(', '));
  let pushed = null;
  bridge.listen('readout', (e) => { pushed = e.payload; });
  const folder = await bridge.invoke('track_folder', {});
  const added = await bridge.invoke('add_tracks', {paths: [folder]});
  for (let i = 0; i < 100 && pushed === null; i++) await sleep(20);
  await report('cmd-add-tracks', added === null && pushed !== null && pushed.seq === 1 && pushed.tracks.length === 2,
    JSON.stringify([added, pushed && pushed.seq, pushed && pushed.tracks.map((t) => t.display)]));
  const answered = await bridge.invoke('readout', {});
  pushed = null;
  await bridge.invoke('emit_readout', {});
  for (let i = 0; i < 100 && pushed === null; i++) await sleep(20);
  const keys = Object.keys(answered);
  const sorted = [...keys].sort();
  await report('cmd-readout-keys-in-order', pushed !== null && same(Object.keys(pushed), keys) && !same(keys, sorted) && pushed.seq === 2,
    pushed === null ? 'no readout' : keys.length + ' keys, first ' + Object.keys(pushed).slice(0, 4).join(','));
  await bridge.invoke('done', {});
}

// Making the masters through the dispatcher: the backend's model holds the
// tracks the test generated.
async function checkMake() {
  const peaks = [];
  let last = null;
  bridge.listen('track_peaks', (e) => peaks.push(e.payload));
  bridge.listen('readout', (e) => { if (last === null || e.payload.seq > last.seq) last = e.payload; });
  const tracks = (await bridge.invoke('readout', {})).tracks.length;
  const started = await bridge.invoke('make_release', {});
  await report('make-resolves-null', started === null, JSON.stringify(started));
  const again = await rejection(bridge.invoke('make_release', {}));
  await report('make-again-refused-while-making',
    !again.resolved && again.value === 'the masters are being made; the rest of the window waits until they are', JSON.stringify(again));
  let saw_making = false;
  for (let i = 0; i < 3000; i++) {
    if (last !== null && last.making) saw_making = true;
    if (saw_making && last !== null && !last.making) break;
    await sleep(20);
  }
  await report('make-readouts-until-made', saw_making && last !== null && !last.making && last.made === tracks,
    last === null ? 'no readout' : JSON.stringify({making: last.making, made: last.made, error: last.error}));
  let orderOk = tracks > 0;
  for (let i = 0; i < tracks; i++) {
    const kinds = peaks.filter((p) => p.index === i).map((p) => p.kind);
    if (!same(kinds, ['source', 'master'])) orderOk = false;
  }
  await report('make-track-peaks-source-then-master', orderOk && peaks.every((p) => p.peaks.bins > 0 && p.peaks.bins <= 600),
    JSON.stringify(peaks.map((p) => [p.index, p.kind, p.peaks.bins])));
  const stopped = await bridge.invoke('stop_release', {});
  await report('stop-release-counts-in-order', same(Object.keys(stopped), ['running', 'queued', 'made']) &&
    stopped.running === 0 && stopped.queued === 0 && stopped.made === tracks, JSON.stringify(stopped));
  // The make focused the first track and loaded its selection: the previews.
  for (let i = 0; i < 1500 && !(last !== null && last.focused === 0 && last.file !== null && !last.loading && last.has_master); i++) await sleep(20);
  const focused = last;
  const buffer = await bridge.invoke('get_preview', {});
  let header = 'not an ArrayBuffer';
  let previewOk = false;
  if (buffer instanceof ArrayBuffer && buffer.byteLength >= 32) {
    const view = new DataView(buffer);
    const magic = view.getUint32(0, true);
    const channels = view.getUint32(4, true);
    const frames = view.getUint32(8, true);
    const rate = view.getFloat32(12, true);
    const start = view.getUint32(28, true);
    header = JSON.stringify({magic: magic.toString(16), channels, frames, rate, start, selection: focused.selection});
    previewOk = magic === 0x54415256 && channels === focused.channels && rate === focused.sample_rate &&
      start === focused.selection[0] && frames === focused.selection[1] - focused.selection[0];
  }
  await report('preview-header-as-the-session', previewOk, header);
  const verified = await bridge.invoke('verify', {});
  await report('verify-json', verified !== null && verified.max_diff_dbfs === null, JSON.stringify(verified));
  const profile = await rejection(bridge.invoke('set_profile', {name: 'Streaming'}));
  const refusal = typeof PROBE_PROFILE_REFUSAL === 'string' ? PROBE_PROFILE_REFUSAL : null;
  await report('set-profile-refusal', !profile.resolved && refusal !== null && profile.value === refusal, JSON.stringify([profile.value, refusal]));
  // Apply, held after its master render: the readout answers at once
  // meanwhile, a second apply is refused, and the first resolves to the
  // preview's bytes once let go.
  const controls = {loudness_db: 1, low_db: 0, mid_db: 0, high_db: 0};
  await bridge.invoke('hold_apply', {});
  const applied = bridge.invoke('apply', {controls}).then((v) => ({resolved: true, value: v}), (e) => ({resolved: false, value: e}));
  for (let i = 0; i < 1500 && !(last !== null && last.busy_what === 'applying the controls'); i++) await sleep(20);
  const asked = performance.now();
  const during = await bridge.invoke('readout', {});
  const readoutMs = performance.now() - asked;
  await report('apply-readout-at-once', during.busy_what === 'applying the controls' && readoutMs < 1000,
    JSON.stringify({busy_what: during.busy_what, ms: readoutMs}));
  const second = await rejection(bridge.invoke('apply', {controls}));
  await report('apply-second-refused', !second.resolved && second.value === 'an apply is already running', JSON.stringify(second));
  await bridge.invoke('release_apply', {});
  const first = await applied;
  let appliedOk = false;
  let appliedWords = JSON.stringify(first.value);
  if (first.resolved && first.value instanceof ArrayBuffer && first.value.byteLength >= 32) {
    const view = new DataView(first.value);
    const frames = view.getUint32(8, true);
    appliedWords = JSON.stringify({bytes: first.value.byteLength, frames, flag: view.getUint32(24, true)});
    appliedOk = view.getUint32(0, true) === 0x54415256 && view.getUint32(24, true) === 1 &&
      first.value.byteLength === 32 + 2 * 4 * frames * focused.channels;
  }
  await report('apply-resolves-arraybuffer', appliedOk, appliedWords);
  const after = await bridge.invoke('readout', {});
  await report('apply-readout-after', after.applies === 1 && after.busy === false && after.error === null,
    JSON.stringify({applies: after.applies, busy: after.busy, error: after.error}));
  await bridge.invoke('done', {});
}

// Exporting a made release from a page: a first export into an empty
// folder, the same export again refused with "EXISTS\n…" naming the
// release folder now there, then with `overwrite` its progress events and
// one "export-done".
async function checkExport() {
  let last = null;
  const heard = [];
  bridge.listen('readout', (e) => { if (last === null || e.payload.seq > last.seq) last = e.payload; });
  bridge.listen('export-progress', (e) => heard.push(['export-progress', e.payload]));
  bridge.listen('export-done', (e) => heard.push(['export-done', e.payload]));
  const tracks = (await bridge.invoke('readout', {})).tracks.length;
  await bridge.invoke('make_release', {});
  const settled = () => last !== null && !last.making && !last.exporting && !last.loading && last.made === tracks;
  for (let i = 0; i < 3000 && !settled(); i++) await sleep(20);
  await report('export-made', settled(), last === null ? 'no readout' : JSON.stringify({made: last.made, error: last.error}));
  const dones = () => heard.filter((h) => h[0] === 'export-done').map((h) => h[1]);
  const exported = async (request) => {
    heard.length = 0;
    const answer = await bridge.invoke('export_release', {request});
    for (let i = 0; i < 3000 && !(dones().length > 0 && !last.exporting); i++) await sleep(20);
    await sleep(300);  // room for a second "export-done" that must not come
    return answer;
  };
  const dir = await bridge.invoke('export_folder', {});
  const request = {dir, rows: ['16-44.1'], containers: ['wav'], mp3: false};
  const first = await exported(request);
  const firstDone = dones();
  await report('export-first-done', first === null && firstDone.length === 1 && firstDone[0].ok === true &&
    firstDone[0].folder !== '', JSON.stringify(firstDone));
  const folder = firstDone.length === 1 ? firstDone[0].folder : '?';

  heard.length = 0;
  const clash = await rejection(bridge.invoke('export_release', {request}));
  await report('export-exists-refused', !clash.resolved &&
    clash.value === `EXISTS\n${dir}/${folder}  (a folder of that name is already there)`, JSON.stringify(clash.value));
  await sleep(300);
  await report('export-exists-sends-nothing', heard.length === 0 && !last.exporting, JSON.stringify(heard));

  const again = await exported({...request, overwrite: true});
  const events = heard.slice();
  const progress = events.filter((h) => h[0] === 'export-progress').map((h) => h[1]);
  const doneAt = events.findIndex((h) => h[0] === 'export-done');
  const kinds = [...new Set(progress.map((p) => p.kind))].sort();
  await report('export-overwrite-progress', again === null && progress.length > 0 && kinds.includes('track') &&
    kinds.includes('file') && doneAt === events.length - 1, JSON.stringify(events.map((h) => h[0] + ' ' + (h[1].kind || ''))));
  const done = dones();
  await report('export-overwrite-one-done', done.length === 1 && done[0].ok === true && done[0].folder === folder &&
    done[0].written.length === tracks + 1 && done[0].written[tracks].endsWith(' report.txt'), JSON.stringify(done));
  await bridge.invoke('done', {});
}

async function startup() {
  await bridge.invoke('measure', {name: 'page-script-since-navigation-ms', value: performance.now()});
  requestAnimationFrame(() => requestAnimationFrame(() => bridge.invoke('drawn', {})));
}

(async () => {
  if (document.readyState === 'loading') await new Promise((r) => document.addEventListener('DOMContentLoaded', r));
  try {
    const scenario = await bridge.invoke('scenario', {});
    if (scenario === 'page') await checkPage();
    else if (scenario === 'invoke') await checkInvoke();
    else if (scenario === 'events') await checkEvents();
    else if (scenario === 'bench') await benchBytes();
    else if (scenario === 'startup') await startup();
    else if (scenario === 'commands') await checkCommands();
    else if (scenario === 'make') await checkMake();
    else if (scenario === 'export') await checkExport();
    else await bridge.invoke('page_ready', {});
  } catch (e) {
    await report('page-driver', false, e && e.stack ? e.stack : String(e));
    await bridge.invoke('done', {});
  }
})();
