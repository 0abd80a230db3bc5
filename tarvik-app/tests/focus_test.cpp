// Focusing a track of a made release: the refusals, the load of an analysed
// track (its region, peaks, rate and re-plan at the release level), the
// unanalysed focus, the held audio and its trimming, and the load's failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "focus_fixture.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/commands/focus.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace tarvik::app {
using commands::HeldSize;
using commands::focus_track;
using commands::focus_track_at;
using commands::held_budget_mb;
using commands::held_evictions;
using commands::held_mb;
using model::Model;
using model::ModelGuard;
using model::Session;
using model::TrackEntry;
using model::TrackState;
namespace {

using test_focus::FocusApp;

using test_focus::loading_words;

// The name is tested first because `at()` throws on an absent key, and events of other names need
// not carry `busy_what`.
bool any_loading_sentence(const std::vector<test_focus::Event>& events) {
  for (const auto& e : events)
    if (e.name == "readout" && e.payload.at("busy_what") == loading_words) return true;
  return false;
}

// Index 3 is the first one past the fixture's three tracks. The two flag cases use index 0, a
// valid track, so only the flag can cause the refusal.
TEST(FocusTrack, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::uint64_t index;
    bool making, exporting;
    std::string sentence;
  };
  const Case cases[] = {
      {"index past the list", 3, false, false, "no such track"},
      {"making", 0, true, false, "the masters are being made; the rest of the window waits until they are"},
      {"exporting", 0, false, true, "the export is writing; nothing can be done until it has"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FocusApp a;
    // Each `a.model()` here is a temporary guard that ends with its statement, so the test holds
    // none when `focus_track` runs.
    a.model()->making = c.making;
    a.model()->exporting = c.exporting;
    const auto done = focus_track(a.app, c.index);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.sentence);
    // A refusal sends no event, not even a readout, and leaves the generation at the fixture's own
    // value. An accepted move of the focus advances it, even when nothing is loaded.
    EXPECT_EQ(a.recording->size(), 0u);
    const ModelGuard m = a.model();
    EXPECT_FALSE(m->focused);
    EXPECT_EQ(m->load_generation, test_focus::release().model.load_generation);
  }
}

// On a one-minute file, so that the region read is a part of the file.
TEST(FocusTrack, AnAnalysedTrackLoadsItsRegionReplannedAtTheReleaseLevel) {
  Model model = test_focus::long_release().model;
  // The offset sets the track's target apart from the release level. With a level of -14 the
  // re-plan would aim at -12.5 while the session's base target stays at -14; without it, the two
  // checks below could not tell one from the other.
  model.tracks[1].controls.loudness_db = 1.5;
  FocusApp a(std::move(model));
  const std::uint64_t reads = a.model()->region_reads;
  ASSERT_TRUE(focus_track(a.app, 1));
  // The load runs on a worker, so events and model are read only once the app has settled.
  ASSERT_TRUE(a.settled());

  const auto readouts = a.recording->named("readout");
  ASSERT_FALSE(readouts.empty());
  EXPECT_EQ(readouts.front().payload.at("loading"), true);
  EXPECT_EQ(readouts.front().payload.at("busy_what"), loading_words);
  // The master under the new plan is rendered after the session is stored:
  // the source lane goes first, the master's once it is there.
  const auto lanes = a.recording->named("waveforms");
  // At least two events are needed: the first has a null master and an empty target, the last
  // carries the rendered master. A single event would mean that the source lane had waited for the
  // render.
  ASSERT_GE(lanes.size(), 2u);
  EXPECT_TRUE(lanes.front().payload.at("master").is_null());
  EXPECT_EQ(lanes.front().payload.at("master_target"), "");
  EXPECT_GT(lanes.front().payload.at("source").at("bins").get<std::uint64_t>(), 0u);
  EXPECT_FALSE(lanes.back().payload.at("master").is_null());
  EXPECT_EQ(a.last_readout().at("busy_what"), "");
  EXPECT_EQ(a.last_readout().at("loading"), false);

  const ModelGuard m = a.model();
  ASSERT_TRUE(m->session);
  const TrackEntry& t = m->tracks[1];
  const Session& s = *m->session;
  EXPECT_EQ(m->focused, 1u);
  // Exactly one region read: the preview window is fetched once, and the later render of the
  // master works without another.
  EXPECT_EQ(m->region_reads, reads + 1);
  EXPECT_EQ(s.selection, t.sketch->selection);
  ASSERT_TRUE(s.replan);
  EXPECT_EQ(s.replan->plan.target.lufs_i, *m->release_level + 1.5);
  EXPECT_EQ(s.target.lufs_i, *m->release_level);
  EXPECT_EQ(s.analysis, t.analysis);
  // The expected window is computed from the new plan and the stored selection, not copied from
  // the session. The loaded region may be larger than the window but must contain all of it, and
  // must still be less than the file.
  const auto [from, to] =
      core::chain::preview::preview_window(*t.analysis, s.replan->plan, s.selection.first, s.selection.second);
  EXPECT_FALSE(s.loaded->is_whole()) << "only the preview window is read";
  EXPECT_TRUE(s.loaded->covers(from, to));
  ASSERT_TRUE(t.source_peaks);
  // The pair is ordered: the sample peak first, the true peak second. Both come from the
  // measurement in the sketch, so they describe the whole source and not just the region that was
  // read.
  EXPECT_EQ(t.source_peaks->first, t.sketch->measurement.sample_peak_dbfs);
  EXPECT_EQ(t.source_peaks->second, t.sketch->measurement.true_peak_dbtp);
  EXPECT_EQ(t.source_rate, 44100.0);
  EXPECT_FALSE(m->loading);
  EXPECT_EQ(m->loads_in_flight, 0u);
}

TEST(FocusTrack, AnUnanalysedTrackOnlyMovesTheFocus) {
  Model model = test_focus::release().model;
  model.tracks.emplace_back(test_focus::release().paths[0]);  // listed, never analysed
  FocusApp a(std::move(model));
  // Track 0 is loaded first so that there is a session to leave. The baselines below are taken
  // after it settles; otherwise its late events and decodes would be counted against the second
  // focus.
  ASSERT_TRUE(focus_track(a.app, 0));
  ASSERT_TRUE(a.settled());
  const std::size_t before = a.recording->size();
  const std::uint64_t decodes = engine::DECODES.load();
  const std::uint64_t generation = a.model()->load_generation;

  ASSERT_TRUE(focus_track(a.app, 3));
  // A worker would hold its own copy of the shared state, so a count of one right after the call
  // shows that none is running.
  EXPECT_EQ(a.app.state.use_count(), 1) << "no worker was started";
  const auto sent = a.recording->since(before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "readout");
  EXPECT_EQ(engine::DECODES.load(), decodes);
  const ModelGuard m = a.model();
  EXPECT_EQ(m->focused, 3u);
  EXPECT_FALSE(m->session);
  EXPECT_FALSE(m->loading);
  // The generation advances by one although no load begins: it follows moves of the focus, not
  // reads.
  EXPECT_EQ(m->load_generation, generation + 1);
  // A session opens at the sketch's selection and nothing has moved it since, so that is the value
  // expected back in the track when the session is dropped.
  EXPECT_EQ(m->tracks[0].selection, m->tracks[0].sketch->selection) << "the left session's selection is saved";
}

// Focusing the track that is already focused and loaded succeeds without a worker or an event,
// unlike a return from another track, which sends its lanes again.
TEST(FocusTrack, TheFocusedLoadedTrackSendsNothing) {
  FocusApp a;
  ASSERT_TRUE(focus_track(a.app, 0));
  ASSERT_TRUE(a.settled());
  const std::size_t before = a.recording->size();
  ASSERT_TRUE(focus_track(a.app, 0));
  EXPECT_EQ(a.app.state.use_count(), 1);
  EXPECT_EQ(a.recording->size(), before);
}

// On one-minute files: each region is a part of its file, held when left.
TEST(FocusTrack, ComingBackWithinTheHeldRegionReadsNothing) {
  FocusApp a(test_focus::long_release().model);
  // Visits go 0, 1, 0, 1. The first two each read a region; the last two find it held by the track
  // and read nothing, so the loading sentence must appear on visits 0 and 1 only.
  const std::uint64_t expected_reads[] = {1, 1, 0, 0};
  const std::size_t order[] = {0, 1, 0, 1};
  std::shared_ptr<const core::chain::preview::Replan> first_replan[2];
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t reads = a.model()->region_reads;
    const std::size_t before = a.recording->size();
    ASSERT_TRUE(focus_track(a.app, order[i]));
    ASSERT_TRUE(a.settled());
    EXPECT_EQ(a.model()->region_reads - reads, expected_reads[i]);
    const auto sent = a.recording->since(before);
    EXPECT_EQ(any_loading_sentence(sent), expected_reads[i] == 1);
    {
      const ModelGuard m = a.model();
      ASSERT_TRUE(m->session);
      EXPECT_FALSE(m->session->loaded->is_whole());
      // The same analysis and target: the re-plan made on the first visit.
      ASSERT_TRUE(m->session->replan);
      // These are shared pointers, so equality means the same object and not just an equal plan.
      // Visit 2 is compared with what visit 0 stored, visit 3 with visit 1.
      if (i < 2) first_replan[order[i]] = m->session->replan;
      else EXPECT_EQ(m->session->replan, first_replan[order[i]]);
      // This gives the track of the previous visit: for `i` = 2 it is `order[1]`, track 1, and for
      // `i` = 3 it is `order[0]`, track 0. At `i` = 0 no track has been left yet, hence the test
      // below.
      const std::size_t left = order[(i + 1) % 2];
      if (i > 0) {
        ASSERT_TRUE(m->tracks[left].loaded) << "the track left holds its region";
        EXPECT_FALSE(m->tracks[left].loaded->is_whole());
      }
    }
    std::vector<nlohmann::json> lanes;
    for (const auto& e : sent)
      if (e.name == "waveforms") lanes.push_back(e.payload);
    ASSERT_FALSE(lanes.empty());
    EXPECT_FALSE(lanes.back().at("master").is_null());
    if (expected_reads[i] == 0) {
      // A held return: no render, the lanes and both meters in one event.
      ASSERT_EQ(lanes.size(), 1u);
      EXPECT_FALSE(lanes[0].at("master_meter").is_null());
      EXPECT_FALSE(lanes[0].at("source_meter").is_null());
    }
  }
  const nlohmann::json r = a.last_readout();
  EXPECT_EQ(r.at("held_tracks"), 2u) << "each track's region stays held";
  const ModelGuard m = a.model();
  // The focused track's region counts too: both tracks keep their `loaded` pointer, and the
  // readout's figure is the sum of the two sizes.
  EXPECT_DOUBLE_EQ(r.at("held_mb").get<double>(), held_mb(*m->tracks[0].loaded) + held_mb(*m->tracks[1].loaded));
  EXPECT_EQ(r.at("held_from"), m->session->loaded->region_start);
  // The held range is given in frames of the file, not of the buffer. A region starting at frame
  // 441000 with 882000 frames ends at 1323000.
  EXPECT_EQ(r.at("held_to"), m->session->loaded->region_start + m->session->loaded->buffer.len());
}

// Coming back after the track's target moved: a re-plan toward the new one,
// never the one made before.
TEST(FocusTrack, ComingBackAfterTheTargetMovedReplans) {
  FocusApp a;
  ASSERT_TRUE(focus_track(a.app, 0));
  ASSERT_TRUE(a.settled());
  // This copy keeps the first re-plan alive. Without it the object could be freed and a new one
  // placed at the same address, which would make the pointer comparison below meaningless.
  const auto before = a.model()->session->replan;
  ASSERT_TRUE(before);
  ASSERT_TRUE(focus_track(a.app, 1));
  ASSERT_TRUE(a.settled());
  // The control is changed while track 1 is focused, so the new target can only be noticed on the
  // way back to track 0.
  a.model()->tracks[0].controls.loudness_db = 1.0;
  ASSERT_TRUE(focus_track(a.app, 0));
  ASSERT_TRUE(a.settled());
  const ModelGuard m = a.model();
  ASSERT_TRUE(m->session && m->session->replan);
  EXPECT_NE(m->session->replan, before);
  EXPECT_EQ(m->session->replan->plan.target.lufs_i, *m->release_level + 1.0);
}

TEST(FocusTrack, AWholeFileSessionIsNeverHeld) {
  FocusApp a;
  ASSERT_TRUE(focus_track(a.app, 0));
  ASSERT_TRUE(a.settled());
  auto whole = engine::load(test_focus::release().paths[0]);
  ASSERT_TRUE(whole);
  // The session's audio is swapped for a decode of the complete file. Leaving the track must then
  // drop it, whereas a partial region would be handed to the track.
  a.model()->session->loaded = std::make_shared<const engine::Loaded>(std::move(*whole));
  ASSERT_TRUE(focus_track(a.app, 1));
  ASSERT_TRUE(a.settled());
  EXPECT_FALSE(a.model()->tracks[0].loaded);
}

// Each held entry is a track index, its size in MB and a focus stamp, where a lower stamp means
// focused longer ago. The cases bracket the budget: 256 + 256 = 512 MB stays, 300 + 300 = 600 MB
// does not. In the first case evicting track 0 leaves 300 MB, so track 1 survives.
TEST(HeldAudio, TrimmingEvictsTheLeastRecentlyFocusedFirst) {
  struct Case {
    const char* what;
    std::vector<HeldSize> held;
    // The track at this index is never evicted, even when it exceeds the budget alone. With 10 +
    // 600 + 10 MB both small regions go, oldest first, and the 600 MB one remains over budget.
    std::size_t keep;
    std::vector<std::size_t> evicted;
  };
  const Case cases[] = {
      {"300 + 300 MB, focusing track 2", {{0, 300, 1}, {1, 300, 2}}, 2, {0}},
      {"the newer one older in stamps", {{0, 300, 4}, {1, 300, 2}}, 2, {1}},
      {"equal stamps: nearer the start", {{1, 300, 5}, {0, 300, 5}}, 2, {0}},
      {"within the budget", {{0, 256, 1}, {1, 256, 2}}, 2, {}},
      {"the focused 600 MB region is kept", {{2, 600, 3}}, 2, {}},
      {"the focused one kept, all others go", {{0, 10, 1}, {2, 600, 3}, {1, 10, 2}}, 2, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(held_evictions(c.held, c.keep, held_budget_mb), c.evicted);
  }
}

TEST(LoadFailures, AFileCutShortFailsTheTrackAndDiscardsTheMastersOutsideAMake) {
  for (const bool making : {false, true}) {
    SCOPED_TRACE(making ? "during a make" : "after the make");
    test::TempDir dir;
    // The files are made in a directory of this test's own because one of them is about to be
    // damaged; the other tests share theirs.
    Model model = test_focus::release_in(dir.path);
    model.making = making;
    // The path is copied out before the model is moved into the app.
    const auto path = model.tracks[1].path;
    FocusApp a(std::move(model));
    test_focus::cut_short(path);
    ::testing::internal::CaptureStderr();
    // `focus_track` refuses while masters are being made, so the `making` case has to go through
    // `focus_track_at`.
    ASSERT_TRUE(focus_track_at(a.app, 1));
    // The result is kept and asserted only after the capture has ended. A failed assertion returns
    // at once, and a capture left open would break the next test that starts one.
    const bool settled = a.settled();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(settled);
    EXPECT_NE(err.find("[read "), std::string::npos) << err;
    const ModelGuard m = a.model();
    EXPECT_EQ(m->tracks[1].state, TrackState::failed);
    EXPECT_EQ(m->tracks[1].error, "the file is damaged or cut short");
    EXPECT_FALSE(m->session);
    EXPECT_FALSE(m->busy);
    // Outside a make one unreadable file costs every track its analysis; during a make all of them
    // keep theirs.
    for (const TrackEntry& t : m->tracks) EXPECT_EQ(t.analysis == nullptr, !making);
  }
}

TEST(LoadFailures, ABaseTargetThatCannotBeComposedStoresNoSession) {
  Model model = test_focus::release().model;
  // Without a profile the base target cannot be composed. The error then belongs to the model and
  // not to the track, and the busy state must still be cleared although no session is stored.
  model.profile.reset();
  FocusApp a(std::move(model));
  ASSERT_TRUE(focus_track(a.app, 0));
  ASSERT_TRUE(a.settled());
  const ModelGuard m = a.model();
  EXPECT_EQ(m->error, "choose a profile for this target");
  EXPECT_FALSE(m->session);
  EXPECT_FALSE(m->busy);
}

TEST(LoadFailures, APanicOfTheLoadFailsTheFocusedTrack) {
  // Declared before the app, so the variable is set before a worker can start and outlives the app
  // at the end of the scope.
  const test::ScopedEnv panic("TARVIK_PANIC_THREAD", "load");
  FocusApp a;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(focus_track(a.app, 1));
  const bool settled = a.settled();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(settled);
  EXPECT_NE(err.find("[thread] the load worker panicked: TARVIK_PANIC_THREAD=load: this worker panicked on purpose; "
                     "its state is cleared"),
            std::string::npos)
      << err;
  const ModelGuard m = a.model();
  // The panic is charged to the focused track, with the thrown words set inside a sentence for the
  // user. The discard reaches further: track 0, which had no part in the load, loses its analysis
  // as well.
  EXPECT_EQ(m->tracks[1].state, TrackState::failed);
  EXPECT_EQ(m->tracks[1].error,
            "this file could not be read: it stopped on a bug in Halvane (TARVIK_PANIC_THREAD=load: this worker "
            "panicked on purpose)");
  EXPECT_FALSE(m->busy);
  EXPECT_FALSE(m->tracks[0].analysis) << "the masters are discarded";
}

// A successful load turns `failed` into `queued` and clears the old error, yet still opens a
// session, so the track can be heard while it waits.
TEST(LoadFailures, AFailedTrackReadAgainIsQueued) {
  Model model = test_focus::release().model;
  model.tracks[1].state = TrackState::failed;
  model.tracks[1].error = "the file is damaged or cut short";
  FocusApp a(std::move(model));
  ASSERT_TRUE(focus_track(a.app, 1));
  ASSERT_TRUE(a.settled());
  const ModelGuard m = a.model();
  EXPECT_EQ(m->tracks[1].state, TrackState::queued);
  EXPECT_FALSE(m->tracks[1].error);
  EXPECT_FALSE(m->error);
  EXPECT_TRUE(m->session);
}

}  // namespace
}  // namespace tarvik::app
