// The planning steps a re-plan repeats without touching audio: the match
// planner (curve, solver, prediction over every spectrum bin, display grid),
// the match solver alone, and the shelf search on a Welch spectrum. Inputs
// come from a 4-minute 44.1 kHz stereo mix, measured before timing.
#include <benchmark/benchmark.h>

#include <vector>

#include "signals.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/analysis/welch.hpp"
#include "tarvik/core/chain/match_curve.hpp"
#include "tarvik/core/chain/planner.hpp"

namespace {

using namespace tarvik;

constexpr double rate = 44100.0;

struct Inputs {
  core::analysis::Spectrum30 mix;
  core::chain::MatchReference reference;
  core::analysis::WelchSpectrum welch;
  double shelf_aim_db = 0.0;  // 2 dB under the mix's top ratio: a full search
};

const Inputs& inputs() {
  static const Inputs in = [] {
    const core::AudioBuffer buf = test::music_like(rate, 240.0, 0.6, 1);
    Inputs i{*core::analysis::spectrum30_with(buf, false), {}, {}};
    i.reference.shares_db = i.mix.shares_db;
    for (std::size_t k = 0; k < 30; ++k) i.reference.shares_db[k] += (k % 3 == 0) ? 2.5 : -1.0;
    i.welch = core::analysis::welch_psd(buf.to_mono(), 8192, rate);
    i.shelf_aim_db = *core::analysis::top_ratio_db(buf) - 2.0;
    return i;
  }();
  return in;
}

void BM_PlanMatchScaled(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    auto planned = core::chain::plan_match_scaled(in.mix, in.reference, 0.5, rate, 1.0);
    benchmark::DoNotOptimize(planned);
  }
}
BENCHMARK(BM_PlanMatchScaled)->Unit(benchmark::kMillisecond);

void BM_SolveGains(benchmark::State& state) {
  const Inputs& in = inputs();
  const auto curve = core::chain::match_curve_scaled(in.reference.shares_db, in.mix.shares_db, true, 1.0);
  for (auto _ : state) {
    auto solved = core::chain::solve_gains(curve.curve_db, rate);
    benchmark::DoNotOptimize(solved);
  }
}
BENCHMARK(BM_SolveGains)->Unit(benchmark::kMicrosecond);

void BM_TopShelfSearch(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t evaluations = 0;
  for (auto _ : state) {
    auto shelf = core::chain::plan_top_shelf(in.welch.freqs, in.welch.psd, rate, in.shelf_aim_db, &evaluations);
    benchmark::DoNotOptimize(shelf);
  }
  state.counters["evaluations"] =
      benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TopShelfSearch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
