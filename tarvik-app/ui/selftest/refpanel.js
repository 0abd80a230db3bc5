// The reference chosen as a person chooses it: «choose a reference…» on
// Tracks, the system's file panel answered by a substitute that records
// what the page asked for.
'use strict';

async function chooseReferenceOnPage(sayTo, path) {
  const asks = [];
  const own = openRefPanel;
  openRefPanel = (options) => {
    asks.push(options);
    return Promise.resolve(path);
  };
  try {
    await onView('tracks');
    press('pick-ref', sayTo);
    await asked(`the reference ${path} to be taken`, (x) => x.reference === path, 15000);
  } finally {
    openRefPanel = own;
  }
  if (asks.length !== 1 || !asks[0] || asks[0].multiple) {
    failed(sayTo, `«choose a reference…» must ask the panel once for one file; it asked ${JSON.stringify(asks)}`);
  }
  return asks;
}
