// The list emptied as the page's «remove every track» empties it: the
// tracks one by one from the end, then the flagged files.
'use strict';

// There is no command that clears the list; returns the first readout of
// the empty list, once the page has drawn the list settled.
async function clearTrackList() {
  const r0 = await settled('the list before emptying it');
  for (let i = trackList(r0).length - 1; i >= 0; i--) {
    await within(`remove_track ${i}`, shellBridge.invoke('remove_track', {index: i}), 10000);
  }
  for (let j = flaggedList(r0).length - 1; j >= 0; j--) {
    await within(`remove_flagged ${j}`, shellBridge.invoke('remove_flagged', {index: j}), 10000);
  }
  const r = await asked('the list to be empty', (x) => listedRows(x) === 0, 10000);
  await rendered(await settled('the empty list'));
  return r;
}
