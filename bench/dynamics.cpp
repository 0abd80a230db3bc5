// The dynamics processors on 4 minutes of loud 44.1 kHz stereo, run the way
// the chain's passes run them: one-second blocks copied out of the buffer.
// Counter "realtime": seconds of audio processed per second of work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "signals.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/dsp/limiter.hpp"

namespace {

using namespace tarvik;
using Block = std::vector<std::vector<double>>;

constexpr double rate = 44100.0;
constexpr double seconds = 240.0;
constexpr std::size_t hop = 44100;

// A mix driven 12 dB over a −1 dBTP ceiling: the limiter works on most frames.
const core::AudioBuffer& loud() {
  static const core::AudioBuffer buf = [] {
    auto b = test::music_like(rate, seconds, 1.0, 1);
    const double g = std::pow(10.0, (11.0 - core::analysis::true_peak_dbtp(b.channels, rate)) / 20.0);
    for (auto& ch : b.channels) {
      for (double& v : ch) v *= g;
    }
    return b;
  }();
  return buf;
}

void report(benchmark::State& state) {
  state.counters["realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Calls `run(block)` on a copy of every one-second block of the buffer.
template <class Run>
void blocks(const core::AudioBuffer& buf, Block& scratch, Run&& run) {
  for (std::size_t at = 0; at < buf.len(); at += hop) {
    const std::size_t n = std::min(hop, buf.len() - at);
    for (std::size_t c = 0; c < buf.channels.size(); ++c) {
      scratch[c].assign(buf.channels[c].begin() + static_cast<std::ptrdiff_t>(at),
                        buf.channels[c].begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    run(scratch);
  }
}

void limiter_untraced(benchmark::State& state) {
  Block scratch(2);
  std::uint64_t fast = 0, exact = 0;
  for (auto _ : state) {
    core::dsp::Limiter lim(2, rate, -1.0, 3.0);
    blocks(loud(), scratch, [&](Block& b) { lim.process_block(b); });
    benchmark::DoNotOptimize(lim.flush());
    fast = lim.fast_count;
    exact = lim.exact_count;
  }
  state.counters["exact_share"] = static_cast<double>(exact) / static_cast<double>(fast + exact);
  report(state);
}

void limiter_traced(benchmark::State& state) {
  Block scratch(2);
  core::dsp::LimiterTrace trace;
  for (auto _ : state) {
    core::dsp::Limiter lim(2, rate, -1.0, 3.0);
    blocks(loud(), scratch, [&](Block& b) {
      trace.gains.clear();
      trace.required.clear();
      lim.process_block_inner(b, &trace);
    });
    benchmark::DoNotOptimize(lim.flush_traced(trace));
  }
  report(state);
}

BENCHMARK(limiter_untraced)->Unit(benchmark::kMillisecond);
BENCHMARK(limiter_traced)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  loud();  // generate the signal before any timing starts
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
