// Setting the list for a leg through the page's own ways: «remove every
// track», then the paths added as a drop adds them.
'use strict';

function listedPaths(r) {
  return trackList(r).map((t) => t.path);
}

// The list holds exactly `paths`, in that order, nothing flagged and the
// window idle; returns the settled readout.
async function listExactly(sayTo, paths, what) {
  let r = await settled(`${what}: the list before`);
  if (listedRows(r) > 0) {
    await removeEveryTrack();
    r = await asked(`${what}: the list emptied`, (x) => listedRows(x) === 0, 15000);
  }
  if (paths.length) {
    await addTracks(paths);
    r = await asked(`${what}: ${paths.map(baseName).join(', ')} listed`,
        (x) => JSON.stringify(listedPaths(x)) === JSON.stringify(paths), 15000);
  }
  r = await settled(`${what}: the list set`);
  await rendered(r);
  if (flaggedList(r).length) failed(sayTo, `${what}: ${flaggedList(r).map((f) => f.display).join(', ')} flagged`);
  return r;
}
