// The track pool making the masters of a release: 4 tracks of 3 minutes
// (44.1 kHz stereo FLAC) read, analysed toward the streaming preset, the
// master measured and metered, by the analysis pool with 1, 2 and 4
// workers, as making the masters does per track. Counters: "realtime"
// (seconds of audio per second of work), "speedup" (against one worker,
// measured first), "cpu_s" (CPU seconds the process spent per run),
// "peak_mb" (the process's peak resident memory during the run) beside
// "budget_mb" (the cache budget the pool's rules give this machine) and
// "cores".
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/analysis_pool.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/meter.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/huge_pages.hpp"
#include "tarvik/io/write.hpp"

namespace {

using namespace tarvik;

constexpr double rate = 44100;
constexpr double seconds = 180;
constexpr std::size_t tracks = 4;

struct Fixture {
  test::TempDir dir;
  std::vector<std::filesystem::path> files;
  Fixture() {
    for (std::size_t t = 0; t < tracks; ++t) {
      const auto mix = test::music_like(rate, seconds, 0.5, 42 + t);
      std::vector<std::vector<std::int32_t>> codes;
      for (const auto& channel : mix.channels) {
        auto& c = codes.emplace_back();
        for (double x : channel) c.push_back(static_cast<std::int32_t>(std::lround(x * 8388607.0)));
      }
      files.push_back(dir.path / ("0" + std::to_string(t + 1) + " Track.flac"));
      if (!io::write::write_codes(files.back(), io::write::Container::Flac, codes, true, rate)) std::abort();
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Peak resident memory, reset before each run (Linux: clear_refs 5).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

// CPU seconds of every thread of the process so far. Its growth per run
// against the wall time tells a pool that waits from a machine that is busy
// with other work.
double process_cpu_s() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double one_worker_seconds = 0.0;

void BM_analysis_pool(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto workers = static_cast<std::size_t>(state.range(0));
  double peak = 0.0, total_s = 0.0, cpu_s = 0.0;
  const core::chain::Target target = app::engine::Profile{app::engine::Profile::streaming}.preset();
  for (auto _ : state) {
    app::model::Model model;
    for (const auto& file : f.files) model.tracks.emplace_back(file);
    app::model::AppState shared(std::move(model));
    app::commands::AnalysisPoolJob job;
    job.analyse_one = [&shared, &target](std::size_t i) {
      const std::filesystem::path path = app::model::lock(shared)->tracks[i].path;
      auto loaded = app::engine::load(path);
      if (!loaded) {
        app::model::ModelGuard m = app::model::lock(shared);
        m->tracks[i].state = app::model::TrackState::failed;
        m->tracks[i].error = loaded.error();
        return;
      }
      app::model::lock(shared)->tracks[i].state = app::model::TrackState::analysing;
      auto [master, analysis] = app::engine::analyse(loaded->buffer, target);
      app::model::MasterWave wave{analysis.plan, app::engine::master_lufs(master),
                           std::make_shared<const core::analysis::Waveform>(core::analysis::waveform(master)),
                           std::make_shared<const app::engine::Meter>(app::engine::meter(master))};
      app::model::ModelGuard m = app::model::lock(shared);
      app::model::TrackEntry& track = m->tracks[i];
      track.sketch = loaded->sketch();
      track.source_rate = loaded->sample_rate;
      track.analysis = std::make_shared<const core::chain::preview::Analysis>(std::move(analysis));
      track.master_wave = std::move(wave);
      track.state = app::model::TrackState::done;
      ++m->made;
    };
    reset_peak();
    const double cpu_before = process_cpu_s();
    const auto began = std::chrono::steady_clock::now();
    app::commands::run_analysis_pool(shared, tracks, workers, job);
    total_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    cpu_s += process_cpu_s() - cpu_before;
    peak = std::max(peak, peak_mb());
    if (app::model::lock(shared)->made != tracks) state.SkipWithError("a track failed");
  }
  const double per_run = total_s / static_cast<double>(state.iterations());
  if (workers == 1) one_worker_seconds = per_run;
  if (one_worker_seconds > 0.0) state.counters["speedup"] = one_worker_seconds / per_run;
  state.counters["realtime"] =
      benchmark::Counter(seconds * tracks * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = cpu_s / static_cast<double>(state.iterations());
  state.counters["peak_mb"] = peak;
  state.counters["budget_mb"] = static_cast<double>(app::runtime::cache_budget_bytes()) / 1e6;
  state.counters["cores"] = app::runtime::available_cores();
}

}  // namespace

BENCHMARK(BM_analysis_pool)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  tarvik::core::restart_with_huge_pages(argv);
  benchmark::Initialize(&argc, argv);
  fixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
