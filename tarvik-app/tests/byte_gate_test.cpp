// The export's memory gate: jobs hold at most the budget at once (one job
// larger than the budget runs alone), and the system's available memory as
// /proc/meminfo gives it.
#include "tarvik/app/runtime/byte_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <thread>
#include <vector>

namespace tarvik::app::release {
using runtime::ByteGate;
using runtime::available_memory_bytes;
using runtime::memory_available_in;
namespace {

TEST(ByteGate, HoldsAtMostTheBudgetAtOnce) {
  // Twelve jobs of 3 bytes under a budget of 7: two at a time at most.
  ByteGate gate(7);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::jthread> jobs;
  for (int k = 0; k < 12; ++k) {
    jobs.emplace_back([&] {
      gate.acquire(3);
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running;
      gate.release(3);
    });
  }
  jobs.clear();  // joined
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(gate.peak(), 6u);
  EXPECT_EQ(gate.held(), 0u);
}

TEST(ByteGate, AJobLargerThanTheBudgetRunsAlone) {
  ByteGate gate(10);
  gate.acquire(25);  // nothing held: it goes
  EXPECT_EQ(gate.held(), 25u);
  std::atomic<bool> second{false};
  std::jthread small([&] {
    gate.acquire(1);
    second = true;
    gate.release(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second.load()) << "a job waits while the large one holds more than the budget";
  gate.release(25);
  small.join();
  EXPECT_TRUE(second.load());
  EXPECT_EQ(gate.held(), 0u);
}

TEST(ByteGate, AvailableMemoryFromMeminfo) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"MemTotal:       24576000 kB\nMemFree:         8000000 kB\nMemAvailable:   18000000 kB\n",
       18000000ull * 1024},
      {"MemAvailable: 0 kB\n", 0},
      {"MemTotal: 1 kB\n", std::nullopt},                          // no such line
      {"MemAvailable:   12x kB\n", std::nullopt},                   // not a number
      {"MemAvailable:   99999999999999999999 kB\n", std::nullopt},  // overflow
      {"MemAvailable:   18014398509481984 kB\n", std::nullopt},     // overflows once in bytes
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_available_in(c.text), c.bytes) << c.text;
  const auto here = available_memory_bytes();
  ASSERT_TRUE(here.has_value()) << "Linux says how much memory is available";
  EXPECT_GT(*here, 0u);
}

}  // namespace
}  // namespace tarvik::app::release
