// Loudness and true peak of a 4-minute 44.1 kHz stereo mix, beside
// libebur128 (integrated + range + true peak) on the same buffer.
// Counter "realtime": seconds of audio measured per second of work.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <optional>
#include <vector>

#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/truepeak.hpp"

namespace {

using namespace tarvik;

constexpr double rate = 44100.0;
constexpr double seconds = 240.0;

const core::AudioBuffer& mix() {
  static const core::AudioBuffer buf = test::music_like(rate, seconds, 0.6, 1);
  return buf;
}

void report(benchmark::State& state) {
  state.counters["realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void integrated(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::analysis::integrated_loudness(mix().channels, rate));
  report(state);
}

void momentary(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::analysis::momentary_loudness(mix().channels, rate));
  report(state);
}

void range(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::analysis::loudness_range(mix().channels, rate));
  report(state);
}

// White noise near full scale: every block of points can hold the peak, so
// none is skipped. The cost of the meter on a dense master.
const std::vector<std::vector<double>>& dense() {
  static const std::vector<std::vector<double>> noise{test::white_noise(0.9, 44100 * 240, 2),
                                                      test::white_noise(0.9, 44100 * 240, 3)};
  return noise;
}

void true_peak_dense(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::analysis::true_peak_dbtp(dense(), rate));
  report(state);
}

void true_peak(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::analysis::true_peak_dbtp(mix().channels, rate));
  report(state);
}

// What a mastering measurement needs in one go: integrated, range, true peak.
// The answers are printed beside the speed (counters "I_LUFS", "LRA_LU",
// "TP_dBTP") so that the two rows can be compared for what they measure too.
// The loudness ranges need not agree: ours is this system's own definition.
void ours_all_three(benchmark::State& state) {
  std::optional<double> i, lra;
  double tp = 0;
  for (auto _ : state) {
    i = core::analysis::integrated_loudness(mix().channels, rate);
    lra = core::analysis::loudness_range(mix().channels, rate);
    tp = core::analysis::true_peak_dbtp(mix().channels, rate);
    benchmark::DoNotOptimize(i);
    benchmark::DoNotOptimize(lra);
    benchmark::DoNotOptimize(tp);
  }
  report(state);
  state.counters["I_LUFS"] = i.value_or(NAN);
  state.counters["LRA_LU"] = lra.value_or(NAN);
  state.counters["TP_dBTP"] = tp;
}

void libebur128_all_three(benchmark::State& state) {
  const auto& buf = mix();
  std::vector<double> interleaved(buf.len() * 2);
  for (std::size_t i = 0; i < buf.len(); ++i) {
    interleaved[2 * i] = buf.channels[0][i];
    interleaved[2 * i + 1] = buf.channels[1][i];
  }
  double i = 0, lra = 0, tp = 0;
  for (auto _ : state) {
    ebur128_state* st = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_double(st, interleaved.data(), buf.len());
    double tp0 = 0, tp1 = 0;
    ebur128_loudness_global(st, &i);
    ebur128_loudness_range(st, &lra);
    ebur128_true_peak(st, 0, &tp0);
    ebur128_true_peak(st, 1, &tp1);
    tp = std::fmax(tp0, tp1);
    benchmark::DoNotOptimize(i + lra + tp);
    ebur128_destroy(&st);
  }
  report(state);
  state.counters["I_LUFS"] = i;
  state.counters["LRA_LU"] = lra;
  state.counters["TP_dBTP"] = tp > 0 ? 20.0 * std::log10(tp) : -200.0;
}

BENCHMARK(integrated)->Unit(benchmark::kMillisecond);
BENCHMARK(momentary)->Unit(benchmark::kMillisecond);
BENCHMARK(range)->Unit(benchmark::kMillisecond);
BENCHMARK(true_peak)->Unit(benchmark::kMillisecond);
BENCHMARK(true_peak_dense)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_all_three)->Unit(benchmark::kMillisecond);
BENCHMARK(libebur128_all_three)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  mix();  // generate the signals before any timing starts
  dense();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
