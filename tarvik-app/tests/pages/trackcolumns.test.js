// The Tracks list's header and each row's cells are built from the engine's
// table of columns (TARVIK_COLUMNS): a column the engine adds shows in the
// header and in every row with no edit to the page. The scripts are loaded
// unchanged; the stand-in document keeps what is written into the header.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const SCRIPTS = ['fmt.js', 'app/words.js', 'app/state.js', 'app/releaseview.js', 'app/tracks.js', 'app/tracksview.js'];
const M = '\u2212';

// The engine's table as the window hands it (track_columns_json).
const ENGINE = [
  {key: 'n', label: '#', field: '', decimals: 0, unit: ''},
  {key: 'name', label: 'track', field: 'display', decimals: 0, unit: ''},
  {key: 'land', label: 'loudness, LUFS', field: 'landed_lufs', decimals: 0, unit: ''},
  {key: 'state', label: 'state', field: 'state', decimals: 0, unit: ''},
  {key: 'tools', label: '', field: '', decimals: 0, unit: ''},
];
// The same with a true-peak column before the tools.
const PEAK = {key: 'peak', label: 'true peak, dBTP', field: 'true_peak_dbtp', decimals: 1, unit: 'dBTP'};
const WITH_PEAK = [...ENGINE.slice(0, 4), PEAK, ENGINE[4]];

// The header the page always showed.
const HEAD = '<span class="n">#</span><span class="name">track</span><span class="land">loudness, LUFS</span>' +
  '<span class="state">state</span><span class="tools"></span>';

function loaded(columns) {
  const made = {};
  const head = {insertAdjacentHTML: (where, html) => { made.head = `${where}:${html}`; }};
  const document = {getElementById: (id) => (id === 'track-head' ? head : null)};
  const globals = {document, performance: {now: () => 1000}};
  if (columns) globals.TARVIK_COLUMNS = columns;
  const run = loadPage(SCRIPTS, globals);
  return {made, rows: (r) => run(`rowsHtml(${JSON.stringify(r)}, null)`)};
}

const READOUT = {focused: 0, tracks: [
  {display: 'a.wav', path: '/m/a.wav', state: 'done', landed_lufs: -14.004, true_peak_dbtp: -1.04},
  {display: 'b.wav', path: '/m/b.wav', state: 'queued'}],
flagged: [{display: 'x.wav', words: 'cannot read this'}]};

function cellClasses(li) {
  return [...li.matchAll(/<span class="([a-z]+)(?: num)?"/g)].map((m) => m[1]).filter((c) => !['words', 'warn'].includes(c));
}

test('the engine\'s table gives the header and the rows the page always showed', () => {
  const engine = loaded(ENGINE);
  assert.equal(engine.made.head, `beforeend:${HEAD}`);
  // The rows are the same markup as the page's own cells in their order.
  assert.equal(engine.rows(READOUT), loaded(null).rows(READOUT));
});

test('a column added to the table shows in the header and in every row', () => {
  const page = loaded(WITH_PEAK);
  assert.equal(page.made.head, `beforeend:${HEAD.replace('<span class="tools">', '<span class="peak">true peak, dBTP</span><span class="tools">')}`);
  const rows = page.rows(READOUT).split('</li>').filter(Boolean);
  assert.equal(rows.length, 3);
  for (const li of rows) assert.deepEqual(cellClasses(li), ['n', 'name', 'land', 'state', 'peak', 'tools'], li);
  assert.ok(rows[0].includes(`<span class="peak num" title="${M}1.0 dBTP">${M}1.0 dBTP</span><span class="tools">`), rows[0]);
  assert.ok(rows[1].includes('<span class="peak num" title="—">—</span>'), rows[1]);
  assert.ok(rows[2].includes('<span class="peak num" title="—">—</span>'), rows[2]);
});

test('a column\'s words: its decimals and unit, escaped, "—" when absent', () => {
  const run = loadPage(SCRIPTS, {});
  const words = (column, t) => run(`columnWords(${JSON.stringify(column)}, ${JSON.stringify(t)})`);
  assert.equal(words(PEAK, {true_peak_dbtp: 0.25}), '0.3 dBTP');
  assert.equal(words({...PEAK, unit: ''}, {true_peak_dbtp: -3}), `${M}3.0`);
  assert.equal(words(PEAK, {true_peak_dbtp: null}), '');
  assert.equal(words(PEAK, {true_peak_dbtp: 'x'}), '');
  assert.equal(run(`trackHeadMarkup([{key: 'a', label: '<b>&'}])`), '<span class="a">&lt;b&gt;&amp;</span>');
});
