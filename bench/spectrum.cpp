// The spectral measurements on a 4-minute 44.1 kHz stereo mix: the
// third-octave spectrum, the Welch band shares and top ratio, and a
// 32768-point FFT. Counter "realtime": seconds of audio per second of work.
//
// `bench_spectrum --memory` instead measures a 60-minute 96 kHz stereo track
// once and prints the heap the measurement used beyond its input (every
// allocation is counted in this program).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "signals.hpp"
#include "tarvik/core/analysis/fft.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/analysis/welch.hpp"

namespace {

// Counts the sizes callers asked for; the 16 bytes placed in front of each block are left out of
// both totals.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted_alloc(std::size_t size) {
  // The size is kept in front of the block so that delete can subtract it.
  void* p = std::malloc(size + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  // fetch_add returns the total before the addition, so size is added again to get the total with
  // this block: 100 live bytes and a request for 40 give 140.
  const std::size_t now = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak with the stored value, so the loop ends either when now is
  // stored or when another thread has already recorded a total at least as high. The peak
  // therefore never moves down here.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  // Stepping forward by 16 rather than by sizeof(std::size_t) keeps 16-byte alignment wherever
  // malloc provides it.
  return static_cast<char*>(p) + 16;
}

// Accepts null, as delete must. Any other pointer has to come from counted_alloc, because the size
// is read from the 16 bytes before it.
void counted_free(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - 16;
  // The size has to be read before the block is freed, since it lives inside that block.
  live_bytes.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

// Replacements of the global operators must stand outside any namespace, hence the gap between the
// two anonymous ones. The sized forms of delete ignore their argument, as the stored size already
// serves.
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace tarvik;

constexpr double rate = 44100.0;
constexpr double seconds = 240.0;

const core::AudioBuffer& mix() {
  static const core::AudioBuffer buf = test::music_like(rate, seconds, 0.6, 1);
  return buf;
}

// The rate counter divides by the elapsed time: 10 iterations over 240 s of audio in 2 s of work
// give 1200.
void report(benchmark::State& state, double audio_s = seconds) {
  state.counters["realtime"] =
      benchmark::Counter(audio_s * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void third_octave_spectrum(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::analysis::spectrum30_with(mix(), false));
  report(state);
}

void third_octave_spectrum_whole(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::analysis::spectrum30_with(mix(), true));
  report(state);
}

void welch_band_shares(benchmark::State& state) {
  // The mixdown is made before the loop, so its cost stays out of the timing.
  const std::vector<double> mono = mix().to_mono();
  for (auto _ : state) benchmark::DoNotOptimize(core::analysis::welch_share_db(mono, 250.0, 2000.0, rate));
  report(state);
}

void top_ratio(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::analysis::top_ratio_db(mix()));
  report(state);
}

void fft_32768(benchmark::State& state) {
  const std::size_t n = 32768;
  const core::analysis::Twiddles tw(n);
  const std::vector<double> input(mix().channels[0].begin(), mix().channels[0].begin() + n);
  std::vector<double> re(n), im(n);
  for (auto _ : state) {
    // The transform works in place, so both arrays are refilled on each pass; otherwise the second
    // pass would transform the first one's output. The refill is part of the measured time.
    re = input;
    std::fill(im.begin(), im.end(), 0.0);
    core::analysis::fft_radix2(re, im, tw);
    benchmark::DoNotOptimize(re.data());
  }
}

// The quadratic fallback at its largest (a signal one sample short of a
// Welch segment).
void dft_direct_8191(benchmark::State& state) {
  // The direct sum pairs every input with every output, about 67 million pairs for 8191 points.
  const std::vector<double> input(mix().channels[0].begin(), mix().channels[0].begin() + 8191);
  const std::vector<double> zeros(8191, 0.0);
  for (auto _ : state) benchmark::DoNotOptimize(core::analysis::dft_direct(input, zeros));
}

BENCHMARK(third_octave_spectrum)->Unit(benchmark::kMillisecond);
BENCHMARK(third_octave_spectrum_whole)->Unit(benchmark::kMillisecond);
BENCHMARK(welch_band_shares)->Unit(benchmark::kMillisecond);
BENCHMARK(top_ratio)->Unit(benchmark::kMillisecond);
BENCHMARK(fft_32768)->Unit(benchmark::kMicrosecond);
BENCHMARK(dft_direct_8191)->Unit(benchmark::kMillisecond);

int measure_memory() {
  const double fs = 96000.0;
  const double minutes = 60.0;
  const std::size_t frames = static_cast<std::size_t>(minutes * 60.0 * fs);
  core::AudioBuffer buf{{}, fs};
  buf.channels.push_back(test::white_noise(0.5, frames, 1));  // moved in, never copied
  buf.channels.push_back(test::white_noise(0.5, frames, 2));
  const std::size_t input = live_bytes.load();
  // Restarting the peak from the input's size, once both channels exist, drops whatever generating
  // them used. From here the peak can only rise, so the unsigned subtraction in the printout
  // cannot wrap.
  peak_bytes.store(input);
  const auto t0 = std::chrono::steady_clock::now();
  const auto s = core::analysis::spectrum30_with(buf, false);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!s) return 1;
  // Bytes for one frame's bins held as doubles, used only to estimate the cost of storing all
  // frames.
  const double per_frame = static_cast<double>(s->bins.size()) * sizeof(double);
  std::printf("60 min 96 kHz stereo: %llu frames of %llu points, mode %u, %.1f s (%.0fx realtime)\n",
              static_cast<unsigned long long>(s->frames), static_cast<unsigned long long>(s->fft_size), s->mode,
              took, minutes * 60.0 / took);
  std::printf("input %.1f MB; peak heap beyond the input %.2f MB; keeping every frame's spectrum would take %.2f GB\n",
              static_cast<double>(input) / 1e6, static_cast<double>(peak_bytes.load() - input) / 1e6,
              per_frame * static_cast<double>(s->frames) / 1e9);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmark library parses the arguments and before the shared mix is built,
  // so the memory run holds only its own signal.
  if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) return measure_memory();
  mix();  // generate the signal before any timing starts
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
