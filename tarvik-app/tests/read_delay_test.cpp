// The self-test's slow disk: a delay set by `autotest_read_delay` holds back
// the next region read of the focused track that goes to the file, never a
// selection the held region answers, and only the self-test may set it.
#include <gtest/gtest.h>

#include <chrono>

#include "focus_fixture.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/commands/focus.hpp"
#include "tarvik/app/commands/read_delay.hpp"
#include "tarvik/app/commands/selection.hpp"
#include "tarvik/core/chain/preview.hpp"

namespace tarvik::app {
using commands::analyse_queue;
using model::AppState;
using model::lock;
using commands::AUTOTEST_READ_DELAY_MS;
using commands::focus_track;
using commands::set_selection;
using model::Model;
using model::ModelGuard;
using model::Session;
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One analysed and levelled 60-second mix.
Model sixty_second_mix(const std::filesystem::path& dir) {
  Model model;
  model.profile = engine::Profile{engine::Profile::streaming};
  const auto path = dir / "sixty.wav";
  test::write_float_wav(path, test::music_like(44100, 60, 0.3, 60));
  model.tracks.emplace_back(path);
  auto base = model.target_base();
  if (!base) throw std::runtime_error(base.error());
  AppState state(std::move(model));
  analyse_queue(state, *base, 1, {}, {});
  ModelGuard m = lock(state);
  commands::store_scan(*m, m->compute_scan(), m->scan_generation);
  if (!m->tracks[0].analysis) throw std::runtime_error("the mix was not analysed");
  return *m;
}

// A one-second selection at `at` s whose preview window the held region
// does not cover.
bool outside_held(test_focus::FocusApp& a, double at) {
  const ModelGuard m = a.model();
  const Session& s = *m->session;
  const core::chain::Plan& plan = s.replan ? s.replan->plan : s.analysis->plan;
  const auto [from, to] = core::chain::preview::preview_window(
      *s.analysis, plan, static_cast<std::uint64_t>(at * 44100), static_cast<std::uint64_t>((at + 1) * 44100));
  return !s.loaded->covers(from, to);
}

// The first second (0.5, 2, 3.5, … s) whose one-second selection needs a read.
double uncovered_at(test_focus::FocusApp& a) {
  for (double at = 0.5; at < 58; at += 1.5) {
    if (outside_held(a, at)) return at;
  }
  ADD_FAILURE() << "every selection lies in the held region";
  return 0.5;
}

// Seconds a selection of one second at `at` s takes to answer.
double select_s(test_focus::FocusApp& a, double at, std::uint64_t seq) {
  const auto began = Clock::now();
  auto done = set_selection(a.app, static_cast<std::uint64_t>(at * 44100), static_cast<std::uint64_t>((at + 1) * 44100),
                            seq);
  EXPECT_TRUE(done) << done.error();
  return std::chrono::duration<double>(Clock::now() - began).count();
}

TEST(ReadDelay, HoldsBackOnlyReadsThatGoToTheFile) {
  test::TempDir dir;
  test_focus::FocusApp a(sixty_second_mix(dir.path));
  ASSERT_TRUE(focus_track(a.app, 0));
  ASSERT_TRUE(a.settled());
  {
    test::ScopedEnv on{"TARVIK_AUTOTEST", ""};
    ASSERT_TRUE(commands::autotest_read_delay(a.app, 0));
    // The same read, of the region at `second`, first without the delay and
    // then with it; the region at `first` read between them so that the
    // second read goes to the file again.
    const double first = uncovered_at(a);
    const std::uint64_t reads = a.model()->region_reads;
    select_s(a, first, 1);
    const double second = uncovered_at(a);
    const double plain = select_s(a, second, 2);
    ASSERT_TRUE(outside_held(a, first));
    select_s(a, first, 3);
    ASSERT_TRUE(commands::autotest_read_delay(a.app, 1500));
    EXPECT_EQ(AUTOTEST_READ_DELAY_MS.load(), 1500u);
    ASSERT_TRUE(outside_held(a, second));
    const double slowed = select_s(a, second, 4);
    EXPECT_EQ(a.model()->region_reads, reads + 4);
    // The wait is whole; the reads themselves differ by a few ms between runs.
    EXPECT_GE(slowed, 1.5);
    EXPECT_GE(slowed - plain, 1.5 - 0.05) << "plain " << plain << " s, slowed " << slowed << " s";

    // Inside the region just read: answered from what is held, no wait.
    const auto [start, end] = a.model()->session->selection;
    const auto began = Clock::now();
    ASSERT_TRUE(set_selection(a.app, start + 100, end - 100, 5));
    const double held = std::chrono::duration<double>(Clock::now() - began).count();
    EXPECT_EQ(a.model()->region_reads, reads + 4);
    EXPECT_LT(held, 0.5);
  }
  {
    test::ScopedEnv off{"TARVIK_AUTOTEST", nullptr};
    auto refused = commands::autotest_read_delay(a.app, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "only the self-test may slow reads down");
    EXPECT_EQ(AUTOTEST_READ_DELAY_MS.load(), 1500u) << "the delay set before stays";
  }
  test::ScopedEnv on{"TARVIK_AUTOTEST", "/tmp/run"};
  ASSERT_TRUE(commands::autotest_read_delay(a.app, 0));
  EXPECT_EQ(AUTOTEST_READ_DELAY_MS.load(), 0u);
}

}  // namespace
}  // namespace tarvik::app
