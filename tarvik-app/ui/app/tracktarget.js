// The Tracks view's target panel and the sentences under the list about
// the release as a whole.
'use strict';

const REF_SHORT = 24;
let targetLineLogged = null;

// A reference's name cut at a word within 24 characters, its trailing
// blanks, dashes, colons and opening brackets dropped, then "…".
function shortRefName(name) {
  const whole = String(name == null ? '' : name);
  const words = whole.split(/\s+/).filter(Boolean);
  let text = '';
  for (const w of words) {
    const next = text ? `${text} ${w}` : w;
    if (next.length > REF_SHORT) break;
    text = next;
  }
  text = text.replace(/[\s\-–—:([{]+$/u, '');
  return text.length < whole.length ? `${text}…` : whole;
}

function referenceName(r) {
  return r && presentText(r.reference) ? baseName(r.reference) : '';
}

function inShort(text, r) {
  const t = String(text == null ? '' : text);
  const name = referenceName(r);
  return name ? t.split(name).join(shortRefName(name)) : t;
}

function sourceAfterWords(r) {
  const source = (r && r.target_source) || '';
  const name = referenceName(r);
  const head = `From ${name}:`;
  if (!name || !source.startsWith(head)) return source;
  const at = source.indexOf('. ', head.length);
  return at < 0 ? '' : source.slice(at + 2);
}

// The selected option's words: the main line up to the first ", ", the rest
// under it.
function drawProfileChip() {
  const select = $('profile');
  const option = select.options[select.selectedIndex];
  const text = option ? option.textContent : '—';
  const at = text.indexOf(', ');
  const chip = $('profile-chip');
  setText(chip.querySelector('.main'), at < 0 ? text : text.slice(0, at));
  setText(chip.querySelector('.tail'), at < 0 ? '' : text.slice(at + 2));
}

// The target line's pieces: split at " · ", the separator kept at the end
// of the piece before, so the line breaks only between pieces.
function targetPieces(line) {
  const parts = String(line).split(' · ');
  return parts.map((p, i) => (i < parts.length - 1 ? `${p} ·` : p));
}

function renderTargetLine(r) {
  const lines = presentText(r && r.target_words) ? r.target_words.split('\n') : [];
  const first = lines.length ? TarvikFmt.signs(lines[0]) : '—';
  const el = $('target-line');
  if (el.getAttribute('data-line') !== first) {
    el.setAttribute('data-line', first);
    el.replaceChildren(...targetPieces(first).map((p, i) => {
      const span = document.createElement('span');
      span.textContent = p;
      return i === 0 ? [span] : [document.createTextNode(' '), span];
    }).flat());
  }
  const hover = TarvikFmt.signs((r && r.target_line) || '');
  hint(el, hover);
  const rest = lines.slice(1).concat(presentText(r && r.target_source) ? [r.target_source] : []);
  explains(el, rest.join(' · '));
  const preview = $('target-preview');
  setText(preview, rest.map((l) => inShort(l, r)).join('\n'));
  hint(preview, hover);
  if (r && presentText(r.target_line) && r.target_line !== targetLineLogged) {
    targetLineLogged = r.target_line;
    log(r.target_line);
  }
}

function renderTarget(r) {
  const flow = (r && r.busy_reason) || '';
  const cost = targetCostWords((r && r.target_cost) || '');
  const busy = !!(r && r.busy);
  const hasRef = !!(r && presentText(r.reference));
  const mode = (r && r.target_mode) || '';
  const noRef = 'choose a reference track to use one';
  setClass($('target-choice'), 'dim-group', !!flow);
  const select = $('profile');
  const profile = (r && r.profile) || '';
  if (select.value !== profile && document.activeElement !== select) select.value = profile;
  drawProfileChip();
  const refName = $('ref-name');
  setText(refName, hasRef ? baseName(r.reference) : 'none');
  hint(refName, hasRef ? r.reference : '');
  for (const radio of document.querySelectorAll('input[name="target-mode"]')) {
    const needsRef = radio.value !== 'profile';
    const checked = radio.value === mode;
    if (radio.checked !== checked) radio.checked = checked;
    const off = busy || !!flow || (needsRef && !hasRef);
    if (radio.disabled !== off) radio.disabled = off;
    const why = flow || (needsRef && !hasRef ? noRef : cost);
    hint(radio, why);
    hint(radio.parentElement, why);
  }
  setText($('target-mode-why'), hasRef ? '' : noRef);
  const pick = $('pick-ref');
  if (pick.disabled !== !!flow) pick.disabled = !!flow;
  hint(pick, flow || cost || SENTENCES.reference);
  const clear = $('clear-ref');
  const clearOff = !!flow || !hasRef;
  if (clear.disabled !== clearOff) clear.disabled = clearOff;
  hint(clear, flow || cost);
  const refMode = mode === 'reference';
  const selectOff = busy || !!flow || refMode;
  if (select.disabled !== selectOff) select.disabled = selectOff;
  hint(select, flow || (refMode ? 'not used in the reference mode' : cost || profileNote(profile)));
  hint($('profile-chip'), select.title);
  setClass($('profile-chip'), 'off', refMode);
  setClass($('ref-chip'), 'off', !hasRef || mode === 'profile');
  renderTargetLine(r);
  setText($('reference-note'), hasRef ? SENTENCES.reference : '');
  setText($('vinyl-note'), mode !== 'reference' ? profileNote(profile) : '');
}

async function targetCommand(command, args, failure, what) {
  const before = costBefore('target');
  try {
    await shellBridge.invoke(command, args);
  } catch (e) {
    pageFailure(`${failure}${errorText(e)}`);
    return;
  }
  await changed('target', what, before);
}

function listenTarget() {
  for (const radio of document.querySelectorAll('input[name="target-mode"]')) {
    radio.addEventListener('change', () => {
      if (!radio.checked) return;
      log(`target mode ${radio.value}`);
      targetCommand('set_target_mode', {mode: radio.value}, 'The target mode was not changed: ', `the mode ${radio.value}`);
    });
  }
  $('profile').addEventListener('change', () => {
    // Read before anything is awaited: a readout arriving first would redraw
    // the select from the engine's profile.
    const name = $('profile').value;
    drawProfileChip();
    log(`profile ${name}`);
    targetCommand('set_profile', {name}, 'profile: ', `the profile ${name}`);
  });
  $('pick-ref').addEventListener('click', async () => {
    if ($('pick-ref').disabled) return;
    const exts = (readout && Array.isArray(readout.read_extensions)) ? readout.read_extensions : [];
    const path = panelPaths(await openRefPanel({multiple: false, filters: [{name: 'audio', extensions: exts}]}))[0];
    if (!path) return;
    log(`reference ${path}`);
    targetCommand('set_reference', {path}, 'The reference was not set: ', 'a reference chosen');
  });
  $('clear-ref').addEventListener('click', (e) => {
    e.preventDefault();
    if ($('clear-ref').disabled) return;
    targetCommand('set_reference', {path: null}, 'The reference was not set: ', 'the reference cleared');
  });
}

// ---- under the list ----

function spreadWords(p) {
  const over = isFiniteNumber(p.spread_db) && isFiniteNumber(p.acceptance_db) && p.spread_db > p.acceptance_db;
  return `The loudest and quietest tracks are ${TarvikFmt.num(p.spread_db, 2)} dB apart (a release should stay within ${TarvikFmt.num(p.acceptance_db, 1)} dB) — ${over ? 'more than that' : 'OK'}`;
}

function carriedWords(r) {
  const n = trackList(r).length;
  if (n <= 1 && r && !r.has_master && r.adjustments_moved) return `Your changes from before are kept and added to this target: ${TarvikFmt.signs(r.adjustments || '')}.`;
  return '';
}

function releaseCarriedWords(r) {
  const c = r && r.release ? r.release.carried_adjustments : 0;
  if (trackList(r).length <= 1 || mastersExist(r) || !(c > 0)) return '';
  return c === 1
    ? '1 track carries your changes from before. They are kept: the album\'s level is chosen from the tracks as they came, and each track\'s changes are added on top.'
    : `${c} tracks carry your changes from before. They are kept: the album's level is chosen from the tracks as they came, and each track's changes are added on top.`;
}

// {sentence, cost, warn, hover, cache}: what the release panel says.
function releaseSays(r) {
  const rows = trackList(r);
  const n = rows.length;
  const p = (r && r.release) || {};
  const none = {sentence: '', cost: '', warn: false, hover: '', cache: ''};
  if (n <= 1 || (!(r && r.making) && !mastersExist(r))) return none;
  const k = rows.filter((t) => t.state === 'done').length;
  const spread = isFiniteNumber(p.spread_db);
  const over = spread && isFiniteNumber(p.acceptance_db) && p.spread_db > p.acceptance_db;
  const acc = TarvikFmt.num(p.acceptance_db, 1);
  let hover = `spread ${spread ? `${TarvikFmt.num(p.spread_db, 2)} dB` : '—'} against the ${acc} dB acceptance${spread ? (over ? ' ✗' : ' ✓') : ''}; ` +
    `${p.missed_promise == null ? 0 : p.missed_promise} of ${p.analysed == null ? 0 : p.analysed} track(s) further than 0.3 dB (the planner's per-track tolerance) from the album's level`;
  if (p.unpredicted > 0) hover += `; ${p.unpredicted} could not be predicted`;
  if (p.provisional > 0) hover += `; ${p.provisional} prediction(s) provisional`;
  const cache = `${p.cached == null ? 0 : p.cached} of ${p.tracks == null ? n : p.tracks} track(s) still hold their analysis, ${TarvikFmt.num(p.cache_mb, 0)} MB of a ${TarvikFmt.num(p.cache_budget_mb, 0)} MB budget; a dropped one is re-analysed when the target changes, rather than re-planned`;
  if (k < n) {
    return {...none, sentence: `${k} of ${n} masters made. The album's level is worked out when every master is made.`, hover, cache};
  }
  let sentence = presentText(p.sentence) ? TarvikFmt.signs(p.sentence) : '—';
  if (p.scanning) sentence += "\nworking out the album's level…";
  sentence += `\n${spread ? spreadWords(p) : 'How far apart the tracks are is not known yet'}`;
  if (p.unpredicted > 0) sentence += `\n${p.unpredicted} track${p.unpredicted === 1 ? '' : 's'} could not be worked out`;
  if (p.provisional > 0) sentence += '\nSome levels are expected until you press apply on Sound for that track; the exported files are measured.';
  if (over) {
    sentence += `\nThe album is now uneven: ${TarvikFmt.num(p.spread_db, 2)} dB between its loudest and quietest track, past the ${acc} dB a release is expected to hold. That is fine if you meant it — a quiet interlude is a choice — and worth undoing if you did not.`;
  }
  let cost = '';
  if (p.nothing_holds) {
    cost = `No level within reach keeps these tracks within ${acc} dB of each other, so the album is at ${TarvikFmt.num(p.asked_lufs, 2)} LUFS, the level you asked for.`;
  } else if (p.moved) {
    cost = `You asked for ${TarvikFmt.num(p.asked_lufs, 2)} LUFS. Some tracks cannot get that loud, so the album is at ${TarvikFmt.num(p.target_lufs, 2)} LUFS, the loudest level all its tracks reach together.`;
  }
  return {sentence, cost, warn: !!over, hover, cache};
}

function renderReleasePanel(r) {
  const says = releaseSays(r);
  const sentence = $('release-sentence');
  setText(sentence, says.sentence);
  hint(sentence, says.hover);
  setClass(sentence, 'warn', says.warn);
  setText($('release-cost'), says.cost);
  hint($('release-cache'), says.cache);
  setText($('add-note'), stateName(r) === 'idle' && r && presentText(r.add_note) ? r.add_note : '');
  setText($('carried'), carriedWords(r));
  setText($('release-carried'), releaseCarriedWords(r));
  // The box under the list takes no room when it says nothing. Told here:
  // the engine does not redraw a rule that looks at the children's text
  // when only the text changes, so such a rule kept a sentence unseen.
  const under = $('carried').parentElement;
  setHidden(under, Array.from(under.children).every((p) => p.textContent === ''));
}
