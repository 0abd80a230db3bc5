// The row progress probed with a row of the driver's own, through the
// page's own functions: a new limiter pass never draws less than the pass
// before, and a row that stopped running starts again from nothing. The
// probe is no read of the rows' own fill: the audits count those first.
'use strict';

function pourHoldsProbe(sayTo) {
  const row = (state, stage, fraction) => ({path: '\u0000selftest-probe-row', display: 'probe', state, stage, fraction});
  try {
    pourShare(row('analysing', 'limiter', 0.9));
    const before = pourShare(row('analysing', 'limiter', 0.9));
    const after = pourShare(row('analysing', 'limiter', 0.1));
    if (!(before > 0)) invalid(sayTo, `the probe row at 90 % of the limiter draws ${before}: nothing to hold`);
    else if (after < before) failed(sayTo, `a new limiter pass at 10 % after one at 90 % drew ${after.toFixed(3)}, less than ${before.toFixed(3)}`);
    pourShare(row('queued', null, null));
    const again = pourShare(row('reading', null, null));
    if (again !== 0) failed(sayTo, `a row that stopped and runs again starts at ${again}, not from nothing`);
    sayTo(`row progress: held ${before.toFixed(3)} through a new pass (${after.toFixed(3)}); a new run starts at ${again}`);
  } finally {
    pourShare(row('queued', null, null));
  }
}
