// The release panel's verdict against the rows as they are now, and the
// words the window must not use; one track made quieter takes the album
// over the acceptance and back.
'use strict';

// A row's landing: measured, else expected.
function albumRowLanding(t) {
  if (typeof t.landed_lufs === 'number') return t.landed_lufs;
  return typeof t.predicted_lufs === 'number' ? t.predicted_lufs : null;
}

// The release panel under the list.
function releasePanelElement() {
  return $('release-sentence').closest('.under') || $('release-sentence').parentElement;
}

// `want`: "over", "within" or undefined (either, as the spread says).
function checkReleaseVerdict(say, where, want) {
  const r = lastDrawn || readout;
  const lands = trackList(r).map(albumRowLanding);
  if (lands.some((v) => v === null) || lands.length < 2) {
    invalid(say, `${where}: the rows give no landing to spread (${JSON.stringify(lands)})`);
    return null;
  }
  const rows = Math.max(...lands) - Math.min(...lands);
  const el = $('release-sentence');
  const text = plainMinus(el.textContent);
  const m = /The loudest and quietest tracks are (\d+\.\d\d) dB apart \(a release should stay within (\d+\.\d) dB\) — (OK|more than that)/.exec(text);
  if (!m) {
    failed(say, `${where}: the release panel gives no spread: "${text}"`);
    return null;
  }
  const spread = Number(m[1]);
  const acceptance = Number(m[2]);
  if (Math.abs(spread - rows) > 0.01) failed(say, `${where}: the panel's spread ${m[1]} dB is not the rows' ${rows.toFixed(3)} dB`);
  const over = spread > acceptance;
  if (over) {
    if (m[3] === 'OK' || /— OK|holding together/.test(text)) failed(say, `${where}: an album over the acceptance is also called OK: "${text}"`);
    if (!el.classList.contains('warn')) failed(say, `${where}: an album over the acceptance is not shown as a warning`);
  } else if (m[3] !== 'OK') {
    failed(say, `${where}: an album within the acceptance does not say "— OK": "${text}"`);
  }
  if (want === 'over' && !over) failed(say, `${where}: the album should be over the ${acceptance} dB acceptance and the panel says ${spread} dB`);
  if (want === 'within' && over) failed(say, `${where}: the album should be within the ${acceptance} dB acceptance and the panel says ${spread} dB`);
  const hover = el.title || '';
  if (!hover.includes('0.3 dB')) failed(say, `${where}: the 0.3 dB mark is not in the panel's hover ("${hover}")`);
  if (/0\.3 dB/.test(text)) failed(say, `${where}: the 0.3 dB mark stands on the panel as a second verdict: "${text}"`);
  const panel = releasePanelElement().innerText || '';
  for (const word of ['Δ', 'estimated', 'focused']) if (panel.includes(word)) failed(say, `${where}: the release panel says "${word}"`);
  const cache = $('release-cache').textContent;
  if (/memory|MB/.test(cache)) failed(say, `${where}: the panel's cache line says "${cache}"`);
  say(`${where}: the panel's spread ${m[1]} dB (rows ${rows.toFixed(2)}) — ${m[3]}`);
  return {spread, over};
}

// Nothing the window shows says "adjustments": the word is "changes".
function checkNoAdjustmentWord(say, where) {
  const shown = [];
  for (const name of VIEWS) {
    const v = document.getElementById(`view-${name}`);
    if (v) shown.push(v.innerText || '');
  }
  const bars = [...document.querySelectorAll('header, footer, #status, #bottom-bar, #top-bar')].map((e) => e.innerText || '');
  const hit = [...shown, ...bars].map((t) => /adjustments?/i.exec(t)).find(Boolean);
  if (hit) failed(say, `${where}: the window says "${hit[0]}" (the word is "changes")`);
}

// One track taken down by `offsetDb` on its own Loudness, applied: the
// album goes over the acceptance and says so; then back, and OK again.
async function albumQuieter(sayTo, index, offsetDb) {
  const r0 = await settled('the album before a track is made quieter');
  if (trackList(r0).length < 2) {
    invalid(sayTo, 'one track made quieter needs an album');
    return;
  }
  await onView('sound');
  if (r0.focused !== index) {
    focusTrack(index);
    await asked(`track ${index + 1} on screen`, (x) => x.focused === index && !x.loading && !!x.has_master, 60000);
    await settled(`track ${index + 1} on screen`);
  }
  const at = soundKnob.value();
  const down = Math.round((at - offsetDb) * 10) / 10;
  if (!(await moveKnob(sayTo, down))) return;
  await applyPressed(sayTo, `track ${index + 1} down by ${offsetDb} dB`);
  await onView('tracks');
  await twoFrames();
  checkReleaseVerdict(sayTo, `track ${index + 1} down by ${offsetDb} dB`, 'over');
  checkNoAdjustmentWord(sayTo, `track ${index + 1} down by ${offsetDb} dB`);
  await onView('sound');
  if (!(await moveKnob(sayTo, Math.round(at * 10) / 10))) return;
  await applyPressed(sayTo, `track ${index + 1} back`);
  await onView('tracks');
  await twoFrames();
  checkReleaseVerdict(sayTo, `track ${index + 1} back at rest`, 'within');
}
