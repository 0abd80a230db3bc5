// The Export view: its state at load, why "export" is off, and the source
// fingerprint an export is current against. The view's drawing and its
// export are exportview.js.
'use strict';

let exportDir = null;
let plannedNames = null;
let exportRun = null;
let exportedFrom = null;
let namesOpen = false;
let landedAt = new Map();
let autotestOverwriteAnswer = null;

// The files form as it stands, read here only: each delivery row's and
// each container's box ({value, ticked}, in document order) and the MP3's.
function filesForm() {
  if (typeof document === 'undefined') return {rows: [], containers: [], mp3: false};
  const boxes = (sel) => Array.from(document.querySelectorAll(sel)).map((b) => ({value: b.value, ticked: !!b.checked}));
  const mp3 = document.getElementById('mp3');
  return {rows: boxes('#view-release input.row-box'), containers: boxes('#view-release input.cont-box'), mp3: !!(mp3 && mp3.checked)};
}

// The ticked state of the files form's boxes, in document order.
function exportBoxes() {
  const f = filesForm();
  const ticked = (boxes) => boxes.map((b) => b.ticked);
  return {rows: ticked(f.rows), containers: ticked(f.containers), mp3: f.mp3};
}

// The ticked values of the files form, in document order: what an export
// and the plan of names are asked for.
function tickedChoices() {
  const f = filesForm();
  const values = (boxes) => boxes.filter((b) => b.ticked).map((b) => b.value);
  return {rows: values(f.rows), containers: values(f.containers), mp3: f.mp3};
}

// What an export is made from, as one text: it changes with the list, the
// target, the boxes and the folder.
function exportSource(r) {
  const tracks = trackList(r).map((t) => [t.display, t.state, t.adjustments || '']);
  const b = exportBoxes();
  return JSON.stringify([tracks, (r && r.target_line) || '', [b.rows, b.containers, b.mp3], exportDir]);
}

// Why "export" is off; empty when it is live.
function exportReason(r) {
  if (!r) return SENTENCES.notMade;
  if (r.exporting) return 'writing…';
  // A running make holds the engine too: it refuses an export until done.
  if (r.making) return r.busy_reason || WORDS.makingExplain;
  // Choosing the release level alone is no make: the engine's own reason.
  if (r.release && r.release.scanning) return r.to_work_reason || WORDS.choosingLevel;
  if (!r.has_master) return SENTENCES.notMade;
  if (!exportDir) return 'choose a folder first';
  if (pending) return `not applied yet — press apply on Sound (${changeWords(pending, r.controls)})`;
  const b = exportBoxes();
  if (!((b.rows.some(Boolean) && b.containers.some(Boolean)) || b.mp3)) {
    return 'nothing to export — tick at least one bit depth and one file type, or MP3 320';
  }
  return '';
}

