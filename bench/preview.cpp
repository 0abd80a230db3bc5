// Re-planning and previews on a 5-minute 44.1 kHz stereo mix analysed toward
// a target with every stage: a re-plan to a new loudness (the release scan
// calls it up to 32 times per track), one prediction on the trace cache and
// its serial gain recursion alone, re-plans that move the match amount and
// the band shares, and a 20-second preview under the analysed plan, under a
// plan with another gain, and under a plan with other shaping.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "signals.hpp"
#include "tarvik/app/engine/meter.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/dsp/gain_computer.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/huge_pages.hpp"

namespace {

using namespace tarvik;
namespace chain = core::chain::preview;

constexpr double rate = 44100;
constexpr double seconds = 300;

struct Fixture {
  core::AudioBuffer source;
  chain::Analysis analysis;
  Fixture() {
    source = test::music_like(rate, seconds, 0.5, 42);
    auto target =
        core::chain::Target::from_reference(core::analysis::measure(test::noise_like(rate, 30, 0.2, 5)), -1.0).value();
    target.lufs_i = -10.0;
    target.top_ratio_db = -30.0;
    target.low_band_width_db = -12.0;
    target.shave_peaks = true;
    analysis = chain::analyse(source, target, 3.0).second;
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_ReplanLoudness(benchmark::State& state) {
  const auto& a = fixture().analysis;
  core::chain::Target n = a.target;
  double step = 0;
  std::size_t candidates = 0;
  for (auto _ : state) {
    n.lufs_i = a.target.lufs_i - 1.0 - step;
    step = step > 2.9 ? 0 : step + 0.1;
    auto r = chain::replan(a, n);
    candidates += r ? r->candidates.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["candidates"] =
      static_cast<double>(candidates) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_ReplanLoudness)->Unit(benchmark::kMillisecond);

// One loudness prediction on the cache: what a re-plan repeats per candidate.
void BM_TracePredict(benchmark::State& state) {
  const auto& a = fixture().analysis;
  const auto& cache = *a.trace;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.predict(a.target.ceiling_dbtp, a.lookahead_ms, a.sample_rate, cache.gain_db - 1.0));
  }
  state.counters["realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TracePredict)->Unit(benchmark::kMillisecond);

// The gain recursion of one prediction alone, without the filters and the
// block sums: each frame's gain needs the previous one, so this serial chain
// is the floor of a prediction on one core however the rest is laid out.
void BM_GainRecursionAlone(benchmark::State& state) {
  const auto& a = fixture().analysis;
  const auto& cache = *a.trace;
  const core::dsp::Limiter limiter(cache.channels.size(), a.sample_rate, a.target.ceiling_dbtp, a.lookahead_ms);
  const double r = std::pow(10.0, -1.0 / 20.0);  // the gain BM_TracePredict asks for
  for (auto _ : state) {
    core::dsp::GainComputer computer = limiter.gain_computer();
    double sum = 0.0;
    for (const float t : cache.trace) {
      const double q = static_cast<double>(t) / r;
      sum += computer.step(q < 1.0 ? q : 1.0);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GainRecursionAlone)->Unit(benchmark::kMillisecond);

void BM_ReplanMatchAmount(benchmark::State& state) {
  const auto& a = fixture().analysis;
  core::chain::Target n = a.target;
  n.match_amount = 0.8;
  n.lufs_i -= 1.0;
  for (auto _ : state) benchmark::DoNotOptimize(chain::replan(a, n));
}
BENCHMARK(BM_ReplanMatchAmount)->Unit(benchmark::kMillisecond);

void BM_ReplanBandShares(benchmark::State& state) {
  const auto& a = fixture().analysis;
  core::chain::Target n = a.target;
  (*n.band_share_db)[0] += 2.0;
  for (auto _ : state) benchmark::DoNotOptimize(chain::replan(a, n));
}
BENCHMARK(BM_ReplanBandShares)->Unit(benchmark::kMillisecond);

// 20 s from 2:00; counter "realtime": seconds of selection per second.
void preview(benchmark::State& state, const core::chain::Plan& plan) {
  const auto& f = fixture();
  const std::size_t start = static_cast<std::size_t>(120 * rate) + 1234;
  const std::size_t end = start + static_cast<std::size_t>(20 * rate);
  for (auto _ : state) {
    auto p = chain::preview_plan(f.analysis, f.source, plan, start, end);
    if (!p) state.SkipWithError(p.error().message().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.counters["realtime"] = benchmark::Counter(20.0 * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

void BM_Preview20sAnalysedPlan(benchmark::State& state) { preview(state, fixture().analysis.plan); }
BENCHMARK(BM_Preview20sAnalysedPlan)->Unit(benchmark::kMillisecond);

void BM_Preview20sReplannedGain(benchmark::State& state) {
  core::chain::Target n = fixture().analysis.target;
  n.lufs_i -= 2.0;
  preview(state, chain::replan(fixture().analysis, n)->plan);
}
BENCHMARK(BM_Preview20sReplannedGain)->Unit(benchmark::kMillisecond);

void BM_Preview20sReplannedShaping(benchmark::State& state) {
  core::chain::Target n = fixture().analysis.target;
  (*n.band_share_db)[0] += 2.0;
  preview(state, chain::replan(fixture().analysis, n)->plan);
}
BENCHMARK(BM_Preview20sReplannedShaping)->Unit(benchmark::kMillisecond);

// The meter trace of the whole 5-minute source.
void BM_Meter(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(app::engine::meter(f.source));
  state.counters["realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Meter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tarvik::core::restart_with_huge_pages(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
