#pragma once
// A window application without a window for the make and scan tests: a few
// generated tracks in a scratch folder, a model behind a handle whose sink
// records every event in order, and bounded waits on the model. Every wait
// fails the test at its deadline instead of hanging.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "referee.hpp"
#include "scoped_env.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/make.hpp"
#include "tarvik/app/commands/scan.hpp"
#include "tarvik/app/model/app_handle.hpp"

namespace tarvik::app::test_make {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr auto deadline = 60s;  // far beyond a make of a few 5-second tracks on a loaded machine
inline constexpr double track_rate = 48000.0;
inline constexpr double track_seconds = 5.0;

// One event as the sink received it.
struct Event {
  std::string name;
  nlohmann::json payload;
};

struct Recording {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Event> events;

  std::vector<Event> copy() {
    std::scoped_lock hold(mutex);
    return events;
  }
};

// Writes `count` music-like 5-second stereo tracks of different loudness.
inline std::vector<std::filesystem::path> write_tracks(const std::filesystem::path& folder, std::size_t count) {
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < count; ++i) {
    const auto path = folder / ("track " + std::to_string(i + 1) + ".wav");
    test::write_float_wav(path, test::music_like(track_rate, track_seconds, 0.3 + 0.1 * static_cast<double>(i % 4),
                                                 11 + i));
    paths.push_back(path);
  }
  return paths;
}

// The focus the make asks for, recorded (the focus commands are not part of
// this program).
struct FocusRecord {
  static inline std::mutex mutex;
  static inline std::vector<std::size_t> asked;
  static core::Result<void> focus(const AppHandle&, std::size_t index) {
    std::scoped_lock hold(mutex);
    asked.push_back(index);
    return {};
  }
  static std::vector<std::size_t> taken() {
    std::scoped_lock hold(mutex);
    return std::exchange(asked, {});
  }
};

struct MakeFixture {
  test::ScopedEnv jobs{"TARVIK_JOBS", "2"};
  test::ScopedEnv panic_track{"TARVIK_PANIC_TRACK", nullptr};
  test::ScopedEnv panic_thread{"TARVIK_PANIC_THREAD", nullptr};
  test::TempDir dir;
  std::vector<std::filesystem::path> paths;
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  AppHandle app;

  explicit MakeFixture(std::size_t tracks) {
    paths = write_tracks(dir.path, tracks);
    Model model;
    model.profile = engine::Profile{engine::Profile::streaming};
    for (const auto& path : paths) model.tracks.emplace_back(path);
    auto state = std::make_shared<AppState>(std::move(model));
    const AppState* watched = state.get();
    app = make_handle(std::move(state), [rec = recording, watched](std::string_view event,
                                                                  std::string_view json) -> core::Result<void> {
      expect_unlocked(*watched);
      std::scoped_lock hold(rec->mutex);
      rec->events.push_back(Event{std::string(event), nlohmann::json::parse(json)});
      rec->arrived.notify_all();
      return {};
    });
    commands::set_focus_track_at(&FocusRecord::focus);
    FocusRecord::taken();
  }
  ~MakeFixture() {
    EXPECT_TRUE(workers_ended()) << "a worker of this model is still running";
    commands::set_make_seams_for_tests({});
    commands::set_scan_seam_for_tests({});
    commands::set_focus_track_at(nullptr);
  }
  MakeFixture(const MakeFixture&) = delete;
  MakeFixture& operator=(const MakeFixture&) = delete;

  // Waits until `holds(model)`; false at the deadline.
  bool wait_until(const std::function<bool(const Model&)>& holds) {
    const auto until = Clock::now() + deadline;
    for (;;) {
      if (holds(*lock(*app.state))) return true;
      if (Clock::now() >= until) return false;
      std::unique_lock hold(recording->mutex);
      recording->arrived.wait_for(hold, 20ms);
    }
  }
  // The make has ended and every worker of this model (make, rescan, ticker)
  // has let go of it.
  bool workers_ended() const {
    const auto until = Clock::now() + deadline;
    while (app.state.use_count() > 1 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return app.state.use_count() == 1;
  }
  bool make_ended() {
    return wait_until([](const Model& m) { return !m.making; }) && workers_ended();
  }
  std::vector<Event> events(std::string_view name) {
    std::vector<Event> found;
    for (Event& e : recording->copy())
      if (e.name == name) found.push_back(std::move(e));
    return found;
  }
};

}  // namespace tarvik::app::test_make
