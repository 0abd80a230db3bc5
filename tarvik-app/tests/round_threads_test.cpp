// Rounds of work on a few kept threads: every item done once per round, each
// item on the same thread in every round, faults thrown again on the caller.
// Threaded: also run under ThreadSanitizer.
#include "tarvik/app/runtime/round_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace tarvik::app {
using runtime::RoundThreads;
namespace {

TEST(RoundThreads, EveryItemOncePerRoundAlwaysOnTheSameThread) {
  constexpr std::size_t items = 7;
  RoundThreads pool(items, 3);
  EXPECT_EQ(pool.threads(), 3u);
  std::vector<std::thread::id> first(items);
  std::vector<int> runs(items, 0);  // each slot written by its own thread only
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread::id> now(items);
    pool.run([&](std::size_t k) {
      now[k] = std::this_thread::get_id();
      ++runs[k];
    });
    if (round == 0) first = now;
    EXPECT_EQ(now, first) << "round " << round;
  }
  for (int r : runs) EXPECT_EQ(r, 20);
  EXPECT_EQ(first[0], std::this_thread::get_id()) << "the caller works the first share";
  EXPECT_EQ(std::set<std::thread::id>(first.begin(), first.end()).size(), 3u);
}

TEST(RoundThreads, NeverMoreThreadsThanItems) {
  EXPECT_EQ(RoundThreads(2, 16).threads(), 2u);
  EXPECT_EQ(RoundThreads(0, 16).threads(), 1u);
  EXPECT_EQ(RoundThreads(5, 0).threads(), 1u);
}

TEST(RoundThreads, TheLowestItemsThrowReachesTheCallerAfterTheRound) {
  RoundThreads pool(6, 3);
  std::atomic<int> done = 0;
  try {
    pool.run([&](std::size_t k) {
      if (k == 4) throw std::runtime_error("four");
      if (k == 2) throw std::runtime_error("two");
      ++done;
    });
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "two");
  }
  EXPECT_EQ(done.load(), 4) << "the other items ran";
  pool.run([&](std::size_t) { ++done; });
  EXPECT_EQ(done.load(), 10) << "the threads serve the next round";
}

}  // namespace
}  // namespace tarvik::app
