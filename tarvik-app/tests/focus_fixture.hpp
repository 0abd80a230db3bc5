#pragma once
// A made release for the focus, load and selection tests: three 30-second
// stereo tracks at 44.1 kHz of different loudness (or two one-minute ones),
// analysed by the make's own queue toward the streaming profile and levelled
// by the release scan, once per program; each test works on a copy of that model behind a handle
// whose sink records every event and fails at once when the sending thread
// holds the model's lock. Every wait ends at a deadline that fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/analyse_queue.hpp"
#include "tarvik/app/commands/load_worker.hpp"
#include "tarvik/app/commands/meter_jobs.hpp"
#include "tarvik/app/commands/scan.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/release_scan.hpp"

namespace tarvik::app::test_focus {

// The busy sentence of a region being read for a focused track.
inline constexpr std::string_view loading_words = "loading this part of the track";

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr auto deadline = 120s;  // far beyond a load of a one-minute track, its master and meters, on a loaded machine

struct Event {
  std::string name;
  nlohmann::json payload;
};

struct Recording {
  std::mutex mutex;
  std::vector<Event> events;
  std::vector<Event> named(std::string_view name) {
    std::scoped_lock hold(mutex);
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::size_t size() {
    std::scoped_lock hold(mutex);
    return events.size();
  }
  // The events from the `from`-th on.
  std::vector<Event> since(std::size_t from) {
    std::scoped_lock hold(mutex);
    return {events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end()};
  }
};

// Polls `done` every 2 ms; false at the deadline.
inline bool eventually(const std::function<bool()>& done) {
  const auto until = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct Release {
  std::filesystem::path dir = test::lasting_temp_dir();  // this fixture is never destroyed
  std::vector<std::filesystem::path> paths;
  model::Model model;  // analysed and levelled
};

// `count` stereo tracks of `seconds` at 44.1 kHz, each louder than the one
// before, analysed by the make's own queue toward the streaming profile and
// levelled by the release scan.
inline Release* make_release(double seconds, int count) {
  auto* r = new Release;
  model::Model model;
  model.profile = engine::Profile{engine::Profile::streaming};
  for (int i = 0; i < count; ++i) {
    const auto path = r->dir / ("song " + std::to_string(i + 1) + ".wav");
    test::write_float_wav(path, test::music_like(44100, seconds, 0.2 + 0.15 * i, 21 + i));
    r->paths.push_back(path);
    model.tracks.emplace_back(path);
  }
  auto base = model.target_base();
  if (!base) throw std::runtime_error(base.error());
  model::AppState state(std::move(model));
  commands::analyse_queue(state, *base, static_cast<std::size_t>(count), {}, {});
  model::ModelGuard m = lock(state);
  const auto outcome = m->compute_scan();
  commands::store_scan(*m, outcome, m->scan_generation);
  if (!m->release_level) throw std::runtime_error("the scan chose no level");
  for (const model::TrackEntry& t : m->tracks)
    if (!t.analysis) throw std::runtime_error("a track was not analysed: " + t.error.value_or("?"));
  r->model = *m;
  return r;
}

// The made release of three 30-second tracks, built once per program.
inline const Release& release() {
  static const Release* r = make_release(30, 3);
  return *r;
}

// Two one-minute tracks, built once per program: long enough that the preview
// window of a 20-second selection (with the 20 seconds read before it for a
// plan of other shaping, and the chain's latency after it: about 40 s) is a
// part of the file, never all of it, wherever the selection lies. Longer
// tracks only cost time: every focus meters the whole file.
inline const Release& long_release() {
  static const Release* r = make_release(60, 2);
  return *r;
}

// A copy of the made release whose files are copies in `dir`, so that a
// test may damage them.
inline model::Model release_in(const std::filesystem::path& dir) {
  model::Model model = release().model;
  for (model::TrackEntry& t : model.tracks) {
    const auto copy = dir / t.path.filename();
    std::filesystem::copy_file(t.path, copy, std::filesystem::copy_options::overwrite_existing);
    t.path = copy;
    if (t.sketch) {
      t.sketch->path = copy;
      t.sketch->identity = engine::file_identity(copy);  // the copy is a file of its own, with the same audio
    }
  }
  return model;
}

// Cuts the file at `path` to its first quarter.
inline void cut_short(const std::filesystem::path& path) {
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 4);
}

// An application on a copy of the made release (or on `model`).
struct FocusApp {
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  model::AppHandle app;

  explicit FocusApp(model::Model model = release().model) {
    auto state = std::make_shared<model::AppState>(std::move(model));
    const model::AppState* watched = state.get();
    app = make_handle(std::move(state), [rec = recording, watched](std::string_view name,
                                                                  std::string_view json) -> core::Result<void> {
      expect_unlocked(*watched);
      std::scoped_lock hold(rec->mutex);
      rec->events.push_back(Event{std::string(name), nlohmann::json::parse(json)});
      return {};
    });
  }
  ~FocusApp() {
    commands::set_region_read_seam_for_tests({});
    EXPECT_TRUE(settled()) << "a worker still holds the model";
  }
  FocusApp(const FocusApp&) = delete;
  FocusApp& operator=(const FocusApp&) = delete;

  model::ModelGuard model() const { return lock(*app.state); }
  // Every worker of this application (load, ticker, meter jobs) has let go
  // of the model and no load runs.
  bool settled() const {
    return eventually([&] {
      if (app.state.use_count() != 1) return false;
      const model::ModelGuard m = lock(*app.state);
      return !m->loading && !m->ticker_running;
    });
  }
  // The newest readout by its number: the ticker's and a command's readouts
  // are built in turn but may be sent in either order, as the page sees them.
  nlohmann::json last_readout() {
    nlohmann::json newest;
    for (const auto& event : recording->named("readout")) {
      if (newest.is_null() || event.payload.value("seq", 0) > newest.value("seq", 0)) newest = event.payload;
    }
    return newest;
  }
};

// A region read held at a seam until the test lets it go: `arrived` counts
// reads at the seam; `release(fail)` lets the oldest waiting read go on, or
// throw when `fail`.
struct ReadGate {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int released = 0;
    std::vector<bool> failing;
  };
  std::shared_ptr<Shared> s = std::make_shared<Shared>();

  ReadGate() {
    commands::set_region_read_seam_for_tests([s = s] {
      std::unique_lock hold(s->mutex);
      const int mine = s->arrived++;
      s->changed.notify_all();
      if (!s->changed.wait_for(hold, deadline, [&] { return s->released > mine; })) {
        throw std::runtime_error("the test never released this read");
      }
      if (s->failing[static_cast<std::size_t>(mine)]) throw std::runtime_error("the read was made to fail");
    });
  }
  ~ReadGate() {
    commands::set_region_read_seam_for_tests({});
    std::scoped_lock hold(s->mutex);
    s->released = 1 << 20;
    s->failing.resize(1 << 20, false);
    s->changed.notify_all();
  }
  bool wait_arrived(int n) {
    std::unique_lock hold(s->mutex);
    return s->changed.wait_for(hold, deadline, [&] { return s->arrived >= n; });
  }
  void release(bool fail = false) {
    std::scoped_lock hold(s->mutex);
    s->failing.push_back(fail);
    ++s->released;
    s->changed.notify_all();
  }
};

}  // namespace tarvik::app::test_focus
