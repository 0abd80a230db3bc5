// The signs of negative numbers on screen: every visible text, select and
// hover text of each view and its two bars must write a negative number
// with the true minus (U+2212), never a hyphen-minus or another dash.
'use strict';

const SIGNS_MIN_TEXTS = 10;
// A dash that is not the minus: the hyphen-minus, U+2010 to U+2015, the
// small and the full-width hyphen-minus.
const SIGN_DASHES = '\\-\\u2010-\\u2015\\uFE63\\uFF0D';
// A sign stands where a number starts: not after a letter or a digit (so
// "24-bit", "16-44.1" and "take-2" join words), before a digit, ".5" or "inf".
const SIGN_WRONG = new RegExp(`(?<![\\p{L}\\p{N}])[${SIGN_DASHES}](?=\\d|\\.\\d|inf)`, 'gu');
const SIGN_RIGHT = /(?<![\p{L}\p{N}])\u2212(?=\d|\.\d|inf)/gu;

// The audit of some texts: {bad: [{text, at}], negatives} where negatives
// counts every negative number, written well or not.
function signsAudit(texts) {
  const bad = [];
  let negatives = 0;
  for (const text of texts) {
    const t = String(text);
    for (const m of t.matchAll(SIGN_WRONG)) {
      bad.push({text: t, at: m.index});
      negatives++;
    }
    negatives += [...t.matchAll(SIGN_RIGHT)].length;
  }
  return {bad, negatives};
}

function signsShown(el) {
  return el.getClientRects().length > 0 && visibleChain(el);
}

// What a person can read in `roots`: visible text, every option of a
// visible select (and its hover), and the hover and explanation texts of
// visible elements.
function signsTexts(roots) {
  const texts = [];
  for (const root of roots) {
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const parent = n.parentElement;
      if (!parent || parent.closest('select, script, style') || !n.data.trim() || !signsShown(parent)) continue;
      texts.push(n.data.trim());
    }
    for (const el of [root, ...root.querySelectorAll('*')]) {
      if (!signsShown(el)) continue;
      for (const attr of ['title', 'data-explain']) {
        const v = el.getAttribute(attr);
        if (v && v.trim()) texts.push(v.trim());
      }
      if (el.tagName === 'SELECT') {
        for (const o of el.options) {
          if (o.hidden) continue;
          if (o.textContent.trim()) texts.push(o.textContent.trim());
          if (o.title) texts.push(o.title);
        }
      }
    }
  }
  return texts;
}

async function releaseSigns(sayTo = say) {
  const found = view;
  const played = playingNow();
  let negatives = 0;
  try {
    for (const v of VIEWS) {
      if (!(await onView(v))) continue;
      const texts = signsTexts([$('top'), $(`view-${v}`), $('bottom')]);
      const audit = signsAudit(texts);
      negatives += audit.negatives;
      sayTo(`signs on ${v}: ${texts.length} texts read, ${audit.negatives} negative numbers, ${audit.bad.length} written with a dash`);
      if (texts.length < SIGNS_MIN_TEXTS) invalid(sayTo, `signs: only ${texts.length} texts were read on the ${v} view`);
      for (const b of audit.bad) {
        failed(sayTo, `signs: on the ${v} view a negative number is written with a dash: "${b.text}" at ${b.at}`);
      }
    }
    if (negatives === 0) invalid(sayTo, 'signs: no negative number was on screen in any view');
  } finally {
    if (view !== found) await onView(found);
    // Leaving Sound stopped the sound; it plays again as it was found.
    if (played && view === 'sound' && !playingNow() && buffers) press('play', sayTo);
  }
}
