/*
 * Drives run_analysis_pool over small in-memory models with a fake analysis, and checks what
 * faults, stops and an empty queue leave in the tracks, the log and the caller. Each test fills an
 * AnalysisPoolJob with callbacks that lock the model for themselves, runs the pool with a track
 * count and a worker count, and locks the model again only after the call returns. The callbacks
 * capture locals by reference, which works because the call blocks until its workers are done.
 */
#include "tarvik/app/commands/analysis_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tarvik::app {
using model::Model;
using commands::AnalysisPoolJob;
using commands::run_analysis_pool;
using model::AppState;
using model::ModelGuard;
using model::TrackEntry;
using model::TrackState;
using model::lock;
namespace {

AppState state_with_tracks(std::size_t n) {
  Model m;
  // The paths are only names: the fake analysis opens no file. Each track starts out queued.
  for (std::size_t i = 0; i < n; ++i) m.tracks.emplace_back("/m/t" + std::to_string(i) + ".wav");
  return AppState(std::move(m));
}

// Stands in for the real analysis: checks what the pool set before it and
// marks the track done the way the real one does.
void fake_analyse(AppState& state, std::size_t i) {
  // The pool must have let go of the lock before it calls this. The guard is released on return,
  // so a callback may lock again afterwards.
  ModelGuard m = lock(state);
  TrackEntry& t = m->tracks[i];
  EXPECT_EQ(t.state, TrackState::reading);
  EXPECT_EQ(t.stage, "reading the file");
  EXPECT_TRUE(t.analysis_started && t.started_s);
  EXPECT_FALSE(t.finished_s);
  // finished_s stays unset here; the pool writes it, and the first test relies on that.
  t.state = TrackState::done;
  t.stage.reset();
  t.analysis_started.reset();
  ++m->made;
}

TEST(AnalysisPool, AFaultFailsOnlyItsTrack) {
  AppState state = state_with_tracks(4);
  std::atomic<int> changes = 0;
  AnalysisPoolJob job;
  job.changed = [&] { ++changes; };
  job.analyse_one = [&](std::size_t i) {
    if (i == 1) {
      // The temporary guard ends with this statement, before the throw, so the pool can lock the
      // model to record the failure. Progress is set to prove that the pool clears it.
      lock(state)->tracks[1].progress = std::make_shared<core::chain::preview::AnalysisProgress>();
      throw std::runtime_error("index out of range");
    }
    fake_analyse(state, i);
  };
  testing::internal::CaptureStderr();
  run_analysis_pool(state, 4, 2, job);
  const std::string log = testing::internal::GetCapturedStderr();
  ModelGuard m = lock(state);
  EXPECT_EQ(m->made, 3u);
  for (std::size_t i = 0; i < 4; ++i) {
    const TrackEntry& t = m->tracks[i];
    ASSERT_TRUE(t.started_s && t.finished_s) << i;
    EXPECT_LE(*t.started_s, *t.finished_s);
    EXPECT_EQ(t.state, i == 1 ? TrackState::failed : TrackState::done) << i;
  }
  const TrackEntry& failed = m->tracks[1];
  EXPECT_EQ(failed.error, "this track failed unexpectedly (a bug in Halvane): index out of range");
  EXPECT_FALSE(failed.progress || failed.analysis_started);
  // The log counts tracks from 1, so index 1 appears as track 2.
  EXPECT_NE(log.find("] track 2 panicked: index out of range\n"), std::string::npos) << log;
  EXPECT_TRUE(log.starts_with("[queue ")) << log;
  // Four starts plus one fault make 5; a normal finish adds no call of its own.
  EXPECT_EQ(changes.load(), 5) << "one per track started, one more for the fault";
}

TEST(AnalysisPool, InjectedFaultNamesItsIndex) {
  AppState state = state_with_tracks(3);
  AnalysisPoolJob job;
  // The injected message keeps the zero-based index 0, while the log prefix says track 1. The
  // changed callback is left empty, which the pool must accept.
  job.panic_index = 0;
  job.analyse_one = [&](std::size_t i) { fake_analyse(state, i); };
  testing::internal::CaptureStderr();
  run_analysis_pool(state, 3, 1, job);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "] track 1 panicked: TARVIK_PANIC_TRACK=0: this track's analysis panicked on purpose"),
            std::string::npos);
  ModelGuard m = lock(state);
  EXPECT_EQ(m->tracks[0].error,
            "this track failed unexpectedly (a bug in Halvane): TARVIK_PANIC_TRACK=0: this track's analysis "
            "panicked on purpose");
  EXPECT_EQ(m->tracks[1].state, TrackState::done);
  EXPECT_EQ(m->tracks[2].state, TrackState::done);
}

TEST(AnalysisPool, AStopLetsRunningTracksFinishAndStartsNoMore) {
  AppState state = state_with_tracks(5);
  AnalysisPoolJob job;
  job.analyse_one = [&](std::size_t i) {
    fake_analyse(state, i);
    // One worker makes the order certain: tracks 0 and 1 finish, then the stop is seen before
    // track 2 is taken. With two workers, track 2 could already be running.
    if (i == 1) lock(state)->stop_requested = true;
  };
  run_analysis_pool(state, 5, 1, job);
  ModelGuard m = lock(state);
  const std::vector<TrackState> expected{TrackState::done, TrackState::done, TrackState::queued, TrackState::queued,
                                         TrackState::queued};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(m->tracks[i].state, expected[i]) << i;
  EXPECT_FALSE(m->tracks[2].started_s);
}

TEST(AnalysisPool, NoTracksAndFaultsOutsideTheAnalysis) {
  AppState empty = state_with_tracks(0);
  AnalysisPoolJob nothing;
  nothing.analyse_one = [](std::size_t) { ADD_FAILURE() << "no track to analyse"; };
  run_analysis_pool(empty, 0, 4, nothing);

  // A fault in the change callback is not the track's: its thread goes on
  // with the next track, and the fault reaches the caller once all are done.
  AppState state = state_with_tracks(4);
  AnalysisPoolJob job;
  std::atomic<int> analysed = 0;
  job.analyse_one = [&](std::size_t i) {
    fake_analyse(state, i);
    ++analysed;
  };
  job.changed = [&] {
    static std::atomic<bool> once = false;
    // The exchange lets exactly one call see false, so one fault is thrown even when both workers
    // arrive together.
    if (!once.exchange(true)) throw std::logic_error("callback fault");
  };
  EXPECT_THROW(run_analysis_pool(state, 4, 2, job), std::logic_error);
  // The callback throws at a track's start, before its analysis, so 4 - 1 = 3 are analysed.
  EXPECT_EQ(analysed.load(), 3) << "every remaining track was taken";

  // With one worker the same fault leaves no track queued behind it.
  AppState alone = state_with_tracks(4);
  AnalysisPoolJob one;
  std::atomic<int> analysed_alone = 0;
  std::atomic<bool> faulted = false;
  one.analyse_one = [&](std::size_t i) {
    fake_analyse(alone, i);
    ++analysed_alone;
  };
  one.changed = [&] {
    if (!faulted.exchange(true)) throw std::logic_error("callback fault");
  };
  EXPECT_THROW(run_analysis_pool(alone, 4, 1, one), std::logic_error);
  EXPECT_EQ(analysed_alone.load(), 3) << "the one thread went on with the tracks after the fault";
  const ModelGuard m = lock(alone);
  // With one worker the first callback belongs to track 0, so the faulted track is known; with
  // two, only the count can be checked.
  EXPECT_EQ(m->tracks[0].state, TrackState::reading) << "the faulted track was left where the fault found it";
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(m->tracks[i].state, TrackState::done) << i;
}

#ifndef NDEBUG
// Called with the lock held, the pool's threads would wait for it forever.
TEST(AnalysisPoolDeathTest, CalledWhileHoldingTheLockStops) {
  // This style runs the test binary afresh for the child process instead of continuing from a bare
  // fork, which suits a statement that may start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        AppState state = state_with_tracks(2);
        ModelGuard held = lock(state);
        AnalysisPoolJob job;
        job.analyse_one = [](std::size_t) {};
        run_analysis_pool(state, 2, 2, job);
      },
      "a call that takes the model's lock was made while holding it");
}
#endif

}  // namespace
}  // namespace tarvik::app
