#pragma once
// A window application without a window for the export tests: generated
// 44.1 kHz tracks made into masters through the window's own make, a sink
// recording every event in order, and bounded waits.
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
#include "tarvik/app/commands/export_release.hpp"
#include "tarvik/app/commands/make.hpp"
#include "tarvik/app/commands/scan.hpp"
#include "tarvik/app/model/app_handle.hpp"

namespace tarvik::app::test_export {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr auto deadline = 120s;  // far beyond a make and an export of a few 5-second tracks on a loaded machine
inline constexpr double track_rate = 44100.0;
inline constexpr double track_seconds = 5.0;

struct Event {
  std::string name;
  nlohmann::json payload;
  std::string raw;  // as sent, keys in their order
};

struct Recording {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Event> events;
  // Called on the sending thread for every event, before it is recorded.
  std::function<void(const Event&)> watch;

  std::vector<Event> copy() {
    std::scoped_lock hold(mutex);
    return events;
  }
};

inline core::Result<void> no_focus(const AppHandle&, std::size_t) { return {}; }

struct ExportFixture {
  test::ScopedEnv jobs;
  test::ScopedEnv panic_track{"TARVIK_PANIC_TRACK", nullptr};
  test::ScopedEnv panic_thread{"TARVIK_PANIC_THREAD", nullptr};
  test::ScopedEnv autotest{"TARVIK_AUTOTEST", nullptr};
  test::TempDir dir;
  std::filesystem::path out;  // the chosen folder
  std::vector<std::filesystem::path> paths;
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  AppHandle app;

  explicit ExportFixture(std::size_t tracks, const char* at_a_time = "2") : jobs("TARVIK_JOBS", at_a_time) {
    out = dir.path / "out";
    std::filesystem::create_directories(out);
    Model model;
    model.profile = engine::Profile{engine::Profile::streaming};
    for (std::size_t i = 0; i < tracks; ++i) {
      const auto path = dir.path / ("track " + std::to_string(i + 1) + ".wav");
      test::write_float_wav(path, test::music_like(track_rate, track_seconds, 0.3 + 0.1 * static_cast<double>(i % 4),
                                                   21 + i));
      paths.push_back(path);
      model.tracks.emplace_back(path);
    }
    Model::renumber_bases(model.tracks);
    auto state = std::make_shared<AppState>(std::move(model));
    const AppState* watched = state.get();
    app = make_handle(std::move(state), [rec = recording, watched](std::string_view event,
                                                                  std::string_view json) -> core::Result<void> {
      expect_unlocked(*watched);
      Event e{std::string(event), nlohmann::json::parse(json), std::string(json)};
      if (rec->watch) rec->watch(e);
      std::scoped_lock hold(rec->mutex);
      rec->events.push_back(std::move(e));
      rec->arrived.notify_all();
      return {};
    });
    commands::set_focus_track_at(&no_focus);
  }
  ~ExportFixture() {
    EXPECT_TRUE(workers_ended()) << "a worker of this model is still running";
    commands::set_focus_track_at(nullptr);
    commands::set_clear_staging_for_tests({});
  }
  ExportFixture(const ExportFixture&) = delete;
  ExportFixture& operator=(const ExportFixture&) = delete;

  ModelGuard model() const { return lock(*app.state); }

  bool wait_until(const std::function<bool(const Model&)>& holds) {
    const auto until = Clock::now() + deadline;
    for (;;) {
      if (holds(*lock(*app.state))) return true;
      if (Clock::now() >= until) return false;
      std::unique_lock hold(recording->mutex);
      recording->arrived.wait_for(hold, 20ms);
    }
  }
  bool workers_ended() const {
    const auto until = Clock::now() + deadline;
    while (app.state.use_count() > 1 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return app.state.use_count() == 1;
  }
  // Makes every master and waits for the release level.
  bool make() {
    if (!commands::make_release(app)) return false;
    return wait_until([](const Model& m) { return !m.making && !m.scanning && m.release_level; }) && workers_ended();
  }
  std::vector<Event> events(std::string_view name) {
    std::vector<Event> found;
    for (Event& e : recording->copy())
      if (e.name == name) found.push_back(std::move(e));
    return found;
  }
  // Waits for the export's end: its "export-done" and every worker gone.
  bool export_ended() {
    const auto until = Clock::now() + deadline;
    while (events("export-done").empty() && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return !events("export-done").empty() && workers_ended();
  }
  nlohmann::json done() {
    const auto all = events("export-done");
    return all.empty() ? nlohmann::json() : all.back().payload;
  }
  void clear_events() {
    std::scoped_lock hold(recording->mutex);
    recording->events.clear();
  }
};

// The names in a folder, sorted.
inline std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarvik::app::test_export
