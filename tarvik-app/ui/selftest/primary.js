// The primary buttons a person sees, view by view.
'use strict';

// {view: [ids]} of the primary buttons drawn while each view is shown;
// the view found is shown again afterwards.
async function primaryButtons() {
  const found = view;
  const drawn = {};
  try {
    for (const v of VIEWS) {
      await onView(v);
      drawn[v] = [...document.querySelectorAll('button.primary')]
          .filter((b) => drawnOnPage(b) && visibleChain(b))
          .map((b) => b.id || describeElement(b));
    }
  } finally {
    await onView(found);
  }
  return drawn;
}
