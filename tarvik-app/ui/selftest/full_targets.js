// The full run's target stages before the make: the line that follows the
// profile, an unreadable reference, the reference measured by the make,
// the three target modes, the list emptied and filled again, and the one
// way forward.
'use strict';

// Every profile of the engine's table, in its order.
function targetProfiles() {
  return choiceList(engineChoices(), 'profiles').map((p) => p.name);
}
const TARGET_MODES = ['profile', 'reference', 'profile+reference'];
const REFERENCE_STAGE = 'reading and measuring the reference';

async function profileOnTracks(p) {
  await onView('tracks');
  chooseOnPage(say, $('profile'), p, `the profile ${p}`);
  await asked(`the profile ${p}`, (x) => x.profile === p && !x.busy, 15000);
  return drawnNow(`the profile ${p}`);
}

// The target as the Tracks view shows it.
function targetOnScreen() {
  return {line: $('target-line').textContent, preview: $('target-preview').textContent, hover: $('target-preview').title};
}

// The target's words on screen against the engine's: they begin with its
// words, and the preview's hover is its line with true minus signs.
// The places in `text` where a name is written shortened: the longest text
// before each "…" with which the name begins, starting a word, trimmed. A name that fits
// is never shortened, so it is found nowhere.
function shortenedNames(text, name) {
  const found = [];
  for (let at = text.indexOf('…'); at >= 0; at = text.indexOf('…', at + 1)) {
    let best = '';
    for (let k = 1; k <= Math.min(at, name.length); k++) {
      const part = text.slice(at - k, at);
      // A shortening starts where a word starts, not inside one.
      const before = at - k > 0 ? text[at - k - 1] : '';
      if (name.startsWith(part) && !/[\p{L}\p{N}]/u.test(before)) best = part;
    }
    if (best.trim()) found.push(best.trim());
  }
  return found;
}

// The engine's words as the page writes them: a reference's name past the
// room the sentences give it written shortened (each shortening of it on
// screen read back to the whole name before the comparison).
function checkTargetShown(sayTo, r, where) {
  const s = targetOnScreen();
  let shown = plainMinus(`${s.line}\n${s.preview}`);
  const name = r.reference ? baseName(r.reference) : '';
  if (name.length > REF_SHORT) {
    for (const cut of shortenedNames(shown, name)) shown = shown.split(`${cut}…`).join(name);
  }
  if (!r.target_words || !shown.startsWith(plainMinus(r.target_words))) {
    failed(sayTo, `${where}: the target's words on screen "${shown}" do not begin with the engine's "${r.target_words}"`);
  }
  if (s.hover !== TarvikFmt.signs(r.target_line)) failed(sayTo, `${where}: the target preview's hover is "${s.hover}", not the engine's line "${r.target_line}" in true minus signs`);
  const hyphens = s.hover.match(SIGN_WRONG);
  if (hyphens) failed(sayTo, `${where}: the target preview's hover writes a number with ${JSON.stringify(hyphens)}, not a true minus sign`);
  return s;
}

// Leaves on `c`: `c.profileLines` = {profile: the engine's target line
// with that profile and no reference}, for the reference stage's chains.
async function fullTargetLine(c) {
  let r = await drawnNow('the target line');
  if (r.reference) {
    await onView('tracks');
    press('clear-ref');
    await asked('the reference cleared', (x) => !x.reference, 10000);
  }
  const lines = [];
  const texts = [];
  const profiles = targetProfiles();
  for (const p of profiles) {
    r = await profileOnTracks(p);
    const where = `the target line with ${p}`;
    if (!r.target_line) failed(say, `${where}: the engine gives no target line`);
    const s = checkTargetShown(say, r, where);
    const kind = $('target-kind').textContent;
    if (kind !== `${p}, no reference`) failed(say, `${where}: the kind line reads "${kind}", not "${p}, no reference"`);
    lines.push(r.target_line);
    texts.push(s.line);
  }
  c.profileLines = Object.fromEntries(profiles.map((p, i) => [p, lines[i]]));
  if (!profiles.length) failed(say, 'the engine hands the page no profiles');
  if (new Set(lines).size !== lines.length) failed(say, `the profiles give target lines that are not distinct: ${JSON.stringify(lines)}`);
  if (new Set(texts).size !== texts.length) failed(say, `the profiles show target texts that are not distinct: ${JSON.stringify(texts)}`);
  await profileOnTracks('streaming');
  say(`the target line follows the profile: ${lines.length} distinct lines, each shown`);
}

function failedRows(r) {
  return trackList(r).filter((t) => t.state === 'failed' || presentText(t.error)).map((t) => t.display);
}

async function fullBadReference() {
  const r0 = await drawnNow('before the unreadable reference');
  const bad = r0.autotest_bad || `${autotestTrack}.nope.wav`;
  const counters = countersOf(r0);
  // A reference that cannot be read is refused at once, in the add's words
  // for the file, and nothing of the window changes.
  const why = await rejected(shellBridge.invoke('set_reference', {path: bad}), say);
  if (why === null) failed(say, `the unreadable reference ${bad} was taken`);
  const name = bad.split('/').pop();
  if (why !== null && why !== 'TIMEOUT' && !why.startsWith(`${name} — `)) {
    failed(say, `the unreadable reference was refused with "${why}", not the add's words for "${name}"`);
  }
  const r = await drawnNow('the unreadable reference refused');
  if (r.reference === bad) failed(say, 'the refused reference is the reference');
  if (r.reference !== r0.reference) failed(say, `the refused reference changed the reference from "${r0.reference}" to "${r.reference}"`);
  checkNothingHeld(say, r, counters, 'the unreadable reference refused');
  if (r.reference_reads !== r0.reference_reads) failed(say, `the refused reference was read ${r.reference_reads - r0.reference_reads} time(s)`);
  if (stateByFlags(r) !== 'idle') failed(say, `after the unreadable reference the window is ${stateByFlags(r)}, not idle`);
  say(`an unreadable reference: refused at once with "${why}"`);
}

// The figures of a target line: its loudness and its bands.
function lineFigures(line) {
  const lufs = /target: (-?[\d.]+) LUFS/.exec(line || '');
  const bands = /, bands ([^,]*),/.exec(line || '');
  const ceiling = /, ceiling (\S+) dBTP/.exec(line || '');
  const chain = /, (shave .*?, top [^,\s]+)/.exec(line || '');
  return {lufs: lufs ? lufs[1] : null, bands: bands ? bands[1] : null,
    chain: ceiling && chain ? `ceiling ${ceiling[1]} dBTP, ${chain[1]}` : null};
}

// Readouts seen busy while `fn` runs: their labels, in order.
async function busyDuring(fn) {
  const seen = [];
  const off = await shellBridge.listen('readout', (e) => {
    const r = readoutOf(e.payload);
    if (r && (r.busy || r.loading)) seen.push(`${r.busy_what || ''}${r.loading ? ' (loading)' : ''}`);
  });
  try {
    await fn();
  } finally {
    off();
  }
  return seen;
}

async function fullReference(c) {
  const ref = c.r.autotest_reference;
  if (!ref) {
    failed(say, 'the reference stage needs TARVIK_AUTOTEST_REFERENCE');
    return;
  }
  const r0 = await drawnNow('before the reference');
  const counters = countersOf(r0);
  await chooseReferenceOnPage(say, ref);
  await stays((x) => stateByFlags(x) === 'idle' && !x.busy && !x.loading && !x.target_line, 'the reference chosen', LAUNCH_HOLD_MS);
  let r = await drawnNow('the reference chosen');
  checkNothingHeld(say, r, counters, 'the reference chosen');
  if (r.target_line) failed(say, `the reference chosen and not measured already gives the line "${r.target_line}"`);

  const first = await makeOnTracks(say, 'the make that measures the reference');
  r = first.r;
  if (!r.target_line) failed(say, 'the make with a reference gives no target line');
  if (!mastersExist(r)) failed(say, 'the make with a reference made no master');
  const reads1 = r.reference_reads - r0.reference_reads;
  if (reads1 !== 1) failed(say, `the make read the reference ${reads1} time(s), where once belongs`);
  const line = r.target_line;
  const own = lineFigures(line);

  r = await profileOnTracks('vinyl');
  const vinyl = lineFigures(r.target_line);
  if (!r.target_line.includes('[profile vinyl]') || !r.target_line.includes("of the reference's spectrum")) {
    failed(say, `vinyl with the reference: the line "${r.target_line}" does not name both the vinyl profile and the reference`);
  }
  if (vinyl.lufs !== own.lufs || vinyl.bands !== own.bands) {
    failed(say, `vinyl with the reference: ${vinyl.lufs} LUFS and bands ${vinyl.bands}, not the reference's ${own.lufs} LUFS and ${own.bands}`);
  }
  if (r.target_line === line) failed(say, 'vinyl with the reference gives the same line as streaming with it');
  const vinylAlone = lineFigures((c.profileLines || {}).vinyl);
  if (!vinylAlone.chain) invalid(say, 'vinyl with the reference: no line of vinyl alone to compare its chain with');
  else if (vinyl.chain !== vinylAlone.chain) failed(say, `vinyl with the reference: the chain "${vinyl.chain}" is not vinyl's own "${vinylAlone.chain}"`);
  r = await profileOnTracks('streaming');
  if (r.target_line !== line) failed(say, `back on streaming the line is "${r.target_line}", not "${line}" as before`);

  const short = c.r.autotest_short;
  if (!short) {
    invalid(say, 'the two picks need TARVIK_AUTOTEST_SHORT (the first of the two)');
  } else {
    const before = countersOf(r);
    const busy = await busyDuring(async () => {
      await chooseReferenceOnPage(say, short);
      await chooseReferenceOnPage(say, ref);
    });
    r = await drawnNow('two picks in a row');
    if (r.reference !== ref) failed(say, `after two picks the reference is "${r.reference}", not the newest ${ref}`);
    checkNothingHeld(say, r, before, 'two picks in a row');
    if (busy.length) failed(say, `two picks in a row said busy: ${busy.join('; ')}`);
    if (isDisabled($('make-release')) || r.to_target_reason) failed(say, `after two picks «make the masters» is not enabled ("${r.to_target_reason}")`);
    if (r.target_line) failed(say, `the new pick already has the line "${r.target_line}" before a make`);
    const from = c.states.length;
    const again = await makeOnTracks(say, 'the make after two picks');
    const reads = again.r.reference_reads - r.reference_reads;
    if (reads !== 1) failed(say, `the make after two picks read the reference ${reads} time(s), where once belongs`);
    if (!c.states.slice(from).some((s) => s.what === REFERENCE_STAGE)) {
      failed(say, `the make after two picks never said "${REFERENCE_STAGE}" (${[...new Set(c.states.slice(from).map((s) => s.what))].join(', ')})`);
    }
    if (again.r.target_line !== line) failed(say, `the make after two picks gives "${again.r.target_line}", not the earlier line "${line}"`);
  }
  say(`the reference: measured once per pick, ${line}`);
}

function modeRadios() {
  return [...document.querySelectorAll('input[name="target-mode"]')];
}

// A target mode chosen by its radio, as a person clicks it.
async function modeOnTracks(mode) {
  await onView('tracks');
  const radio = modeRadios().find((x) => x.value === mode);
  if (!radio) throw new Error(`no radio for the mode ${mode}`);
  const label = radio.closest('label') || radio;
  const why = radio.disabled ? 'disabled' : offScreenWhy(label);
  if (why) {
    failed(say, `a choice refused: the ${mode} mode's radio (${why})`);
    throw new Error(`choice refused: the ${mode} mode's radio (${why})`);
  }
  label.click();
  await asked(`the mode ${mode}`, (x) => x.target_mode === mode && !x.busy, 15000);
  return drawnNow(`the mode ${mode}`);
}

// The reference's name: whole on its chip and the mode chip's hover, and
// shortened to at most 24 characters in the sentences after the first.
function checkReferenceNames(sayTo, r, where) {
  const name = baseName(r.reference);
  if ($('ref-name').textContent !== name || $('ref-name').title !== r.reference) {
    failed(sayTo, `${where}: the reference chip shows "${$('ref-name').textContent}" (hover "${$('ref-name').title}"), not "${name}" (${r.reference})`);
  }
  if (!$('mode-chip').title.includes(name)) failed(sayTo, `${where}: the mode chip's hover "${$('mode-chip').title}" does not name ${name} whole`);
  const preview = $('target-preview').textContent;
  if (name.length <= REF_SHORT) {
    if (!preview.includes(name)) failed(sayTo, `${where}: the target's sentences do not name ${name}: "${preview}"`);
    return;
  }
  if (preview.includes(name)) failed(sayTo, `${where}: the target's sentences name ${name} whole, past ${REF_SHORT} characters`);
  const cut = shortenedNames(preview, name);
  if (!cut.length || cut.some((t) => t.length > REF_SHORT)) failed(sayTo, `${where}: the name is not shortened to at most ${REF_SHORT} characters before "…": "${preview}"`);
  else sayTo(`${where}: ${name} (${name.length} characters) written as "${cut[0]}…" in the sentences`);
}

async function fullTargetModes(c) {
  let r = await drawnNow('the target modes');
  const found = r.target_mode;
  const radios = modeRadios();
  if (radios.length !== 3) failed(say, `${radios.length} target mode radio(s), not 3`);
  if (!r.reference) {
    invalid(say, 'the target modes need a reference chosen by the stage before');
    return;
  }
  const lines = {};
  for (const mode of TARGET_MODES) {
    r = await modeOnTracks(mode);
    const where = `the ${mode} mode`;
    if (!r.target_line) failed(say, `${where}: the engine gives no target line`);
    checkTargetShown(say, r, where);
    lines[mode] = r.target_line;
    if (isDisabled($('profile')) !== (mode === 'reference')) {
      failed(say, `${where}: the profile select is ${isDisabled($('profile')) ? 'disabled' : 'enabled'}`);
    }
    if (mode !== 'profile') checkReferenceNames(say, r, where);
  }
  if (new Set(Object.values(lines)).size !== 3) failed(say, `the three modes do not change the target line: ${JSON.stringify(lines)}`);

  press('clear-ref');
  r = await asked('the reference cleared', (x) => !x.reference && !x.busy, 10000);
  r = await drawnNow('the reference cleared');
  for (const radio of radios.filter((x) => x.value !== 'profile')) {
    if (!radio.disabled) failed(say, `with no reference the ${radio.value} mode's radio is open`);
  }
  const refusal = await rejected(shellBridge.invoke('set_target_mode', {mode: 'reference'}));
  if (refusal === null) failed(say, 'with no reference set_target_mode reference went through');
  r = await drawnNow('the reference mode refused');
  if (r.target_mode === 'reference') failed(say, 'with no reference the mode is "reference"');
  await chooseReferenceOnPage(say, c.r.autotest_reference);
  r = await drawnNow('the reference chosen again');
  if (r.target_mode !== found) r = await modeOnTracks(found);
  // A new pick is measured by the next make only: the window is put back
  // as found, with the reference measured and the masters made.
  const again = await makeOnTracks(say, 'the reference measured again');
  if (again.r.target_line !== lines[found]) failed(say, `the reference picked again and made gives "${again.r.target_line}", not "${lines[found]}"`);
  say(`the three target modes: three lines; the reference mode refused without a reference ("${refusal}")`);
}

async function fullInAgain() {
  await checkEmptyList(say);
  let r = await drawnNow('the launch track listed again');
  const counters = countersOf(r);
  await addTracks([autotestTrack]);
  r = await drawnNow('the listed track added again');
  if (trackList(r).length !== 1) failed(say, `re-adding the listed track leaves ${trackList(r).length} track(s), not one`);
  checkNothingHeld(say, r, counters, 're-adding the listed track');
  if (stateByFlags(r) !== 'idle') failed(say, `re-adding the listed track leaves the window ${stateByFlags(r)}`);
  const words = r.target_words;
  const own = r.profile;
  if (!words || !own) invalid(say, `in again: no target's words to show again (profile "${own}", words "${words}")`);
  await profileOnTracks(otherProfile(own));
  r = await profileOnTracks(own);
  if (r.target_words !== words) failed(say, `the profile changed and back shows "${r.target_words}", not "${words}"`);
  const first = (words || '').split('\n')[0];
  const want = first ? TarvikFmt.signs(first) : '\u2014';
  if ($('target-line').textContent !== want) {
    failed(say, `the profile changed and back: the target line shows "${$('target-line').textContent}", not "${want}"`);
  }
  say('in again: one track, unread; the target\'s words shown again');
}

async function fullOneButton() {
  const drawn = await primaryButtons();
  const want = {tracks: ['make-release'], sound: [], release: []};
  for (const v of VIEWS) {
    if (JSON.stringify(drawn[v] || []) !== JSON.stringify(want[v] || [])) {
      failed(say, `with no master the ${v} view draws the primary buttons ${JSON.stringify(drawn[v])}, not ${JSON.stringify(want[v] || [])}`);
    }
  }
  const refusal = await rejected(shellBridge.invoke('make_master', {}));
  if (refusal === null) failed(say, 'the command make_master went through');
  say(`one button: «make the masters» on Tracks alone; make_master refused ("${refusal}")`);
}
