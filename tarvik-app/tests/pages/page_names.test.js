// The main page's classic scripts share one global scope: a name declared
// twice (a let beside a function of the same name, say) stops the page at
// load. The scripts index.html loads, with each window-probe scenario after
// them, must declare every top-level name once.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const UI = path.join(__dirname, '..', '..', 'ui');
const PAGES = path.join(__dirname, '..', '..', 'shell_probe', 'window', 'pages');
const DECLARATION = /^(?:async\s+)?(?:function\s*\*?\s*|let\s+|const\s+|var\s+|class\s+)([A-Za-z_$][\w$]*)/gm;

function pageScripts() {
  const html = fs.readFileSync(path.join(UI, 'index.html'), 'utf8');
  return [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => path.join(UI, m[1]));
}

function twiceDeclared(files) {
  const where = new Map();
  for (const file of files) {
    for (const m of fs.readFileSync(file, 'utf8').matchAll(DECLARATION)) {
      where.set(m[1], [...(where.get(m[1]) || []), path.basename(file)]);
    }
  }
  return [...where].filter(([, files]) => files.length > 1).map(([name, files]) => `${name}: ${files.join(', ')}`);
}

test('the page and each scenario declare every top-level name once', () => {
  const scripts = pageScripts();
  assert.ok(scripts.length > 10);
  assert.deepEqual(twiceDeclared(scripts), []);
  const scenarios = fs.readdirSync(PAGES).filter((f) => f.endsWith('_scenario.js'));
  assert.ok(scenarios.length >= 1);
  for (const scenario of scenarios) {
    const files = [...scripts, path.join(PAGES, 'scenario_base.js'), path.join(PAGES, scenario)];
    assert.deepEqual(twiceDeclared(files), [], scenario);
  }
});

test('the check finds a name declared twice', () => {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'names-'));
  fs.writeFileSync(path.join(dir, 'a.js'), 'let shownViews = 1;\n');
  fs.writeFileSync(path.join(dir, 'b.js'), 'function shownViews() {}\n');
  assert.deepEqual(twiceDeclared([path.join(dir, 'a.js'), path.join(dir, 'b.js')]), ['shownViews: a.js, b.js']);
  fs.rmSync(dir, {recursive: true});
});
