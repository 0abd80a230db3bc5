// The Export view's summary for one track made from a profile and a
// reference: the reference named once, in short; the profile's own
// sentence kept; the reference's sentence whole in the hover.
'use strict';

// The sentence of `text` that begins at `head`, up to its full stop.
function fromOnceSentence(text, head) {
  const at = text.indexOf(head);
  if (at < 0) return '';
  const end = text.indexOf('. ', at);
  return end < 0 ? text.slice(at) : text.slice(at, end + 1);
}

function fromOnceCount(text, part) {
  return part ? text.split(part).length - 1 : 0;
}

async function checkFromOnce(tag) {
  const sayTo = (m) => say(`${tag}: ${m}`);
  const found = view;
  try {
    if (!(await onView('release'))) return;
    const r = await settled(`${tag}: the summary`);
    await rendered(r);
    await twoFrames();
    const name = referenceName(r);
    const source = typeof r.target_source === 'string' ? r.target_source : '';
    const profileHead = /From ([^:]+): the peak ceiling/.exec(source);
    if (trackList(r).length !== 1 || r.target_mode !== 'profile+reference' || !r.has_master || !name ||
        !source.startsWith(`From ${name}:`) || !profileHead) {
      invalid(sayTo, `the summary's reference needs one made track in "profile+reference" whose source begins "From {reference}:" ` +
          `and holds "From {profile}: the peak ceiling" (${trackList(r).length} track(s), mode ${r.target_mode}, ` +
          `master ${!!r.has_master}, source "${source}")`);
      return;
    }
    const summary = $('export-summary').textContent;
    const short = shortRefName(name);
    const named = fromOnceCount(summary, short);
    if (named !== 1) failed(sayTo, `the summary names the reference as "${short}" ${named} time(s), where once belongs: "${summary}"`);
    if (short !== name && summary.includes(name)) failed(sayTo, `the summary names the reference whole ("${name}"), not in short`);
    const profileSentence = TarvikFmt.signs(fromOnceSentence(source, profileHead[0]));
    if (!summary.includes(profileSentence)) failed(sayTo, `the summary lost the profile's sentence "${profileSentence}": "${summary}"`);
    const refSentence = TarvikFmt.signs(fromOnceSentence(source, `From ${name}:`));
    const hover = $('export-summary').title;
    if (!hover.includes(refSentence)) failed(sayTo, `the summary's hover "${hover}" does not keep the reference's sentence whole: "${refSentence}"`);
    sayTo(`the summary names "${short}" once and keeps "${profileSentence}"; its hover keeps "${refSentence}"`);
  } finally {
    if (view !== found) await onView(found);
  }
}
