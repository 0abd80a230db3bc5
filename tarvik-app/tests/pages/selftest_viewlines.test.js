// The audit of the run's "view:" lines against the driver's presses, on
// the script loaded unchanged.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

const faultsOf = loadPage(['selftest/viewlines.js'], {})('viewLineFaults');
const none = {tabs: 0, menu: 0, chip: 0, next: 0, back: 0, makes: []};
const CENTRE = 'the masters are made and track 1 is loaded: the centre shows it';
const made = ['x', CENTRE, 'view: tracks → sound (the masters are made)'];

test('view lines: a clean log passes and counts each cause', () => {
  const lines = [...made, 'view: sound → tracks (the tab)', 'view: tracks → sound (the self-test)',
    'view: sound → release (export)', 'export: starting the release into /x', 'view: release → sound (the menu)',
    'view: sound → tracks (the mode chip)', 'view: tracks → sound (the next button)', 'view: sound → tracks (the back button)'];
  const got = faultsOf(lines, {tabs: 1, menu: 1, chip: 1, next: 1, back: 1, makes: [0]});
  assert.deepEqual([...got.faults], []);
  assert.equal(got.byCause['the tab'], 1);
  assert.equal(got.byCause.export, 1);
});

test('view lines: each fault is named', () => {
  const cases = [
    [['view: tracks → sound (a whim)'], none, /a cause of its own/],
    [['view: tracks sound'], none, /no "view:/],
    [['view: sound → tracks (the tab)'], none, /1 switch\(es\) by the tab logged, where the driver pressed 0/],
    [[], {...none, menu: 1}, /0 switch\(es\) by the menu logged, where the driver pressed 1/],
    [['y', 'view: tracks → sound (the masters are made)'], {...none, makes: [0]}, /does not follow/],
    [made, none, /before any press/],
    [[...made, CENTRE, 'view: release → sound (the masters are made)'], {...none, makes: [0]}, /2 automatic switches after press 1/],
    [['view: tracks → release (export)', 'log drawer: opened (the button)'], none, /not right before the export's first line/],
  ];
  for (const [lines, counts, want] of cases) {
    const got = faultsOf(lines, counts).faults;
    assert.ok(got.some((f) => want.test(f)), `${JSON.stringify(lines)} → ${JSON.stringify(got)}`);
  }
  assert.equal(faultsOf([...made, CENTRE, 'view: release → sound (the masters are made)'], {...none, makes: [0, 3]}).faults.length, 0);
});
