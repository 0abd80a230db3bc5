#include "tarvik/app/release/export_pool.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvik::app::release {
namespace {

engine::ExportReport report_of(double lufs) {
  engine::ExportReport r;
  r.lufs = lufs;
  return r;
}

TEST(ExportPool, AFailureStopsFurtherTracks) {
  ExportSlots slots(3);
  run_export_pool(slots, 1, std::chrono::steady_clock::now(), [](std::size_t i) -> core::Result<engine::ExportReport> {
    if (i == 1) return core::fail("cannot write /out/b.wav: No space left on device");
    return report_of(-14.0);
  });
  ASSERT_TRUE(slots.result(0) && *slots.result(0));
  EXPECT_EQ(slots.result(0)->value().lufs, -14.0);
  EXPECT_EQ(slots.result(1)->error(), "cannot write /out/b.wav: No space left on device");
  EXPECT_FALSE(slots.result(2)) << "taken after the failure: never started";
  ASSERT_TRUE(slots.timing(0) && slots.timing(1));
  EXPECT_LE(slots.timing(0)->first, slots.timing(0)->second);
  EXPECT_LE(slots.timing(0)->second, slots.timing(1)->first);
  EXPECT_FALSE(slots.timing(2));
  EXPECT_TRUE(slots.stopped());
}

TEST(ExportPool, AFaultBecomesTheTracksSentence) {
  ExportSlots slots(2);
  run_export_pool(slots, 2, std::chrono::steady_clock::now(), [](std::size_t i) -> core::Result<engine::ExportReport> {
    if (i == 0) throw std::out_of_range("vector::_M_range_check");
    return report_of(-9.0);
  });
  EXPECT_EQ(slots.result(0)->error(), "this track failed unexpectedly (a bug in Halvane): vector::_M_range_check");
}

TEST(ExportPool, EveryTrackWhenNothingFails) {
  ExportSlots slots(5);
  std::atomic<int> running = 0, most = 0;
  run_export_pool(slots, 2, std::chrono::steady_clock::now(), [&](std::size_t i) -> core::Result<engine::ExportReport> {
    const int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    --running;
    return report_of(-10.0 - double(i));
  });
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(slots.result(i)->value().lufs, -10.0 - double(i));
  EXPECT_EQ(most.load(), 2);
  EXPECT_FALSE(slots.stopped());
}

}  // namespace
}  // namespace tarvik::app::release
