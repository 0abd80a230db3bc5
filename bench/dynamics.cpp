// The dynamics processors on 4 minutes of loud 44.1 kHz stereo, run the way
// the chain's passes run them: one-second blocks copied out of the buffer.
// Counter "realtime": seconds of audio processed per second of work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "signals.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/dsp/clipper.hpp"
#include "tarvik/core/dsp/dither.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/dsp/multiband.hpp"
#include "tarvik/core/dsp/width.hpp"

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
    fast = lim.fast_frames();
    exact = lim.exact_frames();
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
      lim.process_block_traced(b, trace);
    });
    benchmark::DoNotOptimize(lim.flush_traced(trace));
  }
  report(state);
}

// The multiband stage as a loud master's plan uses it: band gains and the
// shaver working on the peaks.
void multiband_with_shaver(benchmark::State& state) {
  Block scratch(2);
  for (auto _ : state) {
    core::dsp::MultibandParams p{core::dsp::ShaverParams{-3.0, 1.5, 60.0, 30.0, 15.0}, {250.0, 2000.0}, {1.5, 0.0, -1.0}};
    core::dsp::Multiband stage(2, p, rate);
    blocks(loud(), scratch, [&](Block& b) { stage.process_block(b); });
    benchmark::DoNotOptimize(stage.flush());
  }
  report(state);
}

void multiband_without_shaver(benchmark::State& state) {
  Block scratch(2);
  for (auto _ : state) {
    core::dsp::MultibandParams p{std::nullopt, {250.0, 2000.0}, {1.5, 0.0, -1.0}};
    core::dsp::Multiband stage(2, p, rate);
    blocks(loud(), scratch, [&](Block& b) { stage.process_block(b); });
  }
  report(state);
}

void low_band_width(benchmark::State& state) {
  Block scratch(2);
  for (auto _ : state) {
    core::dsp::LowBandWidth stage(2, {150.0, -10.0, 220.0, 1000.0}, rate);
    blocks(loud(), scratch, [&](Block& b) { stage.process_block(b); });
  }
  report(state);
}

void clipper(benchmark::State& state) {
  Block scratch(2);
  for (auto _ : state) {
    core::dsp::Clipper clip(2, {-1.0, 2.0});
    blocks(loud(), scratch, [&](Block& b) { clip.process_block(b); });
  }
  report(state);
}

// Delivery's 16-bit quantisation of the whole 4 minutes (mask and dither).
void quantise_16(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        core::dsp::quantise(loud().channels, 32768.0, -32768, 32767, 0x5eedd1748e120f0dULL, 882));
  }
  report(state);
}

// The same codes made a second at a time, as the writers make them.
void quantiser_16_pieces(benchmark::State& state) {
  const auto& channels = loud().channels;
  std::vector<std::vector<std::int32_t>> codes;
  for (auto _ : state) {
    core::dsp::Quantiser q(channels, 32768.0, -32768, 32767, 0x5eedd1748e120f0dULL, 882);
    for (std::size_t at = 0; at < channels[0].size(); at += hop) {
      q.next(std::min(hop, channels[0].size() - at), codes);
      benchmark::DoNotOptimize(codes.data());
    }
  }
  report(state);
}

BENCHMARK(limiter_untraced)->Unit(benchmark::kMillisecond);
BENCHMARK(limiter_traced)->Unit(benchmark::kMillisecond);
BENCHMARK(multiband_with_shaver)->Unit(benchmark::kMillisecond);
BENCHMARK(multiband_without_shaver)->Unit(benchmark::kMillisecond);
BENCHMARK(low_band_width)->Unit(benchmark::kMillisecond);
BENCHMARK(clipper)->Unit(benchmark::kMillisecond);
BENCHMARK(quantise_16)->Unit(benchmark::kMillisecond);
BENCHMARK(quantiser_16_pieces)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  loud();  // generate the signal before any timing starts
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
