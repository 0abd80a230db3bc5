// The pure parts of the busy, quit and plan-line legs: the moves tried while
// busy, an asked readout that must not replace a newer one, and the numbers
// read off the plan line and the export's closing words.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

function page(readout) {
  return loadPage(['selftest/tables.js', 'selftest/backend.js', 'selftest/busy.js', 'selftest/planline.js'],
      {readout, trackList: (r) => (r && Array.isArray(r.tracks) ? r.tracks : []), rowKey: (t) => t.path});
}

// Objects made in the page's own realm, compared as plain values.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('takeAnswer: an older answer leaves the newer readout, a same or newer one replaces it', () => {
  const cases = [
    [null, 4, 4],
    [{seq: 5}, 4, 5],
    [{seq: 5}, 5, 5],
    [{seq: 5}, 6, 6],
  ];
  for (const [held, asked, want] of cases) {
    const run = page(held);
    run('takeAnswer')({seq: asked, mark: 'asked'});
    assert.equal(run('readout').seq, want, `held ${held && held.seq}, asked ${asked}`);
  }
});

test('busyTries: eight moves, the profile tried being the other of streaming and club', () => {
  const run = page(null);
  for (const [profile, other] of [['streaming', 'club'], ['club', 'streaming'], ['vinyl', 'streaming']]) {
    const tries = run('busyTries')({profile}, '/x.nope.wav');
    assert.deepEqual(plain(tries.map((t) => t[1])), ['add_tracks', 'remove_track', 'move_track', 'focus_track', 'set_profile',
      'set_target_mode', 'set_reference', 'make_release']);
    assert.deepEqual(plain(tries[4][2]), {name: other});
    assert.deepEqual(plain(tries[0][2]), {paths: ['/x.nope.wav']});
    assert.deepEqual(plain(tries[6][2]), {path: null});
  }
});

test('busyShape: what a refused move must not change', () => {
  const run = page(null);
  const shape = run('busyShape');
  const r = {making: true, tracks: [{path: '/a.wav', state: 'reading'}], profile: 'streaming', target_mode: 'profile',
    reference: '', focused: 0, file: '/a.wav', has_master: false};
  const same = shape(r);
  assert.equal(shape({...r, tracks: [{path: '/a.wav', state: 'analysing'}]}), same, 'a row running on is no change');
  for (const change of [{profile: 'club'}, {focused: null}, {file: ''}, {has_master: true}, {reference: '/r.wav'},
    {tracks: []}, {making: false}]) {
    assert.notEqual(shape({...r, ...change}), same, JSON.stringify(change));
  }
});

test('planLandsAt and exportMeasured read the numbers as written', () => {
  const run = page(null);
  const lands = run('planLandsAt');
  assert.deepEqual(plain(lands('The master: 2.0 dB louder than your mix, lands at \u221216.07 LUFS (measured) (target reached)')),
      {text: '\u221216.07', number: -16.07, how: 'measured'});
  assert.equal(lands('lands at \u221214.00 LUFS (expected; press apply to make it and measure it)').how,
      'expected; press apply to make it and measure it');
  assert.equal(lands('no landing here'), null);
  const measured = run('exportMeasured');
  assert.equal(measured('The master measures -16.07 LUFS (target -16.0).'), -16.07);
  assert.equal(measured("The master's loudness could not be measured."), null);
  assert.equal(measured('3 tracks at -14.0 LUFS.'), null);
});
