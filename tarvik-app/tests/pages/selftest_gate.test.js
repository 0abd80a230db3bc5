// The provisional plan's gate (checkProvisionalGate) on stand-in pages: a
// page that gates a provisional plan as it must passes; one that shuts
// «apply», says nothing of the plan, counts Sound's step as done or offers
// «next» fails; a plan that is not provisional measures nothing (INVALID).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

function gatePage(page) {
  const lines = [];
  const el = (props) => ({textContent: '', title: '', hidden: false, disabled: false, attrs: {}, ...props,
    getAttribute(k) {
      return this.attrs[k] === undefined ? null : this.attrs[k];
    }});
  const els = {
    'apply': el({disabled: page.applyDisabled, title: page.applyTitle || ''}),
    'key-why': el({textContent: page.keyWhy || ''}),
    'status-what': el({textContent: page.statusWhat || ''}),
    'tab-sound': el({title: page.tabTitle || '', attrs: {'data-lamp': page.lamp || 'here'}}),
    'step-next': el({hidden: !page.nextShown}),
  };
  const run = loadPage(['selftest/count.js', 'selftest/applygate.js'], {
    log: (t) => lines.push(t),
    $: (id) => els[id],
    settled: async () => ({provisional: page.provisional}),
    rendered: async () => {},
    twoFrames: async () => {},
    stepDoneHere: () => !!page.stepDone,
    view: 'sound',
  });
  return {run, lines};
}

test('checkProvisionalGate: what a provisional plan\'s gate must show, fault by fault', async () => {
  const good = {provisional: true, applyDisabled: false, statusWhat: 'the plan is provisional — apply settles it'};
  const cases = [
    // the page, the count of FAILED lines, whether one is INVALID
    [good, 0, false],
    [{...good, applyDisabled: true}, 1, false],
    [{...good, statusWhat: 'The masters are ready'}, 1, false],
    [{...good, stepDone: true}, 1, false],
    [{...good, lamp: 'done'}, 1, false],
    [{...good, nextShown: true}, 1, false],
    [{...good, provisional: false}, 1, true],
  ];
  for (const [page, fails, isInvalid] of cases) {
    const {run, lines} = gatePage(page);
    await run('checkProvisionalGate')((m) => lines.push(`autotest: ${m}`), 'a stand-in track');
    const failedLines = lines.filter((l) => l.includes('FAILED'));
    assert.equal(failedLines.length, fails, `${JSON.stringify(page)}: ${failedLines.join(' | ')}`);
    assert.equal(failedLines.some((l) => l.includes('INVALID')), isInvalid, JSON.stringify(page));
  }
});
