// Adding the album: a folder expands to its tracks, the same files added
// again are said and not listed twice, and the window stays idle.
'use strict';

async function albumAdd(sayTo, dir) {
  await onView('tracks');
  await clearTrackList();
  await within(`the album folder ${dir} added`, addTracks([dir]), 30000);
  let r = await asked('the album folder listed', (x) => listedRows(x) > 0, 15000);
  r = await settled('the album folder added');
  await rendered(r);
  await twoFrames();
  const paths = listedPaths(r);
  const root = `${String(dir).replace(/\/+$/, '')}/`;
  if (paths.length < 2) invalid(sayTo, `the folder ${dir} expanded to ${paths.length} track(s); an album needs two or more`);
  const outside = paths.filter((p) => !p.startsWith(root));
  if (outside.length) failed(sayTo, `the folder's add listed files outside it: ${outside.join(', ')}`);
  if (r.add_note || $('add-note').textContent) failed(sayTo, `a first add into an empty list says "${r.add_note || $('add-note').textContent}"`);
  if (stateByFlags(r) !== 'idle') failed(sayTo, `after the folder's add the state is ${stateByFlags(r)}, not idle`);
  await within('the same files added again', addTracks(paths), 30000);
  r = await asked('the same files said again', (x) => !!x.add_note, 15000);
  r = await settled('the same files added again');
  await rendered(r);
  await twoFrames();
  if (JSON.stringify(listedPaths(r)) !== JSON.stringify(paths)) failed(sayTo, `the same files added again changed the list: ${listedPaths(r).map(baseName).join(', ')}`);
  const unsaid = paths.map(baseName).filter((name) => !r.add_note.includes(name));
  if (unsaid.length) failed(sayTo, `the add note "${r.add_note}" does not name ${unsaid.join(', ')}`);
  if ($('add-note').textContent !== r.add_note) failed(sayTo, `Tracks shows the add note "${$('add-note').textContent}", not "${r.add_note}"`);
  if (stateByFlags(r) !== 'idle') failed(sayTo, `after the same files again the state is ${stateByFlags(r)}, not idle`);
  if ($('carried').textContent) failed(sayTo, `a release says the one track's sentence about changes: "${$('carried').textContent}"`);
  sayTo(`the folder added ${paths.length} tracks; again: "${r.add_note}"`);
  return r;
}
