// The release legs' reading of the Export view's sentences: the word after
// the folder phrase ("choose" before a folder is chosen, "chose" after) and
// the one sentence of the target's source a check looks for.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const run = loadPage(['selftest/release_folder.js', 'selftest/release_from.js', 'selftest/release_done.js']);

test('the folder phrase is followed by the word asked for, as a whole word', () => {
  const says = run('releaseSaysWord');
  const one = 'One track: this writes its files into the folder you choose. Title, artist …';
  const many = '3 tracks: this makes a folder called “album” inside the one you chose and writes the release into it';
  const cases = [
    [one, 'into the folder you', 'choose', true],
    [one, 'into the folder you', 'chose', false],
    [many, 'inside the one you', 'chose', true],
    [many, 'inside the one you', 'choose', false],
    ['inside the one you chosen', 'inside the one you', 'chose', false],
    ['inside the one you chose', 'inside the one you', 'chose', true],
    [many, 'into the folder you', 'chose', false],
  ];
  for (const [text, phrase, word, want] of cases) assert.equal(says(text, phrase, word), want, `${word} in ${text}`);
});

test('the sentence that begins at a head runs to its full stop', () => {
  const sentence = run('fromOnceSentence');
  const source = 'From ref.wav: its loudness and its tone. From streaming: the peak ceiling and how the master is made loud.';
  assert.equal(sentence(source, 'From ref.wav:'), 'From ref.wav: its loudness and its tone.');
  assert.equal(sentence(source, 'From streaming: the peak ceiling'), 'From streaming: the peak ceiling and how the master is made loud.');
  assert.equal(sentence(source, 'From club:'), '');
  assert.equal(run('fromOnceCount')('a ref.wav b ref.wav', 'ref.wav'), 2);
  assert.equal(run('fromOnceCount')('anything', ''), 0);
});

test('a time the app clocked fits the clock of the page around it, short of it by at most the slack', () => {
  const fits = run('ownTimeFits');
  const cases = [
    [9.3, 10.4, true],    // the press and the readout took 1.1 s on their way
    [10.45, 10.4, true],  // shown to a tenth
    [10.5, 10.4, false],  // longer than the page's clock around it
    [3.5, 10.4, false],   // one track's time, not the make's
    [8.0, 10.0, true],
    [7.9, 10.0, false],
    [Number.NaN, 10.0, false],
  ];
  for (const [own, page, want] of cases) assert.equal(fits(own, page), want, `${own} s within ${page} s`);
});
