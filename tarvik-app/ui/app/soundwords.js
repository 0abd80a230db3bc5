// The Sound view's words: the tables its parts read each time they draw,
// and the words of the transport. The parts hold these tables by
// reference, so a word the page changes here is read at their next draw.
'use strict';

const NO_VALUE = '\u2014';

const GRAPH_WORDS = {
  low: 'Low',
  mid: 'Mid',
  high: 'High',
  mix: 'your file',
  ref: 'reference',
  cur: 'the tone the master gets',
  res: 'the master',
  resStale: 'the master as applied — press apply to hear and see your change',
  noMaster: '',
  profileZero: "at 0 the master has the profile's balance as it is",
  edgeHover: 'a curve goes past the scale here; it is drawn on the edge',
  edgeLine: 'a curve goes past the scale there',
};

const KNOB_WORDS = {
  label: 'Loudness',
  unit: 'LUFS',
  measured: 'measured',
  expected: 'expected',
  moved: 'not applied yet',
};

const METER_WORDS = Object.freeze({
  lufs: 'LUFS',
  dbtp: 'dBTP',
  target: 'integrated target',
  ceiling: 'ceiling',
  integrated: 'integrated',
  now: 'now',
  peak: 'peak',
  marks: 'lines: the target, the ceiling',
  integratedHint: 'the whole file\'s loudness in LUFS, measured by the engine — the mark on the bar is the target for this number',
  noCurve: 'no meter for this master — make it again to measure it',
});

const WAVE_HINT = 'drag across the waveform to choose the part that plays; click inside it to move the playhead, outside to move the part';

const SOUND_WORDS = Object.freeze({
  notPlaying: 'not playing',
  playing: 'playing ',
  sideA: 'A: your file',
  sideB: 'B: the master',
  bNotReady: 'playing A: your file — B is not ready yet',
  matchedMaster: 'A and B are matched in loudness: the master is played {} dB quieter',
  matchedMix: 'A and B are matched in loudness: your mix is played {} dB quieter',
  matchedEqual: 'A and B are matched in loudness: they are already equal',
  abGains: 'A/B gains: input {} dB, master {} dB',
});
