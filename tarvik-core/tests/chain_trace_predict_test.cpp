// The loudness prediction on a trace against a plain frame-by-frame replay
// kept here as the reference: the optimised loop must give the same bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/trace_cache.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/dsp/smoothing.hpp"

namespace tarvik::core::chain::preview {
namespace {

// The definition step by step: the gain computer replayed on every trace
// entry, each gained frame pushed into a streaming BlockEnergies.
template <class Sample, class Entry>
std::optional<double> frame_by_frame_replay(std::span<const std::vector<Sample>> x, std::span<const Entry> trace,
                                            double trace_gain_db, double ceiling_dbtp, double lookahead_ms, double rate,
                                            double gain_db) {
  const std::size_t channels = x.size();
  const std::size_t frames = channels == 0 ? 0 : x[0].size();
  const dsp::Limiter limiter(channels, rate, ceiling_dbtp, lookahead_ms);
  const std::size_t latency = limiter.latency();
  const dsp::GainComputer coefs = limiter.gain_computer();
  if (trace.size() != frames + latency) return std::nullopt;
  const double r = std::pow(10.0, (gain_db - trace_gain_db) / 20.0);
  const double a = std::pow(10.0, gain_db / 20.0);
  double act = 0.0, env = 1.0, gn = 1.0;
  auto step = [&](double required) {
    const double q = required / r;
    const double k = q < 1.0 ? q : 1.0;
    act = dsp::flush_below(act + coefs.activity_coef * ((k < 0.999 ? 1.0 : 0.0) - act), 1e-30);
    env = dsp::flush_below(env + (k - env) * (k < env ? coefs.attack : coefs.fast_release), 1e-30);
    double coef = coefs.attack;
    if (!(env < gn)) {
      const double share = act > 0.0 ? (act < 1.0 ? act : 1.0) : 0.0;
      coef = limiter.release_table()[static_cast<std::size_t>(std::round(256.0 * share))];
    }
    gn = dsp::flush_below(gn + (env - gn) * coef, 1e-30);
  };
  for (std::size_t i = 0; i < latency; ++i) step(static_cast<double>(trace[i]));
  analysis::BlockEnergies energies(channels, rate);
  std::vector<double> frame(channels);
  for (std::size_t k = 0; k < frames; ++k) {
    step(static_cast<double>(trace[k + latency]));
    for (std::size_t c = 0; c < channels; ++c) frame[c] = gn * a * static_cast<double>(x[c][k]);
    energies.push_frame(frame);
  }
  return analysis::integrate_block_energies(energies.energies);
}

std::uint64_t bits(const std::optional<double>& v) { return v ? std::bit_cast<std::uint64_t>(*v) : 0; }

// A trace that swings between deep limiting, release and untouched stretches,
// with NaN entries (which count as no limiting).
std::vector<double> wandering_trace(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> t(n);
  double level = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 3000 == 0) level = u(gen) < 0.3 ? 1.5 : 0.2 + u(gen);
    t[i] = level * (0.9 + 0.2 * u(gen));
    if (u(gen) < 1e-4) t[i] = std::numeric_limits<double>::quiet_NaN();
  }
  return t;
}

struct PredictCase {
  double rate;
  std::size_t channels;
  double seconds;
  bool limiter_trace;  // a real limiter pass's trace, else a generated one
};

// Rates with their own block geometry, mono to 5.1 (channel weights), lengths
// under one block, at a block boundary and between boundaries, and gains
// from the trace's own to far above and below it.
TEST(TracePredict, EqualsTheFrameByFrameReplayBitForBit) {
  const PredictCase cases[] = {
      {44100.0, 2, 7.3, true},   {48000.0, 1, 5.0, true},    {44100.0, 2, 6.0, false}, {11025.0, 3, 4.1, false},
      {48000.0, 6, 2.5, false},  {44100.0, 2, 0.39, false},  {44100.0, 1, 0.4, false}, {44100.0, 2, 0.5, false},
      {96000.0, 2, 1.7, true},
  };
  int present = 0;
  for (const auto& c : cases) {
    AudioBuffer x = test::music_like(c.rate, c.seconds, 0.4, 17, c.channels);
    // A silent stretch in the middle exercises the filters' flush and the gates.
    for (auto& ch : x.channels)
      for (std::size_t i = ch.size() / 3; i < ch.size() / 2; ++i) ch[i] = 0.0;
    const double g0 = 3.0;
    std::vector<double> trace;
    if (c.limiter_trace) {
      trace = *limiter_pass(x, true, nullptr, nullptr, -1.0, g0, 3.0).trace;
    } else {
      const dsp::Limiter limiter(c.channels, c.rate, -1.0, 3.0);
      trace = wandering_trace(x.len() + limiter.latency(), 99);
    }
    const TraceCache cache = make_trace_cache(x.channels, c.rate, trace, {g0, -10.0}, {250.0, 2000.0});
    for (const double dg : {0.0, -6.0, -1.3, 0.5, 1.7, 2.9, 4.0, 7.1, 20.0, -303.0}) {
      const double g = g0 + dg;
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.seconds << " s, gain " << g);
      const auto want64 =
          frame_by_frame_replay<double, double>(std::span<const std::vector<double>>(x.channels),
                                                std::span<const double>(trace), g0, -1.0, 3.0, c.rate, g);
      const auto got64 = predict_with(x.channels, trace, g0, -1.0, 3.0, c.rate, g);
      EXPECT_EQ(got64.has_value(), want64.has_value());
      EXPECT_EQ(bits(got64), bits(want64));

      const auto want32 = frame_by_frame_replay<float, float>(std::span<const std::vector<float>>(cache.channels),
                                                              std::span<const float>(cache.trace), g0, -1.0, 3.0,
                                                              c.rate, g);
      const auto got32 = cache.predict(-1.0, 3.0, c.rate, g);
      EXPECT_EQ(got32.has_value(), want32.has_value());
      EXPECT_EQ(bits(got32), bits(want32));
      present += want64.has_value() + want32.has_value();
    }
  }
  EXPECT_GT(present, 100);  // most cases measure something: the comparison is not of absences
}

// Repeated predictions on one cache (reused working memory) give the same
// bits each time, whatever was predicted in between.
TEST(TracePredict, RepeatsExactly) {
  const AudioBuffer x = test::music_like(44100.0, 3.0, 0.4, 3);
  const auto first = limiter_pass(x, true, nullptr, nullptr, -1.0, 0.0, 3.0);
  const TraceCache cache = make_trace_cache(x.channels, 44100.0, *first.trace, {0.0, -10.0}, {250.0, 2000.0});
  const auto once = cache.predict(-1.0, 3.0, 44100.0, 2.0);
  ASSERT_TRUE(once.has_value());
  EXPECT_TRUE(cache.predict(-1.0, 3.0, 44100.0, -5.0).has_value());
  EXPECT_EQ(bits(cache.predict(-1.0, 3.0, 44100.0, 2.0)), bits(once));
}

}  // namespace
}  // namespace tarvik::core::chain::preview
