// Adding 500 files to a list that already holds 500: the `add_tracks` body
// from the call to its answer (expansion, probe, the list's update, the
// renumbering and the readout of 1000 tracks sent to a sink that only takes
// its size), beside its anchor in the same iteration: the engine's probe of
// those 500 files alone, which the call cannot avoid.
// Counters: call_ms, anchor_ms, over_anchor_ms (the call's own work) and the
// goal for it, goal_ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/track_list.hpp"
#include "tarvik/app/engine/probe.hpp"

namespace {

using namespace tarvik;
using namespace tarvik::app;
using tarvik::app::model::AppState;
using tarvik::app::model::make_handle;
using tarvik::app::commands::add_paths;
using tarvik::app::model::AppHandle;
using tarvik::app::model::Model;
using tarvik::app::model::lock;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Files {
  test::TempDir dir;
  std::vector<fs::path> listed;
  std::vector<std::string> added;
  Files() {
    const core::AudioBuffer tiny = test::music_like(48000, 0.01, 0.3, 5);
    for (int i = 0; i < 1000; ++i) {
      const fs::path path = dir.path / ("track " + std::to_string(i) + ".wav");
      test::write_float_wav(path, tiny);
      if (i < 500) listed.push_back(path);
      else added.push_back(path.string());
    }
  }
};

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void BM_AddTracksBesideProbe(benchmark::State& state) {
  static const Files files;
  double call_ms = 0.0, anchor_ms = 0.0;
  std::size_t tracks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Model model;
    for (const fs::path& path : files.listed) model.tracks.emplace_back(path);
    Model::renumber_bases(model.tracks);
    model.focused = 0;
    auto sent = std::make_shared<std::size_t>(0);
    const AppHandle app = make_handle(std::make_shared<AppState>(std::move(model)),
                                      [sent](std::string_view, std::string_view json) {
                                        *sent = json.size();
                                        return core::Result<void>{};
                                      });
    auto start = Clock::now();
    std::size_t flagged = 0;
    for (const std::string& path : files.added)
      flagged += std::holds_alternative<engine::Flag>(engine::probe(path)) ? 1 : 0;
    anchor_ms += ms_since(start);
    if (flagged != 0) state.SkipWithError("a generated file was flagged");
    state.ResumeTiming();

    start = Clock::now();
    const auto answer = add_paths(app, files.added);
    const double took = ms_since(start);
    state.SetIterationTime(took / 1000.0);
    call_ms += took;
    if (!answer) state.SkipWithError(answer.error().c_str());
    tracks = lock(*app.state)->tracks.size();
    benchmark::DoNotOptimize(*sent);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["call_ms"] = call_ms / n;
  state.counters["anchor_ms"] = anchor_ms / n;
  state.counters["over_anchor_ms"] = (call_ms - anchor_ms) / n;
  state.counters["goal_ms"] = 20;
  state.counters["tracks"] = static_cast<double>(tracks);
}
BENCHMARK(BM_AddTracksBesideProbe)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
