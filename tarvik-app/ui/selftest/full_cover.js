// The full run's cover stage: a file that is not an image refused beside the
// cover, a small square cover taken whole with the size warning alone, a
// wide one with the square warning alone, none with no warning.
'use strict';

const FULL_COVER_SIDE_PX = 3000;

// The cover chosen through «choose an image…» with the panel answered by
// `path`; the readout once the engine has answered, drawn.
async function fullChooseCover(sayTo, path, done, what) {
  await onView('release');
  const asks = [];
  const own = openCoverPanel;
  openCoverPanel = (options) => {
    asks.push(options);
    return Promise.resolve(path);
  };
  const logFrom = logLines.length;
  try {
    press('pick-cover', sayTo);
    await waitFor(`${what}: the engine's answer`, () => logLines.slice(logFrom).some((l) => l.startsWith('cover')), 15000);
  } finally {
    openCoverPanel = own;
  }
  if (asks.length !== 1 || !asks[0] || asks[0].multiple) failed(sayTo, `${what}: the panel was asked ${JSON.stringify(asks)}, where once for one image belongs`);
  const r = await asked(what, done, 10000);
  await rendered(r);
  await twoFrames();
  return r;
}

function fullCoverWarningsShown() {
  const el = $('cover-warnings');
  return el.getClientRects().length > 0 ? el.textContent : '';
}

// The warnings the engine gives and the page shows are exactly `want`.
function fullCoverWarnings(sayTo, r, want, what) {
  const got = Array.isArray(r.cover_warnings) ? r.cover_warnings : [];
  if (JSON.stringify(got) !== JSON.stringify(want)) failed(sayTo, `${what}: the engine warns ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
  const shown = fullCoverWarningsShown();
  if (shown !== want.join('\n')) failed(sayTo, `${what}: beside the cover the page says "${shown}", not "${want.join('\n')}"`);
  if (want.length) checkWarning(sayTo, $('cover-warnings'), `${what}: the cover's warning`);
}

function fullCoverName(r) {
  return (r.metadata && r.metadata.cover_name) || '';
}

// Stage 30. Leaves no cover.
async function fullCover(c) {
  const sayTo = (m) => say(`cover: ${m}`);
  let r = await drawnNow('cover: the window');
  if (!r.autotest_cover) {
    failed(sayTo, 'the cover check needs TARVIK_AUTOTEST_COVER (a small square image)');
    return;
  }
  if (fullCoverName(r)) invalid(sayTo, `a cover is already set ("${fullCoverName(r)}"): the refusal is measured over it`);

  // Not an image: refused beside the cover, nothing taken.
  const notImage = autotestTrack || trackList(r)[0].path;
  r = await fullChooseCover(sayTo, notImage, () => true, 'a file that is not an image');
  const refusal = $('cover-error').textContent;
  if (!refusal.startsWith('The cover was not set: ') || refusal.length <= 'The cover was not set: '.length) {
    failed(sayTo, `a file that is not an image is answered "${refusal}" beside the cover, not "The cover was not set: {why}"`);
  } else {
    checkWarning(sayTo, $('cover-error'), 'the cover\'s refusal');
  }
  if (fullCoverName(r) || r.cover_bytes) failed(sayTo, `a file that is not an image was taken as the cover ("${fullCoverName(r)}", ${r.cover_bytes} bytes)`);

  // The small square cover: taken whole, named, the size warning alone.
  r = await fullChooseCover(sayTo, r.autotest_cover, (x) => !!fullCoverName(x), 'the small cover');
  if ($('cover-error').textContent !== '') failed(sayTo, `the cover taken leaves the refusal standing: "${$('cover-error').textContent}"`);
  const name = fullCoverName(r);
  if (name !== baseName(r.autotest_cover)) failed(sayTo, `the cover is named "${name}", not "${baseName(r.autotest_cover)}"`);
  const shown = $('cover-name').textContent;
  if (shown !== `${name} (${r.cover_bytes} bytes)`) failed(sayTo, `the cover is shown as "${shown}", not "${name} (${r.cover_bytes} bytes)"`);
  if (r.autotest_cover_bytes == null) invalid(sayTo, 'the readout gives no size for TARVIK_AUTOTEST_COVER: whether the cover is held whole is not measured');
  else if (r.cover_bytes !== r.autotest_cover_bytes) failed(sayTo, `the model holds ${r.cover_bytes} bytes of a ${r.autotest_cover_bytes}-byte cover`);
  const [w, h] = Array.isArray(r.cover_size) ? r.cover_size : [0, 0];
  if (!(w > 0 && h > 0)) {
    failed(sayTo, `the readout gives no size for the cover taken (${JSON.stringify(r.cover_size)})`);
  } else if (!(w < FULL_COVER_SIDE_PX && h < FULL_COVER_SIDE_PX) || w !== h) {
    invalid(sayTo, `TARVIK_AUTOTEST_COVER is ${w} × ${h}: the size warning needs a square cover below ${FULL_COVER_SIDE_PX} × ${FULL_COVER_SIDE_PX} px`);
  } else {
    fullCoverWarnings(sayTo, r, [`Most distributors ask for at least ${FULL_COVER_SIDE_PX} × ${FULL_COVER_SIDE_PX} px; this cover is ${w} × ${h}.`], 'the small square cover');
  }

  // The wide cover: the square warning alone.
  if (!r.autotest_cover_wide) {
    failed(sayTo, 'the not-square warning needs TARVIK_AUTOTEST_COVER_WIDE (a wide image)');
  } else {
    const wide = r.autotest_cover_wide;
    r = await fullChooseCover(sayTo, wide, (x) => fullCoverName(x) === baseName(wide), 'the wide cover');
    const [ww, wh] = Array.isArray(r.cover_size) ? r.cover_size : [0, 0];
    if (!(ww >= FULL_COVER_SIDE_PX && wh >= FULL_COVER_SIDE_PX) || ww === wh) {
      invalid(sayTo, `TARVIK_AUTOTEST_COVER_WIDE is ${ww} × ${wh}: the square warning needs at least ${FULL_COVER_SIDE_PX} px on each side and not square`);
    } else {
      fullCoverWarnings(sayTo, r, [`Release artwork should be square; this cover is ${ww} × ${wh}.`], 'the wide cover');
    }
  }

  // Removed: no cover, no warning.
  press('drop-cover', sayTo);
  r = await asked('cover: the cover removed', (x) => !fullCoverName(x), 10000);
  await rendered(r);
  await twoFrames();
  fullCoverWarnings(sayTo, r, [], 'no cover');
  if (r.cover_bytes) failed(sayTo, `with the cover removed the model still holds ${r.cover_bytes} bytes`);
  if ($('cover-name').textContent !== 'none') failed(sayTo, `with the cover removed the page names "${$('cover-name').textContent}"`);
  sayTo(`refused a file that is not an image; took ${name} whole (${r.autotest_cover_bytes} bytes) with the size warning alone, the wide cover with the square warning alone; removed`);
}
