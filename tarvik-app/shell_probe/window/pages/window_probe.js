// The window probe's page: runs the calls the probe's driver sends it
// through the real bridge and the window's commands, and answers each.
'use strict';
const bridge = window.shellBridge;

function argsOf(payload) {
  const args = payload.args || {};
  // A large text is made here rather than carried in the event.
  if (payload.lines) args.text = ('a'.repeat(1023) + '\n').repeat(payload.lines);
  return args;
}

bridge.listen('probe:call', async (e) => {
  const {id, command} = e.payload;
  let answer;
  try {
    const value = await bridge.invoke(command, argsOf(e.payload));
    answer = {id, ok: true, value: value === undefined ? null : value};
  } catch (err) {
    answer = {id, ok: false, value: typeof err === 'string' ? err : String(err && err.message)};
  }
  await bridge.invoke('probe_answer', answer);
});

// The menu's events, reported through the page's log line.
for (const name of ['show-view', 'toggle-log']) {
  bridge.listen(name, (e) => bridge.invoke('js_log', {line: 'event ' + name + ' ' + JSON.stringify(e.payload)}));
}

(async () => {
  if (document.readyState === 'loading') await new Promise((r) => document.addEventListener('DOMContentLoaded', r));
  await bridge.invoke('probe_ready', {width: window.innerWidth, height: window.innerHeight});
  // A small window says its page's size in the log; the main page logs only
  // when the driver asks, so that its first line is the driver's.
  const label = document.title.replace('window probe: ', '');
  if (label !== 'index') await bridge.invoke('js_log', {line: '#1 ' + label + ' page ' + window.innerWidth + ' × ' + window.innerHeight});
  requestAnimationFrame(() => requestAnimationFrame(() => bridge.invoke('probe_drawn', {})));
})();
