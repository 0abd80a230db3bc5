// The Settings page's words and both small pages without an engine, on a
// stand-in document. Everything that needs the engine runs in the real
// window against the real command bodies (the page probe's settings and
// about cases).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

// Elements by id, recording their words.
function documentWith(ids) {
  const elements = {};
  for (const id of ids) {
    elements[id] = {
      id, textContent: `markup of ${id}`, title: '', options: [], value: '', disabled: false,
      attributes: {}, classList: {toggle() {}},
      setAttribute(k, v) {
        this.attributes[k] = v;
      },
      addEventListener() {},
    };
  }
  return {
    elements,
    getElementById: (id) => elements[id] || null,
    documentElement: {getAttribute: () => 'dark', setAttribute() {}, dispatchEvent() {}},
  };
}

const SETTINGS_IDS = ['theme-title', 'jobs-title', 'theme-dark', 'theme-light', 'theme-system', 'jobs', 'jobs-unit',
  'jobs-why', 'jobs-env', 'jobs-warn', 'said'];

const settingsPage = () => {
  const document = documentWith(SETTINGS_IDS);
  const read = loadPage(['theme.js', 'settings.js'], {document});
  return {document, read, S: read('tarvikSettings')};
};

const report = (fields) => ({setting: null, default: 2, cores: 8, by_cores: 2, memory: 4, share: 30, env: null, ...fields});

test('defaultWhy: the three forms, each followed by the sentence on the list', () => {
  const {S} = settingsPage();
  const tail = ' Halvane never makes more masters at once than there are tracks in the list.';
  const cases = [
    [report({}), 'The default is 2: 30% of 8 cores gives 2, fewer than the 4 the memory allows.'],
    [report({default: 3, cores: 16, by_cores: 4, memory: 3}), 'The default is 3: the memory allows 3, fewer than the 4 that 30% of 16 cores gives.'],
    [report({default: 4, cores: 12, by_cores: 4, memory: 4}), 'The default is 4: 30% of 12 cores gives 4, and the memory allows 4 too.'],
  ];
  for (const [j, first] of cases) assert.equal(S.WORDS.defaultWhy(j), first + tail);
});

test('the words that take a count', () => {
  const {S} = settingsPage();
  const W = S.WORDS;
  assert.equal(W.unit(1), 'track at a time');
  assert.equal(W.unit(2), 'tracks at a time');
  assert.equal(W.theDefault(2), '2 \u2014 the default');
  assert.equal(W.env(report({env: 2})), 'set for this run: 2 tracks at a time (normally 2)');
  assert.equal(W.env(report({env: 1, default: 3})), 'set for this run: 1 track at a time (normally 3)');
  assert.equal(W.overMemory(report({})), 'more than the memory allows (4): the computer may slow down while the masters are made');
  assert.equal(W.saidTheme('system', 'light'), 'the theme now follows the computer: light');
  assert.equal(W.saidTheme('dark', 'dark'), 'the theme is now dark');
  assert.equal(W.saidJobs(1), 'from the next "make the masters" or "export": 1 track at a time');
  assert.equal(W.saidJobs(5), 'from the next "make the masters" or "export": 5 tracks at a time');
  assert.equal(W.notSaved('x: Not a directory (os error 20)'), 'not saved: x: Not a directory (os error 20)');
});

test('Settings without an engine writes its titles and says "no engine"', async () => {
  const {document, S} = settingsPage();
  await Promise.resolve();
  const e = document.elements;
  assert.equal(e['theme-title'].textContent, 'theme');
  assert.equal(e['jobs-title'].textContent, 'how many tracks are processed at once');
  assert.equal(e['theme-system'].textContent, 'system');
  assert.equal(e['theme-system'].title, "follows the computer's light or dark setting");
  assert.equal(S.error, 'no engine');
  assert.equal(S.ready, false);
  assert.equal(S.state.choice, 'dark');
  assert.equal(S.state.jobs, null);
  assert.equal(e.said.textContent, 'markup of said', 'nothing said');
});

test('About without an engine stays as its markup', async () => {
  const document = documentWith(['about-version', 'about-build', 'about-site', 'about-mail']);
  const read = loadPage(['theme.js', 'about.js'], {document});
  await read('tarvikAbout').ready;
  assert.equal(document.elements['about-version'].textContent, 'markup of about-version');
  assert.equal(document.elements['about-build'].textContent, 'markup of about-build');
});
