// The release run: the album listed, made on "streaming", the Sound view's
// track drop-down with its three tracks, then the Tracks view's leg and the
// Export view's leg with an export of the album.
'use strict';

const RELEASE_MAKE_READY_MS = 120000;

async function autotestReleaseOnly(r) {
  const album = r.autotest_album;
  if (!album) throw new Error('the release leg needs TARVIK_AUTOTEST_ALBUM (three tracks: a column per track)');
  await onView('tracks');
  await clearTrackList();
  await addTracks([album]);
  const listed = await asked(`the album ${album} listed`, (x) => listedRows(x) > 0 && !x.loading, 30000);
  const n = trackList(listed).length;
  if (n < 2) invalid(say, `the album ${album} lists ${n} track(s), where a release needs two or more`);
  chooseOnPage(say, $('profile'), 'streaming', 'the release leg: the profile streaming');
  await asked('the profile streaming', (x) => x.profile === 'streaming', 15000);
  await waitFor('«make the masters» to be enabled', () => !$('make-release').hidden && !isDisabled($('make-release')), RELEASE_MAKE_READY_MS);
  await makeTheMasters(runReadouts, say);
  await autotestTrackPick(say, 3);
  await snapState(say, 'pick');
  await autotestTracksView(say);
  await autotestReleaseView(say);
}
