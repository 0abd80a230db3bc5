// The main page of a window started with files named on the command line,
// as a desktop's "open with" starts it: the Tracks view must list what the
// test expects (WINDOW_PROBE_EXPECT: the tracks' and the flagged files'
// names in order, and the add note), drawn and in the readout.
'use strict';

// The shared helpers (ok, probeDo, until) come from scenario_base.js.
const openedNames = (which) =>
  Array.from(document.querySelectorAll(`#track-list > li[${which}] > .name`)).map((e) => e.textContent);
const openedSame = (a, b) => JSON.stringify(a) === JSON.stringify(b);

(async () => {
  try {
    await shellBridge.invoke('probe_ready', {width: window.innerWidth, height: window.innerHeight});
    const want = JSON.parse(await probeDo('env', {name: 'WINDOW_PROBE_EXPECT'}));
    await firstReadout;
    // The add ran before the page asked its first readout; the rows are
    // drawn from it, so a bound of seconds is only for a loaded machine.
    const drawn = await until(() => openedSame(openedNames('data-row'), want.tracks) &&
      openedSame(openedNames('data-flagged'), want.flagged), 20000);
    ok('opened-rows-drawn', drawn,
      `tracks ${JSON.stringify(openedNames('data-row'))}, flagged ${JSON.stringify(openedNames('data-flagged'))}`);
    ok('opened-readout-order', openedSame(trackList(readout).map((t) => t.display), want.tracks) &&
      openedSame(flaggedList(readout).map((f) => f.display), want.flagged), JSON.stringify(trackList(readout).map((t) => t.display)));
    ok('opened-add-note', (readout.add_note || '') === want.note, JSON.stringify(readout.add_note));
    ok('opened-no-js-error', !logLines.some((l) => /^js (error|rejection):/.test(l)),
      logLines.filter((l) => l.startsWith('js ')).join(' | '));
  } catch (e) {
    ok('scenario-ran', false, `${e && e.message} ${e && e.stack}`);
  }
  await shellBridge.invoke('quit', {code: probeFailures > 0 ? 1 : 0});
})();
