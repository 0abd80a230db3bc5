#pragma once
// What the waveform and meter tests share: an application whose sink records
// every event, waits with a deadline that fails instead of hanging, a fence
// through the meter worker's queue, a gate a test opens when it is ready,
// and one real 60-second mix written to a file, loaded, analysed and
// re-planned 2 dB quieter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/meter_jobs.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace tarvik::app::test_meter {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond any wait below on a loaded machine; reaching it fails the test.
inline constexpr auto deadline = 60s;

// Polls `done` every 2 ms until it holds; false at the deadline.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = deadline) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Standard error captured for a scope; given back even when a test stops
// early, so that the next capture can begin.
class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

struct Event {
  std::string name;
  std::string json;
};

// Every event the sink received, in order; `hook` runs on the sending thread
// before the event is recorded (the model's lock is free there).
struct Recording {
  std::mutex mutex;
  std::vector<Event> events;
  std::function<void(const Event&)> hook;
  // The hook is read by the sending thread (a worker or the ticker): set it
  // under the lock.
  void set_hook(std::function<void(const Event&)> h) {
    std::scoped_lock hold(mutex);
    hook = std::move(h);
  }

  std::vector<Event> named(const std::string& name) {
    std::scoped_lock hold(mutex);
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::size_t count(const std::string& name) { return named(name).size(); }
  // The busy sentence of every readout the page would draw, in order: each
  // readout is numbered under the model's lock but sent without it, so one
  // built earlier may arrive after a later one, and the page drops it.
  std::vector<std::string> busy_sentences() {
    std::vector<std::string> out;
    std::optional<std::uint64_t> last_seq;
    for (const Event& e : named("readout")) {
      const nlohmann::json r = nlohmann::json::parse(e.json);
      const auto seq = r.at("seq").get<std::uint64_t>();
      if (last_seq && seq <= *last_seq) continue;
      last_seq = seq;
      out.push_back(r.at("busy_what"));
    }
    return out;
  }
};

// A fresh application. At the end it waits until its meter jobs and ticker
// let go of the model, and puts the meter seams back.
struct App {
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  model::AppHandle app;

  App() {
    auto state = std::make_shared<model::AppState>();
    app = model::make_handle(std::move(state), [rec = recording](std::string_view name, std::string_view json) -> core::Result<void> {
      Event e{std::string(name), std::string(json)};
      std::function<void(const Event&)> hook;
      {
        std::scoped_lock hold(rec->mutex);
        hook = rec->hook;
      }
      if (hook) hook(e);
      std::scoped_lock hold(rec->mutex);
      rec->events.push_back(std::move(e));
      return {};
    });
  }
  ~App() {
    EXPECT_TRUE(eventually([&] { return app.state.use_count() == 1; })) << "a worker still holds the model";
    commands::set_meter_test_seams({});
  }
  model::ModelGuard model() const { return lock(*app.state); }

  // Runs through the meter worker's queue: every job sent before it has
  // ended. False at the deadline.
  bool fence() const {
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> done = reached->get_future();
    app.meter_worker->send([reached](bool) { reached->set_value(); });
    return done.wait_for(deadline) == std::future_status::ready;
  }
};

// A gate the worker waits at until the test opens it (or the deadline
// passes, which the waiter reports). `arrivals` counts who reached it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open_ = false;
  int arrivals = 0;

  bool pass() {
    std::unique_lock hold(mutex);
    ++arrivals;
    changed.notify_all();
    return changed.wait_for(hold, deadline, [&] { return open_; });
  }
  void open() {
    std::scoped_lock hold(mutex);
    open_ = true;
    changed.notify_all();
  }
  bool wait_arrivals(int n) {
    std::unique_lock hold(mutex);
    return changed.wait_for(hold, deadline, [&] { return arrivals >= n; });
  }
};

// A 60-second stereo mix at 44.1 kHz in a file, loaded whole, analysed
// toward −18 LUFS / −1 dBTP (quiet enough that 2 dB less lowers its peaks),
// and re-planned 2 dB quieter.
struct RealTrack {
  std::filesystem::path dir = test::lasting_temp_dir();  // this fixture is never destroyed
  std::filesystem::path path;
  std::shared_ptr<const engine::Loaded> whole;
  std::shared_ptr<const core::chain::preview::Analysis> analysis;
  std::shared_ptr<const core::chain::preview::Replan> replan;
  core::chain::Target quieter;
};

inline const RealTrack& real_track() {
  static const RealTrack* t = [] {
    auto* t = new RealTrack;
    t->path = t->dir / "mix.wav";
    test::write_float_wav(t->path, test::music_like(44100, 60, 0.3, 7));
    auto loaded = engine::load(t->path);
    if (!loaded) throw std::runtime_error(loaded.error());
    t->whole = std::make_shared<const engine::Loaded>(std::move(*loaded));
    core::chain::Target target;
    target.lufs_i = -18.0;
    target.ceiling_dbtp = -1.0;
    auto analysed = engine::analyse(t->whole->buffer, target);
    t->analysis = std::make_shared<const core::chain::preview::Analysis>(std::move(analysed.second));
    t->quieter = target;
    t->quieter.lufs_i -= 2.0;
    auto re = core::chain::preview::replan(*t->analysis, t->quieter);
    if (!re) throw std::runtime_error(re.error().message());
    t->replan = std::make_shared<const core::chain::preview::Replan>(std::move(*re));
    return t;
  }();
  return *t;
}

// The real track copied to `path` (so that a test may remove it), and the
// region of that copy a session holds for its default selection: the span a
// preview of the selection under the re-plan renders.
inline std::shared_ptr<const engine::Loaded> region_copy(const std::filesystem::path& path) {
  std::filesystem::copy_file(real_track().path, path, std::filesystem::copy_options::overwrite_existing);
  engine::Loaded whole = *real_track().whole;
  whole.path = path;
  whole.identity = engine::file_identity(path);  // the copy is a file of its own
  const auto [start, end] = whole.selection;
  const auto [from, to] = core::chain::preview::preview_window(*real_track().analysis, real_track().replan->plan, start, end);
  auto region = engine::load_region(whole, from, to);
  if (!region) throw std::runtime_error(region.error());
  return std::make_shared<const engine::Loaded>(std::move(*region));
}

// One focused track at `loaded`'s path with a session holding `loaded`, the
// real analysis and its 2 dB quieter re-plan; load generation 1.
inline void focus_real(App& a, std::shared_ptr<const engine::Loaded> loaded) {
  model::ModelGuard model = a.model();
  model->tracks.clear();
  model->tracks.emplace_back(loaded->path);
  model->focused = 0;
  model::Session session;
  session.target = real_track().quieter;
  session.selection = loaded->selection;
  session.loaded = std::move(loaded);
  session.analysis = real_track().analysis;
  session.replan = real_track().replan;
  model->session = std::move(session);
  model->load_generation = 1;
}

}  // namespace tarvik::app::test_meter
