// Moving the selection of the focused track, and the ends of loads and reads
// that were overtaken: `loading` and the busy sentence belong to whatever
// load or read is still running, and go with the last of them.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "focus_fixture.hpp"
#include "tarvik/app/commands/focus.hpp"
#include "tarvik/app/commands/selection.hpp"
#include "tarvik/app/model/flow.hpp"
#include "tarvik/core/chain/preview.hpp"

namespace tarvik::app {
using commands::focus_track;
using commands::set_selection;
using model::Instant;
using model::Model;
using model::ModelGuard;
using model::Session;
using model::TrackState;
namespace {

using test_focus::FocusApp;
using test_focus::ReadGate;

using test_focus::loading_words;

// A selection of `seconds` at `at` seconds of the 30-second tracks.
std::pair<std::uint64_t, std::uint64_t> at_s(double at, double seconds = 2.0) {
  // Seconds become frames at 44100 Hz, the fraction cut off, and the second number is the first
  // frame past the selection: at_s(0.5, 1.0) gives {22050, 66150}.
  return {static_cast<std::uint64_t>(at * 44100), static_cast<std::uint64_t>((at + seconds) * 44100)};
}

// `n` selections whose preview windows the focused session's region does
// not cover, so that each needs a read.
std::vector<std::pair<std::uint64_t, std::uint64_t>> uncovered(FocusApp& a, std::size_t n) {
  // The guard is held until the return, so plan and held region cannot change between two
  // candidates.
  const ModelGuard m = a.model();
  const Session& s = *m->session;
  // A replan, when there is one, takes the place of the analysis's plan. The preview window
  // depends on the plan, so the wrong one would misjudge what is covered.
  const core::chain::Plan& plan = s.replan ? s.replan->plan : s.analysis->plan;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  // One-second picks 1.5 s apart never overlap. The starts run from 0.5 s to 27.5 s, 19 candidates
  // at most.
  for (double at = 0.5; at < 28.5 && out.size() < n; at += 1.5) {
    const auto pick = at_s(at, 1.0);
    const auto [from, to] = core::chain::preview::preview_window(*s.analysis, plan, pick.first, pick.second);
    if (!s.loaded->covers(from, to)) out.push_back(pick);
  }
  // An expectation does not stop the function, so the resize below pads a short list with {0, 0}
  // and callers can index their picks without running past the end.
  EXPECT_EQ(out.size(), n) << "the test's selections all lie in the held region";
  out.resize(n);
  return out;
}

// An application on the release with track 0 focused and loaded.
void focus_first(FocusApp& a) {
  // The focus call returns before its load has ended, so the session may be read only after
  // settling. A failed assertion here leaves this helper, not the test that called it.
  ASSERT_TRUE(focus_track(a.app, 0));
  ASSERT_TRUE(a.settled());
}

// The end state every overtaken load or read must leave.
void expect_nothing_left(FocusApp& a) {
  // Settling comes first: the counts below may be judged only once no load can still change them.
  ASSERT_TRUE(a.settled()) << "a load or the ticker still runs";
  const ModelGuard m = a.model();
  EXPECT_FALSE(m->loading);
  EXPECT_EQ(m->loads_in_flight, 0u);
  EXPECT_EQ(m->reads_in_flight, 0u);
  // The streamed text is evaluated only when the expectation fails, that is when a sentence is
  // there to dereference.
  EXPECT_FALSE(m->busy) << m->busy->first;
  EXPECT_TRUE(model::flow::can_choose_target(m->gate())) << model::flow::can_choose_target(m->gate()).error();
}

TEST(SetSelection, StaleSequenceNumbersAreIgnored) {
  FocusApp a;
  focus_first(a);
  const auto first = a.model()->session->selection;
  ASSERT_TRUE(set_selection(a.app, first.first, first.second, 7));
  const std::size_t before = a.recording->size();
  // An older number and the one just taken: both calls are answered as successes, yet the
  // selection, the stored number and the event count stay as they were. Only a greater number
  // moves the selection.
  for (const std::uint64_t seq : {5u, 7u}) {
    ASSERT_TRUE(set_selection(a.app, 0, 10, seq));
    EXPECT_EQ(a.model()->session->selection, first);
    EXPECT_EQ(a.model()->selection_seq, 7u);
  }
  EXPECT_EQ(a.recording->size(), before);
}

// A number no page's counter reaches (it counts in a double, exact to
// 2^53 - 1) is refused and not taken: it would silence every later
// selection.
TEST(SetSelection, ANumberThePageCannotHaveSentIsRefusedAndNotTaken) {
  FocusApp a;
  focus_first(a);
  const auto first = a.model()->session->selection;
  ASSERT_TRUE(set_selection(a.app, first.first, first.second, 7));
  const std::size_t before = a.recording->size();
  // The first number past the limit and the largest the type holds, so the bounds of the refused
  // range are both tried.
  for (const std::uint64_t seq : {std::uint64_t{1} << 53, std::uint64_t{18446744073709551615u}}) {
    SCOPED_TRACE(seq);
    const auto done = set_selection(a.app, 0, 10, seq);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "selection number " + std::to_string(seq) + " is not one the page sends");
    EXPECT_EQ(a.model()->selection_seq, 7u);
    EXPECT_EQ(a.model()->session->selection, first);
  }
  EXPECT_EQ(a.recording->size(), before);
  // The page's next number is still taken.
  const std::uint64_t largest = (std::uint64_t{1} << 53) - 1;
  // 8 follows the 7 stored before the refusals. Had a refused number been stored, this one would
  // count as stale and the selection would not move.
  ASSERT_TRUE(set_selection(a.app, first.first, first.second - 1, 8));
  EXPECT_EQ(a.model()->selection_seq, 8u);
  EXPECT_EQ(a.model()->session->selection, (std::pair{first.first, first.second - 1}));
  // 2^53 - 1 itself is still accepted, which fixes the limit from below.
  ASSERT_TRUE(set_selection(a.app, first.first, first.second, largest));
  EXPECT_EQ(a.model()->selection_seq, largest);
}

TEST(SetSelection, RefusalsStillTakeTheSequenceNumber) {
  {
    // Nothing is focused in this application, so there is no session to select in; the number 3 is
    // stored all the same.
    FocusApp a;
    const auto done = set_selection(a.app, 0, 10, 3);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "no file");
    EXPECT_EQ(a.model()->selection_seq, 3u);
  }
  FocusApp a;
  focus_first(a);
  const std::uint64_t total = a.model()->session->loaded->total_frames;
  struct Case {
    std::uint64_t start, end;
    const char* refusal;  // null: accepted
  };
  // The cases keep bare pointers into these strings, so both must outlive the table.
  const std::string past = "selection [" + std::to_string(total - 44100) + ", " + std::to_string(total + 1) +
                           ") outside the file";
  const std::string empty = "selection [1000, 1000) outside the file";
  // The end is exclusive: a selection ending at the total is accepted, one frame further is
  // refused, and so is one whose start equals its end.
  const Case cases[] = {{total - 44100, total, nullptr}, {total - 44100, total + 1, past.c_str()},
                        {1000, 1000, empty.c_str()}};
  std::uint64_t seq = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    const auto done = set_selection(a.app, c.start, c.end, ++seq);
    EXPECT_EQ(a.model()->selection_seq, seq);
    if (!c.refusal) {
      EXPECT_TRUE(done) << done.error();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.refusal);
    }
  }
  // The selection is still the one from the accepted first case; the two refusals after it took
  // their numbers but moved nothing.
  EXPECT_EQ(a.model()->session->selection, (std::pair{total - 44100, total}));
}

TEST(SetSelection, InsideTheHeldRegionReadsNothing) {
  FocusApp a;
  focus_first(a);
  const auto [start, end] = a.model()->session->selection;
  const std::uint64_t reads = a.model()->region_reads;
  const std::size_t before = a.recording->size();
  // Drawing both ends in by 100 frames keeps the selection inside the one already loaded, so no
  // new region is needed.
  ASSERT_TRUE(set_selection(a.app, start + 100, end - 100, 1));
  EXPECT_EQ(a.model()->region_reads, reads);
  // A change without a read sends exactly one event, and the selection is written both to the
  // session and to its track.
  EXPECT_EQ(a.recording->since(before).size(), 1u);
  EXPECT_EQ(a.model()->session->selection, (std::pair{start + 100, end - 100}));
  EXPECT_EQ(a.model()->tracks[0].selection, (std::pair{start + 100, end - 100}));
}

TEST(SetSelection, ThreeReadsKeepTheSentenceUntilTheLastAndOnlyTheLastRegion) {
  FocusApp a;
  focus_first(a);
  const std::uint64_t reads = a.model()->region_reads;
  // The gate is made only after the first load has settled, so the arrivals it counts are those of
  // the selection reads.
  ReadGate gate;
  const auto picks = uncovered(a, 3);
  std::vector<std::future<core::Result<void>>> calls;
  for (std::uint64_t i = 0; i < 3; ++i) {
    // Each call gets a thread of its own because it does not return while its read is held at the
    // gate. Waiting for each arrival before starting the next fixes the order, so number 12 with
    // picks[2] is surely the latest.
    calls.push_back(std::async(std::launch::async, [&a, &picks, i] {
      return set_selection(a.app, picks[i].first, picks[i].second, 10 + i);
    }));
    ASSERT_TRUE(gate.wait_arrived(static_cast<int>(i) + 1));
  }
  for (int i = 0; i < 3; ++i) {
    // The fallback to an empty sentence makes a missing one fail the comparison instead of
    // dereferencing nothing.
    EXPECT_EQ(a.model()->busy.value_or(std::pair{std::string(), Instant()}).first, loading_words);
    gate.release();
    if (i < 2) {
      // One release lets one read go, on another thread, so the count is waited for: 2 after the
      // first release, 1 after the second. The third is left to the final check.
      ASSERT_TRUE(test_focus::eventually([&] { return a.model()->reads_in_flight == 2u - i; }));
    }
  }
  // Overtaken calls are answered as successes too; only their regions are dropped.
  for (auto& call : calls) EXPECT_TRUE(call.get());
  expect_nothing_left(a);
  const ModelGuard m = a.model();
  // All three reads are counted, although just the last one's region is kept.
  EXPECT_EQ(m->region_reads, reads + 3);
  EXPECT_EQ(m->session->selection, picks[2]);
  const Session& s = *m->session;
  const auto [from, to] = core::chain::preview::preview_window(*s.analysis, s.replan->plan, picks[2].first,
                                                                picks[2].second);
  EXPECT_TRUE(s.loaded->covers(from, to));
}

TEST(SetSelection, ACurrentReadErrorIsAnsweredAndKeepsTheRegion) {
  test::TempDir dir;
  FocusApp a(test_focus::release_in(dir.path));
  focus_first(a);
  const auto region = a.model()->session->loaded;
  // The file is cut only after the load, so the held region is intact and the next read from disk
  // is the one that fails. The tracks lie in a directory of this test's own for that reason.
  std::filesystem::resize_file(a.model()->tracks[0].path, 64);
  const auto [start, end] = uncovered(a, 1)[0];
  const auto done = set_selection(a.app, start, end, 1);
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().empty());
  const ModelGuard m = a.model();
  // The caller gets the error, while the session keeps the very region it had and the track is not
  // marked as failed.
  EXPECT_EQ(m->session->loaded, region);
  EXPECT_NE(m->tracks[0].state, TrackState::failed);
  EXPECT_FALSE(m->busy);
}

TEST(SetSelection, AReadThatThrowsReleasesItsCountAndSentence) {
  FocusApp a;
  focus_first(a);
  ReadGate gate;
  // The release is given before the read starts: the call below runs on this same thread, which
  // could not open the gate while waiting at it. The argument makes the read throw.
  gate.release(true);
  const auto [start, end] = uncovered(a, 1)[0];
  EXPECT_THROW((void)set_selection(a.app, start, end, 1), std::runtime_error);
  expect_nothing_left(a);
}

// The overtaken loads and reads, each ending with nothing left running.
TEST(LoadMend, OvertakenLoadsAndReadsLeaveNothingRunning) {
  struct Case {
    const char* what;
    bool selection_read;  // else the load of track 0
    bool fail;            // the held read fails (its file cut short meanwhile)
    bool discard;         // a target change overtakes it, else an unanalysed focus
  };
  const Case cases[] = {
      {"a load, then an unanalysed focus", false, false, false},
      {"a failing load, then an unanalysed focus", false, true, false},
      {"a load, then a target change", false, false, true},
      {"a selection read, then an unanalysed focus", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    Model model = test_focus::release_in(dir.path);
    // This becomes index 3, the one focused below to overtake without starting a load of its own.
    model.tracks.emplace_back(model.tracks[2].path);  // listed, never analysed
    FocusApp a(std::move(model));
    std::future<core::Result<void>> read;
    {
      // For a selection read the first load must end before the gate exists, or the gate would
      // hold that load instead.
      if (c.selection_read) focus_first(a);
      ReadGate gate;
      if (c.selection_read) {
        const auto [start, end] = uncovered(a, 1)[0];
        read = std::async(std::launch::async, [&a, start, end] { return set_selection(a.app, start, end, 1); });
      } else {
        ASSERT_TRUE(focus_track(a.app, 0));
      }
      // Only when the read is held at the gate is it certain that what follows overtakes it.
      ASSERT_TRUE(gate.wait_arrived(1));
      if (c.discard) {
        ModelGuard m = a.model();
        m->discard_masters();
      } else {
        ASSERT_TRUE(focus_track(a.app, 3));
      }
      if (c.fail) std::filesystem::resize_file(a.model()->tracks[0].path, 64);
      ::testing::internal::CaptureStderr();
      gate.release();
      // The future is set only in the selection case; a load has no caller waiting for its result.
      if (read.valid()) {
        EXPECT_TRUE(read.get());
      }
      expect_nothing_left(a);
      (void)::testing::internal::GetCapturedStderr();
    }
  }
}

TEST(LoadMend, ANewerLoadKeepsItsStateWhenAnOlderOneEnds) {
  for (const bool older_fails : {false, true}) {
    SCOPED_TRACE(older_fails ? "the older load panics" : "the older load reads");
    FocusApp a;
    ReadGate gate;
    ASSERT_TRUE(focus_track(a.app, 0));
    ASSERT_TRUE(gate.wait_arrived(1));
    ASSERT_TRUE(focus_track(a.app, 1));
    ASSERT_TRUE(gate.wait_arrived(2));
    ::testing::internal::CaptureStderr();
    gate.release(older_fails);
    // One load left means the older has ended while the newer is still held, the moment at which
    // the older could wrongly clear the shared state.
    ASSERT_TRUE(test_focus::eventually([&] { return a.model()->loads_in_flight == 1u; }));
    {
      const ModelGuard m = a.model();
      EXPECT_TRUE(m->loading);
      ASSERT_TRUE(m->busy);
      EXPECT_EQ(m->busy->first, loading_words);
      // What the older load read was not stored, so there is no session until the newer one ends.
      EXPECT_FALSE(m->session);
    }
    gate.release();
    expect_nothing_left(a);
    (void)::testing::internal::GetCapturedStderr();
    const ModelGuard m = a.model();
    ASSERT_TRUE(m->session);
    EXPECT_EQ(m->session->loaded->path, m->tracks[1].path);
    // Even a panic in the overtaken load does not mark its track as failed.
    EXPECT_NE(m->tracks[0].state, TrackState::failed);
  }
}

}  // namespace
}  // namespace tarvik::app

namespace tarvik::app {
using commands::focus_track;
using commands::set_selection;
using model::ModelGuard;
using model::TrackEntry;
namespace {

// Focus and target changes racing selection reads on several threads: every
// event is sent without the lock (the sink checks it), and once all have
// ended no load, read, sentence or ticker is left.
TEST(FocusRace, FocusTargetAndSelectionsOnSeveralThreads) {
  test_focus::FocusApp a;
  std::atomic<std::uint64_t> seq{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> selectors;
  for (int t = 0; t < 2; ++t) {
    selectors.emplace_back([&a, &seq, &stop, t] {
      for (int i = 0; !stop.load(); ++i) {
        // Starts lie between 0.5 s and 26.5 s. With t = 1 and i = 3, (21 + 11) % 27 is 5, so the
        // selection starts at 5.5 s. The steps of 7 visit all 27 starts before repeating.
        const double at = 0.5 + static_cast<double>((i * 7 + t * 11) % 27);
        const auto start = static_cast<std::uint64_t>(at * 44100);
        (void)set_selection(a.app, start, start + 44100, ++seq);
      }
    });
  }
  std::thread target([&a, &stop] {
    for (int i = 0; !stop.load(); ++i) {
      {
        // The loudness goes through -1, 0 and 1 dB. The inner block gives the lock back before the
        // sleep, so the other threads can get in.
        ModelGuard m = a.model();
        for (TrackEntry& t : m->tracks) t.controls.loudness_db = (i % 3) - 1.0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(focus_track(a.app, static_cast<std::uint64_t>(i % 3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 * 5));
  }
  // The threads must be joined before settling, since a selector still running could start another
  // read after the check.
  stop = true;
  for (auto& s : selectors) s.join();
  target.join();
  ASSERT_TRUE(a.settled());
  const ModelGuard m = a.model();
  EXPECT_FALSE(m->loading);
  EXPECT_EQ(m->loads_in_flight, 0u);
  EXPECT_EQ(m->reads_in_flight, 0u);
  EXPECT_FALSE(m->busy);
  // The last focus was i = 11, and 11 % 3 is 2.
  EXPECT_EQ(m->focused, 2u);
}

}  // namespace
}  // namespace tarvik::app
