#include <gtest/gtest.h>

#include "tarvik/core/chain/preview_window.hpp"

namespace {

using tarvik::core::chain::preview::PlanKinship;
using tarvik::core::chain::preview::render_window;

TEST(RenderWindow, FromTable) {
  struct Case {
    PlanKinship kinship;
    std::size_t start, end, from, to;
  };
  // 44.1 kHz, hop 44100, latencies 100 + 132, a file of 10 million frames.
  const Case cases[] = {
      {PlanKinship::Analysed, 100000, 200000, 88200, 200232},
      {PlanKinship::Analysed, 88200, 88300, 88200, 88532},
      {PlanKinship::Analysed, 0, 10, 0, 242},
      {PlanKinship::SameShaping, 100000, 200000, 0, 200232},        // 100000 − 882000 is before the file
      {PlanKinship::SameShaping, 1000000, 1100000, 88200, 1100232},  // 118000 down to a checkpoint
      {PlanKinship::Other, 1000000, 1100000, 118000, 1100232},
      {PlanKinship::Other, 882000, 882001, 0, 882233},
      {PlanKinship::Analysed, 9999990, 10000000, 9966600, 10000000},  // to held at the file's end
  };
  for (const Case& c : cases) {
    const auto [from, to] = render_window(c.kinship, c.start, c.end, 44100, 100, 132, 10000000, 44100);
    EXPECT_EQ(from, c.from) << c.start;
    EXPECT_EQ(to, c.to) << c.start;
  }
}

TEST(RenderWindow, RunInBounds) {
  // Same shaping: at least 20 s and less than 21 s before the selection once
  // the selection starts past 21 s; analysed plan: under one second.
  for (std::size_t start = 21 * 48000; start < 40 * 48000; start += 12345) {
    const auto same = render_window(PlanKinship::SameShaping, start, start + 10, 48000, 0, 0, 1u << 30, 48000);
    EXPECT_GE(start - same.first, 20u * 48000);
    EXPECT_LT(start - same.first, 21u * 48000);
    const auto own = render_window(PlanKinship::Analysed, start, start + 10, 48000, 0, 0, 1u << 30, 48000);
    EXPECT_LT(start - own.first, 48000u);
  }
}

TEST(RenderWindow, HugeEndDoesNotWrap) {
  const auto [from, to] = render_window(PlanKinship::Other, 5, SIZE_MAX - 1, 1, 100, 100, 1000, 44100);
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(to, 1000u);
}

}  // namespace
