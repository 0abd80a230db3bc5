// The stage passes: checkpoints per second, alignment and length, the
// limiter pass's trace and progress, and checkpoints that continue exactly.
#include "tarvik/core/chain/passes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/progress.hpp"
#include "tarvik/core/chain/stage_pass.hpp"

namespace tarvik::core::chain {
namespace {

AudioBuffer tail_of(const AudioBuffer& audio, std::size_t from) {
  AudioBuffer out{{}, audio.sample_rate};
  for (const auto& c : audio.channels) out.channels.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(from), c.end());
  return out;
}

TEST(StagePass, HopIsOneSecond) {
  EXPECT_EQ(checkpoint_hop(44100.0), 44100u);
  EXPECT_EQ(checkpoint_hop(48000.0), 48000u);
  EXPECT_EQ(checkpoint_hop(22050.5), 22051u);  // halves away from zero
  EXPECT_EQ(checkpoint_hop(0.2), 1u);
  EXPECT_EQ(checkpoint_hop(-5.0), 1u);
  EXPECT_EQ(checkpoint_hop(NAN), 1u);
}

TEST(StagePass, EmptyInput) {
  const AudioBuffer empty{{{}, {}}, 44100.0};
  std::vector<dsp::HighShelf> shelves;
  const AudioBuffer out = shelf_pass(empty, {6000.0, 0.7071067811865476, -3.0}, &shelves);
  EXPECT_EQ(out.channels.size(), 2u);
  EXPECT_EQ(out.len(), 0u);
  EXPECT_TRUE(shelves.empty());
  std::vector<dsp::Limiter> limiters;
  const auto pass = limiter_pass(empty, true, &limiters, nullptr, -1.0, 0.0, 3.0);
  EXPECT_EQ(pass.channels[0].size(), 0u);
  EXPECT_TRUE(limiters.empty());
  ASSERT_TRUE(pass.trace.has_value());
  EXPECT_EQ(pass.trace->size(), 156u);  // only the flushed frames
}

TEST(StagePass, CheckpointsEverySecondThatContinueExactly) {
  const AudioBuffer audio = test::music_like(44100.0, 100000.0 / 44100.0, 0.5, 7);
  ASSERT_EQ(audio.len(), 100000u);
  std::vector<dsp::HighShelf> shelves;
  const AudioBuffer shelved = shelf_pass(audio, {6000.0, 0.7071067811865476, -4.0}, &shelves);
  ASSERT_EQ(shelves.size(), 3u);  // frames 0, 44100, 88200
  EXPECT_EQ(shelved.len(), audio.len());

  // A copy of entry 1 run over the rest of the file gives the same bits.
  dsp::HighShelf resumed = shelves[1];
  AudioBuffer rest = tail_of(audio, 44100);
  resumed.process_block(rest.channels);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t k = 0; k < rest.len(); ++k) ASSERT_EQ(rest.channels[c][k], shelved.channels[c][44100 + k]);
  }

  dsp::MatchGains gains{};
  gains[10] = 4.0;
  gains[22] = -3.0;
  gains[29] = 20.0;  // limited to 12 dB (still below half the rate)
  std::vector<dsp::MatchEq> eqs;
  const AudioBuffer matched = match_pass(audio, gains, &eqs);
  ASSERT_EQ(eqs.size(), 3u);
  EXPECT_EQ(eqs[0].gains_db[29], 12.0);
  dsp::MatchEq eq = eqs[2];
  AudioBuffer last = tail_of(audio, 88200);
  eq.process_block(last.channels);
  for (std::size_t k = 0; k < last.len(); ++k) ASSERT_EQ(last.channels[1][k], matched.channels[1][88200 + k]);

  std::vector<dsp::Limiter> limiters;
  const auto master = limiter_pass(audio, false, &limiters, nullptr, -1.0, 9.0, 3.0);
  ASSERT_EQ(limiters.size(), 3u);
  dsp::Limiter lim = limiters[1];
  AudioBuffer gained = tail_of(audio, 44100);
  const double g = std::pow(10.0, 9.0 / 20.0);
  for (auto& c : gained.channels) {
    for (double& x : c) x *= g;
  }
  lim.process_block(gained.channels);
  // The limiter's output lags by its latency: output frame k of the resumed
  // run is master frame 44100 + k − 156.
  for (std::size_t k = 156; k < gained.len(); ++k) {
    ASSERT_EQ(gained.channels[0][k], master.channels[0][44100 + k - 156]) << k;
  }
}

TEST(LimiterPass, AlignedWithTheInput) {
  // An impulse well under the ceiling passes unchanged and in place.
  std::vector<double> x(50000, 0.0);
  x[30000] = 0.25;
  const AudioBuffer audio = test::same_in_all(x, 2, 48000.0);
  const auto pass = limiter_pass(audio, false, nullptr, nullptr, -1.0, 0.0, 3.0);
  ASSERT_EQ(pass.channels[0].size(), x.size());
  for (std::size_t k = 0; k < x.size(); ++k) ASSERT_EQ(pass.channels[1][k], x[k]) << k;
  EXPECT_FALSE(pass.trace.has_value());
}

TEST(LimiterPass, TraceAndProgress) {
  const AudioBuffer audio = test::music_like(44100.0, 3.5, 0.5, 3);
  preview::AnalysisProgress progress;
  progress.set_stage(preview::ProgressStage::Measuring);
  const auto pass = limiter_pass(audio, true, nullptr, &progress, -1.0, 6.0, 3.0);
  ASSERT_TRUE(pass.trace.has_value());
  EXPECT_EQ(pass.trace->size(), audio.len() + 156);
  for (std::size_t i = 0; i < 24; ++i) EXPECT_TRUE(std::isinf((*pass.trace)[i]));
  const auto r = progress.read();
  EXPECT_EQ(r.stage, "limiter");
  EXPECT_EQ(r.passes, 1);
  EXPECT_EQ(r.fraction, 1.0);
  // The traced and untraced renders are the same master.
  const auto plain = limiter_pass(audio, false, nullptr, &progress, -1.0, 6.0, 3.0);
  EXPECT_EQ(plain.channels, pass.channels);
  EXPECT_EQ(progress.read().passes, 2);
}

}  // namespace
}  // namespace tarvik::core::chain
