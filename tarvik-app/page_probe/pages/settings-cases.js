// The Settings page as the application serves it, its commands answered by
// the application's own bodies on a temporary settings file (the jobs
// report is the probe's fixture): the start, choosing a theme and a count,
// refusals from a settings folder that is a plain file, the "theme" event
// from elsewhere, a pinned count, the longest notes, and no crossfade.
'use strict';

const S = tarvikSettings;
const W = S.WORDS;
const bridge = window.shellBridge;
const text = (id) => $(id).textContent;
const saidNow = () => text('said');
const theme = () => [root.getAttribute('data-theme'), root.getAttribute('data-theme-choice')];
const marked = () => TarvikTheme.CHOICES.filter((c) => $(`theme-${c}`).classList.contains('on')).join(',');
const lightComputer = matchMedia('(prefers-color-scheme: light)').matches;
const report = (fields) => ({setting: null, default: 2, cores: 8, by_cores: 2, memory: 4, share: 30, env: null, ...fields});

async function restart(fields) {
  await bridge.invoke('jobs_report', {report: report(fields)});
  S.ready = false;
  await S.init();
}

async function chooseJobs(n) {
  $('jobs').value = String(n);
  $('jobs').dispatchEvent(new Event('change', {bubbles: true}));
  return until(() => saidNow().includes(`: ${n} track`) || saidNow().startsWith('not saved'), 3000);
}

async function start() {
  const ready = await until(() => S.ready || S.error, 5000);
  await probe.report('started', ready && S.ready && S.error === '', `ready ${S.ready}, error "${S.error}"`);
  // No settings file yet: the engine's default choice, "system".
  await probe.report('start-applies-the-stored-choice', S.state.choice === 'system' && marked() === 'system' &&
    theme()[1] === 'system' && theme()[0] === (lightComputer ? 'light' : 'dark'), `${S.state.choice} ${theme()} marked ${marked()}`);
  await probe.report('titles-and-system-hint', text('theme-title') === 'theme' &&
    text('jobs-title') === 'how many tracks are processed at once' && text('theme-system') === 'system' &&
    $('theme-system').title === "follows the computer's light or dark setting", text('jobs-title'));
  const options = [...$('jobs').options].map((o) => o.textContent);
  await probe.report('jobs-from-the-report', options.length === 8 && options[1] === '2 \u2014 the default' && options[0] === '1' &&
    $('jobs').value === '2' && !$('jobs').disabled && text('jobs-unit') === 'tracks at a time' && text('jobs-warn') === '' &&
    text('jobs-env') === '' && text('jobs-why') === `${W.why} The default is 2: 30% of 8 cores gives 2, fewer than the 4 the memory allows. ` +
    'Halvane never makes more masters at once than there are tracks in the list.', `${options} / ${text('jobs-why')}`);
  await probe.report('page-400-by-300', innerWidth === 400 && innerHeight === 300, `${innerWidth} × ${innerHeight}`);
}

async function themes() {
  $('theme-dark').click();
  await until(() => saidNow() !== '' && theme()[0] === 'dark', 3000);
  const stored = await bridge.invoke('get_theme', {});
  await probe.report('choose-dark', saidNow() === 'the theme is now dark' && theme().join() === 'dark,dark' && marked() === 'dark' &&
    stored === 'dark' && $('theme-dark').getAttribute('aria-checked') === 'true', `${saidNow()} ${theme()} stored ${stored}`);

  $('theme-system').click();
  const want = lightComputer ? 'light' : 'dark';
  await until(() => saidNow().startsWith('the theme now follows') && theme()[0] === want, 3000);
  await probe.report('system-on-this-computer', lightComputer && saidNow() === 'the theme now follows the computer: light' &&
    theme().join() === `${want},system`, `light computer ${lightComputer}; ${saidNow()} ${theme()}`);

  // Another window stores "dark": the event switches this page silently.
  const said = saidNow();
  await bridge.invoke('set_theme', {theme: 'dark'});
  await until(() => theme()[0] === 'dark' && S.state.choice === 'dark', 3000);
  await probe.report('theme-event-switches-silently', theme().join() === 'dark,dark' && marked() === 'dark' && saidNow() === said,
    `${theme()} said "${saidNow()}"`);

  // The settings file's folder is a plain file: nothing can be stored.
  await bridge.invoke('settings_folder', {plain: true});
  let sentence = '';
  try {
    await bridge.invoke('set_theme', {theme: 'light'});
  } catch (e) {
    sentence = sentenceOf(e);
  }
  $('theme-light').click();
  await until(() => saidNow().startsWith('not saved'), 3000);
  await probe.sleep(300);
  await probe.report('refused-theme-puts-the-choice-back', sentence !== '' && saidNow() === `not saved: ${sentence}` &&
    theme().join() === 'dark,dark' && marked() === 'dark' && S.state.choice === 'dark', `"${saidNow()}" ${theme()} ${marked()} ${S.state.choice}; engine: "${sentence}"`);
  await bridge.invoke('settings_folder', {plain: false});
}

async function jobs() {
  await chooseJobs(5);
  const file5 = JSON.parse(await bridge.invoke('settings_text', {}) || '{}');
  await probe.report('another-count-sends-itself', saidNow() === 'from the next "make the masters" or "export": 5 tracks at a time' &&
    file5.jobs === 5 && S.state.jobs.setting === 5, `${saidNow()} file ${JSON.stringify(file5)}`);
  await probe.report('above-memory-warns', text('jobs-warn') === W.overMemory(report({})) && text('jobs-unit') === 'tracks at a time',
    text('jobs-warn'));
  await chooseJobs(2);
  const file2 = JSON.parse(await bridge.invoke('settings_text', {}) || '{}');
  await probe.report('the-default-sends-null', file2.jobs === null && S.state.jobs.setting === null && text('jobs-warn') === '',
    JSON.stringify(file2));
  await chooseJobs(1);
  await probe.report('one-track-at-a-time', saidNow() === 'from the next "make the masters" or "export": 1 track at a time' &&
    text('jobs-unit') === 'track at a time', saidNow());

  await bridge.invoke('settings_folder', {plain: true});
  let sentence = '';
  try {
    await bridge.invoke('set_jobs', {jobs: 3});
  } catch (e) {
    sentence = sentenceOf(e);
  }
  await chooseJobs(3);
  await probe.report('refused-count-goes-back', sentence !== '' && saidNow() === `not saved: ${sentence}` && $('jobs').value === '1' &&
    text('jobs-unit') === 'track at a time', `"${saidNow()}" ${$('jobs').value}`);
  await bridge.invoke('settings_folder', {plain: false});

  await restart({env: 2, setting: 5});
  await probe.report('pinned-2', $('jobs').value === '2' && $('jobs').disabled &&
    text('jobs-env') === 'set for this run: 2 tracks at a time (normally 2)' && text('jobs-warn') === '', text('jobs-env'));
  await restart({cores: 0, default: 1, by_cores: 1, memory: 1});
  await probe.report('zero-cores-offers-1', $('jobs').options.length === 1 && $('jobs').value === '1', String($('jobs').options.length));
}

// The longest notes: two-digit counts, a warning; a pinned count. Nothing
// scrolls and the said line stands whole in the window.
async function longest() {
  const rows = [];
  let ok = true;
  for (const fields of [{default: 12, cores: 64, by_cores: 19, memory: 12, setting: 40},
    {default: 12, cores: 64, by_cores: 19, memory: 12, env: 40}]) {
    await restart(fields);
    $('said').textContent = W.saidJobs(40);
    await probe.frames(2);
    const said = $('said').getBoundingClientRect();
    const scrolls = document.scrollingElement.scrollHeight > innerHeight || $('settings').scrollHeight > $('settings').clientHeight;
    const whole = said.bottom <= innerHeight && said.top >= $('set-jobs').getBoundingClientRect().bottom && said.height >= 17;
    rows.push([fields.env ? 'pinned' : 'warned', `${$('settings').scrollHeight} / ${$('settings').clientHeight}`,
      `said ${said.top.toFixed(1)}–${said.bottom.toFixed(1)}`, scrolls ? 'scrolls' : 'fits', whole ? 'whole' : 'CUT']);
    ok = ok && !scrolls && whole;
    await probe.snapshot(`settings-longest-${fields.env ? 'pinned' : 'warned'}`, []);
  }
  await probe.table('settings with the longest notes', rows);
  await probe.report('longest-notes-fit', ok, JSON.stringify(rows));
  await restart({});
}

// No view transition, with the motion on or off: in this web view one stops
// the page from painting again. A flip with the motion on and one under the
// self-test each change the theme at once.
async function noCrossfade(animations) {
  let count = 0;
  const real = document.startViewTransition;
  document.startViewTransition = (step) => {
    count++;
    return real ? real.call(document, step) : step();
  };
  const flip = async () => {
    const to = root.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
    $(`theme-${to}`).click();
    const at = root.getAttribute('data-theme');
    await until(() => saidNow() === `the theme is now ${to}`, 3000);
    return at === to;
  };
  const free = await flip();
  root.setAttribute('data-autotest', '');
  const underSelfTest = await flip();
  root.removeAttribute('data-autotest');
  await probe.report(animations ? 'no-crossfade-with-motion' : 'no-crossfade-under-reduced-motion',
    count === 0 && free && underSelfTest, `transitions ${count}, at once ${free} ${underSelfTest}`);
  if (real) document.startViewTransition = real;
  else delete document.startViewTransition;
}

probe.run(async (args) => {
  await start();
  await themes();
  await jobs();
  await longest();
  await noCrossfade(args.animations);
  await probe.report('no-nan-on-screen', noNan(document.body), document.body.innerText);
  await probe.snapshot(`settings-${args.animations ? 'end' : 'reduced'}`, []);
});
