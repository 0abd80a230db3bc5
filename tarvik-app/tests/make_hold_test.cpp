// The self-test's held make: a track analysed while the hold is on is not
// stored as made until the hold is let go, and only the self-test may hold.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app_fixture.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/commands/analyse_queue.hpp"
#include "tarvik/app/commands/make_hold.hpp"

namespace tarvik::app {
using commands::analyse_queue;
using model::AppState;
using model::lock;
namespace {

using namespace std::chrono_literals;

TEST(MakeHold, ATrackWaitsForTheHoldAndOnlyTheSelfTestHolds) {
  test_app::AppFixture f(1, {44100, 2.0, 1}, "1", 60s);
  f.open(f.model_of_tracks());
  const auto base = lock(*f.app.state)->target_base();
  ASSERT_TRUE(base) << base.error();
  {
    test::ScopedEnv off{"TARVIK_AUTOTEST", nullptr};
    const auto refused = commands::autotest_make_hold(f.app, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "only the self-test may hold the make");
  }
  test::ScopedEnv on{"TARVIK_AUTOTEST", ""};
  ASSERT_TRUE(commands::autotest_make_hold(f.app, true));
  AppState& state = *f.app.state;
  auto made = std::async(std::launch::async, [&] { analyse_queue(state, *base, 1, {}, {}); });
  // Two seconds of audio are analysed in well under three: the make then
  // stands at the hold, its track not stored as made.
  EXPECT_EQ(made.wait_for(3s), std::future_status::timeout) << "the make ended with the hold on";
  EXPECT_EQ(lock(state)->made, 0u);
  ASSERT_TRUE(commands::autotest_make_hold(f.app, false));
  ASSERT_EQ(made.wait_for(60s), std::future_status::ready) << "the make still waits once the hold is let go";
  EXPECT_EQ(lock(state)->made, 1u);
}

}  // namespace
}  // namespace tarvik::app
