// The album made in the reference mode against a loud reference: the
// clipper is said on exactly the rows whose master used it, the plan line
// of each track agrees with its row and with its target line, and the tone
// is the reference's balance, never the profile's.
'use strict';

const REF_MODE_BALANCE = "(the reference's balance with your changes)";

// The album folder listed alone, expanded to its tracks; null when it
// holds fewer than two.
async function refModeListAlbum(sayTo, album) {
  let r = await settled('the album leg: the list before');
  if (listedRows(r) > 0) {
    await removeEveryTrack();
    r = await asked('the list emptied for the album', (x) => listedRows(x) === 0, 15000);
  }
  await addTracks([album]);
  r = await asked(`the album folder ${album} listed`, (x) => trackList(x).length > 0, 15000);
  r = await settled('the album listed');
  await rendered(r);
  if (trackList(r).length < 2) {
    invalid(sayTo, `the album folder ${album} (TARVIK_AUTOTEST_ALBUM) gives ${trackList(r).length} track(s), not two or more`);
    return null;
  }
  return r;
}

// A target-mode radio chosen as a person chooses it.
async function refModeChooseMode(sayTo, mode) {
  const radio = document.querySelector(`input[name="target-mode"][value="${mode}"]`);
  const label = radio && radio.closest('label');
  const why = !radio ? 'missing' : isDisabled(radio) ? 'disabled' : offScreenWhy(label || radio);
  if (why) {
    failed(sayTo, `the target mode "${mode}" cannot be chosen: its radio is ${why}`);
    throw new Error(`choice refused: the target mode ${mode} (${why})`);
  }
  radio.click();
  return asked(`the target mode ${mode}`, (x) => x.target_mode === mode, 15000);
}

// The words a row draws in its state cell.
function refModeRowWords(i) {
  const li = rowElement(i);
  const el = li && li.querySelector('.state .words');
  return el ? el.textContent : '';
}

// The rows of the made album: the clipper said on exactly the rows whose
// master used it. Returns false when the premise does not hold (INVALID).
function checkRefModeRows(sayTo, r) {
  const rows = trackList(r);
  const provisional = rows.filter((t) => t.provisional).map((t) => t.display);
  if (provisional.length) {
    invalid(sayTo, `provisional row(s) after the make: ${provisional.join(', ')}`);
    return false;
  }
  const clipped = rows.filter((t) => t.clipper_used).map((t) => t.display);
  if (clipped.length === 0) {
    invalid(sayTo, 'the loud reference needed the clipper on no track: nothing to see said');
    return false;
  }
  const words = r.clipper_used_words || '';
  if (!words) failed(sayTo, 'the readout gives no words for a master that used the clipper');
  rows.forEach((t, i) => {
    const drawn = refModeRowWords(i);
    const says = words !== '' && drawn.includes(words);
    if (says !== !!t.clipper_used) {
      failed(sayTo, `row ${i + 1} (${t.display}) ${t.clipper_used ? 'used the clipper and does not say so' : 'says the clipper was used, and it was not'}: "${drawn}"`);
    }
  });
  sayTo(`the clipper used on ${clipped.length} of ${rows.length} tracks (${clipped.join(', ')}), said on their rows alone`);
  return true;
}

// One track focused: its row, its target line and the plan line on screen
// tell the same story.
async function checkRefModeTrack(sayTo, i) {
  if (readout.focused !== i) {
    focusTrack(i);
    await asked(`track ${i + 1} focused`, (x) => x.focused === i, 15000);
  }
  await onView('sound');
  const r = await settled(`track ${i + 1} loaded`);
  await rendered(r);
  await twoFrames();
  const row = trackList(r)[i];
  const name = row ? row.display : `track ${i + 1}`;
  if (!row || !!row.clipper_used !== !!r.clipper_used) {
    failed(sayTo, `${name}: the focused track ${r.clipper_used ? 'used' : 'did not use'} the clipper, its row says ${row && row.clipper_used ? 'it did' : 'it did not'}`);
  }
  const line = r.target_line || '';
  if (!line.endsWith('[reference mode]')) failed(sayTo, `${name}: the target line does not end "[reference mode]": "${line}"`);
  if (line.includes('clip on (needed)') !== !!r.clipper_used) {
    failed(sayTo, `${name}: the target line ${line.includes('clip on (needed)') ? 'says' : 'does not say'} "clip on (needed)", and the clipper was ${r.clipper_used ? '' : 'not '}used`);
  }
  const plan = knobPlanText();
  if (!plan) {
    failed(sayTo, `${name}: no plan line on screen`);
    return;
  }
  const words = r.clipper_used_words || '';
  if ((words !== '' && plan.includes(TarvikFmt.signs(words))) !== !!r.clipper_used) {
    failed(sayTo, `${name}: the plan line ${r.clipper_used ? 'does not say' : 'says'} the clipper was used: "${plan}"`);
  }
  if (r.tone_words !== REF_MODE_BALANCE.slice(1, -1)) failed(sayTo, `${name}: the readout's tone words are "${r.tone_words}", not "${REF_MODE_BALANCE.slice(1, -1)}"`);
  if (!plan.includes(`(${TarvikFmt.signs(r.tone_words || '')})`)) failed(sayTo, `${name}: the plan line does not take its tone words from the readout ("${r.tone_words}"): "${plan}"`);
  if (!plan.includes(REF_MODE_BALANCE) || plan.includes("the profile's balance")) {
    failed(sayTo, `${name}: the plan line does not say ${REF_MODE_BALANCE} alone: "${plan}"`);
  }
}

async function autotestReferenceMode() {
  const sayTo = (m) => say(`reference mode: ${m}`);
  const from = autotestFailures.length;
  const r0 = await settled('the reference-mode leg');
  const album = r0.autotest_album;
  const loud = r0.autotest_reference_loud;
  if (!album || !loud) {
    if (!album) failed(sayTo, 'the reference-mode leg needs TARVIK_AUTOTEST_ALBUM');
    if (!loud) failed(sayTo, 'the reference-mode leg needs TARVIK_AUTOTEST_REFERENCE_LOUD');
    return;
  }
  const found = {paths: listedPaths(r0), profile: r0.profile};
  try {
    await onView('tracks');
    let r = await refModeListAlbum(sayTo, album);
    if (!r) return;
    chooseOnPage(sayTo, $('profile'), 'streaming', 'the reference mode: streaming');
    await asked('the profile streaming', (x) => x.profile === 'streaming', 15000);
    await chooseReferenceOnPage(sayTo, loud);
    await refModeChooseMode(sayTo, 'reference');
    await settled('the reference mode chosen');
    await makeTheMasters(runReadouts, sayTo);
    r = await settled('the album made in the reference mode');
    await onView('tracks');
    await rendered(r);
    if (!checkRefModeRows(sayTo, r)) return;
    for (let i = 0; i < trackList(r).length; i++) await checkRefModeTrack(sayTo, i);
    if (autotestFailures.length === from) sayTo(`done: ${trackList(r).length} tracks under "${r.target_line}"`);
  } finally {
    await onView('tracks');
    if ((await askReadout()).reference) {
      press('clear-ref', sayTo);
      await asked('the reference cleared', (x) => !x.reference, 15000);
    }
    await listExactly(sayTo, found.paths, 'the list put back');
    if (found.profile && (await askReadout()).profile !== found.profile) {
      chooseOnPage(sayTo, $('profile'), found.profile, 'the reference mode: the profile put back');
      await asked(`the profile ${found.profile} put back`, (x) => x.profile === found.profile, 15000);
    }
    const end = await settled('the reference-mode leg put back');
    await rendered(end);
    if (end.reference || end.target_mode !== 'profile') {
      failed(sayTo, `the leg ends with the reference ${end.reference || 'cleared'} in the mode "${end.target_mode}", not cleared in "profile"`);
    }
  }
}
