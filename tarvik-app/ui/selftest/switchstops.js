// Leaving the Sound view stops the preview, whatever the route: the tab,
// the menu, the keyboard, «next» and a pointer's click.
'use strict';

async function playOnSound(sayTo, what) {
  await onView('sound');
  await waitFor(`the preview of the track on screen before ${what}`, () => !!buffers && !followBusy && !isDisabled($('play')), 60000);
  if (!playingNow()) press('play', sayTo);
  await waitFor(`the preview to play before ${what}`, () => playingNow() && playhead() > 0.02, 10000);
}

// The preview stopped as «stop» leaves it: no voices, no playhead timer,
// the play line saying so.
function stoppedAsStopDoes() {
  const faults = [];
  if (playingNow()) faults.push('the voices still play');
  if (headTimer !== null) faults.push('the playhead still moves');
  if ($('play-line').textContent !== SOUND_WORDS.notPlaying) faults.push(`the play line says "${$('play-line').textContent}"`);
  return faults;
}

const SWITCH_ROUTES = [
  ['the tab', 'tracks', async (sayTo) => press('tab-tracks', sayTo)],
  ['the menu', 'tracks', async () => menuView('tarvik-view-tracks')],
  ['the keyboard on a tab', 'tracks', async (sayTo) => {
    const why = pressRefusal('tab-tracks');
    if (why) {
      failed(sayTo, `a key press refused: ${why}`);
      throw new Error(`key press refused: ${why}`);
    }
    const tab = $('tab-tracks');
    countViewPress('tab-tracks');
    tab.focus();
    tab.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));
    tab.click();
    tab.dispatchEvent(new KeyboardEvent('keyup', {key: 'Enter', bubbles: true}));
  }],
  ['«next»', 'release', async (sayTo) => press('step-next', sayTo)],
  ['a pointer click', 'tracks', async (sayTo) => clickAsPointer('tab-tracks', sayTo)],
];

async function checkSwitchStops(sayTo) {
  await settled('the switches while playing');
  let stopped = 0;
  for (const [route, to, go] of SWITCH_ROUTES) {
    await playOnSound(sayTo, route);
    await go(sayTo);
    await waitFor(`the page to show ${to} after ${route}`, () => showsAlone(to), 10000);
    await twoFrames();
    const faults = stoppedAsStopDoes();
    if (faults.length) failed(sayTo, `a switch to ${to} by ${route} while playing did not stop the preview: ${faults.join('; ')}`);
    else stopped += 1;
  }
  await onView('sound');
  sayTo(`switches while playing: ${stopped} of ${SWITCH_ROUTES.length} routes stopped the preview`);
}
