// What each whole-file pass of the command line's analysis and export costs
// on a 5-minute 96 kHz stereo mix toward the streaming target, one pass at a
// time: the whole analysis as the command line runs it (the source given
// up), the multiband stage on its threads and on one, the first traced
// limiter pass that keeps only its loudness, one prediction whose trace is
// made again, the render into the shaped signal and the export's render of
// the master from the source on its pipeline. A design that makes the shaped
// signal again per reader instead of holding it pays one multiband pass per
// reader: these figures say what that costs beside the analysis it replaces,
// and the shaped-signal stream what such a reader pays on several threads.
// Counter "realtime": seconds of audio per second of work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <optional>
#include <thread>

#include "signals.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/float_analysis.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/shaped_stream.hpp"
#include "tarvik/core/chain/trace_cache.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/float_source.hpp"
#include "tarvik/core/huge_pages.hpp"
#include "tarvik/core/side_by_side.hpp"

namespace {

using namespace tarvik;

constexpr double rate = 96000.0;
constexpr double seconds = 300.0;

unsigned cores() { return core::pass_threads(); }

const core::AudioBuffer& mix() {
  static const core::AudioBuffer buf = test::music_like(rate, seconds, 0.5, 42);
  return buf;
}

const core::chain::Target& target() {
  static const core::chain::Target t = app::engine::Profile{app::engine::Profile::streaming}.preset();
  return t;
}

const core::chain::preview::Analysis& analysed() {
  static const core::chain::preview::Analysis a = core::chain::preview::analyse(mix(), target(), 3.0).second;
  return a;
}

// The shaped signal under the analysis' plan, and the first pass's trace tail.
const core::AudioBuffer& shaped() {
  static const core::AudioBuffer s =
      core::chain::preview::shape_under_with(mix(), analysed().plan, false, nullptr).shaped.audio();
  return s;
}

double first_gain_db() { return analysed().report.candidates.front().gain_db; }

void report(benchmark::State& state) {
  state.counters["realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void whole_analysis_consuming(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    core::AudioBuffer source = mix();
    state.ResumeTiming();
    auto made = core::chain::preview::analyse_consuming(std::move(source), target(), 3.0, false);
    state.counters["candidates"] = static_cast<double>(made.second.report.candidates.size());
    state.counters["passes"] = made.second.report.gain_choice;
    benchmark::DoNotOptimize(made.first.channels.data());
  }
  report(state);
}

// The whole analysis from the source held as 32-bit floats, each limiter
// pass reading the shaped signal made again from the checkpoints, beside
// the one from the doubles the command line runs today (the source given
// up, the master kept); toward the streaming (0), club (1) or vinyl (2)
// profile. Counter "own_peak_mb": the analysis' resident peak over what was
// resident before it (the source it gives up, or the floats, included there).
// The mix as a 24-bit file reads back: samples 32-bit floats hold exactly.
const core::AudioBuffer& mix24() {
  static const core::AudioBuffer buf = [] {
    core::AudioBuffer b = mix();
    for (auto& channel : b.channels) {
      for (double& x : channel) x = std::round(x * 8388608.0) / 8388608.0;
    }
    return b;
  }();
  return buf;
}

// This process's resident memory from /proc/self/status (MB): "VmRSS:" now,
// "VmHWM:" its peak since the peak was last reset.
double resident_mb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1000.0;
  }
  return 0.0;
}

// The peak resident memory starts again from what is resident now.
void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The analysis' own peak: its resident peak over what was resident before it.
template <class Run>
void with_own_peak(benchmark::State& state, Run run) {
  reset_resident_peak();
  const double before = resident_mb("VmRSS:");
  run();
  state.counters["own_peak_mb"] = resident_mb("VmHWM:") - before;
}

core::chain::Target profile_target(std::int64_t profile) {
  return app::engine::Profile{static_cast<app::engine::Profile::Value>(profile)}.preset();
}

void whole_analysis_of_profile(benchmark::State& state) {
  const core::chain::Target aim = profile_target(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    core::AudioBuffer source = mix24();
    state.ResumeTiming();
    with_own_peak(state, [&] {
      auto made = core::chain::preview::analyse_consuming(std::move(source), aim, 3.0, false);
      benchmark::DoNotOptimize(made.first.channels.data());
    });
  }
  report(state);
}

void whole_analysis_floats(benchmark::State& state) {
  const core::chain::Target aim = profile_target(state.range(0));
  const core::FloatSource held = core::held_as_floats(mix24()).value();
  for (auto _ : state) {
    std::size_t frames = 0;
    with_own_peak(state, [&] {
      auto made = core::chain::preview::analyse_floats(
          held, aim, 3.0, nullptr,
          [&](const std::vector<std::vector<double>>&, std::size_t, std::size_t, std::size_t count) { frames += count; });
      benchmark::DoNotOptimize(frames);
    });
  }
  report(state);
}

void multiband_pass(benchmark::State& state) {
  const unsigned threads = state.range(0) == 0 ? cores() : static_cast<unsigned>(state.range(0));
  const core::dsp::MultibandParams params = *analysed().plan.multiband;
  for (auto _ : state) {
    state.PauseTiming();
    core::AudioBuffer audio = mix();
    state.ResumeTiming();
    auto out = core::chain::multiband_pass(std::move(audio), params, nullptr, threads);
    benchmark::DoNotOptimize(out.channels.data());
  }
  state.counters["threads"] = threads;
  report(state);
}

void first_traced_measure(benchmark::State& state) {
  const auto& plan = analysed().plan;
  for (auto _ : state) {
    auto pass = core::chain::traced_limiter_measure(shaped(), nullptr, nullptr, plan.target.ceiling_dbtp,
                                                    first_gain_db(), plan.lookahead_ms);
    benchmark::DoNotOptimize(pass.lufs);
  }
  report(state);
}

void prediction_made_again(benchmark::State& state) {
  const auto& plan = analysed().plan;
  const auto first = core::chain::traced_limiter_measure(shaped(), nullptr, nullptr, plan.target.ceiling_dbtp,
                                                         first_gain_db(), plan.lookahead_ms);
  for (auto _ : state) {
    auto p = core::chain::preview::predict_made_again(shaped().channels, *first.trace, first_gain_db(),
                                                      plan.target.ceiling_dbtp, plan.lookahead_ms, rate,
                                                      first_gain_db() + 0.5, cores());
    benchmark::DoNotOptimize(p);
  }
  report(state);
}

// The same two readers fed by the shaped-signal stream (on every core, as
// the prediction's own threads) instead of the held shaped signal: the
// re-shaping's cost included.
core::chain::preview::ShapedStream stream_of_shaped() {
  return core::chain::preview::ShapedStream(core::chain::preview::source_of(mix()), analysed().plan,
                                            analysed().checkpoints, cores());
}

void first_traced_measure_streamed(benchmark::State& state) {
  const auto& plan = analysed().plan;
  for (auto _ : state) {
    core::chain::preview::ShapedStream stream = stream_of_shaped();
    auto pass = core::chain::traced_limiter_measure(stream, nullptr, nullptr, plan.target.ceiling_dbtp,
                                                    first_gain_db(), plan.lookahead_ms);
    benchmark::DoNotOptimize(pass.lufs);
  }
  report(state);
}

void prediction_made_again_streamed(benchmark::State& state) {
  const auto& plan = analysed().plan;
  const auto first = core::chain::traced_limiter_measure(shaped(), nullptr, nullptr, plan.target.ceiling_dbtp,
                                                         first_gain_db(), plan.lookahead_ms);
  for (auto _ : state) {
    core::chain::preview::ShapedStream stream = stream_of_shaped();
    auto p = core::chain::preview::predict_made_again(stream, *first.trace, first_gain_db(), plan.target.ceiling_dbtp,
                                                      plan.lookahead_ms, first_gain_db() + 0.5, cores());
    benchmark::DoNotOptimize(p);
  }
  report(state);
}

void render_in_place(benchmark::State& state) {
  const auto& plan = analysed().plan;
  for (auto _ : state) {
    state.PauseTiming();
    core::AudioBuffer audio = shaped();
    state.ResumeTiming();
    auto out = core::chain::limiter_pass_in_place(std::move(audio), nullptr, nullptr, plan.target.ceiling_dbtp,
                                                  plan.gain_db, plan.lookahead_ms);
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}
// The shaped signal made again from the analysis' checkpoints and read
// through in order, as one reader of it would (argument: threads, 0 for
// every core).
void shaped_stream(benchmark::State& state) {
  const unsigned threads = state.range(0) == 0 ? cores() : static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    core::chain::preview::ShapedStream stream(core::chain::preview::source_of(mix()), analysed().plan,
                                              analysed().checkpoints, threads);
    double last = 0.0;
    for (auto block = stream.next(); !block.empty(); block = stream.next()) last = block[0].back();
    benchmark::DoNotOptimize(last);
  }
  state.counters["threads"] = threads;
  report(state);
}

// The shaping checkpoints and the shaped loudness recorded from the source
// one second at a time on one thread, the shaped signal not kept.
void record_shaping(benchmark::State& state) {
  for (auto _ : state) {
    core::chain::preview::ShapedMeasures measured;
    auto recorded =
        core::chain::preview::record_shaping(core::chain::preview::source_of(mix()), analysed().plan, &measured);
    benchmark::DoNotOptimize(recorded.multiband_states.data());
  }
  report(state);
}

void export_render(benchmark::State& state) {
  for (auto _ : state) {
    auto out = core::chain::preview::export_master(mix(), analysed().plan, cores());
    benchmark::DoNotOptimize(out.channels.data());
  }
  state.counters["threads"] = cores();
  report(state);
}

BENCHMARK(whole_analysis_consuming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(whole_analysis_of_profile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(whole_analysis_floats)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(multiband_pass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(shaped_stream)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(record_shaping)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(first_traced_measure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(prediction_made_again)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(first_traced_measure_streamed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(prediction_made_again_streamed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(render_in_place)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(export_render)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  // As the application does: large sample buffers in huge pages.
  tarvik::core::restart_with_huge_pages(argv);
  shaped();  // the mix, its analysis and its shaped signal before any timing starts
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
