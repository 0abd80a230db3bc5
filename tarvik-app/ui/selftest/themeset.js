// The theme and the count of tracks at a time, through the settings'
// commands: each stored and put back, the bad ones refused, and a theme
// change repaints the window without changing a word of it.
'use strict';

// Every word the three views and the two bars hold, shown or not.
function themeWords() {
  const parts = ['top', 'bottom', 'view-tracks', 'view-sound', 'view-release'].map((id) => ($(id) ? $(id).textContent : `no #${id}`));
  return parts.join('\u0001').replace(/\s+/g, ' ');
}

function themeColours() {
  const of = (el) => {
    const s = getComputedStyle(el);
    return `${s.backgroundColor} ${s.color}`;
  };
  return {body: of(document.body), bar: of($('bottom')), panel: of($(`view-${view}`))};
}

// A short print of a lane's pixels.
function themeLanePixels(id) {
  const c = $(id).querySelector('canvas.peaks-c');
  if (!c || !c.width || !c.height) return '';
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let h = 0;
  for (let i = 0; i < d.length; i += 4) h = (h * 31 + d[i] * 7 + d[i + 1] * 3 + d[i + 2] + d[i + 3]) % 1000000007;
  return `${c.width}x${c.height}:${h}`;
}

function themeReadoutShape(r) {
  return JSON.stringify({state: stateByFlags(r), made: r.made, master: r.has_master, controls: r.controls, applies: r.applies,
    target: r.target_line, profile: r.profile, focused: r.focused, tracks: trackList(r).map((t) => [t.path, t.state]), jobs: r.jobs});
}

async function themeTo(sayTo, choice) {
  await within(`set_theme ${choice}`, shellBridge.invoke('set_theme', {theme: choice}), 10000);
  await waitFor(`the page to show the theme chosen as ${choice}`,
      () => document.documentElement.getAttribute('data-theme-choice') === choice, 10000);
  await twoFrames();
  await twoFrames();
}

async function themeChecks(sayTo, found) {
  const shown = document.documentElement.getAttribute('data-theme');
  const other = shown === 'light' ? 'dark' : 'light';
  const r0 = await settled('the theme: before');
  const words = themeWords();
  const colours = themeColours();
  const lanes = ['wave-a', 'wave-b'].map(themeLanePixels);
  if (lanes.some((p) => !p)) invalid(sayTo, `the waveform lanes were not drawn before the theme change (${JSON.stringify(lanes)})`);
  const from = logLines.length;
  await themeTo(sayTo, other);
  const stored = await within('get_theme', shellBridge.invoke('get_theme', {}), 10000);
  if (stored !== other) failed(sayTo, `get_theme says "${stored}" after set_theme "${other}"`);
  if (document.documentElement.getAttribute('data-theme') !== other) {
    failed(sayTo, `set_theme "${other}" shows the theme "${document.documentElement.getAttribute('data-theme')}"`);
  }
  if (!logLines.slice(from).some((l) => l.startsWith(`theme: ${shown} → ${other} (`))) failed(sayTo, `the page did not log its theme change ${shown} → ${other}`);
  const after = themeColours();
  for (const k of Object.keys(colours)) {
    if (after[k] === colours[k]) failed(sayTo, `the ${k}'s colours stayed ${colours[k]} from ${shown} to ${other}`);
  }
  const lanesAfter = ['wave-a', 'wave-b'].map(themeLanePixels);
  lanesAfter.forEach((p, i) => {
    if (p === lanes[i]) failed(sayTo, `the lane ${i ? 'B' : 'A'} was not drawn again in the ${other} theme (${p})`);
  });
  if (themeWords() !== words) failed(sayTo, `the words of the window changed with the theme ${shown} → ${other}`);
  const r1 = await askReadout();
  if (themeReadoutShape(r1) !== themeReadoutShape(r0)) failed(sayTo, `the readout changed with the theme: ${themeReadoutShape(r0)} → ${themeReadoutShape(r1)}`);
  const why = await rejected(shellBridge.invoke('set_theme', {theme: 'Dark'}), sayTo);
  if (why !== '«Dark» is not a theme (dark, light or system)') failed(sayTo, `set_theme "Dark" answered ${JSON.stringify(why)}, not its refusal`);
  const still = await within('get_theme', shellBridge.invoke('get_theme', {}), 10000);
  if (still !== other) failed(sayTo, `after a refused theme get_theme says "${still}", not "${other}"`);
  return `${shown} → ${other} and back to ${found}`;
}

async function jobsChecks(sayTo) {
  const j0 = await within('get_jobs', shellBridge.invoke('get_jobs', {}), 10000);
  const cores = j0.cores;
  const most = navigator.hardwareConcurrency || 0;
  if (!(Number.isInteger(cores) && cores >= 1 && (most === 0 || cores <= most))) failed(sayTo, `get_jobs says ${cores} cores on a machine of ${most}`);
  const byCores = Math.max(1, Math.floor((cores * 30) / 100));
  if (j0.share !== 30 || j0.by_cores !== byCores) failed(sayTo, `get_jobs says ${j0.by_cores} by ${j0.share} % of ${cores} cores, not ${byCores} by 30 %`);
  if (!(Number.isInteger(j0.memory) && j0.memory >= 1) || j0.default !== Math.min(j0.memory, j0.by_cores)) {
    failed(sayTo, `get_jobs says ${j0.default} by default of ${j0.memory} by memory and ${j0.by_cores} by cores`);
  }
  if (j0.env !== null && !(Number.isInteger(j0.env) && j0.env >= 1)) failed(sayTo, `get_jobs says the pin is ${JSON.stringify(j0.env)}`);
  const r0 = await askReadout();
  const want = j0.setting === 1 ? 2 : 1;
  try {
    await within(`set_jobs ${want}`, shellBridge.invoke('set_jobs', {jobs: want}), 10000);
    const j1 = await within('get_jobs', shellBridge.invoke('get_jobs', {}), 10000);
    if (j1.setting !== want) failed(sayTo, `set_jobs ${want} reads back ${j1.setting}`);
    const r1 = await askReadout();
    if (j0.env !== null && r1.jobs !== r0.jobs) failed(sayTo, `set_jobs ${want} moved the count in effect ${r0.jobs} → ${r1.jobs} while TARVIK_JOBS=${j0.env} is pinned`);
    const why = await rejected(shellBridge.invoke('set_jobs', {jobs: 0}), sayTo);
    if (why !== 'zero tracks at a time would make nothing') failed(sayTo, `set_jobs 0 answered ${JSON.stringify(why)}, not its refusal`);
    const j2 = await within('get_jobs', shellBridge.invoke('get_jobs', {}), 10000);
    if (j2.setting !== want) failed(sayTo, `a refused set_jobs 0 left the setting at ${j2.setting}, not ${want}`);
  } finally {
    await within('set_jobs back', shellBridge.invoke('set_jobs', {jobs: j0.setting}), 10000);
  }
  const j3 = await within('get_jobs', shellBridge.invoke('get_jobs', {}), 10000);
  if (j3.setting !== j0.setting) failed(sayTo, `the count put back reads ${j3.setting}, not ${j0.setting}`);
  return `${cores} cores, ${j0.by_cores} by cores, ${j0.memory} by memory, default ${j0.default}, pin ${j0.env}, setting ${j0.setting} → ${want} → ${j0.setting}`;
}

async function autotestThemeAndSettings(sayTo) {
  const tell = (m) => sayTo(`theme and settings: ${m}`);
  const r = await settled('the theme and settings');
  const found = await within('get_theme', shellBridge.invoke('get_theme', {}), 10000);
  const viewFound = view;
  const wasPlaying = playingNow();
  let theme = '';
  let jobs = '';
  try {
    await onView('sound');
    if (playingNow()) press('stop', sayTo);
    await twoFrames();
    theme = await themeChecks(sayTo, found);
    jobs = await jobsChecks(sayTo);
    if (r.autotest_dir) {
      const files = await within('autotest_list_dir', shellBridge.invoke('autotest_list_dir', {dir: r.autotest_dir}), 10000);
      if (!files.some((f) => String(f).replace(/\/$/, '').split('/').pop() === 'settings.json')) {
        failed(sayTo, `the settings were not stored in the self-test's own folder ${r.autotest_dir} (${JSON.stringify(files)})`);
      }
    } else {
      invalid(sayTo, 'the settings file could not be looked for: TARVIK_AUTOTEST is not set');
    }
  } finally {
    await themeTo(sayTo, found);
    await onView(viewFound);
    if (wasPlaying && view === 'sound' && !playingNow()) press('play', sayTo);
  }
  const back = await within('get_theme', shellBridge.invoke('get_theme', {}), 10000);
  if (back !== found) failed(sayTo, `the theme put back reads "${back}", not "${found}"`);
  tell(`the theme ${theme}; the words and the readout stayed, the lanes drawn again; jobs: ${jobs}`);
}
