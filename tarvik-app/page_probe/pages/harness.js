// The page probe's harness: each fixture page runs its cases through
// `probe.run`, reporting checks, measures, tables and snapshots to the probe
// program through the shell's invoke. Policy violations anywhere fail the
// page.
'use strict';

const probe = (() => {
  const bridge = window.shellBridge;
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`);
  });

  const report = (name, ok, detail) =>
    bridge.invoke('report', {name, ok: !!ok, detail: detail === undefined ? '' : String(detail)});
  const measure = (name, value) => bridge.invoke('measure', {name, value: Number.isFinite(value) ? value : -1});
  const table = (title, rows) => bridge.invoke('table', {title, rows});
  // A snapshot kept for a person, and the pixels at the given page points.
  const snapshot = (name, points) => bridge.invoke('snapshot', {name, points: points || []});
  const fixture = (name) => bridge.invoke('fixture', {name});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const frames = async (n) => {
    for (let i = 0; i < n; i++) await frame();
  };

  // Resizes the window and waits (bounded) until the page has the size.
  async function resize(width, height) {
    await bridge.invoke('resize', {width, height});
    for (let i = 0; i < 100 && (innerWidth !== width || innerHeight !== height); i++) await sleep(20);
    await frames(2);
    return innerWidth === width && innerHeight === height;
  }

  // A value within a bound, or the failing check says by how much.
  const near = (got, want, tolerance) => Math.abs(got - want) <= tolerance;

  async function run(cases) {
    if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, {once: true}));
    await document.fonts.ready;
    await frames(2);
    const args = await bridge.invoke('probe_args', {});
    try {
      await cases(args);
    } catch (e) {
      await report('page-ran-through', false, `${e} at ${e && e.stack}`);
    }
    await frames(2);
    await report('no-policy-violation', violations.length === 0, violations.join('; '));
    await bridge.invoke('done', {});
  }

  return {report, measure, table, snapshot, fixture, sleep, frame, frames, resize, near, run, violations};
})();
