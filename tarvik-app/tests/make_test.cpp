// Making the masters from the window: the refusals of `make_release`, a whole
// make of generated tracks followed through its events, the reference read
// first, stopping, and the faults of the make's threads. The worker is held
// by seams (no sleeps); every wait has a deadline. Threaded: these suites
// also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>

#include "fault_seams.hpp"
#include "make_fixture.hpp"
#include "prediction_folder.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/json/payloads.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace tarvik::app::test_make {
using model::AppHandle;
using model::ChosenReference;
using model::Model;
using model::ModelGuard;
using model::StopReading;
using model::TrackEntry;
using model::TrackState;
using model::lock;
namespace {

using commands::make_release;
using commands::stop_release;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A gate a seam waits at until the test opens it, counting who arrived.
struct Gate {
  // Guards both `open` and `arrived`. The seams run on the make's threads and the test reads from
  // its own, so neither field may be touched without it.
  std::mutex mutex;
  // Serves two kinds of waiter, seams waiting for `open` and the test waiting for `arrived`, so
  // each change wakes all of them and each rechecks its own condition.
  std::condition_variable changed;
  bool open = false;
  std::size_t arrived = 0;

  // Counts the arrival before waiting, so the test can see a thread standing here. The result of
  // the wait is dropped: past the deadline the thread goes on, and a test that failed early does
  // not leave a worker stuck.
  void pass() {
    std::unique_lock hold(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait_for(hold, deadline, [&] { return open; });
  }
  // Returns false if fewer than `n` passes were counted by the deadline. It asks for at least `n`
  // because further threads may arrive before the test wakes.
  bool wait_arrived(std::size_t n) {
    std::unique_lock hold(mutex);
    return changed.wait_for(hold, deadline, [&] { return arrived >= n; });
  }
  // `open` is not set back, so a gate works once: threads that arrive after this pass straight
  // through.
  void release() {
    std::scoped_lock hold(mutex);
    open = true;
    changed.notify_all();
  }
};

// Reads with `at`, which throws when a key or row is missing, so a readout of the wrong shape
// fails the test instead of comparing as some empty state.
std::string state_of(const nlohmann::json& readout, std::size_t row) {
  return readout.at("tracks").at(row).at("state").get<std::string>();
}

// Each case starts from a fresh fixture and changes one thing, so the sentence returned can only
// come from that change. The rest of the body compares the model, the events and the held
// activities with what they were before the call.
TEST(MakeRelease, RefusalsChangeNothingAndStartNothing) {
  struct Case {
    const char* what;
    std::function<void(Model&)> set;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"no tracks", [](Model& m) { m.tracks.clear(); },
       "there are no tracks yet: drop files on the window, or choose them"},
      {"making", [](Model& m) { m.making = true; },
       "the masters are being made; the rest of the window waits until they are"},
      {"exporting", [](Model& m) { m.exporting = true; }, "the export is writing; nothing can be done until it has"},
      {"no profile", [](Model& m) { m.profile.reset(); }, "choose a profile or a reference"},
  };
  for (const Case& c : cases) {
    MakeFixture f(1);
    std::uint64_t generation = 0;
    {
      ModelGuard m = lock(*f.app.state);
      c.set(*m);
      // A marker: a make that is accepted clears the error, so finding it afterwards shows the
      // refusal came before any reset.
      m->error = "kept";
      generation = m->load_generation;
    }
    // Compared as a difference, since the count is not tied to this fixture and need not start at
    // zero.
    const std::size_t held = runtime::priority::Activity::held();
    const auto refused = make_release(f.app);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.refusal) << c.what;
    ModelGuard m = lock(*f.app.state);
    EXPECT_EQ(m->load_generation, generation) << c.what;
    EXPECT_EQ(m->error, "kept") << c.what;
    EXPECT_FALSE(m->stop_requested) << c.what;
    EXPECT_TRUE(f.recording->copy().empty()) << c.what << ": nothing is sent";
    EXPECT_EQ(runtime::priority::Activity::held(), held) << c.what << ": no worker started";
    // A worker would keep its own share of the state, so a count of one means the fixture is its
    // sole owner.
    EXPECT_EQ(f.app.state.use_count(), 1) << c.what;
  }
}

// The first make fills the tracks with real results, and stale values are planted on top. The
// second make is then held at its start, where the reset can be seen before new results cover it,
// and afterwards let run to its end.
TEST(MakeRelease, ASecondMakeResetsEveryTrackThenMakesThemAll) {
  MakeFixture f(3);
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  {
    // The guard lives in its own block because the next make needs the same lock; held any longer
    // it would block the make.
    ModelGuard m = lock(*f.app.state);
    ASSERT_EQ(m->made, 3u);
    for (TrackEntry& t : m->tracks) {
      // What an export measured: none of it holds for the new masters.
      t.exported_lufs = -14.0;
      t.exported_dbtp = -1.2;
      t.export_gain_db = 1.0;
      t.error = "old";
    }
    m->session.emplace();
    m->error = "old";
    m->queue_note = "old";
  }
  // Called to empty the record, so that the single focus expected at the end can only belong to
  // the second make.
  FocusRecord::taken();
  f.recording->copy();
  {
    // The sink may be called from the make's threads, so the list is cleared under the recording's
    // own mutex.
    std::scoped_lock hold(f.recording->mutex);
    f.recording->events.clear();
  }

  Gate held_at_start;
  // A plain variable is enough: the worker writes it before entering the gate, and the gate's
  // mutex orders that write before the test's read after `wait_arrived`.
  std::size_t activities_while_running = 0;
  const std::size_t activities_before = runtime::priority::Activity::held();
  commands::set_make_seams_for_tests({.began = [&] {
                                        activities_while_running = runtime::priority::Activity::held();
                                        held_at_start.pass();
                                      },
                                      .progress = {}});
  std::uint64_t generation = 0;
  std::uint64_t reads = 0;
  {
    ModelGuard m = lock(*f.app.state);
    generation = m->load_generation;
    reads = m->file_reads;
  }
  // Capturing starts before the make so that the queue line, written early, is not missed.
  CaptureStderr();
  ASSERT_TRUE(make_release(f.app));
  // From here until the gate is released the worker stands still, so the checks below see the
  // reset state and not a track already under way.
  ASSERT_TRUE(held_at_start.wait_arrived(1));
  {
    ModelGuard m = lock(*f.app.state);
    EXPECT_TRUE(m->making);
    // Exactly one step per make, which lets work begun under the earlier generation be told apart.
    EXPECT_EQ(m->load_generation, generation + 1);
    EXPECT_EQ(m->made, 0u);
    EXPECT_FALSE(m->error);
    EXPECT_EQ(m->queue_note, "");
    EXPECT_FALSE(m->session);
    for (const TrackEntry& t : m->tracks) {
      EXPECT_EQ(t.state, TrackState::queued);
      EXPECT_FALSE(t.analysis || t.master_wave || t.predicted || t.exported_lufs || t.export_gain_db || t.error ||
                   t.base_target || t.source_rate);
      EXPECT_FALSE(t.exported_dbtp) << "the true peak of an export made before the new make";
    }
  }
  EXPECT_EQ(activities_while_running, activities_before + 1);
  held_at_start.release();
  ASSERT_TRUE(f.make_ended());
  // Taken only after the make has ended, so no thread is still writing to the captured stream.
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(runtime::priority::Activity::held(), activities_before);

  // Worked out from the same functions and the same machine, with 0 for an unknown memory size, so
  // the expected line holds whatever computer runs the test.
  const unsigned rule =
      runtime::parallel_workers(runtime::available_cores(), runtime::installed_memory_bytes().value_or(0));
  const std::regex queue_line(R"(\[queue \d+\.\d{3}\] 2 tracks at a time \(TARVIK_JOBS=2; the machine's rule would say )" +
                              std::to_string(rule) + R"(\)\n)");
  EXPECT_TRUE(std::regex_search(log, queue_line)) << log;

  {
    ModelGuard m = lock(*f.app.state);
    EXPECT_FALSE(m->making);
    EXPECT_TRUE(m->make_seconds);
    // Another sentence would be tolerated here; what must be gone is the one about the level,
    // which is the last stage of the make.
    EXPECT_FALSE(m->busy && m->busy->first == "choosing the release level");
    EXPECT_EQ(m->made, 3u);
    // One read for each of the three tracks: making a master must not open its file a second time.
    EXPECT_EQ(m->file_reads, reads + 3);
    EXPECT_TRUE(m->release_level);
    EXPECT_FALSE(m->scanning);
    for (const TrackEntry& t : m->tracks) {
      EXPECT_EQ(t.state, TrackState::done);
      EXPECT_TRUE(t.predicted) << "every made track has its landing";
    }
  }
  // The braces make a list with one element, the index 0: one focus in the whole make, on the
  // first track.
  EXPECT_EQ(FocusRecord::taken(), std::vector<std::size_t>{0});

  // The events, in the order the sink received them.
  const std::vector<Event> events = f.recording->copy();
  // Kept per track because two tracks run at a time and their events interleave; only the order
  // within one track is fixed.
  std::map<std::size_t, std::vector<std::string>> kinds;
  std::optional<std::size_t> last_peaks, first_choosing;
  std::vector<std::string> busy_words;
  for (std::size_t e = 0; e < events.size(); ++e) {
    const Event& event = events[e];
    if (event.name == "track_peaks") {
      const auto& p = event.payload;
      const std::size_t index = p.at("index").get<std::size_t>();
      ASSERT_LT(index, 3u);
      kinds[index].push_back(p.at("kind").get<std::string>());
      EXPECT_EQ(p.at("path").get<std::string>(), f.paths[index].string());
      EXPECT_EQ(p.at("peaks").at("frames").get<std::uint64_t>(), 240000u);
      EXPECT_LE(p.at("peaks").at("bins").get<std::uint64_t>(), 600u);
      EXPECT_EQ(p.at("peaks").at("channels").size(), 2u);
      if (p.at("kind") == "source") {
        // The row's "reading" readout reached the pages before its source peaks.
        bool reading_seen = false;
        // Looks only at events before `e`, since a "reading" readout that came after the peaks
        // would not count.
        for (std::size_t r = 0; r < e; ++r)
          if (events[r].name == "readout" && state_of(events[r].payload, index) == "reading") reading_seen = true;
        EXPECT_TRUE(reading_seen) << "track " << index;
      }
      // Overwritten each time, so it ends at the last peaks of any track, while `first_choosing`
      // below is set once. Comparing the two proves that the stages do not overlap.
      last_peaks = e;
    } else if (event.name == "readout") {
      const std::string what = event.payload.at("busy_what").get<std::string>();
      // Repeated readouts with the same sentence are folded: A, A, B, A is kept as A, B, A.
      if (busy_words.empty() || busy_words.back() != what) busy_words.push_back(what);
      if (what == "choosing the release level" && !first_choosing) first_choosing = e;
    }
  }
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(kinds[i], (std::vector<std::string>{"source", "master"})) << "track " << i;
  ASSERT_TRUE(first_choosing && last_peaks);
  EXPECT_GT(*first_choosing, *last_peaks) << "the level is chosen once every track is made";
  // Matched against the whole sentence. "2 of 3 tracks running" fits, but "1 of 3 tracks running"
  // does not, as a lone track is named by its number instead.
  const std::regex running(R"(track [123] of 3(: reading the file)?|[23] of 3 tracks running|every track made — finishing)");
  std::size_t running_words = 0;
  for (const std::string& w : busy_words) running_words += std::regex_match(w, running) ? 1 : 0;
  // Only a lower bound, because which sentences appear, and how many, depends on how the two
  // threads happen to run.
  EXPECT_GE(running_words, 2u) << "the busy sentence follows the running tracks";
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "readout");
  // The pages go by the last readout they got, so it has to say that the make is over.
  EXPECT_FALSE(events.back().payload.at("making").get<bool>());
}

// Each made track's prediction cache waits on disk, in a file without a
// name, for the controls that read it: nothing of it is held, and a re-plan
// toward another loudness reads it.
TEST(MakeRelease, MadeTracksKeepTheirPredictionCachesOnDisk) {
  // Declared before the fixture and so destroyed after it: the folder is still there while the
  // tracks let go of their caches.
  const test::PredictionFolder folder;
  MakeFixture f(2);
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  ModelGuard m = lock(*f.app.state);
  ASSERT_EQ(m->made, 2u);
  for (const TrackEntry& t : m->tracks) {
    ASSERT_TRUE(t.analysis && t.analysis->trace);
    EXPECT_TRUE(t.analysis->trace->stored);
    EXPECT_EQ(t.analysis->cache_bytes(), 0u);
    // A copy, so raising the loudness by 2 leaves the track's own analysis as it was.
    core::chain::Target louder = t.analysis->target;
    louder.lufs_i += 2.0;
    const auto replanned = core::chain::preview::replan(*t.analysis, louder);
    ASSERT_TRUE(replanned.has_value());
    EXPECT_TRUE(std::isfinite(replanned->predicted_lufs));
  }
  // Checked while the tracks still hold their traces, so the folder is not empty merely because
  // the caches were already dropped.
  EXPECT_TRUE(std::filesystem::is_empty(folder.dir.path)) << "a cache has a name";
}

TEST(MakeRelease, AReferenceStillToBeReadIsReadFirst) {
  MakeFixture f(1);
  const auto reference = f.dir.path / "reference.wav";
  test::write_float_wav(reference, test::noise_like(track_rate, 6, 0.2, 5));
  {
    ModelGuard m = lock(*f.app.state);
    // With no profile left, the reference is the only target, and the make has to accept it
    // although it has not been measured yet.
    m->profile.reset();
    m->target_mode.value = engine::TargetMode::reference;
    // Holds only the path, the state of a reference that was chosen but not read.
    m->reference = ChosenReference{ChosenReference::Chosen{reference}};
  }
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  std::optional<std::string> first_busy;
  // Readouts that are not busy are skipped, so this is the first sentence the make showed.
  for (const Event& e : f.events("readout"))
    if (!first_busy && e.payload.at("busy").get<bool>()) first_busy = e.payload.at("busy_what").get<std::string>();
  // The optional is compared as a whole: if no busy readout was sent it is empty and the check
  // fails.
  EXPECT_EQ(first_busy, "reading and measuring the reference");
  ModelGuard m = lock(*f.app.state);
  ASSERT_TRUE(m->reference);
  const auto* measured = m->reference->measurements();
  ASSERT_NE(measured, nullptr) << "stored as read";
  // Read again independently and compared exactly, which relies on the same file giving the same
  // loudness each time.
  EXPECT_EQ(measured->lufs_i, engine::load_reference(reference)->lufs_i);
  EXPECT_EQ(m->tracks[0].state, TrackState::done);
  EXPECT_FALSE(m->error);
}

TEST(MakeRelease, AReferenceThatCannotBeReadEndsTheMakeWithTracksQueued) {
  MakeFixture f(2);
  const auto reference = f.dir.path / "not audio.wav";
  std::ofstream(reference) << "this is no wave file";
  {
    ModelGuard m = lock(*f.app.state);
    m->target_mode.value = engine::TargetMode::profile_reference;
    m->reference = ChosenReference{ChosenReference::Chosen{reference}};
  }
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  // The expected words come from the same loader, so the test does not depend on how the decoder
  // phrases its refusal.
  const auto words = engine::load_reference(reference);
  ASSERT_FALSE(words);
  ModelGuard m = lock(*f.app.state);
  EXPECT_EQ(m->error, "reference: " + words.error());
  EXPECT_FALSE(m->making);
  EXPECT_FALSE(m->busy);
  // The time is stored for a make that failed as well, since it did end.
  EXPECT_TRUE(m->make_seconds);
  for (const TrackEntry& t : m->tracks) EXPECT_EQ(t.state, TrackState::queued);
  // The make stopped before opening any track, and reading the reference is not counted here.
  EXPECT_EQ(m->file_reads, 0u);
}

TEST(MakeStop, TwoOfFiveStartedFinishAndThreeStayQueued) {
  MakeFixture f(5);
  // Waited at from the progress seam, which runs on the pool's threads while each has a track in
  // hand.
  Gate pool;
  commands::set_make_seams_for_tests({.began = {}, .progress = [&] { pool.pass(); }});
  ASSERT_TRUE(make_release(f.app));
  // A thread cannot arrive twice while the gate is shut, so two arrivals mean two threads, each
  // holding its own track.
  ASSERT_TRUE(pool.wait_arrived(2)) << "both pool threads took a track";
  const StopReading reading = stop_release(f.app);
  EXPECT_EQ(json::to_json(reading), R"({"running":2,"queued":3,"made":0})");
  pool.release();
  ASSERT_TRUE(f.make_ended());
  ModelGuard m = lock(*f.app.state);
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(m->tracks[i].state, i < 2 ? TrackState::done : TrackState::queued) << i;
  EXPECT_EQ(m->queue_note, "Stopped as you asked: 2 of 5 masters made.");
  // The request outlives the make it stopped; the next make is what clears it.
  EXPECT_TRUE(m->stop_requested);
}

// Held at the worker's start, before a track is taken, so the stop finds nothing running and the
// one track stays queued.
TEST(MakeStop, OneTrackNoneStarted) {
  MakeFixture f(1);
  Gate start;
  commands::set_make_seams_for_tests({.began = [&] { start.pass(); }, .progress = {}});
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(start.wait_arrived(1));
  EXPECT_EQ(json::to_json(stop_release(f.app)), R"({"running":0,"queued":1,"made":0})");
  start.release();
  ASSERT_TRUE(f.make_ended());
  ModelGuard m = lock(*f.app.state);
  EXPECT_EQ(m->tracks[0].state, TrackState::queued);
  // "master" is singular because it follows the total, 1, and not the number made, 0.
  EXPECT_EQ(m->queue_note, "Stopped as you asked: 0 of 1 master made.");
  EXPECT_FALSE(m->release_level) << "nothing to choose a level from";
}

TEST(MakeStop, AStopAfterEveryTrackIsMadeLeavesNoNote) {
  MakeFixture f(2);
  // This seam runs at the scan, when both tracks are already made. The stop is recorded but has
  // nothing left to hold back, so no note is written.
  commands::set_scan_seam_for_tests([](const AppHandle& app) { (void)stop_release(app); });
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  ModelGuard m = lock(*f.app.state);
  EXPECT_TRUE(m->stop_requested);
  EXPECT_EQ(m->queue_note, "");
  EXPECT_EQ(m->made, 2u);
}

TEST(MakeStop, AStopWithoutAMakeIsClearedByTheNextMake) {
  MakeFixture f(1);
  EXPECT_EQ(json::to_json(stop_release(f.app)), R"({"running":0,"queued":1,"made":0})");
  // The guard is a temporary that ends with this statement, so the lock is free again when the
  // make starts.
  EXPECT_TRUE(lock(*f.app.state)->stop_requested);
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  ModelGuard m = lock(*f.app.state);
  EXPECT_FALSE(m->stop_requested);
  EXPECT_EQ(m->tracks[0].state, TrackState::done);
  EXPECT_EQ(m->queue_note, "");
}

TEST(MakeFaults, AnInjectedPanicOfTheMakeWorkerIsHandledAndTheNextMakeWorks) {
  MakeFixture f(1);
  {
    // Set only inside this block, so the second make below runs without the fault. The model's
    // guard ends with the same block and leaves the lock free for it.
    test::ScopedEnv panic{"TARVIK_PANIC_THREAD", "make"};
    CaptureStderr();
    ASSERT_TRUE(make_release(f.app));
    ASSERT_TRUE(f.make_ended());
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("[thread] the make worker panicked: TARVIK_PANIC_THREAD=make: this worker panicked on purpose; "
                       "its state is cleared\n"),
              std::string::npos)
        << log;
    ModelGuard m = lock(*f.app.state);
    EXPECT_EQ(m->error,
              "making the masters stopped on a bug in Halvane (TARVIK_PANIC_THREAD=make: this worker panicked on "
              "purpose)");
    EXPECT_FALSE(m->making);
    EXPECT_FALSE(m->busy);
    // The worker stopped before it took a track, so the track is queued, not failed, and the next
    // make can pick it up.
    EXPECT_EQ(m->tracks[0].state, TrackState::queued);
  }
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  ModelGuard m = lock(*f.app.state);
  EXPECT_EQ(m->tracks[0].state, TrackState::done);
  EXPECT_FALSE(m->error);
}

// The name is compared exactly: "Make" is not "make", so the whole make runs as usual.
TEST(MakeFaults, OtherNamesInjectNothing) {
  MakeFixture f(1);
  test::ScopedEnv panic{"TARVIK_PANIC_THREAD", "Make"};
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  ModelGuard m = lock(*f.app.state);
  EXPECT_EQ(m->tracks[0].state, TrackState::done);
  EXPECT_TRUE(m->release_level);
  EXPECT_FALSE(m->error);
}

TEST(MakeFaults, AThrowEscapingAPoolThreadFailsTheTrackItWasOn) {
  MakeFixture f(3);
  std::atomic<bool> thrown = false;
  commands::set_make_seams_for_tests({.began = {}, .progress = [&] {
                                        // Both pool threads report progress. The atomic exchange
                                        // gives false to only one caller, so there is one throw
                                        // however the threads interleave.
                                        if (!thrown.exchange(true)) throw std::runtime_error("a report went wrong");
                                      }});
  CaptureStderr();
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  const std::string log = GetCapturedStderr();
  EXPECT_NE(log.find("[thread] the make worker panicked: a report went wrong; its state is cleared"), std::string::npos)
      << log;
  ModelGuard m = lock(*f.app.state);
  EXPECT_EQ(m->error, "making the masters stopped on a bug in Halvane (a report went wrong)");
  // The track whose thread reported first was left reading; the other pool
  // thread went on with the rest.
  std::size_t failed = 0;
  // Which track reports first depends on timing, so the failed one is found by its state and
  // counted instead of being named by index.
  for (const TrackEntry& t : m->tracks) {
    if (t.state != TrackState::failed) {
      EXPECT_EQ(t.state, TrackState::done);
      continue;
    }
    ++failed;
    EXPECT_EQ(t.error,
              "this track was not made: making the masters stopped on a bug in Halvane (a report went wrong)");
    // Leftovers of the interrupted analysis must go too, or a failed row would still look under
    // way.
    EXPECT_FALSE(t.progress || t.analysis_started);
  }
  EXPECT_EQ(failed, 1u);
  EXPECT_FALSE(m->making);
  EXPECT_FALSE(m->busy);
}

TEST(MakeFaults, APanickingTrackFailsAloneAndNothingIsFocused) {
  MakeFixture f(3);
  test::ScopedEnv panic{"TARVIK_PANIC_TRACK", "0"};
  CaptureStderr();
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  // Ends the capture and drops the text; gtest allows only one capture of stderr at a time, so it
  // has to be closed before another test begins one.
  GetCapturedStderr();
  ModelGuard m = lock(*f.app.state);
  EXPECT_EQ(m->tracks[0].state, TrackState::failed);
  EXPECT_EQ(m->tracks[0].error,
            "this track failed unexpectedly (a bug in Halvane): TARVIK_PANIC_TRACK=0: this track's analysis panicked "
            "on purpose");
  EXPECT_EQ(m->tracks[1].state, TrackState::done);
  EXPECT_EQ(m->tracks[2].state, TrackState::done);
  EXPECT_TRUE(m->release_level) << "the level is chosen from the made tracks";
  EXPECT_FALSE(m->tracks[0].predicted);
  // The focus goes to the first track, and that is the one that failed; the two made after it do
  // not take its place.
  EXPECT_EQ(FocusRecord::taken(), std::vector<std::size_t>{});
}

TEST(MakeFaults, AnUnreadableTrackFailsAloneWithItsWords) {
  MakeFixture f(2);
  const auto broken = f.dir.path / "broken.wav";
  // The stream is a temporary, so the file is flushed and closed by the end of this statement,
  // before the make reads it.
  std::ofstream(broken) << "RIFF but not really";
  {
    ModelGuard m = lock(*f.app.state);
    // Put between the two good tracks, giving the order good, broken, good, so the test shows that
    // tracks on both sides of the failure are made.
    m->tracks.emplace(m->tracks.begin() + 1, broken);
  }
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  ModelGuard m = lock(*f.app.state);
  EXPECT_EQ(m->tracks[1].state, TrackState::failed);
  ASSERT_TRUE(m->tracks[1].error);
  EXPECT_FALSE(m->tracks[1].error->empty());
  EXPECT_EQ(m->tracks[0].state, TrackState::done);
  EXPECT_EQ(m->tracks[2].state, TrackState::done);
}

TEST(MakeFaults, AWorkerThatCannotStartRunsTheHandler) {
  MakeFixture f(1);
  CaptureStderr();
  {
    test::ThreadsCannotStart no_threads;
    ASSERT_TRUE(no_threads.ok());
    // Still reported as started: the failure goes through the same handler as a panic and ends up
    // in the model's error. That has already happened when the call returns, so there is no wait
    // for the make's end.
    ASSERT_TRUE(make_release(f.app));
  }
  const std::string log = GetCapturedStderr();
  EXPECT_NE(log.find("[thread] the make worker panicked: failed to spawn thread: "), std::string::npos) << log;
  ModelGuard m = lock(*f.app.state);
  EXPECT_FALSE(m->making);
  ASSERT_TRUE(m->error);
  // Only the beginning is compared, because the reason that follows is the system's own and
  // varies.
  EXPECT_TRUE(m->error->starts_with("making the masters stopped on a bug in Halvane (failed to spawn thread: "))
      << *m->error;
  EXPECT_EQ(m->tracks[0].state, TrackState::queued);
}

// The scan comes after the tracks, so its fault costs only the release level: both masters stay
// made, and the make still ends with its flags cleared.
TEST(MakeFaults, AnInjectedPanicOfTheScanEndsTheMakeWithoutALevel) {
  MakeFixture f(2);
  test::ScopedEnv panic{"TARVIK_PANIC_THREAD", "scan"};
  CaptureStderr();
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  const std::string log = GetCapturedStderr();
  EXPECT_NE(log.find("[thread] the scan worker panicked: TARVIK_PANIC_THREAD=scan: this worker panicked on purpose"),
            std::string::npos)
      << log;
  ModelGuard m = lock(*f.app.state);
  EXPECT_EQ(m->error,
            "the release level could not be chosen: it stopped on a bug in Halvane (TARVIK_PANIC_THREAD=scan: this "
            "worker panicked on purpose)");
  EXPECT_FALSE(m->scanning);
  EXPECT_FALSE(m->making);
  EXPECT_FALSE(m->release_level);
  EXPECT_FALSE(m->busy);
  EXPECT_EQ(m->made, 2u);
  // The focus comes after the level is chosen, so without a level no track gets it, although both
  // were made.
  EXPECT_EQ(FocusRecord::taken(), std::vector<std::size_t>{});
}

// Mended fault: a fault outside the scan's own guard (here while its inputs
// are taken) used to leave the scanning flag set, and "the release level is
// being chosen" would have held the window for good.
TEST(MakeFaults, AFaultOutsideTheScanGuardStillClearsTheScanningFlag) {
  MakeFixture f(1);
  // Thrown from the seam, this reaches the make worker's handler and not the scan's, which is why
  // the error checked below speaks of making the masters.
  commands::set_scan_seam_for_tests([](const AppHandle&) { throw std::runtime_error("inputs went wrong"); });
  CaptureStderr();
  ASSERT_TRUE(make_release(f.app));
  ASSERT_TRUE(f.make_ended());
  GetCapturedStderr();
  ModelGuard m = lock(*f.app.state);
  EXPECT_FALSE(m->scanning);
  EXPECT_FALSE(m->making);
  EXPECT_EQ(m->error, "making the masters stopped on a bug in Halvane (inputs went wrong)");
  const auto work = model::flow::can_work(m->gate());
  // A free window gives an empty string here, so the check passes if work is allowed or is refused
  // for some other reason, and fails only on this one sentence.
  EXPECT_NE(work.has_value() ? std::string() : work.error(), "the release level is being chosen");
}

}  // namespace
}  // namespace tarvik::app::test_make
