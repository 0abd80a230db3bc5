// The centre: the Sound view's preview of the made masters. It opens once
// per make, when every listed track is made and track 1 is loaded, and
// shuts when a make starts or the masters are discarded; while open, the
// sound follows the track on screen. Run from the page's second "readout"
// listener, in the order the readouts came.
'use strict';

let centreOpen = false;
let workFile = null;
let followPlay = false;
let followWanted = null;
let followSeen = -1;
let followBusy = false;
let waveforms = null;
// Counts the centre's openings: a preview asked for by one opening is
// dropped when the centre shut (or opened again) before it came.
let centreOpenings = 0;
// The flight's clone while it flies.
let flight = null;

// The centre's rules for one readout, then the follower.
function centreRules(r) {
  if (!r || typeof r !== 'object') return;
  if (centreOpen && (r.making || !mastersExist(r))) {
    centreOpen = false;
    stop();
    buffers = null;
    if (!r.file) {
      waveforms = null;
      if (soundWaves) soundWaves.setData(null);
    }
    log(`the centre shuts: ${r.making ? 'the masters are being made again' : 'the masters are discarded'}`);
  }
  if (!centreOpen && !r.making && !r.exporting && r.has_master && !r.to_work_reason) {
    // Set before anything is awaited: every readout that arrives during the
    // preview's render finds it open.
    centreOpen = true;
    centreOpenings += 1;
    openCentre();
  }
  followTrack(r);
}

async function openCentre() {
  log('the masters are made and track 1 is loaded: the centre shows it');
  const from = flightFrom();
  showView('sound', 'the masters are made');
  fly(from);
  const mine = centreOpenings;
  try {
    const swapped = await refreshPreview(null, undefined, () => centreOpen && mine === centreOpenings);
    if (!swapped) log('preview: the centre shut before its preview came; it is dropped');
  } catch (e) {
    log(`preview: ${errorText(e)}`);
  }
  if (typeof refreshNames === 'function') refreshNames();
}

// The sound follows the track on screen: a change of track stops what
// plays, and the new track's preview is fetched once its master is loaded;
// it plays only when something was playing.
function followTrack(r) {
  if (typeof r.seq === 'number') followSeen = Math.max(followSeen, r.seq);
  if (!centreOpen) {
    workFile = null;
    followWanted = null;
    followPlay = false;
    return;
  }
  if (workFile && r.file && r.file !== workFile) {
    followPlay = followPlay || playingNow();
    stop();
    buffers = null;
    followWanted = r.file;
    log(`track changed in the centre: ${followPlay ? 'the new track will play when it is ready' : 'nothing was playing, nothing starts'}`);
  }
  if (r.file) workFile = r.file;
  if (followWanted && followWanted === r.file && r.has_master && !r.loading) {
    followWanted = null;
    followBusy = true;
    fetchFollowed(r.file);
  }
}

async function fetchFollowed(file) {
  const shown = () => !!readout && readout.file === file;
  try {
    const swapped = await refreshPreview(null, 0, shown);
    if (swapped && followPlay && buffers && shown()) {
      start(0);
      log(`the new track plays: ${file}`);
    }
  } catch (e) {
    log(`preview: ${errorText(e)}`);
  }
  followBusy = false;
  followPlay = false;
}

// ---- the flight: row 1's strip flies into lane B as the centre opens ----

// Row 1's strip on the Tracks view, measured while that view is shown.
function flightFrom() {
  if (typeof document === 'undefined' || view !== 'tracks') return null;
  const strip = document.querySelector('#track-list .pour');
  if (!strip || !drawnOnPage(strip)) return null;
  const canvas = strip.querySelector('canvas.m');
  const box = strip.getBoundingClientRect();
  if (!canvas || !(box.width > 0) || !(box.height > 0)) return null;
  return {canvas, box};
}

// Copies the strip into a fixed, pointer-transparent clone sized to lane B
// and flies it there; removed when finished or cancelled. Nothing is
// created while the interface's motion is off or lane B has no size.
function fly(from) {
  if (!from || !movesAllowed()) return null;
  const to = $('wave-b').getBoundingClientRect();
  if (!(to.width > 0) || !(to.height > 0)) return null;
  const clone = document.createElement('div');
  clone.className = 'flight';
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, from.canvas.width);
  canvas.height = Math.max(1, from.canvas.height);
  canvas.getContext('2d').drawImage(from.canvas, 0, 0);
  clone.append(canvas);
  clone.style.width = `${to.width}px`;
  clone.style.height = `${to.height}px`;
  document.body.append(clone);
  const there = `translate(${to.left}px, ${to.top}px) scale(1, 1)`;
  const motion = clone.animate([
    {transform: `translate(${from.box.left}px, ${from.box.top}px) scale(${from.box.width / to.width}, ${from.box.height / to.height})`,
      opacity: 1, offset: 0},
    {transform: there, opacity: 1, offset: 0.67},
    {transform: there, opacity: 0, offset: 1},
  ], {duration: tokenMs('--t-fly'), easing: 'cubic-bezier(0.45, 0, 0.2, 1)', fill: 'forwards'});
  flight = clone;
  const done = () => {
    clone.remove();
    if (flight === clone) flight = null;
  };
  motion.finished.then(done, done);
  return motion;
}
