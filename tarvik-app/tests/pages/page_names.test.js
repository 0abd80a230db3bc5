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

// The self-test's driver, in the order app/driver.js appends it.
function driverScripts() {
  const loader = fs.readFileSync(path.join(UI, 'app', 'driver.js'), 'utf8');
  return [...loader.matchAll(/'(selftest\/[^']+\.js)'/g)].map((m) => m[1]);
}

// Every script of the main page in the order it runs: the page's own, then,
// when the self-test is on, the driver its loader appends after them.
function pageScripts() {
  const html = fs.readFileSync(path.join(UI, 'index.html'), 'utf8');
  const own = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  return [...own, ...(own.includes('app/driver.js') ? driverScripts() : [])].map((f) => path.join(UI, f));
}

// A driver file left out of the loader's list would be missing from every
// self-test run, and one the page loads itself would cost every start.
test('the loader appends every driver file once, and only it does', () => {
  const listed = driverScripts();
  const files = fs.readdirSync(path.join(UI, 'selftest')).filter((f) => f.endsWith('.js')).map((f) => `selftest/${f}`);
  assert.deepEqual([...listed].sort(), files.sort());
  assert.equal(new Set(listed).size, listed.length);
  assert.equal(listed[listed.length - 1], 'selftest/run.js', 'run.js starts the run: it comes last');
  const html = fs.readFileSync(path.join(UI, 'index.html'), 'utf8');
  assert.deepEqual([...html.matchAll(/<script src="(selftest\/[^"]+)"/g)].map((m) => m[1]), []);
  const own = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.equal(own[own.length - 1], 'app/driver.js', 'the driver follows every script of the page');
});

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

// Every element the page's own scripts look up by a written id is in the
// page or is given that id by a script: a lookup of an id nothing has is a
// drawing that goes nowhere.
function missingIds(html, files) {
  const ids = new Set([...html.matchAll(/\bid="([^"]+)"/g)].map((m) => m[1]));
  const texts = files.map((f) => fs.readFileSync(f, 'utf8'));
  for (const t of texts) for (const m of t.matchAll(/\.id = '([^']+)'/g)) ids.add(m[1]);
  const missing = [];
  texts.forEach((t, k) => {
    for (const m of t.matchAll(/\$\('([^'${}]+)'\)/g)) if (!ids.has(m[1])) missing.push(`${m[1]}: ${path.basename(files[k])}`);
  });
  return [...new Set(missing)];
}

test('every id the page\'s scripts look up is on the page', () => {
  const html = fs.readFileSync(path.join(UI, 'index.html'), 'utf8');
  const own = pageScripts().filter((f) => !f.includes(`${path.sep}selftest${path.sep}`));
  assert.ok(own.length > 10);
  assert.deepEqual(missingIds(html, own), []);
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'ids-'));
  fs.writeFileSync(path.join(dir, 'a.js'), "hint($('nowhere'), 'x'); $('made').id; knob.id = 'made';\n");
  assert.deepEqual(missingIds('<p id="here"></p>', [path.join(dir, 'a.js')]), ['nowhere: a.js']);
  fs.rmSync(dir, {recursive: true});
});
