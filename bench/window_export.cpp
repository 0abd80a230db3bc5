// The window's export beside the bare per-track export it drives: 4 made
// tracks of 3 minutes (44.1 kHz stereo FLAC), default rows and containers,
// once through `export_release` (staging folder, events, report, final name)
// and once through `export_release_tracks` on the same jobs, one run each.
// Counters: "realtime" (seconds of audio per second of work) and, on the
// window's run, "overhead" (its wall time over the bare run's, goal ≤ 1.03).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_audio.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/export_release.hpp"
#include "tarvik/app/commands/export_tracks.hpp"
#include "tarvik/app/commands/make.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/io/write.hpp"

namespace {

using namespace tarvik;
using namespace tarvik::app;
using tarvik::app::commands::ExportJob;
using tarvik::app::commands::ExportSettings;
using tarvik::app::commands::export_release_tracks;
using tarvik::app::model::AppHandle;
using tarvik::app::model::AppState;
using tarvik::app::model::ExportJson;
using tarvik::app::model::Model;
using tarvik::app::model::ModelGuard;
using tarvik::app::model::lock;
using tarvik::app::model::make_handle;
using tarvik::app::model::release_base;
namespace fs = std::filesystem;

// One run covers 180 s × 4 tracks = 720 s of audio, so a run of 36 s counts as 20 times realtime.
constexpr double rate = 44100;
constexpr double seconds = 180;
constexpr std::size_t tracks = 4;

// Succeeds without touching the model; Fixture installs it in place of the real focus step before
// the make starts.
core::Result<void> no_focus(const AppHandle&, std::size_t) { return {}; }

// Polls every 20 ms for at most 20 minutes and returns false on timeout. `holds` runs with the
// model's lock held, and the lock is let go before each sleep.
bool wait_for(const AppHandle& app, const std::function<bool(const Model&)>& holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(20);
  while (std::chrono::steady_clock::now() < until) {
    // A use count of 1 means the handle passed in is the state's sole owner, so work that keeps
    // its own share of the state has ended too, not just the flag changed.
    if (holds(*lock(*app.state)) && app.state.use_count() == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The event callback keeps `this`, so the object has to stay where it was built; the static in
// `fixture()` sees to that.
struct Fixture {
  test::TempDir dir;
  AppHandle app;
  std::atomic<bool> done{false};
  Fixture() {
    Model model;
    model.profile = engine::Profile{engine::Profile::streaming};
    for (const fs::path& file : bench::write_album(dir.path / "album", tracks, rate, seconds)) model.tracks.emplace_back(file);
    Model::renumber_bases(model.tracks);
    app = make_handle(std::make_shared<AppState>(std::move(model)),
                      [this](std::string_view event, std::string_view) -> core::Result<void> {
                        if (event == "export-done") done = true;
                        return {};
                      });
    commands::set_focus_track_at(&no_focus);
    // The wait starts only if the make was accepted. A refusal and a timeout both abort, since
    // neither benchmark can run without masters.
    if (!commands::make_release(app) ||
        !wait_for(app, [](const Model& m) { return !m.making && !m.scanning && m.release_level; })) {
      std::fprintf(stderr, "the masters were not made\n");
      std::abort();
    }
  }
};

// Built on the first call and shared, so the masters are made once, ahead of either timed loop.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Carries the bare run's time to BM_window_export; 0 means the bare run has not taken place.
double bare_seconds = 0.0;

void BM_export_release_tracks(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<ExportJob> jobs;
  ExportSettings settings;
  std::size_t workers = 1;
  {
    ModelGuard m = lock(*f.app.state);
    for (std::size_t i = 0; i < m->tracks.size(); ++i)
      jobs.push_back(ExportJob{i, m->tracks[i].path, *m->track_target(i), m->tags_for(i), m->tracks[i].export_base});
    settings.rows = engine::Row::delivery_set();
    settings.containers = {io::write::Container::Wav, io::write::Container::Aiff, io::write::Container::Flac};
    settings.cover_base = release_base(*m);
    // Never more workers than jobs and never fewer than one: 8 workers for 4 jobs gives 4, and 0
    // gives 1.
    workers = std::max<std::size_t>(1, std::min(m->workers(), jobs.size()));
  }
  for (auto _ : state) {
    settings.folder = f.dir.path / "bare";
    fs::remove_all(settings.folder);
    fs::create_directories(settings.folder);
    // The clock starts after the old output is removed, so the counters leave out that clearing,
    // which the library's own time includes.
    const auto began = std::chrono::steady_clock::now();
    export_release_tracks(*f.app.state, jobs, settings, workers, {});
    bare_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  state.counters["realtime"] = seconds * tracks / bare_seconds;
}

void BM_window_export(benchmark::State& state) {
  Fixture& f = fixture();
  double window_seconds = 0.0;
  for (auto _ : state) {
    const fs::path out = f.dir.path / "window";
    fs::remove_all(out);
    fs::create_directories(out);
    // Cleared before the export starts; cleared afterwards, it could wipe out an early
    // "export-done" and the loop below would not end.
    f.done = false;
    const auto began = std::chrono::steady_clock::now();
    if (!commands::export_release(f.app, ExportJson{out.string(), {"16-44.1", "24-44.1", "24-48"}, {"wav", "aiff", "flac"}, false, false}))
      state.SkipWithError("refused");
    while (!f.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    window_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Outside the measured time: lets the export finish its bookkeeping and release the state
    // before anything else uses the fixture.
    wait_for(f.app, [](const Model& m) { return !m.exporting; });
  }
  state.counters["realtime"] = seconds * tracks / window_seconds;
  // Left out when the bare run was filtered away; 37.08 s over 36 s gives 1.03.
  if (bare_seconds > 0.0) state.counters["overhead"] = window_seconds / bare_seconds;
}

// Registered first because benchmarks run in this order and the window's run divides by this one's
// time.
BENCHMARK(BM_export_release_tracks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_window_export)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
