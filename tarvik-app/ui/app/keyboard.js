// The page's one keyboard handler.
'use strict';

function onKey(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    if (logDrawerOpen()) setLogDrawer(false, 'Esc');
    else if (playingNow()) {
      stop();
      log('Esc: the sound stopped');
    }
    return;
  }
  if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && view === 'tracks') {
    const list = $('track-list');
    if (!list || document.activeElement !== list) return;
    e.preventDefault();
    if (readout && readout.busy_reason) return;
    if (e.key === 'ArrowUp') stepTrack(-1, '↑');
    else stepTrack(1, '↓');
    return;
  }
  if (e.key === ' ' && view === 'sound') {
    const focused = document.activeElement;
    if (focused && focused !== document.body && focused !== $('view-sound')) return;
    e.preventDefault();
    const play = $('play');
    if (!play || play.disabled) return;
    if (playingNow()) {
      stop();
      log('Space: the sound stopped');
    } else if (buffers) {
      start(pendingOffset);
      log('Space: playing');
    }
  }
}
