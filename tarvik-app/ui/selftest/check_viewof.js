// The driver's view table against the page: every control it names stands
// on its view, and every control the page has with an id is named in it.
'use strict';

function checkViewOf(sayTo) {
  let wrong = 0;
  for (const [id, wanted] of Object.entries(VIEW_OF)) {
    const el = $(id);
    if (!el) {
      failed(sayTo, `the view table: «${id}» is not on the page`);
      wrong++;
    } else if (pageViewOf(el) !== wanted) {
      failed(sayTo, `the view table: «${id}» is on the ${pageViewOf(el)} view, where the table says ${wanted}`);
      wrong++;
    }
  }
  const unnamed = [...document.querySelectorAll('button[id], input[id], select[id], canvas[id]')]
      .map((el) => el.id).filter((id) => !(id in VIEW_OF));
  if (unnamed.length) failed(sayTo, `the view table names no view for ${unnamed.map((id) => `«${id}»`).join(', ')}`);
  if (!wrong && !unnamed.length) sayTo(`the view table: ${Object.keys(VIEW_OF).length} controls, each on its view`);
}
