// The Sound view's track drop-down: hidden with one track; with several it
// stands beside the arrows, lists the rows in order and follows the focus.
'use strict';

function pickOptions() {
  return [...$('track-pick').options].map((o) => ({value: o.value, text: o.textContent, title: o.title}));
}

function checkPickAgainst(sayTo, r, label) {
  const pick = $('track-pick');
  const rows = trackList(r);
  const opts = pickOptions();
  if (opts.length !== rows.length) {
    failed(sayTo, `${label}: the drop-down holds ${opts.length} option(s) for ${rows.length} row(s)`);
    return;
  }
  rows.forEach((t, i) => {
    const whole = `${i + 1} · ${t.display}`;
    const o = opts[i];
    if (o.value !== String(i)) failed(sayTo, `${label}: option ${i + 1} has the value "${o.value}"`);
    if (o.title !== whole) failed(sayTo, `${label}: option ${i + 1}'s hover is "${o.title}", not "${whole}"`);
    if (o.text !== whole && !(o.text.endsWith('…') && whole.startsWith(o.text.slice(0, -1).trimEnd()))) {
      failed(sayTo, `${label}: option ${i + 1} reads "${o.text}", neither "${whole}" nor its shortening with "…"`);
    }
  });
  if (pick.value !== String(r.focused)) failed(sayTo, `${label}: the drop-down shows option ${pick.value}, the focused row is ${r.focused}`);
  const arrows = [$('prev-track'), $('next-track')].map((b) => isDisabled(b));
  if (isDisabled(pick) !== (arrows[0] && arrows[1])) failed(sayTo, `${label}: the drop-down is ${isDisabled(pick) ? 'disabled' : 'enabled'} while the arrows are ${JSON.stringify(arrows)}`);
  const pb = pick.getBoundingClientRect();
  const prev = $('prev-track').getBoundingClientRect();
  const next = $('next-track').getBoundingClientRect();
  const beside = Math.abs(pb.top + pb.height / 2 - (prev.top + prev.height / 2)) < Math.max(pb.height, prev.height) / 2 &&
      pb.left >= prev.left - 1 && pb.right <= next.right + 1;
  if (!beside) failed(sayTo, `${label}: the drop-down does not stand beside ← and →`);
}

async function autotestTrackPick(sayTo, wantRows) {
  await onView('sound');
  let r = await settled('the track drop-down');
  await rendered(r);
  await twoFrames();
  const rows = trackList(r).length;
  if (rows !== wantRows) invalid(sayTo, `the track pick was asked for ${wantRows} row(s) and the list holds ${rows}`);
  const pick = $('track-pick');
  if (rows < 2) {
    for (const id of ['track-pick', 'prev-track', 'next-track']) {
      if (drawnOnPage($(id))) failed(sayTo, `with one track «${id}» is shown`);
    }
  } else {
    if (!drawnOnPage(pick)) failed(sayTo, `with ${rows} tracks the drop-down is not shown`);
    checkPickAgainst(sayTo, r, `${rows} tracks`);
    const cut = pickOptions().filter((o) => o.text !== o.title).map((o) => `"${o.text}"`);
    const long = trackList(r).filter((t) => String(t.display).length > 24).length;
    sayTo(`the track pick: ${long} name(s) over 24 characters; ${cut.length ? `shortened ${cut.join(', ')}` : 'no option shortened'}`);
    const arrowsBefore = [isDisabled($('prev-track')), isDisabled($('next-track'))];
    const found = r.focused;
    const to = found === rows - 1 ? 0 : rows - 1;
    chooseOnPage(sayTo, pick, String(to), `the track pick: track ${to + 1}`);
    r = await asked(`the drop-down's choice of row ${to + 1}`, (x) => x.focused === to && x.file === trackList(x)[to].path && !x.loading, 60000);
    await rendered(r);
    await twoFrames();
    if (!r.has_master) failed(sayTo, `row ${to + 1} chosen by the drop-down shows no master`);
    const arrowsAfter = [isDisabled($('prev-track')), isDisabled($('next-track'))];
    if (JSON.stringify(arrowsAfter) !== JSON.stringify(arrowsBefore)) failed(sayTo, `a choice changed the arrows from ${JSON.stringify(arrowsBefore)} to ${JSON.stringify(arrowsAfter)}`);
    checkPickAgainst(sayTo, r, `after choosing row ${to + 1}`);
    if (to > 0) {
      chooseOnPage(sayTo, pick, '0', 'the track pick: track 1');
      r = await asked('the drop-down back on row 1', (x) => x.focused === 0 && !x.loading, 60000);
      await rendered(r);
    }
    press('next-track', sayTo);
    r = await asked('«next track →» to focus row 2', (x) => x.focused === 1 && !x.loading, 60000);
    await rendered(r);
    await twoFrames();
    if (pick.value !== '1') failed(sayTo, `«next track →» left the drop-down on option ${pick.value}`);
    if (found !== 1) {
      chooseOnPage(sayTo, pick, String(found), 'the track pick: the track found at the start');
      await asked('the focused row put back', (x) => x.focused === found && !x.loading, 60000);
    }
  }
  sayTo('track pick: done');
}
