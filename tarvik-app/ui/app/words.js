// The main page's words: every word it shows that does not come from the
// readout. Loaded first; the other scripts of the page read these tables.
'use strict';

// The platform's name for the command key, as the menus write it.
const MOD = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(String(navigator.platform || '')) ? 'Cmd' : 'Ctrl';

const WORDS = Object.freeze({
  log: 'log',
  logHint: `the technical log — what the engine did, line by line (${MOD}-Shift-L)`,
  copy: 'copy',
  views: Object.freeze({tracks: 'Tracks', sound: 'Sound', release: 'Export'}),
  releasePanel: 'Release',
  target: 'Target',
  nothingToApply: 'nothing to apply — the controls are where the master was made; move one to change the sound',
  noMasterOnTracks: 'no master yet — choose a target and press "make the masters" on Tracks',
  doneTracks: 'every track has its master',
  doneSound: 'applied; nothing waits for apply',
  doneRelease: 'exported; nothing has changed since',
  noTracks: 'No tracks yet',
  making: 'Making the masters',
  writing: 'Writing the files',
  notApplied: 'Not applied yet',
  applying: 'Applying your change',
  applied: 'Applied',
  applyingExplain: 'the master is being made again with your change; the one you hear plays until the new one is ready',
  makingExplain: 'the masters are being made; the rest of the window waits until they are',
  choosingLevel: 'the release level is being chosen',
  dropEmpty: 'Drop the tracks you want to master',
  remove: 'remove',
  keep: 'keep',
  stepBack: Object.freeze({sound: '← tracks', release: '← sound'}),
  stepNext: Object.freeze({tracks: 'next: sound →', sound: 'next: export →'}),
});

const SENTENCES = Object.freeze({
  modeChip: 'the target is chosen on Tracks; changing it there discards the masters; your changes are kept and added to the new target',
  order: "The order here is the release's track order, and the track numbers in the metadata come from it. One track is a release of one.",
  drop: 'Drop unmastered tracks here, or choose files… or choose a folder…',
  formats: 'WAV, AIFF, AIFF-C or FLAC · 16/24/32-bit · any sample rate · mono or stereo',
  reference: 'A reference track: the master takes its loudness and its tone balance. It does not copy how the track was produced.',
  switching: 'switching to a track can take a moment the first time',
  flagged: 'not among the tracks to make: Halvane cannot read this file',
  reset: 'double-click a point, the knob, a number or the tone slider to put that one back. Nothing changes until you press apply; then the sound and the master\'s waveform update together',
  apply: "Nothing changes until you press apply; then the sound and the master's waveform update together",
  cover: 'The cover is written inside the MP3 and the FLAC, and beside the WAV and the AIFF as its own image file — those two containers have no format for artwork that anything reads. Distributors take artwork as a separate upload anyway, so this is the normal delivery.',
  replace: 'overwrites what is already in that folder',
  notMade: 'the master is not made yet',
});

// The folder the export wrote, in this platform's words.
const SHOW_FOLDER = 'show the folder';
