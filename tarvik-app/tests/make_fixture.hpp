#pragma once
// The window application without a window of app_fixture.hpp for the make
// and scan tests: a few generated 48 kHz tracks, the focus the make asks for
// recorded, and the make's and the scan's seams put back at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "app_fixture.hpp"
#include "tarvik/app/commands/make.hpp"
#include "tarvik/app/commands/scan.hpp"

namespace tarvik::app::test_make {

using namespace std::chrono_literals;
using test_app::Clock;
using test_app::Event;

// A bound for a hung make, not a measure of its pace: far beyond a make of a
// few 5-second tracks on a loaded machine, and beyond one under
// ThreadSanitizer on two cores shared with the window's self-test (four
// tracks took 81 s there).
inline constexpr auto deadline = 180s;
inline constexpr double track_rate = 48000.0;
inline constexpr double track_seconds = 5.0;

// The focus the make asks for, recorded (the focus commands are not part of
// this program).
struct FocusRecord {
  static inline std::mutex mutex;
  static inline std::vector<std::size_t> asked;
  static core::Result<void> focus(const model::AppHandle&, std::size_t index) {
    std::scoped_lock hold(mutex);
    asked.push_back(index);
    return {};
  }
  static std::vector<std::size_t> taken() {
    std::scoped_lock hold(mutex);
    return std::exchange(asked, {});
  }
};

struct MakeFixture : test_app::AppFixture {
  explicit MakeFixture(std::size_t tracks) : AppFixture(tracks, {track_rate, track_seconds, 11}, "2", deadline) {
    open(model_of_tracks());
    commands::set_focus_track_at(&FocusRecord::focus);
    FocusRecord::taken();
  }
  ~MakeFixture() {
    EXPECT_TRUE(workers_ended()) << "a worker of this model is still running";
    commands::set_make_seams_for_tests({});
    commands::set_scan_seam_for_tests({});
    commands::set_focus_track_at(nullptr);
  }

  bool make_ended() {
    return wait_until([](const model::Model& m) { return !m.making; }) && workers_ended();
  }
};

}  // namespace tarvik::app::test_make
