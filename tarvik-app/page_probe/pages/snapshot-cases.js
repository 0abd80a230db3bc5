// The page's snapshot (tarvikSnapshot) of a fixture page, read back with the
// browser's own parser: boxes to the hundredth, checked boxes, the 17
// computed styles, placeholders, the text's stack at its visible centre, the
// root's attributes, and a live document left as it was. Then the time of a
// 3,000-element page beside the document's own serialisation.
'use strict';

probe.run(async () => {
  const $ = (id) => document.getElementById(id);
  const place = (el, left, top, width, height) => {
    el.style.position = 'absolute';
    el.style.left = left + 'px';
    el.style.top = top + 'px';
    el.style.width = width + 'px';
    el.style.height = height + 'px';
  };
  place($('exact'), 10.125, -0.125, 0.375, 20);
  $('box').checked = true;
  // A value holding ";" (a data: URL would do too, but the policy keeps
  // images to the page's own origin).
  $('data-url').style.fontFamily = '"semi;colon", serif';
  $('filled').value = 'written';
  place($('clip'), 0, 100, 100, 20);
  $('clip').style.overflow = 'hidden';
  $('cut').style.whiteSpace = 'nowrap';
  place($('cover'), 150, 95, 200, 30);
  $('cover').style.zIndex = '5';
  $('cover').style.backgroundColor = 'rgb(10, 20, 30)';
  await probe.frames(2);

  const before = document.documentElement.outerHTML;
  const liveCount = 1 + document.documentElement.querySelectorAll('*').length;
  const text = tarvikSnapshot('fixture-state');
  const after = document.documentElement.outerHTML;
  await probe.report('live-document-unchanged', before === after, after.length - before.length);
  await probe.report('starts-with-doctype', text.startsWith('<!doctype html>\n<html'), text.slice(0, 40));

  const parsed = new DOMParser().parseFromString(text, 'text/html');
  const root = parsed.documentElement;
  const byId = (id) => parsed.getElementById(id);
  const attr = (el, name) => (el ? el.getAttribute(name) : 'no element');
  const all = [root, ...root.querySelectorAll('*')];
  await probe.report('one-number-per-live-element', all.length === liveCount &&
      all.every((el, i) => el.getAttribute('data-tvs-i') === String(i)), `${all.length} of ${liveCount}`);
  await probe.report('probes-absent', !text.includes('tvs-ph-probe') && !byId('tvs-ph-probe'),
      text.indexOf('tvs-ph-probe'));

  const exact = attr(byId('exact'), 'data-tvs-box');
  await probe.report('box-hundredths', exact === '10.13 -0.12 10.5 19.88', exact);
  await probe.report('checked-carried', byId('box').hasAttribute('checked'), byId('box').outerHTML);

  const css = attr(byId('data-url'), 'data-tvs-css').split(';');
  const names = css.map((p) => p.slice(0, p.indexOf(':')));
  const wanted = ['color', 'background-color', 'background-image', 'box-shadow', 'opacity', 'overflow-x', 'overflow-y',
    'text-overflow', 'white-space', 'display', 'visibility', 'position', 'z-index', 'font-size', 'font-weight',
    'font-family', 'font-style'];
  await probe.report('css-17-in-order', names.join() === wanted.join(), names.join());
  const family = css.find((p) => p.startsWith('font-family:')) || '';
  await probe.report('css-semicolon-as-comma', family.includes('semi,colon') && css.length === 17, family);

  await probe.report('root-view', root.getAttribute('data-tvs-view') === 'tracks', root.getAttribute('data-tvs-view'));
  await probe.report('root-state', root.getAttribute('data-tvs-state') === 'fixture-state');
  await probe.report('root-viewport', root.getAttribute('data-tvs-viewport') === `${innerWidth} ${innerHeight}`,
      root.getAttribute('data-tvs-viewport'));
  const off = root.getAttribute('data-tvs-off');
  await probe.report('root-off-colour', /^rgb\(\d+, \d+, \d+\)$/.test(off || ''), off);

  const readable = root.getAttribute('data-tvs-ph-read');
  const ph = attr(byId('ph'), 'data-tvs-ph');
  await probe.report('placeholder-shown', readable === '1'
      ? /^color:rgba?\([^)]*\);font-style:\w+;opacity:[\d.]+$/.test(ph || '')
      : readable === 'unreadable' && ph === 'unreadable', `${readable} ${ph}`);
  await probe.report('placeholder-with-value', attr(byId('filled'), 'data-tvs-value-shown') === '1' &&
      !byId('filled').hasAttribute('data-tvs-ph'), byId('filled').outerHTML);

  const cutNumber = byId('cut').getAttribute('data-tvs-i');
  const coverNumber = byId('cover').getAttribute('data-tvs-i');
  const stack = attr(byId('cut'), 'data-tvs-stack').split(' ');
  await probe.report('stack-at-visible-centre', stack[0] === cutNumber && !stack.includes(coverNumber),
      `${stack.join(' ')} (cut ${cutNumber}, cover ${coverNumber})`);
  const tbox = attr(byId('cut'), 'data-tvs-tbox').split(' ').map(Number);
  await probe.report('text-box-past-the-clip', tbox[2] > 300, tbox.join(' '));
  await probe.report('no-text-box-without-own-text', !byId('parent').hasAttribute('data-tvs-tbox') &&
      !byId('parent').hasAttribute('data-tvs-stack') && byId('parent').firstElementChild.hasAttribute('data-tvs-tbox'),
      byId('parent').outerHTML.slice(0, 200));
  const head = parsed.head;
  await probe.report('head-quiet', !head.hasAttribute('data-tvs-box') && head.hasAttribute('data-tvs-i') &&
      ![...head.children].some((el) => el.hasAttribute('data-tvs-box')));

  // 3,000 elements: the snapshot beside the document's own serialisation.
  const many = $('many');
  const live = 1 + document.documentElement.querySelectorAll('*').length;
  for (let i = live; i < 3000; i++) {
    const row = document.createElement('div');
    row.textContent = 'row ' + i;
    many.appendChild(row);
  }
  await probe.frames(2);
  const total = 1 + document.documentElement.querySelectorAll('*').length;
  let t0 = performance.now();
  const plain = document.documentElement.outerHTML;
  const anchorMs = performance.now() - t0;
  t0 = performance.now();
  const big = tarvikSnapshot('big');
  const snapshotMs = performance.now() - t0;
  await probe.measure('snapshot-3000-ms', snapshotMs);
  await probe.measure('outerhtml-3000-ms', anchorMs);
  // 250 to 400 ms on two quiet cores, 1.2 s on two cores shared with busy
  // loops; a snapshot that makes the page lay itself out again for each
  // element took 44 s.
  await probe.report('snapshot-3000-within-3s', total === 3000 && snapshotMs <= 3000 && big.length > plain.length,
      `${total} elements, ${snapshotMs} ms (outerHTML ${anchorMs} ms)`);
});
