// The empty list: the whole list is the drop zone, with one way in; the
// launch track is then opened again.
'use strict';

// Visible texts of an element's subtree whose words are cut by their box.
function cutTexts(root) {
  const out = [];
  for (const el of root.querySelectorAll('*')) {
    if (!drawnOnPage(el) || !el.textContent.trim() || el.children.length) continue;
    const style = getComputedStyle(el);
    if (style.overflow === 'visible' && style.textOverflow !== 'ellipsis') continue;
    if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) out.push(el.textContent.trim());
  }
  return out;
}

// The texts a person sees in an element: laid-out leaves with words.
function shownTexts(root) {
  const out = [];
  for (const el of root.querySelectorAll('*')) {
    if (el.children.length || !drawnOnPage(el) || !visibleChain(el)) continue;
    const t = el.textContent.trim();
    if (t) out.push(t);
  }
  return out;
}

function checkEmptyDrop(sayTo) {
  const drop = $('drop');
  if (!drawnOnPage(drop) || !drop.classList.contains('big')) failed(sayTo, 'with the list empty the drop zone is not the whole list');
  const lists = $('lists').getBoundingClientRect();
  const box = drop.getBoundingClientRect();
  if (lists.height > 0 && box.height < lists.height * 0.8) failed(sayTo, `the empty drop zone is ${Math.round(box.height)} px of the list's ${Math.round(lists.height)} px`);
  const words = $('drop-say').textContent.trim();
  if (words !== WORDS.dropEmpty) failed(sayTo, `the empty list says "${words}", not "${WORDS.dropEmpty}"`);
  if (!drawnOnPage($('drop-formats')) || $('drop-formats').textContent !== SENTENCES.formats) {
    failed(sayTo, `the formats line is not shown under the drop sentence ("${$('drop-formats').textContent}")`);
  }
  const primaries = [...document.querySelectorAll('#view-tracks button.primary, #bar button.primary, button.primary')]
      .filter((b) => drawnOnPage(b) && visibleChain(b));
  const ids = [...new Set(primaries.map((b) => b.id || describeElement(b)))];
  if (ids.length !== 1 || ids[0] !== 'pick') failed(sayTo, `with the list empty the primary buttons are ${JSON.stringify(ids)}, not «choose files…» alone`);
  for (const id of ['pick', 'pick-folder']) {
    const why = offScreenWhy($(id));
    if (why || isDisabled($(id))) failed(sayTo, `«${id}» cannot be pressed on the empty list (${why || 'disabled'})`);
  }
  if ($('pick-folder').parentElement !== $('pick').parentElement) failed(sayTo, '«choose a folder…» does not stand with «choose files…»');
  for (const id of ['track-head', 'track-list', 'clear-list']) {
    if (drawnOnPage($(id))) failed(sayTo, `the empty list still shows #${id}`);
  }
  if (document.querySelector('#track-list > li')) failed(sayTo, 'the empty list still holds a row');
  const stations = $('stations');
  const names = [...stations.querySelectorAll('li b')].map((b) => b.textContent);
  if (!drawnOnPage(stations) || JSON.stringify(names) !== JSON.stringify(['Tracks', 'Sound', 'Export'])) {
    failed(sayTo, `the three stations are not shown under the invitation (${JSON.stringify(names)})`);
  } else if (stations.getBoundingClientRect().top < $('drop-say').getBoundingClientRect().bottom) {
    failed(sayTo, 'the stations stand above the invitation, not under it');
  }
  const cut = cutTexts($('tracks'));
  if (cut.length) failed(sayTo, `texts cut on the empty list: ${JSON.stringify(cut)}`);
}

function checkMeterBeforeMaster(sayTo) {
  const meter = $('meter');
  const scales = [...meter.querySelectorAll('.scale')].filter(drawnOnPage);
  if (scales.length !== 2) failed(sayTo, `before a master the meter draws ${scales.length} scale(s), not 2`);
  if (!drawnOnPage(meter.querySelector('.marks'))) failed(sayTo, 'before a master the meter draws no marks');
  const values = [...meter.querySelectorAll('.v')].filter(drawnOnPage).map((e) => e.textContent);
  if (!values.length || values.some((t) => t !== '—')) failed(sayTo, `before a master the meter reads ${JSON.stringify(values)}, not "—"`);
  const says = meter.querySelector('.says');
  if (!says || !drawnOnPage(says) || !says.textContent.trim()) failed(sayTo, 'before a master the meter has no sentence under its scales');
  else if (scales.length && says.getBoundingClientRect().top < Math.min(...scales.map((s) => s.getBoundingClientRect().top))) {
    failed(sayTo, 'the meter\'s sentence stands above its scales');
  }
}

async function checkEmptyList(sayTo) {
  const r0 = await settled('the list before emptying it');
  const launch = autotestTrack || (trackList(r0)[0] && trackList(r0)[0].path);
  if (!launch) {
    invalid(sayTo, 'no launch track to open again after emptying the list');
    return;
  }
  for (let i = trackList(r0).length - 1; i >= 0; i--) {
    await within(`remove_track ${i}`, shellBridge.invoke('remove_track', {index: i}), 10000);
  }
  await asked('the list to be empty', (x) => listedRows(x) === 0, 10000);
  await onView('tracks');
  await rendered(await settled('the empty list'));
  await twoFrames();
  checkEmptyDrop(sayTo);
  await onView('sound');
  checkMeterBeforeMaster(sayTo);
  await within('add_tracks (the launch track)', shellBridge.invoke('add_tracks', {paths: [launch]}), 10000);
  const r = await asked('the launch track listed again', (x) => trackList(x).length === 1 && trackList(x)[0].path === launch, 10000);
  await rendered(r);
  await twoFrames();
  checkMeterBeforeMaster(sayTo);
  const notMade = shownTexts($('view-sound')).filter((t) => /not made|no master/i.test(t));
  if (notMade.length !== 1) failed(sayTo, `the Sound view says ${notMade.length} time(s) that nothing is made: ${JSON.stringify(notMade)}`);
  await onView('tracks');
  sayTo(`empty list: the drop zone alone, then ${baseName(launch)} opened again`);
}
