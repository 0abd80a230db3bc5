// The knob's plan line over one 16-bit track: what it calls measured is
// what the export measures, a pending move keeps «export» shut with its own
// words, and the row's landing follows the export and then the next apply.
'use strict';

const PLAN_BALANCE = "(the profile's balance with your changes)";

// The number after "lands at" in the plan's words, as written; null if none.
function planLandsAt(text) {
  const m = /lands at ([\u2212-]?\d+\.\d+) LUFS \(([^)]*)\)/.exec(String(text || ''));
  return m ? {text: m[1], number: Number(m[1].replace('\u2212', '-')), how: m[2]} : null;
}

// What a one-track export measured, from its closing words; null if none.
function exportMeasured(landing) {
  const m = /^The master measures (-?\d+\.\d+) LUFS/.exec(String(landing || ''));
  return m ? Number(m[1]) : null;
}

// The knob's hover holds the range line, then the plan's words.
function knobPlanText() {
  return $('loudness-knob').getAttribute('title') || '';
}

// The made master as the knob tells it: measured, the profile's balance,
// the engine's number with the word "measured".
function checkKnobPlan(sayTo, r, where) {
  const plan = knobPlanText();
  const at = planLandsAt(plan);
  const want = TarvikFmt.num(r.master_lufs, 2);
  if (!at) {
    failed(sayTo, `${where}: the knob's plan line names no landing: "${plan}"`);
    return null;
  }
  if (at.how !== 'measured') failed(sayTo, `${where}: the plan line gives "${at.how}" as its how, not "measured"`);
  if (at.text !== want) failed(sayTo, `${where}: the plan line lands at ${at.text} LUFS, the engine's measured master is ${want}`);
  if (!plan.includes(PLAN_BALANCE)) failed(sayTo, `${where}: the plan line does not name ${PLAN_BALANCE}: "${plan}"`);
  const block = $('loud');
  const number = block.querySelector('text.number');
  const how = block.querySelector('.how');
  if (!number || number.textContent !== want) failed(sayTo, `${where}: the knob shows ${number && number.textContent}, not the measured master ${want}`);
  if (!how || how.textContent !== 'measured') failed(sayTo, `${where}: the knob's word is "${how && how.textContent}", not "measured"`);
  return at;
}

// «export»'s reason as drawn beside it on Export.
async function exportWhyOnPage(what) {
  await onView('release');
  await rendered(await askReadout());
  await twoFrames();
  const key = $('export');
  return {disabled: isDisabled(key), why: $('key-why').textContent, title: key.title || '', what};
}

function checkExportWhy(sayTo, got, want) {
  if (want === '') {
    if (got.disabled || got.why) failed(sayTo, `${got.what}: «export» is ${got.disabled ? 'off' : 'on'} with "${got.why}" beside it, where it must be live with no reason`);
  } else if (!got.disabled || got.why !== want) {
    failed(sayTo, `${got.what}: «export» is ${got.disabled ? 'off' : 'on'} with "${got.why}" beside it, not off with "${want}"`);
  }
}

// The export function run with a move pending: nothing written, applied or
// dropped.
async function exportWithPending(sayTo, dir, what) {
  const r0 = await settled(`${what}: before the export tried`);
  const files0 = await within('autotest_list_dir', shellBridge.invoke('autotest_list_dir', {dir}), 10000);
  const held = JSON.stringify(pending);
  await runReleaseExport(false);
  await twoFrames();
  const r1 = await settled(`${what}: after the export tried`);
  const files1 = await within('autotest_list_dir', shellBridge.invoke('autotest_list_dir', {dir}), 10000);
  if (JSON.stringify(files1) !== JSON.stringify(files0)) failed(sayTo, `${what}: the export tried with a move pending wrote into ${dir}`);
  if (r1.applies !== r0.applies) failed(sayTo, `${what}: the export tried with a move pending applied (${r0.applies} → ${r1.applies})`);
  if (JSON.stringify(pending) !== held) failed(sayTo, `${what}: the export tried with a move pending dropped it (${held} → ${JSON.stringify(pending)})`);
}

// The page's folder chosen through «choose folder» with the panel answered.
async function chooseExportDir(dir) {
  await chooseExportFolder(say, dir, 'the plan line\'s export folder');
}

// The focused row's landing on Tracks as a number, or null.
function rowLandingNumber(r) {
  const parts = landingParts(landingsDrawn(r).tracks);
  return parts ? parts.number : null;
}

async function autotestPlanLine(states) {
  const sayTo = (m) => say(`plan line: ${m}`);
  const r0 = await settled('the plan line leg');
  const input = r0.autotest_16bit;
  const dir = r0.autotest_dir;
  if (!input || !dir) {
    invalid(sayTo, input ? 'the leg needs TARVIK_AUTOTEST (a folder to export into)' : 'the leg needs TARVIK_AUTOTEST_16BIT');
    return;
  }
  const found = {paths: listedPaths(r0), profile: r0.profile, reference: r0.reference || null, mode: r0.target_mode, dir: exportDir};
  const from = autotestFailures.length;
  let exported = null;
  try {
    await onView('tracks');
    await listExactly(sayTo, [input], 'the 16-bit track alone');
    if (found.reference) await within('set_reference null', shellBridge.invoke('set_reference', {path: null}), 10000);
    if ((await settled('the reference cleared')).profile !== 'streaming') {
      chooseOnPage(sayTo, $('profile'), 'streaming', 'the plan line: the profile streaming');
      await asked('the profile streaming', (x) => x.profile === 'streaming', 15000);
    }
    // A folder an earlier leg chose is forgotten for now, so that «export»
    // is seen before one is chosen; it comes back at the end.
    exportDir = null;
    await makeTheMasters(states, sayTo);
    await waitFor('the centre to open', () => centreOpen, 30000);
    await onView('sound');
    let r = await settled('the 16-bit track made');
    await rendered(r);
    await twoFrames();
    const made = checkKnobPlan(sayTo, r, 'made');

    // A loudness move applied on the render path.
    const knob = $('loudness-knob');
    const lo = Number(knob.getAttribute('aria-valuemin'));
    const down = Math.round(Math.max(lo, soundKnob.value() - 2.0) * 10) / 10;
    await moveKnob(sayTo, down);
    r = await applyPressed(sayTo, 'the loudness applied');
    const lr = r.last_release || {};
    // The render path re-plans only: nothing refined (the whole master
    // follows the reply on either path).
    if (!(lr.refine_s === 0 && lr.replan_s > 0)) invalid(sayTo, `the loudness apply did not take the render path (${JSON.stringify(lr)})`);
    const moved = checkKnobPlan(sayTo, r, 'after the loudness apply');
    if (made && moved && !(Math.abs(moved.number - made.number) > 1)) {
      failed(sayTo, `after the loudness apply the plan line lands at ${moved.text} LUFS, not more than 1 dB from ${made.text}`);
    }
    if (moved && !moved.text.startsWith('\u2212')) failed(sayTo, `the plan line writes ${moved.text} without the true minus`);
    const landsAt = numberOr0(r.base_lufs) + numberOr0(r.controls && r.controls.loudness_db);
    await onView('tracks');
    const targetText = $('target-line').textContent;
    if (!targetText.includes(`${TarvikFmt.num(landsAt, 1)} LUFS`)) {
      failed(sayTo, `the Target panel says "${targetText}", not the loudness the master is made at (${TarvikFmt.num(landsAt, 1)} LUFS)`);
    }

    // «export» before and after a folder is chosen.
    checkExportWhy(sayTo, await exportWhyOnPage('before a folder is chosen'), 'choose a folder first');
    await chooseExportDir(dir);
    checkExportWhy(sayTo, await exportWhyOnPage('with a folder'), '');
    const what = $('export-what').textContent;
    if (!what.startsWith('One track:')) failed(sayTo, `the one-track description reads "${what}"`);

    // Mid left pending.
    await onView('sound');
    await moveControl(sayTo, 'mid', 3);
    checkExportWhy(sayTo, await exportWhyOnPage('mid pending'), 'not applied yet — press apply on Sound (mid +3.0 dB)');
    await onView('sound');
    await moveControl(sayTo, 'mid', 0);

    // The loudness left pending.
    const up = Math.round((soundKnob.value() + 1.0) * 10) / 10;
    await moveKnob(sayTo, up);
    await twoFrames();
    const loudWords = `loudness ${TarvikFmt.num(up, 1)} LUFS`;
    const note = `${$('status-what').textContent} · ${$('status-detail').textContent}`;
    if (note !== `Not applied yet · ${loudWords}`) failed(sayTo, `with the loudness pending the apply note reads "${note}", not "Not applied yet · ${loudWords}"`);
    checkExportWhy(sayTo, await exportWhyOnPage('loudness pending'), `not applied yet — press apply on Sound (${loudWords})`);
    await exportWithPending(sayTo, dir, 'loudness pending');
    await putControlsBack(sayTo, 'the pending loudness taken back');

    // The one-track export.
    r = await settled('before the export');
    await rendered(r);
    const planned = planLandsAt(knobPlanText());
    const before = rowLandingNumber(r);
    await onView('release');
    const restore = exportOneFile(sayTo, 'the one-track export');
    const answer = autotestOverwriteAnswer;
    autotestOverwriteAnswer = true;
    try {
      const ran = exportRun;
      press('export', sayTo);
      await waitFor('the one-track export to end', () => exportRun && exportRun !== ran && exportRun.done, 300000);
      exported = exportRun.done;
      await exportOver('the one-track export');
    } finally {
      autotestOverwriteAnswer = answer;
      restore();
    }
    if (!exported.ok) failed(sayTo, `the one-track export failed: ${exported.error}`);
    const measured = exportMeasured(exported.landing);
    r = await settled('after the export');
    await rendered(r);
    await onView('tracks');
    const after = rowLandingNumber(r);
    if (measured === null) {
      failed(sayTo, `the export's words name no measured loudness: "${exported.landing}"`);
    } else {
      if (!planned || planned.how !== 'measured' || planned.number !== measured) {
        failed(sayTo, `the plan line calls ${planned ? `${planned.text} (${planned.how})` : 'nothing'} measured, the export measures ${measured.toFixed(2)} LUFS`);
      }
      for (const [when, v] of [['before', before], ['after', after]]) {
        if (v === null || Math.abs(v - measured) > 0.05) failed(sayTo, `the row's landing ${when} the export reads ${v}, not within 0.05 dB of the export's ${measured.toFixed(2)}`);
      }
    }

    // A later apply leaves the export's number.
    await onView('sound');
    await moveKnob(sayTo, Math.round((soundKnob.value() + 1.0) * 10) / 10);
    r = await applyPressed(sayTo, 'an apply after the export');
    await onView('tracks');
    const later = rowLandingNumber(r);
    if (measured !== null && (later === null || Math.abs(later - measured) <= 0.05)) {
      failed(sayTo, `after a later apply the row's landing reads ${later}, still the export's ${measured.toFixed(2)}`);
    }
  } finally {
    exportDir = found.dir;
    await onView('tracks');
    await listExactly(sayTo, found.paths, 'the list put back');
    if (found.profile && (await askReadout()).profile !== found.profile) {
      chooseOnPage(sayTo, $('profile'), found.profile, `the plan line: the profile put back to ${found.profile}`);
      await asked(`the profile ${found.profile} put back`, (x) => x.profile === found.profile, 15000);
    }
    if (found.reference) {
      await within('set_reference', shellBridge.invoke('set_reference', {path: found.reference}), 10000);
      if (found.mode) await within('set_target_mode', shellBridge.invoke('set_target_mode', {mode: found.mode}), 10000);
    }
    await settled('the plan line leg put back');
  }
  if (autotestFailures.length === from) sayTo(`done: the export measured ${exported && exported.landing}`);
}
