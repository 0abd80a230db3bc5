// The release level scan over 8 analysed 2-minute 44.1 kHz stereo tracks
// whose level holds only some steps below the one asked for: on one thread
// and on every core the process may use (the tracks of one level at once),
// beside one re-plan of one track, the unit the scan is made of. Before
// timing, both runs are checked to give the same scan and predictions, bit
// for bit. Goal: the threaded scan at least 0.6 × min(cores, 8) times as
// fast as the one-thread scan.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "signals.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/model/release_scan.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace {

using namespace tarvik;
namespace chain = core::chain::preview;

constexpr double rate = 44100;
constexpr double seconds = 120;
constexpr std::size_t tracks = 8;

struct Fixture {
  app::model::ScanInputs inputs;
  Fixture() {
    core::chain::Target target = app::engine::Profile{app::engine::Profile::streaming}.preset();
    target.lufs_i = -7.0;  // louder than the quiet, open tracks can follow
    for (std::size_t i = 0; i < tracks; ++i) {
      const double gain = 0.12 + 0.08 * static_cast<double>(i);
      core::AudioBuffer source = i % 2 == 0 ? test::music_like(rate, seconds, gain, 40 + i)
                                            : test::noise_like(rate, seconds, gain, 40 + i);
      auto analysed = std::make_shared<const chain::Analysis>(chain::analyse(source, target, 3.0).second);
      inputs.landings.emplace_back(target, analysed);
      inputs.indices.push_back(i);
    }
    inputs.asked = target.lufs_i;
    inputs.tracks = tracks;
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

std::uint64_t bits(std::optional<double> v) { return v ? std::bit_cast<std::uint64_t>(*v) : 0; }

// The threaded scan's result against the one-thread scan's, and the steps
// the level moved down.
void check_identical() {
  const app::model::ScanOutcome one = fixture().inputs.run(1);
  const app::model::ScanOutcome all = fixture().inputs.run(app::runtime::available_cores());
  bool same = bits(one.scan.level) == bits(all.scan.level) && bits(one.scan.spread) == bits(all.scan.spread) &&
              bits(one.scan.mean) == bits(all.scan.mean) && one.scan.failed == all.scan.failed &&
              one.scan.off == all.scan.off && one.scan.missing == all.scan.missing &&
              one.scan.provisional == all.scan.provisional;
  for (std::size_t i = 0; i < tracks; ++i) same = same && bits(one.predicted[i]) == bits(all.predicted[i]);
  std::printf("scan: asked %.1f LUFS, level %.1f LUFS after %.0f steps of 0.1 dB%s; spread %.2f dB; %u cores; "
              "threaded result %s\n",
              one.scan.asked, one.scan.level, (one.scan.asked - one.scan.level) / 0.1,
              one.scan.failed ? " (no level held)" : "", one.scan.spread.value_or(-1.0),
              app::runtime::available_cores(), same ? "identical" : "DIFFERENT");
  if (!same) std::exit(1);
}

void BM_ReplanOneTrack(benchmark::State& state) {
  const app::model::TrackLandings& track = fixture().inputs.landings.front();
  double level = fixture().inputs.asked;
  for (auto _ : state) {
    benchmark::DoNotOptimize(track.landing(level));
    level = level < fixture().inputs.asked - 2.9 ? fixture().inputs.asked : level - 0.1;
  }
}
BENCHMARK(BM_ReplanOneTrack)->Unit(benchmark::kMillisecond);

void BM_ScanOneThread(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture().inputs.run(1));
}
BENCHMARK(BM_ScanOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanEveryCore(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture().inputs.run(app::runtime::available_cores()));
  state.counters["threads"] = static_cast<double>(std::min<std::size_t>(app::runtime::available_cores(), tracks));
}
BENCHMARK(BM_ScanEveryCore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  check_identical();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
