// The chain's filters on a 4-minute 44.1 kHz stereo mix: the three-band
// crossover, the 30-band match EQ with every band active, and the high shelf.
// Counter "realtime": seconds of audio filtered per second of work.
#include <benchmark/benchmark.h>

#include <vector>

#include "signals.hpp"
#include "tarvik/core/dsp/crossover.hpp"
#include "tarvik/core/dsp/eq.hpp"
#include "tarvik/core/dsp/match_eq.hpp"

namespace {

using namespace tarvik;

constexpr double rate = 44100.0;
constexpr double seconds = 240.0;
constexpr std::size_t block = 4096;  // frames per process_block, as the chain's passes feed them

const core::AudioBuffer& mix() {
  static const core::AudioBuffer buf = test::music_like(rate, seconds, 0.6, 1);
  return buf;
}

void report(benchmark::State& state) {
  state.counters["realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Runs `process` over the mix in blocks, copying each block in and out of a
// reused scratch buffer as a render does.
template <typename Process>
void blocks(Process&& process) {
  const auto& in = mix();
  std::vector<std::vector<double>> scratch(in.channels.size(), std::vector<double>(block));
  for (std::size_t at = 0; at < in.len(); at += block) {
    const std::size_t n = std::min(block, in.len() - at);
    for (std::size_t c = 0; c < scratch.size(); ++c) {
      scratch[c].resize(n);
      std::copy_n(in.channels[c].begin() + static_cast<std::ptrdiff_t>(at), n, scratch[c].begin());
    }
    process(scratch);
    benchmark::DoNotOptimize(scratch[0].data());
  }
}

void crossover(benchmark::State& state) {
  std::vector<double> low(block), mid(block), high(block);
  for (auto _ : state) {
    core::dsp::Crossover x(2, 250.0, 2000.0, rate);
    blocks([&](std::vector<std::vector<double>>& b) {
      for (std::size_t c = 0; c < b.size(); ++c) x.split_block(c, b[c], low, mid, high);
      benchmark::DoNotOptimize(high.data());
    });
  }
  report(state);
}

void match_eq_30_bands(benchmark::State& state) {
  for (auto _ : state) {
    core::dsp::MatchGains gains{};
    for (std::size_t k = 0; k < gains.size(); ++k) gains[k] = k % 2 ? 2.5 : -1.5;
    core::dsp::MatchEq eq(2, gains, rate);
    blocks([&](std::vector<std::vector<double>>& b) { eq.process_block(b); });
  }
  report(state);
}

void high_shelf(benchmark::State& state) {
  for (auto _ : state) {
    core::dsp::ShelfParams p{6000.0, 0.7071067811865476, -3.0};
    core::dsp::HighShelf shelf(2, p, rate);
    blocks([&](std::vector<std::vector<double>>& b) { shelf.process_block(b); });
  }
  report(state);
}

// The copying alone, to read the figures above against.
void copy_only(benchmark::State& state) {
  for (auto _ : state) blocks([](std::vector<std::vector<double>>&) {});
  report(state);
}

BENCHMARK(crossover)->Unit(benchmark::kMillisecond);
BENCHMARK(match_eq_30_bands)->Unit(benchmark::kMillisecond);
BENCHMARK(high_shelf)->Unit(benchmark::kMillisecond);
BENCHMARK(copy_only)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  mix();  // generate the signal before any timing starts
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
