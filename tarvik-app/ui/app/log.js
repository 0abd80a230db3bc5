// The log: every line the page says, its drawer and its copy.
'use strict';

const AUTOTEST_SUMMARY = /^autotest: FAILED \d+ check/;

function clockNow() {
  const d = new Date();
  const two = (v) => String(v).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

function sendLine(line) {
  if (typeof shellBridge === 'undefined') return;
  try {
    // A failed line stays on the page; saying so would log again.
    shellBridge.invoke('js_log', {line}).catch(() => {});
  } catch (e) {
    void e;
  }
}

function log(text) {
  const t = String(text);
  logSeq += 1;
  logLines.push(t);
  if (t.includes('FAILED') && !AUTOTEST_SUMMARY.test(t)) autotestFailures.push(t);
  const line = `${clockNow()} ${t}`;
  logFull.push(line);
  logShown.unshift(line);
  if (logShown.length > LOG_SHOWN) logShown.length = LOG_SHOWN;
  const block = typeof document !== 'undefined' ? $('log') : null;
  if (block) block.textContent = logShown.join('\n');
  sendLine(`#${logSeq} ${t}`);
}

function logDrawerOpen() {
  const drawer = $('log-drawer');
  return !!drawer && !drawer.hidden;
}

function setLogDrawer(open, how) {
  if (!!open === logDrawerOpen()) return;
  const drawer = $('log-drawer');
  drawer.hidden = !open;
  if (open) replay(drawer, 'opening');
  setClass($('log-toggle'), 'live', !!open);
  log(`log drawer: ${open ? 'opened' : 'closed'} (${how})`);
}

async function copyLog() {
  const text = logFull.join('\n');
  const k = text.split('\n').filter((l) => l !== '').length;
  try {
    await shellBridge.invoke('copy_text', {text});
    log(`log: ${k} lines copied`);
  } catch (e) {
    pageFailure(`copy: ${errorText(e)}`);
  }
}

// A refusal's sentence: the bridge rejects with the text, or an Error.
function errorText(e) {
  if (typeof e === 'string') return e;
  return e && e.message !== undefined ? String(e.message) : String(e);
}
