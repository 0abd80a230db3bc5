// The page's profile list and delivery-row boxes are built from the
// engine's lists (TARVIK_CHOICES): a profile or a row the engine adds shows
// with no edit to the page. The script is loaded unchanged; the stand-in
// document keeps what is inserted into the select and the form's column.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

// The engine's lists as the window hands them (choices_json), with one
// profile and one row more than the engine has today.
const CHOICES = {
  profiles: [
    {name: 'streaming', label: 'Streaming — −14 LUFS, for Spotify and Apple'},
    {name: 'club', label: 'Club — −9 LUFS, loud, with the clipper'},
    {name: 'vinyl', label: 'Vinyl — −13.7 LUFS, the low end narrowed, for the cutting engineer'},
    {name: 'broadcast', label: 'Broadcast — −23 LUFS, for television', note: 'Broadcast holds the loudness a station asks for.'},
  ],
  rows: [
    {name: '16-44.1', words: '16-bit / 44.1 kHz'},
    {name: '24-44.1', words: '24-bit / 44.1 kHz'},
    {name: '24-48', words: '24-bit / 48 kHz'},
    {name: '24-96', words: '24-bit / 96 kHz'},
  ],
};

function standIn() {
  const made = {};
  const el = (id) => ({insertAdjacentHTML: (where, html) => { made[id] = (made[id] || '') + `${where}:${html}`; }});
  const els = {profile: el('profile'), 'row-boxes': el('row-boxes')};
  return {made, document: {getElementById: (id) => els[id] || null}};
}

function optionsOf(html) {
  return [...html.matchAll(/<option value="([^"]*)">([^<]*)<\/option>/g)].map((m) => [m[1], m[2]]);
}

function boxesOf(html) {
  return [...html.matchAll(/<label><input type="checkbox" class="row-box" value="([^"]*)" checked>([^<]*)<\/label>/g)]
    .map((m) => [m[1], m[2]]);
}

test('the page builds its profile list and row boxes from the engine lists, at load', () => {
  const {made, document} = standIn();
  loadPage(['app/state.js', 'app/choices.js'], {document, TARVIK_CHOICES: CHOICES});
  assert.match(made.profile, /^beforeend:/);
  assert.deepEqual(optionsOf(made.profile), CHOICES.profiles.map((p) => [p.name, p.label]));
  assert.deepEqual(boxesOf(made['row-boxes']), CHOICES.rows.map((r) => [r.name, r.words]));
});

test("a profile's note is the engine's; a profile without one says nothing", () => {
  const run = loadPage(['app/choices.js'], {TARVIK_CHOICES: CHOICES});
  assert.equal(run("profileNote('broadcast')"), 'Broadcast holds the loudness a station asks for.');
  assert.equal(run("profileNote('streaming')"), '');
  assert.equal(run("profileNote('')"), '');
});

test('the words are written as text, and no lists give no controls', () => {
  const run = loadPage(['app/choices.js'], {});
  const markup = run('profileOptionsMarkup')({profiles: [{name: 'a"b', label: '<i>&'}]});
  assert.equal(markup, '<option value="a&quot;b">&lt;i&gt;&amp;</option>');
  assert.equal(run('profileOptionsMarkup')(undefined), '');
  assert.equal(run('rowBoxesMarkup')({rows: 'none'}), '');
  assert.deepEqual(JSON.parse(JSON.stringify(run('engineChoices()'))), {profiles: [], rows: []});
});
