// Loading a track: decode + measure + waveform + default selection of a
// 4-minute 44.1 kHz stereo FLAC, and each part alone. Counter "realtime":
// seconds of audio per second of work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "referee.hpp"
#include "tarvik/core/huge_pages.hpp"
#include "signals.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/analysis/welch.hpp"
#include "tarvik/core/analysis/width.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/io/decode.hpp"
#include "tarvik/io/write.hpp"

namespace {

using namespace tarvik;

constexpr double rate = 44100;
// The counter multiplies by this constant, not by the length of the decoded buffer, so the
// generated signal has to keep this length for "realtime" to hold.
constexpr double seconds = 240;

// The order of the members matters: `flac` is initialised from `dir.path`, so `dir` has to be
// declared before it.
struct Fixture {
  test::TempDir dir;
  std::filesystem::path flac = dir.path / "mix.flac";
  core::AudioBuffer audio;
  Fixture() {
    const auto mix = test::music_like(rate, seconds, 0.5, 42);
    std::vector<std::vector<std::int32_t>> codes;
    for (const auto& channel : mix.channels) {
      auto& c = codes.emplace_back();
      // Full scale maps to 2^23 - 1, the largest signed 24-bit code: 1.0 gives 8388607, -1.0 gives
      // -8388607, and 0.5 gives 4194303.5, which lround takes away from zero to 4194304. Nothing
      // clamps here, so samples must lie within -1 to 1 to fit 24 bits.
      for (double x : channel) c.push_back(static_cast<std::int32_t>(std::lround(x * 8388607.0)));
    }
    if (!io::write::write_codes(flac, io::write::Container::Flac, codes, true, rate)) std::abort();
    // The buffer comes back from the file instead of from `mix`, so the analyses timed alone work
    // on the same rounded samples that a load decodes.
    audio = io::decode::read_audio_with_format(flac)->buffer;
  }
};

// Built on the first call and then shared. Each benchmark calls this before its timed loop, so
// generating and encoding the signal stays out of the figures.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Call after the timed loop, once the iteration count is final. Ten iterations in 2 s give 240 *
// 10 / 2 = 1200.
void realtime(benchmark::State& state) {
  state.counters["realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_load(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(app::engine::load(f.flac));
  realtime(state);
}

void BM_decode_flac(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(io::decode::read_audio_with_format(f.flac));
  realtime(state);
}

void BM_measure(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(core::analysis::measure(f.audio));
  realtime(state);
}

// One iteration does both, so its time is their sum; cases 6 and 7 of BM_measure_part split it.
void BM_waveform_and_selection(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(core::analysis::waveform(f.audio));
    benchmark::DoNotOptimize(core::analysis::default_selection(f.audio));
  }
  realtime(state);
}

// The figures `measure` computes, one at a time, to show where its time goes.
void BM_measure_part(benchmark::State& state) {
  const auto& a = fixture().audio;
  // Each case holds its own timed loop, which keeps the choice of case out of the timing.
  switch (state.range(0)) {
    case 0: state.SetLabel("spectrum30"); for (auto _ : state) benchmark::DoNotOptimize(core::analysis::spectrum30_with(a, false)); break;
    case 1: state.SetLabel("top_ratio"); for (auto _ : state) benchmark::DoNotOptimize(core::analysis::top_ratio_db(a)); break;
    case 2: state.SetLabel("integrated+range"); for (auto _ : state) { benchmark::DoNotOptimize(core::analysis::integrated_loudness(a.channels, a.sample_rate)); benchmark::DoNotOptimize(core::analysis::loudness_range(a.channels, a.sample_rate)); } break;
    // One iteration covers both channels, so the time is for the whole stereo track.
    case 3: state.SetLabel("true_peak"); for (auto _ : state) for (const auto& c : a.channels) benchmark::DoNotOptimize(core::analysis::true_peak_linear(c, a.sample_rate)); break;
    case 4: state.SetLabel("width+correlation"); for (auto _ : state) { benchmark::DoNotOptimize(core::analysis::low_band_width_db(a, 150)); benchmark::DoNotOptimize(core::analysis::correlation(a)); } break;
    case 6: state.SetLabel("waveform"); for (auto _ : state) benchmark::DoNotOptimize(core::analysis::waveform(a)); break;
    case 7: state.SetLabel("default_selection"); for (auto _ : state) benchmark::DoNotOptimize(core::analysis::default_selection(a)); break;
    case 5: state.SetLabel("to_mono"); for (auto _ : state) benchmark::DoNotOptimize(a.to_mono()); break;
  }
  realtime(state);
}

}  // namespace

// Both ends of the range are included, giving eight runs; a new case in the switch needs a higher
// upper bound here.
BENCHMARK(BM_measure_part)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decode_flac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_measure)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_waveform_and_selection)->Unit(benchmark::kMillisecond)->UseRealTime();
int main(int argc, char** argv) {
  // Comes before Initialize, which removes the benchmark flags it recognises from argv.
  tarvik::core::restart_with_huge_pages(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
