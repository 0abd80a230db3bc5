// The components of layout.css in the real window at 1100 × 760, both
// themes: one table of (element, state, property, value) and the checks on
// it; pixels read at the boxes the page reports.
'use strict';

const root = document.documentElement;
const $ = (id) => document.getElementById(id);
const style = (el, pseudo) => getComputedStyle(el, pseudo || null);
const tokenColor = (token) => {
  const t = document.createElement('div');
  t.style.color = `var(${token})`;
  document.body.append(t);
  const c = getComputedStyle(t).color;
  t.remove();
  return c;
};
const rgb = (css) => (css.match(/[\d.]+/g) || []).slice(0, 3).map(Number);
const close = (a, b, tolerance) => a && b && a.length === 3 && b.every((v, i) => Math.abs(v - a[i]) <= tolerance);

async function themeCases(theme) {
  root.dataset.theme = theme;
  await probe.frames(2);
  const rows = [];
  const checks = [];
  // One row of the table and, with a wanted value, one check.
  const row = (element, state, property, value, want, holds) => {
    const ok = holds !== undefined ? holds : want === undefined || value === want;
    rows.push([element, state, property, String(value), want === undefined ? '' : String(want), ok ? 'yes' : 'NO']);
    if (!ok) checks.push(`${element} ${state} ${property}: ${value}, wanted ${want}`);
  };

  const plain = $('plain');
  row('button', 'rest', 'height', plain.getBoundingClientRect().height + 'px', '28px');
  row('button', 'rest', 'color', style(plain).color, tokenColor('--fg'));
  row('button', 'rest', 'cursor', style(plain).cursor, 'default');
  row('button', 'disabled', 'color', style($('disabled')).color, tokenColor('--fg-off'));
  row('button', 'disabled', 'box-shadow', style($('disabled')).boxShadow, 'none');
  row('button', 'disabled', 'background-image', style($('disabled')).backgroundImage, 'none');
  // Their words are never selected, by a double-click or a drag.
  const unselectable = (el) => style(el).webkitUserSelect || style(el).userSelect;
  row('button', 'rest', 'user-select', unselectable(plain), 'none');
  row('button', 'disabled', 'user-select', unselectable($('disabled')), 'none');
  row('button', 'chip', 'user-select', unselectable($('chip')), 'none');
  row('label', 'rest', 'user-select', unselectable($('check-label')), 'none');
  row('button', 'disabled in dim-group', 'color', style($('group-disabled')).color, tokenColor('--fg-3'));
  row('dim-group', 'rest', 'opacity', style($('group')).opacity, '0.75');
  row('button', 'text', 'color', style($('text')).color, tokenColor('--fg-3'));
  row('button', 'text', 'padding', style($('text')).padding, '0px 8px');

  const primary = style($('primary'));
  row('button', 'primary', 'color', primary.color, tokenColor('--on-accent'));
  // The glow is the last shadow: blur 10 px × --glow-k in --glow.
  const shadows = primary.boxShadow.split(/,(?![^(]*\))/).map((s) => s.trim());
  const glow = shadows[shadows.length - 1] || '';
  row('button', 'primary', 'box-shadow (glow)', glow, undefined,
    theme === 'dark' ? /rgba\(240, 162, 59, 0\.55\) 0px 0px 10px -2px/.test(glow) : /0px 0px 0px -2px/.test(glow) && /, 0\)/.test(glow));

  const focused = $('focused');
  focused.focus();
  await probe.frame();
  const ring = style(focused).boxShadow;
  row('button', 'keyboard focus', 'box-shadow', ring, undefined, focused.matches(':focus-visible') &&
    ring.includes(tokenColor('--bg')) && ring.includes(tokenColor(theme === 'dark' ? '--accent' : '--accent-fill')) &&
    ring.includes('4px'));
  row('button', 'keyboard focus', 'outline-style', style(focused).outlineStyle, 'none');

  row('field', 'rest', 'height', $('field').getBoundingClientRect().height + 'px', '28px');
  row('field', 'rest', 'background-color', style($('field')).backgroundColor, tokenColor('--well'));
  row('field', 'bad-value', 'border-color', style($('bad')).borderTopColor, tokenColor('--warn'));
  row('field', 'bad-value', 'border-width', style($('bad')).borderTopWidth, '1px');

  const select = $('select');
  row('select', 'long option', 'width', select.getBoundingClientRect().width + 'px', undefined,
    select.getBoundingClientRect().width <= 220);
  row('select', 'long option', 'height', select.getBoundingClientRect().height + 'px', '26px');
  row('select', 'long option', 'text-overflow', style(select).textOverflow, 'ellipsis');
  row('checkbox label', 'disabled', 'color', style($('check-label')).color, tokenColor('--fg-off'));

  const chip = $('chip');
  const name = chip.querySelector('.name');
  row('chip', 'long name', 'width', chip.getBoundingClientRect().width + 'px', '240px');
  row('chip', 'long name', 'name cut', `${name.scrollWidth} > ${name.clientWidth}`, undefined,
    name.scrollWidth > name.clientWidth && style(name).textOverflow === 'ellipsis');
  row('chip', 'rest', 'height', chip.getBoundingClientRect().height + 'px', '26px');

  const panel = style($('controls'));
  row('panel', 'rest', 'background-image', panel.backgroundImage.slice(0, 40), undefined,
    theme === 'dark' ? panel.backgroundImage.startsWith('linear-gradient') : panel.backgroundImage === 'none');
  row('panel', 'rest', 'background-color', panel.backgroundColor, tokenColor('--panel'));
  row('panel', 'rest', 'border-radius', panel.borderTopLeftRadius, '6px');
  row('panel', 'rest', 'padding', panel.padding, '14px');

  for (const id of ['warn-empty', 'flow-empty', 'hint-empty', 'note-empty', 'why-empty']) {
    const el = $(id);
    row('.' + id.split('-')[0], 'empty', 'height', el.getBoundingClientRect().height + 'px', '0px',
      el.getBoundingClientRect().height === 0 && style(el).display === 'none');
  }
  row('.warn', 'with words', '::before', style($('warn-full'), '::before').content, '"▲ "');
  row('.warn', 'with words', 'color', style($('warn-full')).color, tokenColor('--warn'));
  row('section[hidden]', 'display: grid', 'display', style($('hidden-grid')).display, 'none');
  row('h2', 'rest', 'font-size', style(document.querySelector('h2')).fontSize, '11px');
  row('h2', 'rest', 'text-transform', style(document.querySelector('h2')).textTransform, 'uppercase');
  row('body', 'rest', 'font-size', style(document.body).fontSize, '13px');

  // Pixels where the page says things are: the focus ring 3 px left of the
  // focused button, the refused field's left hairline, a disabled button's
  // face (none: the panel shows through), the empty warning's place.
  const f = focused.getBoundingClientRect();
  const b = $('bad').getBoundingClientRect();
  const points = [[f.left - 3, f.top + f.height / 2], [b.left, b.top + b.height / 2]];
  const shot = await probe.snapshot(`components-${theme}`, points);
  const ringColour = rgb(tokenColor(theme === 'dark' ? '--accent' : '--accent-fill'));
  row('button', 'keyboard focus', 'pixel 3 px left', JSON.stringify(shot.pixels[0]), JSON.stringify(ringColour),
    close(shot.pixels[0], ringColour, 24));
  const warn = rgb(tokenColor('--warn'));
  row('field', 'bad-value', 'pixel on the hairline', JSON.stringify(shot.pixels[1]), JSON.stringify(warn),
    close(shot.pixels[1], warn, 40));
  row('snapshot', 'size', 'px', `${shot.width} × ${shot.height}`, '1100 × 760');

  focused.blur();
  await probe.table(`components, ${theme} (element, state, property, value, wanted, holds)`, rows);
  await probe.report(`components-${theme}`, checks.length === 0, checks.join('; '));
}

probe.run(async () => {
  // As under the self-test: no colour eases between the themes while the
  // values are read.
  root.setAttribute('data-autotest', '');
  await probe.report('page-1100-by-760', innerWidth === 1100 && innerHeight === 760, `${innerWidth} × ${innerHeight}`);
  await themeCases('dark');
  await themeCases('light');
});
