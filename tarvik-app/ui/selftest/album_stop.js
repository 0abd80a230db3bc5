// After «stop after this track»: the running tracks finished, the waiting
// ones left without a master and said so plainly; a stop during the last
// track leaves nothing said. And the make's time, which stops with it.
'use strict';

// `made` is albumMake's answer with a stop pressed "while the first tracks
// run": the masters missing are said, never as an error.
function checkStoppedEarly(sayTo, made) {
  const r = made.r;
  const rows = trackList(r);
  const n = rows.length;
  const k = rows.filter((t) => t.state === 'done').length;
  const missing = rows.map((t, i) => ({t, i})).filter((x) => x.t.state !== 'done');
  if (k !== made.stopped.running) failed(sayTo, `the stop with ${made.stopped.running} running left ${k} made; the running ones finish and no other starts`);
  if (!missing.length) {
    invalid(sayTo, 'the stop left every master made: nothing was left without one');
    return;
  }
  const note = `Stopped as you asked: ${k} of ${n} masters made.`;
  if (r.queue_note !== note) failed(sayTo, `the readout's queue_note is "${r.queue_note}", not "${note}"`);
  const detail = $('status-detail').textContent;
  if (!detail.includes(note)) failed(sayTo, `the status detail "${detail}" does not say "${note}"`);
  if ($('status').classList.contains('warn') || $('error').textContent) failed(sayTo, `the stop is shown as an error ("${$('error').textContent}")`);
  if ($('status-what').textContent === 'The masters are ready') failed(sayTo, 'with masters missing the banner says "The masters are ready"');
  const sentence = $('release-sentence').textContent;
  if (/— OK|more than that|holding together/.test(sentence)) failed(sayTo, `with masters missing the release panel gives a verdict: "${sentence}"`);
  for (const {t, i} of missing) {
    const li = rowElement(i);
    const words = li && li.querySelector('.state') ? li.querySelector('.state').textContent : '';
    if (!words.includes('not made yet') || /queued/.test(words)) failed(sayTo, `row ${i + 1} (${t.state}) without a master reads "${words}", not "not made yet"`);
  }
  const why = r.to_work_reason || '';
  if (centreOpen || !why.includes('make the masters again') || !why.includes('remove')) {
    failed(sayTo, `with ${missing.length} master(s) missing the centre is ${centreOpen ? 'open' : 'shut'} saying "${why}", not where they are made again or removed`);
  }
  sayTo(`the stop: ${k} of ${n} made, "${note}" in the status detail; ${missing.map((x) => `row ${x.i + 1}`).join(', ')} "not made yet"; the centre shut: "${why}"`);
}

// A stop during the last track: every master made and nothing said of it.
function checkStoppedLast(sayTo, made) {
  const r = made.r;
  const n = trackList(r).length;
  if (r.made !== n) failed(sayTo, `a stop during the last track left ${r.made} of ${n} made`);
  if (r.queue_note) failed(sayTo, `a stop during the last track says "${r.queue_note}"`);
  if ($('status-detail').textContent.includes('Stopped')) failed(sayTo, `a stop during the last track is said: "${$('status-detail').textContent}"`);
  else sayTo(`a stop during the last track: ${r.made} of ${n} made, nothing said`);
}

// "made in N s": the make's time as the page clocked it from its press to
// the readout that said it was over, less what the press and the readout
// took on their way (ownTimeFits), standing still once made.
async function checkMadeIn(sayTo, made) {
  const read = () => {
    const m = /made in ([\d.]+) s/.exec($('status-detail').textContent);
    return m ? Number(m[1]) : null;
  };
  await onView('tracks');
  // A provisional plan is said in the status in its place, by the page's
  // own order: the sentence "made in" would stand in is checked instead.
  const r = lastDrawn;
  if (r && r.provisional && !$('status-detail').textContent) {
    const what = $('status-what').textContent;
    if (!/provisional/.test(what)) failed(sayTo, `with a provisional plan the status says "${what}", neither "made in N s" nor that the plan is provisional`);
    else sayTo(`with every master made the status says "${what}" of the focused track's provisional plan, in place of "made in N s"`);
    return;
  }
  const first = read();
  if (first === null) {
    failed(sayTo, `with every master made the status detail "${$('status-detail').textContent}" gives no "made in N s"`);
    return;
  }
  if (!ownTimeFits(first, made.seconds)) failed(sayTo, `"made in ${first} s" where the make took ${made.seconds.toFixed(1)} s`);
  await waitMs(1500);
  const later = read();
  if (later !== first) failed(sayTo, `"made in ${first} s" counted on to ${later} s after the make`);
  else sayTo(`"made in ${first} s" for a make of ${made.seconds.toFixed(1)} s, standing`);
}
