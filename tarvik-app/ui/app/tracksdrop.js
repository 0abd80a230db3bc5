// The Tracks view's ways in: the drop zone with its first light and
// stations, files dragged onto the window, and the file and folder panels.
'use strict';

let dragOver = '';
let openFolderPanel = (options) => shellBridge.openPanel(options);
let openRefPanel = (options) => shellBridge.openPanel(options);

// A path's extension, lower-cased: the text after its last dot when no
// dot, slash or backslash follows it.
function extensionOf(path) {
  const m = /\.([^./\\]*)$/.exec(String(path));
  return m ? m[1].toLowerCase() : '';
}

function dragWords(paths, extensions) {
  const list = Array.isArray(paths) ? paths : [];
  if (list.length === 0) return '';
  const exts = (Array.isArray(extensions) ? extensions : []).map((e) => String(e).toLowerCase());
  const audio = list.every((p) => exts.includes(extensionOf(p)));
  if (!audio) return 'a folder — drop to add its tracks';
  return list.length === 1 ? '1 track — drop to add it' : `${list.length} tracks — drop to add them`;
}

function panelPaths(answer) {
  if (answer == null) return [];
  const items = Array.isArray(answer) ? answer : [answer];
  return items.map((p) => (p && typeof p === 'object' ? p.path : p)).filter((p) => typeof p === 'string' && p !== '');
}

async function pickFiles() {
  const exts = (readout && Array.isArray(readout.read_extensions)) ? readout.read_extensions : [];
  const answer = await shellBridge.openPanel({multiple: true, filters: [{name: 'audio', extensions: exts}]});
  await addTracks(panelPaths(answer));
}

async function pickFolder() {
  const answer = await openFolderPanel({directory: true, multiple: true});
  await addTracks(panelPaths(answer));
}

function dragPaths(e) {
  const p = e && e.payload;
  return p && Array.isArray(p.paths) ? p.paths.filter((x) => typeof x === 'string' && x !== '') : [];
}

function dragEnded() {
  dragOver = '';
  setClass($('tracks'), 'over', false);
  renderDrop(listedRows(readout) === 0);
}

let dropMode = null;
let firstLightDrawn = false;

// The first light's waveform: 240 columns under an envelope, alternating
// above and below the middle line of a 620 × 56 drawing.
function firstLightPath() {
  const P = [[0, 0.32], [0.08, 0.38], [0.2, 0.62], [0.24, 0.9], [0.5, 0.92], [0.52, 0.45], [0.62, 0.5], [0.66, 0.95],
    [0.9, 0.9], [0.94, 0.4], [1, 0.12]];
  const env = (x) => {
    for (let i = 1; i < P.length; i++) {
      if (x <= P[i][0]) {
        const [x0, y0] = P[i - 1];
        const [x1, y1] = P[i];
        return y0 + ((y1 - y0) * (x - x0)) / (x1 - x0);
      }
    }
    return 0.1;
  };
  const one = (v) => v.toFixed(1);
  const parts = ['M0 28'];
  for (let k = 0; k < 240; k++) {
    const x = (k + 0.5) / 240;
    const a = env(x) * (0.75 + 0.25 * Math.abs(Math.sin(96 * Math.PI * x))) * (0.8 + 0.2 * Math.abs(Math.sin(2.39 * k)));
    const y = 28 + (k % 2 === 1 ? 1 : -1) * 24 * Math.min(1, a);
    parts.push(`L${one(620 * x)} ${one(y)}`);
  }
  parts.push('L620 28');
  return parts.join(' ');
}

function firstLight() {
  const path = document.querySelector('#first-light .wave');
  if (!path.getAttribute('d')) path.setAttribute('d', firstLightPath());
  if (firstLightDrawn) return;
  firstLightDrawn = true;
  if (movesAllowed()) replay($('first-light'), 'drawing');
}

function renderDrop(empty) {
  const drop = $('drop');
  const say = $('drop-say');
  const words = say.querySelector('.words');
  const pick = $('pick');
  const folder = $('pick-folder');
  const mode = empty ? 'big' : 'slim';
  if (mode !== dropMode) {
    dropMode = mode;
    while (say.lastChild !== words) say.removeChild(say.lastChild);
    if (empty) {
      $('drop-acts').append(pick, folder);
    } else {
      say.append(pick, document.createTextNode(' or '), folder);
    }
    setClass(pick, 'primary', empty);
  }
  setText(words, empty ? dragOver || WORDS.dropEmpty : 'Drop unmastered tracks here, or ');
  hint(say, empty ? '' : SENTENCES.formats);
  setText($('drop-formats'), SENTENCES.formats);
  for (const id of ['drop-formats', 'drop-acts', 'stations']) setHidden($(id), !empty);
  // An SVG element has no hidden property: its attribute is written.
  setAttr($('first-light'), 'hidden', empty ? null : '');
  setHidden($('clear-list'), empty);
  setClass(drop, 'over', !!dragOver);
  setClass(drop, 'big', empty);
  setClass($('tracks'), 'empty', empty);
  if (empty && view === 'tracks') firstLight();
}

function listenDrops() {
  $('pick').addEventListener('click', () => pickFiles().catch((e) => pageFailure(`add: ${errorText(e)}`)));
  $('pick-folder').addEventListener('click', () => pickFolder().catch((e) => pageFailure(`add: ${errorText(e)}`)));
  shellBridge.listen('shell:drag-enter', (e) => {
    dragOver = dragWords(dragPaths(e), readout && readout.read_extensions);
    setClass($('tracks'), 'over', true);
    renderDrop(listedRows(readout) === 0);
  });
  shellBridge.listen('shell:drag-leave', () => dragEnded());
  shellBridge.listen('shell:drag-drop', (e) => {
    dragEnded();
    addTracks(dragPaths(e));
  });
}
