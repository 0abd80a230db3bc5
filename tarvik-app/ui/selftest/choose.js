// Choices made as a person makes them: a select changed as its own
// control, and the reference chosen through «choose a reference…» with the
// system's file panel answered by a substitute that records the request.
'use strict';

// A select changed as its own control: enabled, and on screen where it is
// drawn (a select laid invisibly over its chip is seen through the chip).
function chooseInSelect(sayTo, select, value) {
  const drawnBy = getComputedStyle(select).opacity === '0' && select.parentElement ? select.parentElement : select;
  let why = isDisabled(select) ? 'disabled' : offScreenWhy(drawnBy);
  if (!why) {
    const box = select.getBoundingClientRect();
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    if (top !== select) why = `under ${top ? describeElement(top) : 'nothing'}`;
  }
  if (why) {
    failed(sayTo, `a choice refused: #${select.id} is not choosable (${why})`);
    throw new Error(`choice refused: #${select.id} (${why})`);
  }
  select.value = value;
  select.dispatchEvent(new Event('input', {bubbles: true}));
  select.dispatchEvent(new Event('change', {bubbles: true}));
}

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
