// Tokens in the real window: every token from the root's computed style in
// both themes against the values the design gives, the motion scales, the
// lane height's media query, and the bundled face.
'use strict';

// [token, kind, dark, light (absent: the same)]; "=--x" is another token's
// value in the same theme.
const TOKENS = [
  ['--font-ui', 'font', '"Tarvik Inter", -apple-system, BlinkMacSystemFont, "Segoe UI Variable", "Segoe UI", system-ui, sans-serif'],
  ['--font-num', 'font', '=--font-ui'],
  ['--font-mono', 'font', 'ui-monospace, "SF Mono", "Cascadia Mono", Menlo, Consolas, monospace'],
  ['--text-xs', 'len', '11px'], ['--text-s', 'len', '12px'], ['--text-m', 'len', '13px'],
  ['--text-l', 'len', '15px'], ['--text-xl', 'len', '20px'], ['--text-floor', 'len', '12px'],
  ['--leading', 'num', '1.45'], ['--leading-tight', 'num', '1.2'],
  ['--s-1', 'len', '4px'], ['--s-2', 'len', '8px'], ['--s-3', 'len', '12px'], ['--s-4', 'len', '16px'],
  ['--s-5', 'len', '24px'], ['--s-7', 'len', '48px'],
  ['--gutter', 'len', '12px'], ['--panel-pad', 'len', '14px'], ['--view-gap', 'len', '8px'], ['--row-pad-x', 'len', '12px'],
  ['--adjust-w', 'len', '232px'], ['--meter-w', 'len', '108px'], ['--lane-h', 'len', '88px'], ['--control-h', 'len', '28px'],
  ['--radius', 'len', '4px'], ['--radius-panel', 'len', '6px'], ['--hairline', 'len', '1px'],
  ['--wave-inactive', 'num', '0.45'], ['--dim-group', 'num', '0.75'],
  ['--motion-scale', 'num', '1'], ['--ui-motion', 'num', '1'], ['--ui-fade', 'num', '1'],
  ['--t-fade-max', 'time', '10000ms'], ['--t-fade-reduced', 'time', '150ms'],
  ['--t-press', 'time', '80ms'], ['--t-hover', 'time', '120ms'], ['--t-ui', 'time', '180ms'], ['--t-view', 'time', '220ms'],
  ['--t-made', 'time', '240ms'], ['--t-breathe', 'time', '1600ms'], ['--t-fly', 'time', '480ms'],
  ['--t-sweep', 'time', '480ms'], ['--t-shade', 'time', '360ms'], ['--t-drag', 'time', '300ms'], ['--t-land', 'time', '200ms'],
  ['--ease-out', 'ease', 'cubic-bezier(0.2, 0, 0, 1)'], ['--ease-in-out', 'ease', 'cubic-bezier(0.45, 0, 0.2, 1)'],
  ['--bg', 'color', '#191714', '#EEEAE3'],
  ['--panel', 'color', '#211E1B', '#F8F6F1'],
  ['--raised', 'color', '#2C2925', '#E5E0D7'],
  ['--border', 'color', '#3A3530', '#D3CCC0'],
  ['--fg', 'color', '#ECE7E0', '#1C1A17'],
  ['--fg-2', 'color', '#B3ACA2', '#48433D'],
  ['--fg-3', 'color', '#968F86', '#5E5851'],
  ['--fg-off', 'color', '#6F6962', '#857F77'],
  ['--accent', 'color', '#F0A23B', '#8A5300'],
  ['--accent-fill', 'color', '=--accent', '#B0620A'],
  ['--on-accent', 'color', '#15171A', '#FFFFFF'],
  ['--accent-soft', 'color', 'rgba(240, 162, 59, 0.18)', 'rgba(176, 98, 10, 0.16)'],
  ['--warn', 'color', '#FF7B72', '#B3261E'],
  ['--ok', 'color', '#6CC28A', '#1B7139'],
  ['--wave', 'color', '#8C98A8', '#66717F'],
  ['--playhead', 'color', '=--fg'],
  ['--focus-ring', 'shadow', '0 0 0 2px =--bg, 0 0 0 4px =--accent', '0 0 0 2px =--bg, 0 0 0 4px =--accent-fill'],
  ['--well', 'color', '#12100E', '#F2EFE9'],
  ['--well-edge', 'shadow', 'inset 0 1px 3px rgba(0,0,0,0.6), inset 0 0 0 1px rgba(0,0,0,0.45)',
    'inset 0 1px 2px rgba(60,45,25,0.16), inset 0 0 0 1px rgba(60,45,25,0.08)'],
  ['--panel-hi', 'color', 'rgba(255, 240, 220, 0.055)', 'rgba(255, 255, 255, 0.85)'],
  ['--panel-shade', 'color', 'rgba(0, 0, 0, 0.28)', 'rgba(60, 45, 25, 0.06)'],
  ['--panel-drop', 'shadow', '0 1px 0 rgba(0,0,0,0.45), 0 8px 18px -10px rgba(0,0,0,0.6)',
    '0 1px 2px rgba(60,45,25,0.12), 0 8px 16px -10px rgba(60,45,25,0.22)'],
  ['--face-top', 'color', '#35312C', '#F7F4EE'],
  ['--face-bottom', 'color', '#29261F', '#E3DDD3'],
  ['--face-shadow', 'shadow', '0 1px 2px rgba(0,0,0,0.5), inset 0 1px 0 rgba(255,245,230,0.07)',
    '0 1px 2px rgba(60,45,25,0.18), inset 0 1px 0 rgba(255,255,255,0.9)'],
  ['--face-hover', 'color', 'rgba(255, 245, 230, 0.07)', 'rgba(60, 45, 25, 0.06)'],
  ['--led-off', 'color', 'rgba(236, 231, 224, 0.075)', 'rgba(28, 26, 23, 0.08)'],
  ['--led-on', 'color', '=--accent-fill'],
  ['--led-hot', 'color', '=--warn'],
  ['--glow', 'color', 'rgba(240, 162, 59, 0.55)', 'rgba(176, 98, 10, 0)'],
  ['--glow-k', 'num', '1', '0'],
  ['--knob-cap-hi', 'color', '#4A453F', '#FBFAF7'],
  ['--knob-cap-lo', 'color', '#23201C', '#CFC8BD'],
  ['--knob-knurl-a', 'color', '#3D3934', '#F2EEE7'],
  ['--knob-knurl-b', 'color', '#141210', '#A79F93'],
  ['--static-line', 'color', '=--fg-3'],
];

// Which CSS property shows a token's kind as a computed value.
const PROPERTY = {font: 'font-family', len: 'width', time: 'transition-duration', ease: 'transition-timing-function',
  color: 'color', shadow: 'box-shadow'};

const root = document.documentElement;
const tester = document.getElementById('tester');
const reference = document.getElementById('reference');

// Under the system's reduced motion these three hold other values.
const REDUCED = {'--motion-scale': '0', '--ui-motion': '0', '--t-fade-max': '150ms'};
let reducedMotion = false;

function wanted(theme, index) {
  const row = TOKENS[index];
  if (reducedMotion && row[0] in REDUCED) return REDUCED[row[0]];
  const value = theme === 'light' && row.length > 3 ? row[3] : row[2];
  return value.replace(/=(--[a-z0-9-]+)/g, (_, name) => wanted(theme, TOKENS.findIndex((r) => r[0] === name)));
}

// The computed value of a token and of the wanted text through the same
// property; numbers compare as numbers.
function compare(theme, index) {
  const [token, kind] = TOKENS[index];
  const want = wanted(theme, index);
  const raw = getComputedStyle(root).getPropertyValue(token).trim();
  if (kind === 'num') return {token, got: raw, want, ok: raw !== '' && Number(raw) === Number(want)};
  const property = PROPERTY[kind];
  tester.style.setProperty(property, `var(${token})`);
  reference.style.setProperty(property, want);
  // A wanted text the engine refuses would compute to the default: refuse
  // that as well.
  const accepted = reference.style.getPropertyValue(property) !== '';
  const got = getComputedStyle(tester).getPropertyValue(property);
  const expect = getComputedStyle(reference).getPropertyValue(property);
  tester.style.removeProperty(property);
  reference.style.removeProperty(property);
  const valid = accepted && expect !== '' && raw !== '';
  return {token, got, want: expect, ok: valid && got === expect};
}

const cssTime = (el, token) => {
  el.style.transitionDuration = `var(${token})`;
  const d = getComputedStyle(el).transitionDuration;
  el.style.removeProperty('transition-duration');
  return d;
};
const rootToken = (token) => getComputedStyle(root).getPropertyValue(token).trim();

async function tokenTable(args) {
  reducedMotion = !args.animations;
  const results = {};
  for (const theme of ['dark', 'light']) {
    root.dataset.theme = theme;
    await probe.frame();
    results[theme] = TOKENS.map((_, i) => compare(theme, i));
  }
  root.dataset.theme = 'dark';
  const rows = [['token', 'dark', 'light', 'holds']];
  const bad = [];
  TOKENS.forEach(([token], i) => {
    const d = results.dark[i];
    const l = results.light[i];
    rows.push([token, d.got, l.got, d.ok && l.ok ? 'yes' : 'NO']);
    if (!d.ok) bad.push(`${token} dark ${d.got} ≠ ${d.want}`);
    if (!l.ok) bad.push(`${token} light ${l.got} ≠ ${l.want}`);
  });
  await probe.table(`tokens (computed on the root, dark and light${reducedMotion ? ', reduced motion' : ''})`, rows);
  await probe.report('tokens-dark-and-light', bad.length === 0, bad.join('; '));
  await probe.report('color-scheme-follows', (() => {
    root.dataset.theme = 'light';
    const light = getComputedStyle(root).colorScheme;
    root.dataset.theme = 'dark';
    const dark = getComputedStyle(root).colorScheme;
    return light === 'light' && dark === 'dark';
  })(), getComputedStyle(root).colorScheme);
  // Without the attribute the dark set holds.
  root.removeAttribute('data-theme');
  const plain = compare('dark', TOKENS.findIndex((r) => r[0] === '--bg'));
  root.dataset.theme = 'dark';
  await probe.report('dark-is-the-default', plain.ok, plain.got);
}

async function motion(args) {
  const reduced = matchMedia('(prefers-reduced-motion: reduce)').matches;
  await probe.report('reduced-motion-' + (args.animations ? 'off' : 'on'), reduced === !args.animations,
    `prefers-reduced-motion: reduce ${reduced}, GTK animations ${args.animations}`);
  const fade = cssTime(tester, '--d-view');
  const hover = cssTime(tester, '--d-hover');
  const move = cssTime(tester, '--d-fly');
  if (args.animations) {
    await probe.report('motion-scales-at-rest', rootToken('--ui-motion') === '1' && rootToken('--ui-fade') === '1' &&
      rootToken('--motion-scale') === '1' && fade === '0.22s' && move === '0.48s',
      `ui-motion ${rootToken('--ui-motion')} ui-fade ${rootToken('--ui-fade')} fade ${fade} move ${move}`);
    root.setAttribute('data-autotest', '');
    const auto = [rootToken('--ui-motion'), rootToken('--ui-fade'), rootToken('--motion-scale'),
      cssTime(tester, '--d-view'), cssTime(tester, '--d-fly')];
    root.removeAttribute('data-autotest');
    await probe.report('autotest-zeroes-ui-motion-and-fade',
      auto[0] === '0' && auto[1] === '0' && auto[2] === '1' && auto[3] === '0s' && auto[4] === '0s', auto.join(' '));
    root.style.setProperty('--motion-scale', '0');
    const scaled = [rootToken('--ui-motion'), rootToken('--ui-fade'), cssTime(tester, '--d-fly'), cssTime(tester, '--d-ui')];
    root.style.removeProperty('--motion-scale');
    await probe.report('motion-scale-takes-ui-motion',
      Number(scaled[0]) === 0 && scaled[1] === '1' && scaled[2] === '0s' && scaled[3] === '0s', scaled.join(' '));
  } else {
    await probe.report('reduced-motion-zeroes-ui-motion', rootToken('--ui-motion') === '0' &&
      rootToken('--motion-scale') === '0' && move === '0s' && cssTime(tester, '--d-ui') === '0s',
      `ui-motion ${rootToken('--ui-motion')} motion-scale ${rootToken('--motion-scale')} move ${move}`);
    await probe.report('reduced-motion-caps-fades', fade === '0.15s' && hover === '0.12s' &&
      cssTime(tester, '--d-shade') === '0.15s' && rootToken('--ui-fade') === '1',
      `view fade ${fade}, hover ${hover}`);
  }
}

async function laneHeight() {
  const lane = () => {
    tester.style.height = 'var(--lane-h)';
    const h = tester.getBoundingClientRect().height;
    tester.style.removeProperty('height');
    return h;
  };
  const rows = [['page height', '--lane-h']];
  const seen = {};
  for (const height of [859, 860, 760]) {
    const sized = await probe.resize(1100, height);
    seen[height] = sized ? lane() : NaN;
    rows.push([`${innerHeight} px`, `${seen[height]} px`]);
  }
  await probe.table('lane height by page height', rows);
  await probe.report('lane-h-88-under-860', seen[859] === 88 && seen[760] === 88, `${seen[859]} ${seen[760]}`);
  await probe.report('lane-h-120-from-860', seen[860] === 120, String(seen[860]));
}

async function face() {
  const faces = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Tarvik Inter');
  await probe.report('face-loaded', faces.length === 1 && faces[0].status === 'loaded',
    faces.map((f) => `${f.family} ${f.status}`).join(', ') || 'no face');
  const p = document.getElementById('line');
  const range = document.createRange();
  range.selectNodeContents(p);
  const drawn = range.getBoundingClientRect().width;
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = '13px "Tarvik Inter"';
  const inter = ctx.measureText(p.textContent).width;
  ctx.font = '13px sans-serif';
  const fallback = ctx.measureText(p.textContent).width;
  await probe.measure('face-line-width-px', drawn);
  await probe.report('face-used', Math.abs(drawn - inter) < 0.5 && Math.abs(fallback - inter) > 5,
    `drawn ${drawn.toFixed(2)}, in the face ${inter.toFixed(2)}, in the fallback ${fallback.toFixed(2)}`);
  const digits = document.getElementById('digits');
  const widths = (cls) => {
    digits.replaceChildren();
    const spans = [];
    for (let d = 0; d <= 9; d++) {
      const s = document.createElement('span');
      if (cls) s.className = cls;
      s.textContent = String(d);
      digits.append(s);
      spans.push(s);
    }
    return spans.map((s) => s.getBoundingClientRect().width);
  };
  const tabular = widths('num');
  const plain = widths('');
  const spread = (w) => Math.max(...w) - Math.min(...w);
  await probe.table('digit widths, px', [['class', ...'0123456789'], ['num', ...tabular.map((w) => w.toFixed(2))],
    ['(none)', ...plain.map((w) => w.toFixed(2))]]);
  await probe.report('num-digits-equal-width', spread(tabular) < 0.01 && getComputedStyle(digits.firstChild).fontFamily !== '',
    `spread ${spread(tabular).toFixed(3)} px (without .num ${spread(plain).toFixed(3)} px)`);
}

probe.run(async (args) => {
  await tokenTable(args);
  await motion(args);
  await face();
  if (args.animations) await laneHeight();
  await probe.snapshot('tokens-' + (args.animations ? 'motion' : 'reduced'));
});
