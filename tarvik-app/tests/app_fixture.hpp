#pragma once
// A window application without a window, shared by the make, scan and export
// tests: generated tracks in a scratch folder, a model behind a handle whose
// sink records every event in order, and bounded waits on the model. Every
// wait fails the test at its deadline instead of hanging.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
#include "tarvik/app/model/app_handle.hpp"

namespace tarvik::app::test_app {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One event as the sink received it.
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

// The generated tracks: music-like stereo tracks of different loudness, the
// first made from `first_seed`, the next from the seeds after it.
struct TrackSound {
  double rate = 0;     // Hz
  double seconds = 0;  // each track's length
  std::uint64_t first_seed = 0;
};

// Writes `count` tracks "track 1.wav", … into `folder`; their paths in order.
inline std::vector<std::filesystem::path> write_tracks(const std::filesystem::path& folder, std::size_t count,
                                                       const TrackSound& sound) {
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < count; ++i) {
    const auto path = folder / ("track " + std::to_string(i + 1) + ".wav");
    test::write_float_wav(path, test::music_like(sound.rate, sound.seconds, 0.3 + 0.1 * static_cast<double>(i % 4),
                                                 sound.first_seed + i));
    paths.push_back(path);
  }
  return paths;
}

struct AppFixture {
  test::ScopedEnv jobs;
  test::ScopedEnv panic_track{"TARVIK_PANIC_TRACK", nullptr};
  test::ScopedEnv panic_thread{"TARVIK_PANIC_THREAD", nullptr};
  test::TempDir dir;
  std::vector<std::filesystem::path> paths;
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  model::AppHandle app;
  Clock::duration limit;  // of every wait

  // `tracks` tracks written into the scratch folder, `at_a_time` as
  // TARVIK_JOBS; the handle stays empty until open().
  AppFixture(std::size_t tracks, const TrackSound& sound, const char* at_a_time, Clock::duration limit)
      : jobs("TARVIK_JOBS", at_a_time), paths(write_tracks(dir.path, tracks, sound)), limit(limit) {}
  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;

  // The tracks in a model of the streaming profile.
  model::Model model_of_tracks() const {
    model::Model model;
    model.profile = engine::Profile{engine::Profile::streaming};
    for (const auto& path : paths) model.tracks.emplace_back(path);
    return model;
  }
  // Puts `model` behind the handle. Its sink checks that no event is sent
  // under the model's lock, shows each event to the watch and records it.
  void open(model::Model model) {
    auto state = std::make_shared<model::AppState>(std::move(model));
    const model::AppState* watched = state.get();
    app = model::make_handle(std::move(state), [rec = recording, watched](std::string_view event,
                                                                  std::string_view json) -> core::Result<void> {
      model::expect_unlocked(*watched);
      Event e{std::string(event), nlohmann::json::parse(json), std::string(json)};
      if (rec->watch) rec->watch(e);
      std::scoped_lock hold(rec->mutex);
      rec->events.push_back(std::move(e));
      rec->arrived.notify_all();
      return {};
    });
  }

  // Waits until `holds(model)`; false at the deadline.
  bool wait_until(const std::function<bool(const model::Model&)>& holds) {
    const auto until = Clock::now() + limit;
    for (;;) {
      if (holds(*model::lock(*app.state))) return true;
      if (Clock::now() >= until) return false;
      std::unique_lock hold(recording->mutex);
      recording->arrived.wait_for(hold, 20ms);
    }
  }
  // Every worker of this model (make, rescan, ticker, export) has let go of
  // it.
  bool workers_ended() const {
    const auto until = Clock::now() + limit;
    while (app.state.use_count() > 1 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return app.state.use_count() == 1;
  }
  std::vector<Event> events(std::string_view name) {
    std::vector<Event> found;
    for (Event& e : recording->copy())
      if (e.name == name) found.push_back(std::move(e));
    return found;
  }
};

}  // namespace tarvik::app::test_app
