// Loudness prediction from a stored limiter trace against real renders, and
// the cache's 32-bit storage.
#include "tarvik/core/chain/trace_cache.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/passes.hpp"

namespace tarvik::core::chain::preview {
namespace {

struct Case {
  double rate;
  std::size_t channels;
  double mix_gain;  // level of the music-like mix
};

// The replay differs from a render only by rounding, so a prediction meets
// the render at the same gain within 0.01 LU, over gains that limit hard
// and gains that barely touch the limiter.
TEST(TraceCache, PredictionMatchesRenders) {
  const Case cases[] = {{44100.0, 2, 0.3}, {48000.0, 1, 0.1}, {44100.0, 2, 0.9}};
  for (const auto& c : cases) {
    const AudioBuffer shaped = test::music_like(c.rate, 12.0, c.mix_gain, 11, c.channels);
    const double l0 = *analysis::integrated_loudness(shaped.channels, shaped.sample_rate);
    const double g0 = -14.0 - l0;
    const auto first = limiter_pass(shaped, true, nullptr, nullptr, -1.0, g0, 3.0);
    const double l1 = *analysis::integrated_loudness(first.channels, shaped.sample_rate);
    // At the trace's own gain the replay is the render itself.
    const auto at_g0 = predict_with(shaped.channels, *first.trace, g0, -1.0, 3.0, c.rate, g0);
    ASSERT_TRUE(at_g0.has_value());
    EXPECT_NEAR(*at_g0, l1, 1e-6);

    const TraceCache cache = make_trace_cache(shaped.channels, c.rate, *first.trace, {g0, l1}, {250.0, 2000.0});
    for (const double dg : {-3.0, 0.7, 2.5, 6.0}) {
      const double g = g0 + dg;
      const auto render = limiter_pass(shaped, false, nullptr, nullptr, -1.0, g, 3.0);
      const double measured = *analysis::integrated_loudness(render.channels, c.rate);
      const auto p64 = predict_with(shaped.channels, *first.trace, g0, -1.0, 3.0, c.rate, g);
      const auto p32 = cache.predict(-1.0, 3.0, c.rate, g);
      ASSERT_TRUE(p64 && p32);
      EXPECT_NEAR(*p64, measured, 0.01) << c.rate << " " << c.mix_gain << " " << dg;
      EXPECT_NEAR(*p32, measured, 0.01) << c.rate << " " << c.mix_gain << " " << dg;
    }
  }
}

TEST(TraceCache, TraceOfTheWrongLengthPredictsNothing) {
  const AudioBuffer shaped = test::music_like(44100.0, 3.0, 0.3, 5);
  const auto first = limiter_pass(shaped, true, nullptr, nullptr, -1.0, 0.0, 3.0);
  std::vector<double> shorter(first.trace->begin(), first.trace->end() - 1);
  EXPECT_FALSE(predict_with(shaped.channels, shorter, 0.0, -1.0, 3.0, 44100.0, 1.0).has_value());
  // Another lookahead means another latency: the trace no longer fits.
  EXPECT_FALSE(predict_with(shaped.channels, *first.trace, 0.0, -1.0, 5.0, 44100.0, 1.0).has_value());
  EXPECT_TRUE(predict_with(shaped.channels, *first.trace, 0.0, -1.0, 3.0, 44100.0, 1.0).has_value());
}

// A trace made again from the shaped signal, a stretch at a time, predicts
// what the held trace predicts, to the bit, on one thread or several:
// across stretches, for one, two
// and three channels, at the rates whose estimates take 8, 4 and 2 phases,
// at both ends of the lookahead, at gains under, at and over the trace's. A
// signal shorter than one loudness block predicts nothing either way.
TEST(TraceCache, TraceMadeAgainPredictsTheSameBits) {
  const struct {
    double rate;
    std::size_t channels;
    double seconds;
    double lookahead_ms;
  } rows[] = {{44100.0, 2, 1.2, 3.0}, {48000.0, 1, 0.8, 1.5}, {96000.0, 2, 0.7, 5.0},
              {44100.0, 3, 0.6, 3.0}, {192000.0, 2, 0.5, 3.0}, {44100.0, 2, 0.3, 3.0}};
  for (const auto& r : rows) {
    const AudioBuffer shaped = test::music_like(r.rate, r.seconds, 0.6, 13, r.channels);
    const double g0 = 4.0;
    const auto held = limiter_pass(shaped, true, nullptr, nullptr, -1.0, g0, r.lookahead_ms);
    const auto measured = traced_limiter_measure(shaped, nullptr, nullptr, -1.0, g0, r.lookahead_ms);
    const std::string what = std::to_string(r.rate) + " Hz, " + std::to_string(r.channels) + " channels";
    ASSERT_LT(measured.trace->size(), held.trace->size()) << what;
    for (const double g : {g0 - 2.0, g0, g0 + 3.0}) {
      const auto whole = predict_with(shaped.channels, *held.trace, g0, -1.0, r.lookahead_ms, r.rate, g);
      // On one thread, and at the highest gain (where the limiter works
      // most, so that every estimate counts) with its estimates side by
      // side: two threads take the 96 and 192 kHz rows in two rounds of
      // four stretches.
      {
        const unsigned threads = g > g0 ? 2 : 1;
        const auto again =
            predict_made_again(shaped.channels, *measured.trace, g0, -1.0, r.lookahead_ms, r.rate, g, threads);
        ASSERT_EQ(whole.has_value(), again.has_value()) << what << ", gain " << g << ", threads " << threads;
        if (whole)
          EXPECT_EQ(std::bit_cast<std::uint64_t>(*whole), std::bit_cast<std::uint64_t>(*again))
              << what << ", threads " << threads;
      }
    }
    EXPECT_EQ(r.seconds < 0.4, !predict_made_again(shaped.channels, *measured.trace, g0, -1.0, r.lookahead_ms,
                                                   r.rate, g0)
                                    .has_value())
        << what;
  }
  // A tail one entry short does not fit the signal.
  const AudioBuffer shaped = test::music_like(44100.0, 1.0, 0.6, 13, 2);
  auto measured = traced_limiter_measure(shaped, nullptr, nullptr, -1.0, 4.0, 3.0);
  measured.trace->pop_back();
  EXPECT_FALSE(predict_made_again(shaped.channels, *measured.trace, 4.0, -1.0, 3.0, 44100.0, 5.0).has_value());
}

// A cache whose signal and trace are read back from elsewhere a stretch at
// a time predicts what the held cache predicts, to the bit: one to three
// channels, rates whose loudness blocks fall differently on the stretches,
// gains under, at and over the trace's. Every value is read once, in
// order. A trace that does not fit, or a signal shorter than a block,
// predicts nothing either way; a read that fails stops the prediction.
TEST(TraceCache, StoredElsewherePredictsTheSameBits) {
  const struct {
    double rate;
    std::size_t channels;
    double seconds;
    std::ptrdiff_t trace_change;  // entries added to the trace (removed when negative)
  } rows[] = {{44100.0, 2, 3.3, 0}, {48000.0, 1, 2.1, 0}, {96000.0, 3, 1.7, 0},
              {44100.0, 2, 0.3, 0}, {44100.0, 2, 1.5, -1}, {44100.0, 1, 1.5, 1}};
  for (const auto& r : rows) {
    const AudioBuffer shaped = test::music_like(r.rate, r.seconds, 0.6, 17, r.channels);
    const double g0 = 3.0;
    const auto first = limiter_pass(shaped, true, nullptr, nullptr, -1.0, g0, 3.0);
    TraceCache held = make_trace_cache(shaped.channels, r.rate, *first.trace, {g0, -12.0}, {250.0, 2000.0});
    if (r.trace_change < 0) held.trace.pop_back();
    if (r.trace_change > 0) held.trace.push_back(1.0f);
    // What a store would keep, and the frames and entries read back.
    auto kept = std::make_shared<TraceCache>(held);
    auto signal_read = std::make_shared<std::vector<std::size_t>>(r.channels, 0);
    auto trace_read = std::make_shared<std::size_t>(0);
    auto store = std::make_shared<StoredCache>();
    store->channels = r.channels;
    store->frames = shaped.len();
    store->entries = held.trace.size();
    store->read_signal = [kept, signal_read](std::size_t channel, std::size_t from, std::span<float> into) {
      EXPECT_EQ(from, (*signal_read)[channel]) << "a channel read out of order";
      std::copy_n(kept->channels[channel].begin() + static_cast<std::ptrdiff_t>(from), into.size(), into.begin());
      (*signal_read)[channel] = from + into.size();
    };
    store->read_trace = [kept, trace_read](std::size_t from, std::span<float> into) {
      EXPECT_EQ(from, *trace_read) << "the trace read out of order";
      std::copy_n(kept->trace.begin() + static_cast<std::ptrdiff_t>(from), into.size(), into.begin());
      *trace_read = from + into.size();
    };
    TraceCache stored = held;
    stored.channels = {};
    stored.trace = {};
    stored.stored = store;
    EXPECT_EQ(stored.bytes(), 0u);
    const std::string what = std::to_string(r.rate) + " Hz, " + std::to_string(r.channels) + " channels, " +
                             std::to_string(r.seconds) + " s, trace " + std::to_string(r.trace_change);
    for (const double g : {g0 - 4.0, g0, g0 + 5.0}) {
      std::fill(signal_read->begin(), signal_read->end(), 0);
      *trace_read = 0;
      const auto a = held.predict(-1.0, 3.0, r.rate, g);
      const auto b = stored.predict(-1.0, 3.0, r.rate, g);
      ASSERT_EQ(a.has_value(), b.has_value()) << what << ", gain " << g;
      EXPECT_EQ(a.has_value(), r.seconds >= 0.4 && r.trace_change == 0) << what;
      if (!a) continue;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*a), std::bit_cast<std::uint64_t>(*b)) << what << ", gain " << g;
      // Frames after the last whole block reach no block and are not read.
      const auto [block, hop] = analysis::block_geometry(r.rate);
      const std::size_t blocks = (shaped.len() - block) / hop + 1;
      for (const std::size_t n : *signal_read) EXPECT_EQ(n, (blocks - 1) * hop + block) << what;
    }
  }
  // A read that fails throws out of the prediction.
  const AudioBuffer shaped = test::music_like(44100.0, 1.0, 0.6, 17, 2);
  const auto first = limiter_pass(shaped, true, nullptr, nullptr, -1.0, 0.0, 3.0);
  TraceCache cache = make_trace_cache(shaped.channels, 44100.0, *first.trace, {0.0, -12.0}, {250.0, 2000.0});
  auto store = std::make_shared<StoredCache>();
  store->channels = 2;
  store->frames = shaped.len();
  store->entries = cache.trace.size();
  store->read_trace = [](std::size_t, std::span<float> into) { std::fill(into.begin(), into.end(), 1.0f); };
  store->read_signal = [](std::size_t, std::size_t, std::span<float>) { throw std::runtime_error("gone"); };
  cache.channels = {};
  cache.trace = {};
  cache.stored = store;
  EXPECT_THROW(cache.predict(-1.0, 3.0, 44100.0, 1.0), std::runtime_error);
}

TEST(TraceCache, StoredAsFloatsAndCounted) {
  const AudioBuffer shaped = test::music_like(44100.0, 2.0, 0.3, 5);
  const auto first = limiter_pass(shaped, true, nullptr, nullptr, -1.0, 0.0, 3.0);
  const TraceCache cache = make_trace_cache(shaped.channels, 44100.0, *first.trace, {0.0, -20.0}, {250.0, 2000.0});
  const std::size_t f = shaped.len();
  // A stereo cache of F frames at latency D holds 4 × (2F + F + D) bytes.
  EXPECT_EQ(cache.bytes(), 4 * (2 * f + f + 156));
  EXPECT_EQ(cache.channels[1][1000], static_cast<float>(shaped.channels[1][1000]));
  EXPECT_EQ(cache.trace[5000], static_cast<float>((*first.trace)[5000]));
  EXPECT_EQ(cache.gain_db, 0.0);
  EXPECT_EQ(cache.measured, (GainCandidate{0.0, -20.0}));
}

TEST(TraceCache, BandEnergyFollowsTheEdges) {
  // A 100 Hz tone lands below the first edge, 1 kHz between, 5 kHz above.
  const double rate = 48000.0;
  const std::size_t n = 48000;
  for (const auto& [freq, band] : {std::pair{100.0, 0}, {1000.0, 1}, {5000.0, 2}}) {
    const AudioBuffer tone = test::same_in_all(test::sine(freq, 0.5, 0.0, rate, n), 2, rate);
    const auto e = k_band_energy(tone.channels, rate, 250.0, 2000.0);
    for (int b = 0; b < 3; ++b) {
      if (b == band) continue;
      EXPECT_LT(e[b], e[band] * 1e-3) << freq << " band " << b;
    }
  }
  // Summed over channels: two equal channels hold twice one channel's power.
  const AudioBuffer mono = test::same_in_all(test::sine(1000.0, 0.5, 0.0, rate, n), 1, rate);
  const AudioBuffer stereo = test::same_in_all(test::sine(1000.0, 0.5, 0.0, rate, n), 2, rate);
  const double one = k_band_energy(mono.channels, rate, 250.0, 2000.0)[1];
  EXPECT_NEAR(k_band_energy(stereo.channels, rate, 250.0, 2000.0)[1], 2.0 * one, 1e-12 * one);
}

}  // namespace
}  // namespace tarvik::core::chain::preview
