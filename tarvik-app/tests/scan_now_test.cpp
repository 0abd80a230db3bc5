// Choosing the release level in the window: storing a scan's result as a
// table of made-up outcomes, a scan overtaken by a change run again on the
// worker "rescan", a scan that finds another running, and the scan's tracks
// worked on several threads giving the bits of one. Threaded: also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>

#include "make_fixture.hpp"
#include "tarvik/app/model/release_scan.hpp"

namespace tarvik::app::test_make {
using model::AppHandle;
using model::Model;
using model::ModelGuard;
using model::ScanInputs;
using model::ScanOutcome;
using model::TrackEntry;
using model::TrackLandings;
using model::lock;
namespace {

using commands::store_scan;

ScanOutcome outcome(double asked, double level, std::vector<std::optional<double>> predicted, bool failed = false) {
  ScanOutcome o;
  o.scan.asked = asked;
  o.scan.level = level;
  o.scan.failed = failed;
  o.predicted = std::move(predicted);
  return o;
}

Model three_exported_tracks(std::optional<double> level) {
  Model m;
  for (int i = 0; i < 3; ++i) {
    TrackEntry& t = m.tracks.emplace_back("/m/" + std::to_string(i) + ".wav");
    t.exported_lufs = -14.1;
    t.exported_dbtp = -1.2;
    t.export_gain_db = 2.0;
    t.predicted = -13.0;
  }
  m.release_level = level;
  m.scanning = true;
  m.scan_generation = 7;
  return m;
}

TEST(StoreScan, ANewLevelClearsWhatTheLastExportMeasured) {
  struct Case {
    std::optional<double> stored;
    double level;
    bool cleared;
  };
  for (const Case c : {Case{std::nullopt, -14.0, true}, Case{-14.0, -14.1, true}, Case{-14.0, -14.0, false}}) {
    Model m = three_exported_tracks(c.stored);
    EXPECT_TRUE(store_scan(m, outcome(-14.0, c.level, {-14.0, -14.0, -14.0}), 7));
    EXPECT_FALSE(m.scanning);
    EXPECT_EQ(m.release_level, c.level);
    for (const TrackEntry& t : m.tracks) {
      EXPECT_EQ(t.exported_lufs.has_value(), !c.cleared) << c.level;
      EXPECT_EQ(t.exported_dbtp.has_value(), !c.cleared) << c.level;
      EXPECT_EQ(t.export_gain_db, 2.0) << "the export gain stays";
    }
  }
}

TEST(StoreScan, MovedBeyondFiveHundredthsOfADecibel) {
  struct Case {
    double level;
    bool moved;
  };
  for (const Case c : {Case{-14.0, false}, Case{-14.04, false}, Case{-14.06, true}, Case{-13.94, true}}) {
    Model m = three_exported_tracks(std::nullopt);
    ASSERT_TRUE(store_scan(m, outcome(-14.0, c.level, {}, true), 7));
    EXPECT_EQ(m.level_moved, c.moved) << c.level;
    EXPECT_EQ(m.asked_level, -14.0);
    EXPECT_TRUE(m.nothing_holds);
  }
}

TEST(StoreScan, TracksWithoutAPredictionLoseTheirLanding) {
  Model m = three_exported_tracks(-14.0);
  ASSERT_TRUE(store_scan(m, outcome(-14.0, -14.0, {std::nullopt, -14.2, std::nullopt}), 7));
  EXPECT_FALSE(m.tracks[0].predicted);
  EXPECT_EQ(m.tracks[1].predicted, -14.2);
  EXPECT_FALSE(m.tracks[2].predicted);
}

TEST(StoreScan, PredictionsBeyondTheListAreDropped) {
  Model m = three_exported_tracks(-14.0);
  ASSERT_TRUE(store_scan(m, outcome(-14.0, -14.0, {-1.0, -2.0, -3.0, -4.0}), 7));
  EXPECT_EQ(m.tracks[2].predicted, -3.0);
}

TEST(StoreScan, AStaleOrMissingResultStoresNothingButClearsTheFlag) {
  for (const bool stale : {true, false}) {
    Model m = three_exported_tracks(-13.0);
    const std::optional<ScanOutcome> result =
        stale ? std::optional(outcome(-14.0, -14.5, {-14.5, -14.5, -14.5})) : std::nullopt;
    EXPECT_FALSE(store_scan(m, result, stale ? 6 : 7));
    EXPECT_FALSE(m.scanning);
    EXPECT_EQ(m.release_level, -13.0);
    EXPECT_EQ(m.tracks[0].predicted, -13.0);
    EXPECT_TRUE(m.tracks[0].exported_lufs);
  }
}

TEST(ScanNow, AScanThatFindsAnotherRunningReturnsAtOnce) {
  MakeFixture f(0);
  {
    ModelGuard m = lock(*f.app.state);
    m->profile = engine::Profile{engine::Profile::streaming};
    m->tracks.emplace_back("/m/a.wav").analysis = std::make_shared<const core::chain::preview::Analysis>();
    m->scanning = true;
  }
  std::atomic<int> seam_calls = 0;
  commands::set_scan_seam_for_tests([&](const AppHandle&) { ++seam_calls; });
  commands::scan_now(f.app);
  EXPECT_EQ(seam_calls.load(), 0);
  EXPECT_TRUE(lock(*f.app.state)->scanning) << "the running scan's flag is left alone";
  EXPECT_TRUE(f.recording->copy().empty());
}

TEST(ScanNow, WithoutAnAnalysedTrackNothingHappens) {
  MakeFixture f(1);
  commands::scan_now(f.app);
  EXPECT_FALSE(lock(*f.app.state)->scanning);
  EXPECT_TRUE(f.recording->copy().empty());
}

// The scan of a make is overtaken by a change; "rescan" runs it once more and
// stores it. TARVIK_PANIC_THREAD=rescan injects nothing into that worker.
TEST(ScanNow, AnOvertakenScanStoresNothingAndRunsOnceMoreOnRescan) {
  MakeFixture f(2);
  test::ScopedEnv panic{"TARVIK_PANIC_THREAD", "rescan"};
  std::atomic<int> scans = 0;
  commands::set_scan_seam_for_tests([&](const AppHandle& app) {
    if (scans++ == 0) ++lock(*app.state)->scan_generation;  // a control changed while the scan ran
  });
  ASSERT_TRUE(commands::make_release(f.app));
  // The second scan has begun once it passed the seam; it has stored once
  // its flag is down again.
  ASSERT_TRUE(f.wait_until([&](const Model& m) { return !m.making && scans.load() == 2 && !m.scanning; }));
  ASSERT_TRUE(f.make_ended());
  EXPECT_EQ(scans.load(), 2) << "exactly one rescan";
  ModelGuard m = lock(*f.app.state);
  EXPECT_FALSE(m->scanning);
  ASSERT_TRUE(m->release_level);
  EXPECT_TRUE(m->tracks[0].predicted && m->tracks[1].predicted);
  EXPECT_FALSE(m->error);
}

// One thread or many: the same level, spread, mean and predictions, bit for
// bit, with a track whose controls are moved predicted on its own target.
TEST(ScanInputsRun, ManyThreadsGiveTheBitsOfOne) {
  MakeFixture f(4);
  ASSERT_TRUE(commands::make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  std::optional<ScanInputs> inputs;
  {
    ModelGuard m = lock(*f.app.state);
    m->tracks[2].controls.loudness_db = 1.0;
    m->tracks[2].controls.low_db = -1.0;
    inputs = m->scan_inputs();
  }
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->adjusted.size(), 1u);
  const ScanOutcome one = inputs->run(1);
  const auto bits = [](std::optional<double> v) { return v ? std::bit_cast<std::uint64_t>(*v) : 0u; };
  for (const std::size_t threads : {2u, 4u, 16u}) {
    const ScanOutcome many = inputs->run(threads);
    EXPECT_EQ(bits(many.scan.level), bits(one.scan.level)) << threads;
    EXPECT_EQ(bits(many.scan.spread), bits(one.scan.spread)) << threads;
    EXPECT_EQ(bits(many.scan.mean), bits(one.scan.mean)) << threads;
    EXPECT_EQ(many.scan.off, one.scan.off);
    EXPECT_EQ(many.scan.missing, one.scan.missing);
    EXPECT_EQ(many.scan.provisional, one.scan.provisional);
    EXPECT_EQ(many.scan.failed, one.scan.failed);
    EXPECT_EQ(many.scan.at_first, one.scan.at_first);
    ASSERT_EQ(many.predicted.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bits(many.predicted[i]), bits(one.predicted[i])) << i;
  }
  // And the same as the scan of the engine on one thread, without the rounds.
  std::vector<release::ScanTrack> at_rest;
  for (const TrackLandings& t : inputs->landings) at_rest.push_back(release::ScanTrack{t, 0.0});
  const release::Scan plain = release::scan_release_target(at_rest, inputs->asked);
  EXPECT_EQ(bits(plain.level), bits(one.scan.level));
  EXPECT_EQ(bits(plain.mean), bits(one.scan.mean));
  ASSERT_TRUE(one.predicted[2]);
  EXPECT_EQ(bits(one.predicted[2]),
            bits(release::ScanTrack{inputs->adjusted[0].landings, 1.0}.predict(one.scan.level)));
}

}  // namespace
}  // namespace tarvik::app::test_make
