// The Settings window: the theme (dark, light or following the computer)
// and how many tracks are processed at once. Each change takes effect at
// once and is said in one line; a refusal puts the control back and says
// why. Every word it draws is in WORDS.
'use strict';

let tarvikSettings = (() => {
  const WORDS = Object.freeze({
    themeTitle: 'theme',
    system: 'system',
    systemHint: "follows the computer's light or dark setting",
    jobsTitle: 'how many tracks are processed at once',
    unit: (n) => (n === 1 ? 'track at a time' : 'tracks at a time'),
    theDefault: (n) => `${n} \u2014 the default`,
    why: 'More at once makes a release faster. A single track is never split, and each track being made holds about 1.5 GB of memory.',
    defaultWhy(j) {
      let first;
      if (j.by_cores < j.memory) {
        first = `The default is ${j.default}: ${j.share}% of ${j.cores} cores gives ${j.by_cores}, fewer than the ${j.memory} the memory allows.`;
      } else if (j.memory < j.by_cores) {
        first = `The default is ${j.default}: the memory allows ${j.memory}, fewer than the ${j.by_cores} that ${j.share}% of ${j.cores} cores gives.`;
      } else {
        first = `The default is ${j.default}: ${j.share}% of ${j.cores} cores gives ${j.by_cores}, and the memory allows ${j.memory} too.`;
      }
      return `${first} Halvane never makes more masters at once than there are tracks in the list.`;
    },
    env: (j) => `set for this run: ${j.env} track${j.env === 1 ? '' : 's'} at a time (normally ${j.default})`,
    overMemory: (j) => `more than the memory allows (${j.memory}): the computer may slow down while the masters are made`,
    saidTheme: (choice, theme) => (choice === 'system' ? `the theme now follows the computer: ${theme}` : `the theme is now ${theme}`),
    saidJobs: (n) => `from the next "make the masters" or "export": ${n} ${n === 1 ? 'track' : 'tracks'} at a time`,
    notSaved: (e) => `not saved: ${e}`,
  });

  const self = {WORDS, state: {choice: 'dark', jobs: null}, ready: false, error: '', init};
  const $ = (id) => document.getElementById(id);
  const known = (c) => typeof c === 'string' && TarvikTheme.CHOICES.includes(c);
  const reason = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));

  // The page's own engine object when one is set, else the bridge's.
  function engine() {
    const own = typeof TARVIK_SETTINGS_ENGINE !== 'undefined' ? TARVIK_SETTINGS_ENGINE : null;
    if (own && typeof own.invoke === 'function') return own;
    const bridge = typeof shellBridge !== 'undefined' ? shellBridge : null;
    return bridge && typeof bridge.invoke === 'function' ? bridge : null;
  }

  function write(id, text) {
    const e = $(id);
    if (e && e.textContent !== text) e.textContent = text;
  }

  function say(text) {
    write('said', text);
  }

  function mark(choice) {
    for (const c of TarvikTheme.CHOICES) {
      const b = $(`theme-${c}`);
      if (!b) continue;
      b.classList.toggle('on', c === choice);
      b.setAttribute('aria-checked', c === choice ? 'true' : 'false');
    }
  }

  function show(choice) {
    self.state.choice = choice;
    const theme = TarvikTheme.apply(choice);
    mark(choice);
    return theme;
  }

  // A report's counts: whole numbers of at least 0, else absent.
  const count = (v) => (Number.isInteger(v) && v >= 0 ? v : null);
  function report(j) {
    const r = j && typeof j === 'object' ? j : {};
    const out = {
      setting: count(r.setting),
      default: count(r.default),
      cores: count(r.cores),
      by_cores: count(r.by_cores),
      memory: count(r.memory),
      share: count(r.share),
      env: count(r.env),
    };
    if (out.cores === null) out.cores = 0;
    if (out.default === null) out.default = 1;
    for (const k of ['by_cores', 'memory']) if (out[k] === null) out[k] = out.default;
    if (out.share === null) out.share = 30;
    return out;
  }

  const top = (j) => Math.max(1, j.cores);
  const pick = (j, n) => Math.min(top(j), Math.max(1, n));

  function drawLine(j, n) {
    write('jobs-unit', WORDS.unit(n));
    write('jobs-warn', j.env === null && n > j.memory ? WORDS.overMemory(j) : '');
  }

  function drawJobs(j) {
    const select = $('jobs');
    const n = top(j);
    const labels = [];
    for (let i = 1; i <= n; i++) labels.push(i === j.default ? WORDS.theDefault(i) : String(i));
    const have = Array.from(select.options, (o) => o.textContent);
    if (have.join('\n') !== labels.join('\n')) {
      select.replaceChildren(...labels.map((text, i) => {
        const o = document.createElement('option');
        o.value = String(i + 1);
        o.textContent = text;
        return o;
      }));
    }
    const chosen = pick(j, j.env !== null ? j.env : j.setting !== null ? j.setting : j.default);
    select.value = String(chosen);
    select.disabled = j.env !== null;
    write('jobs-env', j.env !== null ? WORDS.env(j) : '');
    write('jobs-why', `${WORDS.why} ${WORDS.defaultWhy(j)}`);
    drawLine(j, chosen);
  }

  async function chooseTheme(choice) {
    const e = engine();
    if (!e || !known(choice) || choice === self.state.choice) return;
    const before = self.state.choice;
    const theme = show(choice);
    try {
      await e.invoke('set_theme', {theme: choice});
      say(WORDS.saidTheme(choice, theme));
    } catch (err) {
      show(before);
      say(WORDS.notSaved(reason(err)));
    }
  }

  async function chooseJobs() {
    const e = engine();
    const j = self.state.jobs;
    if (!e || !j) return;
    const n = Number($('jobs').value);
    const setting = n === j.default ? null : n;
    drawLine(j, n);
    try {
      await e.invoke('set_jobs', {jobs: setting});
      j.setting = setting;
      say(WORDS.saidJobs(n));
    } catch (err) {
      const back = pick(j, j.setting !== null ? j.setting : j.default);
      $('jobs').value = String(back);
      drawLine(j, back);
      say(WORDS.notSaved(reason(err)));
    }
  }

  let wired = false;
  function wire() {
    if (wired) return;
    wired = true;
    for (const c of TarvikTheme.CHOICES) {
      const b = $(`theme-${c}`);
      if (b) b.addEventListener('click', () => chooseTheme(c));
    }
    $('jobs').addEventListener('change', chooseJobs);
  }

  async function init() {
    write('theme-title', WORDS.themeTitle);
    write('jobs-title', WORDS.jobsTitle);
    write('theme-system', WORDS.system);
    const system = $('theme-system');
    if (system) system.title = WORDS.systemHint;
    const e = engine();
    if (!e) {
      self.error = 'no engine';
      return;
    }
    try {
      const stored = await e.invoke('get_theme', {});
      show(known(stored) ? stored : 'dark');
      self.state.jobs = report(await e.invoke('get_jobs', {}));
      drawJobs(self.state.jobs);
      wire();
      if (typeof e.listen === 'function') {
        await e.listen('theme', (event) => {
          const c = event && event.payload;
          if (known(c) && c !== self.state.choice) show(c);
        });
      }
      self.error = '';
      self.ready = true;
    } catch (err) {
      self.error = reason(err);
      say(WORDS.notSaved(self.error));
    }
  }

  return self;
})();

tarvikSettings.init();
