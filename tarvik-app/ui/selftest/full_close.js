// The full run's last stages: the three views after the export, the legs
// over the other inputs, the album legs, and the closing audits that every
// state, view and snapshot the run owes was reached.
'use strict';

const FULL_LEGS = ['autotestBackToOne', 'autotestQueueFailure', 'autotestFailedThenGood', 'autotestProbe',
  'autotestClipping', 'autotestFolder', 'autotestOneWindow', 'autotestSixteenBit', 'autotestPlanLine', 'autotestMatch'];

// The page's own causes of a view switch that a full run must have seen.
const FULL_VIEW_CAUSES = ['the tab', 'the menu', 'the masters are made', 'export'];

async function fullViews(c) {
  await soundLeg('autotestViews', say);
}

async function fullLegs(c) {
  for (const name of FULL_LEGS) {
    say(`leg: ${name}`);
    await soundLeg(name, c.states);
  }
}

// The album legs in their order; `c.album` records that they ran, for the
// audits that only an album run owes.
async function fullAlbumLegs(c) {
  const r = await askReadout();
  if (!r.autotest_album) {
    skipLeg(say, 'album', 'the album legs need TARVIK_AUTOTEST_ALBUM', r);
    return;
  }
  c.album = true;
  await soundLeg('autotestAlbum', waitMs, 'quiet', {stopAt: 'first', loudnessEnds: true, targetChange: true});
  await soundLeg('checkFollowStops', say);
  await soundLeg('autotestTrackPick', say, 3);
  const gates = {met: 0, seen: 0, owed: false};
  for (const [tag, dir] of [['flac', r.autotest_album_flac], ['long', r.autotest_album_long]]) {
    if (!dir) {
      skipLeg(say, tag, `the ${tag} album leg needs TARVIK_AUTOTEST_ALBUM_${tag.toUpperCase()}`, r);
      continue;
    }
    await clearTrackList(say);
    await soundLeg('autotestAlbum', waitMs, tag, {dir, profile: 'club', regionsOnly: true});
    // The FLAC album is set lower than club asks (one track cannot reach
    // it), so its plans are replans on their analyses: provisional.
    if (tag === 'flac') {
      gates.owed = true;
      await fullProvisionalRounds(`${tag} album`, gates);
    }
    await clearTrackList(say);
  }
  const out = r.autotest_album_out;
  await soundLeg('autotestAlbum', waitMs, 'club',
    {profile: 'club', quieter: {index: 1, db: 2.5}, stopAt: 'last', exportTo: out ? `${String(out).replace(/\/+$/, '')}-club` : undefined,
      cover: r.autotest_cover || undefined});
  await fullProvisionalRounds('club album', gates);
  if (gates.owed && gates.met === 0) invalid(say, `no provisional plan was met on ${gates.seen} club track(s): the gate of a provisional plan measured nothing`);
  await soundLeg('autotestReferenceMode');
}

// Every track of a club album focused in turn, each with the provisional
// plan's gate; `gates` counts the tracks seen and the provisional plans met.
async function fullProvisionalRounds(what, gates) {
  const r = await settled(`the ${what} made`);
  const n = trackList(r).length;
  let provisional = 0;
  for (let i = 0; i < n; i += 1) {
    await onView('tracks');
    await clickRow(i);
    // The track's own region held and its plan made, asked of the engine:
    // the readouts between the click and the load say nothing of the plan.
    const q = await asked(`track ${i + 1} focused and loaded`, (x) => {
      const row = trackList(x)[i];
      return !!row && x.focused === i && x.file === row.path && x.held_to > 0 && typeof x.predicted_lufs === 'number' &&
          !x.loading && !x.busy;
    }, 120000);
    await rendered(q);
    // Only a provisional plan has a gate to check; how many were met is said.
    gates.seen += 1;
    if (!q.provisional) continue;
    provisional += 1;
    gates.met += 1;
    await checkProvisionalGate(say, `${what}, track ${i + 1}`);
  }
  say(`${what}: ${provisional} of ${n} provisional plans met`);
}

// The checks counted by reads and the reads the full run owes of each.
const FULL_READS_OWED = [
  ['rowProgress', 'the row-progress check', 1],
  ['shadedChange', 'the shaded change', 1],
  ['gatedPress', 'the gated presses', 2],
  ['landing', 'the landing check', 1],
];

function fullViewCauses() {
  const causes = new Set();
  for (const l of logLines) {
    const m = /^view: \S+ → \S+ \((.+)\)$/.exec(l);
    if (m) causes.add(m[1]);
  }
  return causes;
}

function fullSnapshotsOwed() {
  const keys = [];
  for (const state of ['idle', 'making', 'made', 'exporting', 'log-open']) {
    const views = state === 'log-open' ? [null] : SNAP_VIEWS[state];
    for (const size of SNAP_SIZES) for (const v of views) keys.push(snapKey(v, state, size));
  }
  return keys;
}

function legEndings(name) {
  return logLines.filter((l) => l.startsWith('autotest') && l.endsWith(`${name}: done`)).length;
}

async function fullAudits(c) {
  for (const state of STATES) {
    if (!controlsSeen.includes(state)) failed(say, `the controls table was never checked while ${state}`);
  }
  for (const state of STATES) {
    for (const v of VIEWS) {
      if (!viewsSeen.includes(`${state}|${v}`)) failed(say, `the controls were never read on screen on ${v} while ${state}`);
    }
  }
  for (const key of fullSnapshotsOwed()) {
    if (!snapsTaken.includes(key)) failed(say, `the snapshot ${key} was never written`);
  }
  checkColumnsHeld(say);
  const endings = [['nothing before make', 1], ['apply gate', 1], ['track pick', c.album ? 2 : 1]];
  for (const [name, want] of endings) {
    const got = legEndings(name);
    if (got < want) failed(say, `the ${name} check logged its closing "${name}: done" line ${got} time(s), not ${want}`);
  }
  for (const f of readCountFaults(FULL_READS_OWED)) failed(say, f);
  say(`read counts: ${Object.entries(checkReads).map(([k, v]) => `${k} ${v}`).join(', ')}`);
  pourHoldsProbe(say);
  await soundLeg('auditViewLines', say);
  const causes = fullViewCauses();
  for (const cause of FULL_VIEW_CAUSES) {
    if (!causes.has(cause)) failed(say, `no view switch by ${cause} was seen in the run`);
  }
  if (c.album) {
    for (const state of ['making', 'exporting']) {
      if (!quitViewsAsked[state]) failed(say, `the quit question was never asked from each view while ${state}`);
    }
  }
  if (exportStatus.samples < 1) failed(say, 'the status was never sampled while an export wrote');
  if (!smallClosesChecked.making) failed(say, 'the small windows\' closes were never tried while making');
  if (c.album && !smallClosesChecked.exporting) failed(say, 'the small windows\' closes were never tried while exporting');
  say(`closing audits: ${snapsTaken.length} snapshots, ${exportStatus.samples} export status samples, view causes ${[...causes].join(', ')}`);
}
