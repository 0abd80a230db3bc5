#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarvik/core/side_by_side.hpp"

namespace {

using tarvik::core::side_by_side;

// Every piece runs exactly once, whatever the threads (0 and 1: in order on
// the caller).
TEST(SideBySide, EveryPieceOnce) {
  for (const unsigned threads : {0u, 1u, 3u, 16u}) {
    std::vector<std::atomic<int>> calls(100);
    side_by_side(calls.size(), threads, [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].load(), 1) << threads << " threads, piece " << i;
  }
  std::vector<std::size_t> order;
  side_by_side(5, 1, [&](std::size_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

// Of several pieces that throw, the lowest index's exception comes back, and
// only after every piece has ended.
TEST(SideBySide, LowestFailureAfterAll) {
  for (const unsigned threads : {1u, 4u}) {
    std::atomic<int> ended{0};
    try {
      side_by_side(8, threads, [&](std::size_t i) {
        ++ended;
        if (i == 2 || i == 6) throw std::runtime_error("piece " + std::to_string(i));
      });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "piece 2");
      // One thread stops at the first throw, as a loop would.
      EXPECT_EQ(ended.load(), threads == 1 ? 3 : 8);
    }
  }
}

// A thread pinned to k of the CPUs it may run on spreads a pass over k
// threads (at most 8), whatever the machine's count: a run confined to two
// cores starts no more threads than it has. Pinned on a thread of its own,
// so that the pinning goes with it.
TEST(SideBySide, PassThreadsFollowTheAffinity) {
  std::thread([] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{9}}) {
      if (k > cpus.size()) continue;
      cpu_set_t pinned;
      CPU_ZERO(&pinned);
      for (std::size_t i = 0; i < k; ++i) CPU_SET(cpus[i], &pinned);
      ASSERT_EQ(::sched_setaffinity(0, sizeof pinned, &pinned), 0);
      EXPECT_EQ(tarvik::core::pass_threads(), std::min<std::size_t>(k, 8)) << k << " CPUs";
    }
  }).join();
}

}  // namespace
