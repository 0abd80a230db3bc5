// Choices made as a person makes them: a select changed as its own
// control, and the reference chosen through «choose a reference…» with the
// system's file panel answered by a substitute that records the request.
'use strict';

// What a person sees of a control: a select laid invisibly over its chip
// is seen through the chip.
function shownThrough(el) {
  return getComputedStyle(el).opacity === '0' && el.parentElement ? el.parentElement : el;
}

// A select changed as its own control: enabled, and on screen where it is
// drawn. `what` names the choice in the refusal.
function chooseOnPage(sayTo, el, value, what) {
  let why = isDisabled(el) ? 'disabled' : offScreenWhy(shownThrough(el));
  if (!why) {
    const box = el.getBoundingClientRect();
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    if (top !== el) why = `under ${top ? describeElement(top) : 'nothing'}`;
  }
  if (why) {
    failed(sayTo, `${what}: a choice refused: #${el.id} is not choosable (${why})`);
    throw new Error(`choice refused: ${what}: #${el.id} (${why})`);
  }
  el.value = value;
  el.dispatchEvent(new Event('input', {bubbles: true}));
  el.dispatchEvent(new Event('change', {bubbles: true}));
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
