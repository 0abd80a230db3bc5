// The stage passes: checkpoints per second, alignment and length, the
// limiter pass's trace and progress, and checkpoints that continue exactly.
#include "tarvik/core/chain/passes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/progress.hpp"
#include "tarvik/core/chain/stage_chain.hpp"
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
  // The multiband pass still drops its tail, leaving nothing.
  std::vector<dsp::Multiband> bands;
  const dsp::MultibandParams shaving{dsp::ShaverParams{-10.0, 1.5, 50.0, 10.0, 5.0}, {250.0, 2000.0}, {0.0, 0.0, 0.0}};
  const AudioBuffer none = multiband_pass(empty, shaving, &bands);
  EXPECT_EQ(none.channels.size(), 2u);
  EXPECT_EQ(none.len(), 0u);
  EXPECT_TRUE(bands.empty());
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
  EXPECT_EQ(eqs[0].gains_db()[29], 12.0);
  dsp::MatchEq eq = eqs[2];
  AudioBuffer last = tail_of(audio, 88200);
  eq.process_block(last.channels);
  for (std::size_t k = 0; k < last.len(); ++k) ASSERT_EQ(last.channels[1][k], matched.channels[1][88200 + k]);

  // The multiband stage delays by its shaver's 66 frames; the pass removes
  // them, and a snapshot (no band scratch) continues exactly.
  const dsp::MultibandParams shaving{dsp::ShaverParams{-16.0, 1.5, 50.0, 10.0, 5.0}, {250.0, 2000.0}, {2.0, -1.0, 0.5}};
  std::vector<dsp::Multiband> bands;
  const AudioBuffer banded = multiband_pass(audio, shaving, &bands);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(banded.len(), audio.len());
  EXPECT_LT(bands[1].bytes_held(), 44100 * sizeof(double));  // less than one band of one channel of a second
  dsp::Multiband mb = bands[1];
  AudioBuffer from_one = tail_of(audio, 44100);
  mb.process_block(from_one.channels);
  for (std::size_t k = 66; k < from_one.len(); ++k) {
    ASSERT_EQ(from_one.channels[0][k], banded.channels[0][44100 + k - 66]) << k;
  }

  const dsp::WidthParams narrow{150.0, -20.0, 220.0, 880.0};
  std::vector<dsp::LowBandWidth> widths;
  const AudioBuffer narrowed = width_pass(audio, narrow, &widths);
  ASSERT_EQ(widths.size(), 3u);
  dsp::LowBandWidth w = widths[2];
  AudioBuffer end = tail_of(audio, 88200);
  w.process_block(end.channels);
  for (std::size_t k = 0; k < end.len(); ++k) ASSERT_EQ(end.channels[1][k], narrowed.channels[1][88200 + k]);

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

TEST(StagePass, LatencyBeforeTheLimiter) {
  Plan plan;
  EXPECT_EQ(latency_pre_of(plan, 2, 44100.0), 0u);
  plan.multiband = dsp::MultibandParams{std::nullopt, {250.0, 2000.0}, {1.0, 0.0, -1.0}};
  EXPECT_EQ(latency_pre_of(plan, 2, 44100.0), 0u);  // no shaver, no delay
  plan.multiband->shaver = dsp::ShaverParams{-10.0, 1.5, 50.0, 10.0, 5.0};
  EXPECT_EQ(latency_pre_of(plan, 2, 44100.0), 66u);  // 66.15 frames
  EXPECT_EQ(latency_pre_of(plan, 1, 48000.0), 72u);
}

// Flushing a chain: the shaping tail through the later stages, then the
// limiter's latency; a traced flush records both; afterwards the stages
// are as new.
TEST(Chain, FlushReleasesBothDelays) {
  const AudioBuffer audio = test::music_like(44100.0, 1.0, 0.5, 2);
  auto build = [&] {
    Chain chain(2, 44100.0, dsp::Limiter(2, 44100.0, -1.0, 3.0), 2.0);
    dsp::MultibandParams mb{dsp::ShaverParams{-12.0, 1.5, 50.0, 10.0, 5.0}, {250.0, 2000.0}, {0.0, 0.0, 0.0}};
    chain.multiband.emplace(2, mb, 44100.0);
    dsp::ShelfParams shelf{6000.0, 0.7071067811865476, -3.0};
    chain.shelf.emplace(2, shelf, 44100.0);
    dsp::MatchGains gains{};
    gains[12] = 3.0;
    chain.match_eq.emplace(2, gains, 44100.0);
    chain.width.emplace(2, dsp::WidthParams{150.0, -20.0, 220.0, 880.0}, 44100.0);
    chain.clipper.emplace(2, dsp::ClipperParams{-30.0, 2.0});
    return chain;
  };
  Chain plain = build(), traced = build();
  for (Chain* c : {&plain, &traced}) {
    std::vector<std::vector<double>> block = audio.channels;
    c->shape_and_gain(block);
    c->limiter.process_block(block);
  }
  const auto tail = plain.flush();
  dsp::LimiterTrace trace;
  trace.required.assign(7, 0.0);  // whatever it held before is replaced
  const auto traced_tail = traced.flush_traced(trace);
  EXPECT_EQ(tail[0].size(), 66u + 156u);
  EXPECT_EQ(tail, traced_tail);
  EXPECT_EQ(trace.required.size(), 66u + 156u);
  EXPECT_EQ(trace.gains.size(), 66u + 156u);
  // As new: the width stage back at its construction state (this mix's
  // narrow bass never moves its gain, so the output alone would not tell),
  // and the flushed chain shapes the same block as a new one does; only the
  // clipper's counters are kept.
  EXPECT_EQ(plain.width->side_gain_db(), 0.0);
  EXPECT_EQ(plain.width->smoothed_width_db(), -20.0);
  Chain fresh = build();
  std::vector<std::vector<double>> again = audio.channels, first = audio.channels;
  plain.shape_and_gain(again);
  fresh.shape_and_gain(first);
  EXPECT_TRUE(again == first);
  EXPECT_GT(plain.clipper->touched_frames(), fresh.clipper->touched_frames());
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

// Each stage run in place on its own buffer gives the samples, the length
// and the checkpoints of the pass that leaves its input alone: exact
// equality, since both must write the same masters. Lengths around the hop
// and the shaver's delay (66 frames at 44.1 kHz), mono and stereo.
TEST(StagePass, InPlaceIsTheSamePassWithoutASecondBuffer) {
  const dsp::ShelfParams shelf{6000.0, 0.7071067811865476, -4.0};
  const dsp::MultibandParams shaving{dsp::ShaverParams{-10.0, 1.5, 50.0, 10.0, 5.0}, {250.0, 2000.0}, {1.0, -0.5, 0.5}};
  dsp::MatchGains gains{};
  gains[3] = -2.0;
  gains[17] = 3.0;
  const dsp::WidthParams width{150.0, -20.0, 220.0, 880.0};
  struct Case {
    double rate;
    std::size_t frames;
    std::size_t channels;
  };
  const Case cases[] = {{44100.0, 0, 2},     {44100.0, 1, 2},      {44100.0, 40, 2},     {44100.0, 66, 1},
                        {44100.0, 67, 2},    {44100.0, 44100, 2},  {44100.0, 44166, 2},  {44100.0, 100000, 2},
                        {48000.0, 100001, 1}, {96000.0, 150000, 2}};
  for (const Case& c : cases) {
    AudioBuffer audio{{}, c.rate};
    const AudioBuffer mix = test::music_like(c.rate, static_cast<double>(c.frames + 2) / c.rate, 0.6, 5);
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      audio.channels.emplace_back(mix.channels[ch % mix.channels.size()].begin(),
                                  mix.channels[ch % mix.channels.size()].begin() + static_cast<std::ptrdiff_t>(c.frames));
    }
    const std::string at = std::to_string(c.frames) + " frames at " + std::to_string(c.rate) + " Hz, " +
                           std::to_string(c.channels) + " channel(s)";
    {
      std::vector<dsp::HighShelf> kept, moved;
      const AudioBuffer copy = shelf_pass(audio, shelf, &kept);
      const AudioBuffer in_place = shelf_pass(AudioBuffer(audio), shelf, &moved);
      EXPECT_EQ(in_place.channels, copy.channels) << "shelf, " << at;
      EXPECT_EQ(moved.size(), kept.size()) << at;
    }
    {
      std::vector<dsp::Multiband> kept, moved;
      const AudioBuffer copy = multiband_pass(audio, shaving, &kept);
      const AudioBuffer in_place = multiband_pass(AudioBuffer(audio), shaving, &moved);
      EXPECT_EQ(in_place.channels, copy.channels) << "multiband, " << at;
      EXPECT_EQ(moved.size(), kept.size()) << at;
    }
    {
      std::vector<dsp::MatchEq> kept, moved;
      const AudioBuffer copy = match_pass(audio, gains, &kept);
      const AudioBuffer in_place = match_pass(AudioBuffer(audio), gains, &moved);
      EXPECT_EQ(in_place.channels, copy.channels) << "match, " << at;
      EXPECT_EQ(moved.size(), kept.size()) << at;
    }
    {
      std::vector<dsp::LowBandWidth> kept, moved;
      const AudioBuffer copy = width_pass(audio, width, &kept);
      const AudioBuffer in_place = width_pass(AudioBuffer(audio), width, &moved);
      EXPECT_EQ(in_place.channels, copy.channels) << "width, " << at;
      EXPECT_EQ(moved.size(), kept.size()) << at;
    }
  }
}

// Channels of different lengths cannot share the in-place walk: they take
// the copying pass and come out as it gives them.
TEST(StagePass, InPlaceOfUnequalChannelsFallsBackToTheCopy) {
  const dsp::MultibandParams shaving{dsp::ShaverParams{-10.0, 1.5, 50.0, 10.0, 5.0}, {250.0, 2000.0}, {1.0, -0.5, 0.5}};
  AudioBuffer audio = test::music_like(44100.0, 2.0, 0.5, 3);
  audio.channels[1].resize(50000);
  const AudioBuffer copy = multiband_pass(audio, shaving, nullptr);
  const AudioBuffer in_place = multiband_pass(AudioBuffer(audio), shaving, nullptr);
  EXPECT_EQ(in_place.channels, copy.channels);
}

}  // namespace
}  // namespace tarvik::core::chain
