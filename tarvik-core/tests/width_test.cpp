// The low-band width stage: narrowing toward a target measured on the
// output, limits, warm-up and its restart after silence.
#include "tarvik/core/dsp/width.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "alloc_count.hpp"
#include "signals.hpp"

namespace tarvik::core::dsp {
namespace {

using Block = std::vector<std::vector<double>>;
const WidthParams width_params{150.0, -10.0, 220.0, 1000.0};

// A bass whose side is `side_db` in power under its mid: mid and side are
// different tones, so they are uncorrelated.
Block bass(double side_db, std::size_t frames, double rate = 44100) {
  const auto mid = test::sine(40.0, 0.3, 0.0, rate, frames);
  const auto side = test::sine(50.0, 0.3 * std::pow(10.0, side_db / 20.0), 0.5, rate, frames);
  Block b(2, std::vector<double>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    b[0][i] = mid[i] + side[i];
    b[1][i] = mid[i] - side[i];
  }
  return b;
}

// Side-to-mid power ratio (dB) of the part of a stereo signal below `freq`,
// through a separate fourth-order low pass: an outside look at the output.
double low_band_width_db(const Block& b, double freq, double rate, std::size_t from) {
  std::array<Biquad, 2> fl{Biquad(low_pass(freq, rate)), Biquad(low_pass(freq, rate))};
  auto fr = fl;
  double mid = 0, side = 0;
  for (std::size_t i = 0; i < b[0].size(); ++i) {
    const double l = fl[1].process_sample(fl[0].process_sample(b[0][i]));
    const double r = fr[1].process_sample(fr[0].process_sample(b[1][i]));
    if (i < from) continue;
    mid += (l + r) * 0.5 * ((l + r) * 0.5);
    side += (l - r) * 0.5 * ((l - r) * 0.5);
  }
  return 10 * std::log10(side / mid);
}

TEST(LowBandWidth, Construction) {
  const LowBandWidth w(2, width_params, 44100);
  EXPECT_EQ(w.warmup(), 9702u);  // 220 ms at 44.1 kHz
  EXPECT_EQ(w.width_db(), -10.0);
  EXPECT_EQ(w.smoothed_width_db(), -10.0);
  EXPECT_EQ(w.side_gain_db(), 0.0);
  EXPECT_EQ(LowBandWidth(2, {150, -10, 0.0, 0.0}, 44100).warmup(), 1u);
  EXPECT_EQ(LowBandWidth(2, {150, -10, 0.0, 0.0}, 44100).smooth_coef(), 1.0);
}

TEST(LowBandWidth, NarrowsAWideBassToTheTarget) {
  const double rate = 44100;
  Block b = bass(-3.0, 6 * 44100);
  EXPECT_NEAR(low_band_width_db(b, 150, rate, 44100), -3.0, 0.2);  // the input, for reference
  LowBandWidth w(2, width_params, rate);
  for (std::size_t at = 0; at < b[0].size(); at += 44100) {
    Block block(2);
    for (std::size_t c = 0; c < 2; ++c) block[c].assign(b[c].begin() + at, b[c].begin() + at + 44100);
    w.process_block(block);
    for (std::size_t c = 0; c < 2; ++c) std::copy(block[c].begin(), block[c].end(), b[c].begin() + at);
  }
  // After warm-up and the glide (2 × 9702 frames), measured from 2 s on.
  EXPECT_NEAR(low_band_width_db(b, 150, rate, 2 * 44100), -10.0, 0.5);
  EXPECT_NEAR(w.width_db(), -3.0, 0.3);  // it measures its input
  EXPECT_NEAR(w.side_gain_db(), -7.0, 0.3);
}

TEST(LowBandWidth, NeverWidensAndNarrowsAtMostTwentyFourDecibels) {
  struct Row {
    double side_db, target_db, expected_gain_db;
  };
  const Row rows[] = {{-20.0, -10.0, 0.0}, {0.0, -30.0, -24.0}};
  for (const auto& r : rows) {
    LowBandWidth w(2, {150, r.target_db, 50.0, 200.0}, 44100);
    Block b = bass(r.side_db, 44100);
    w.process_block(b);
    EXPECT_NEAR(w.side_gain_db(), r.expected_gain_db, 1e-9) << r.side_db;
  }
}

TEST(LowBandWidth, IdenticalChannelsMeasureNoWidth) {
  LowBandWidth w(2, width_params, 44100);
  const auto s = test::sine(60, 0.3, 0, 44100, 44100);
  Block b{s, s};
  w.process_block(b);
  EXPECT_EQ(w.width_db(), -200.0);
  EXPECT_EQ(w.side_gain_db(), 0.0);
  EXPECT_EQ(b[0], b[1]);
  EXPECT_NE(b[0], s);  // the all-pass sum of the two paths, not the input itself
}

TEST(LowBandWidth, OtherLayoutsAreLeftAlone) {
  const auto s = test::sine(60, 0.3, 0, 44100, 1000);
  LowBandWidth mono(1, width_params, 44100);
  Block one{s};
  mono.process_block(one);
  EXPECT_EQ(one[0], s);
  LowBandWidth surround(6, width_params, 44100);
  Block six(6, s);
  surround.process_block(six);
  EXPECT_EQ(six, Block(6, s));
  LowBandWidth stereo(2, width_params, 44100);
  Block uneven{s, std::vector<double>(999, 0.1)};
  stereo.process_block(uneven);
  EXPECT_EQ(uneven[0], s);
  Block three(3, s);
  stereo.process_block(three);
  EXPECT_EQ(three, Block(3, s));
}

TEST(LowBandWidth, WarmUpRestartsAfterSilence) {
  const WidthParams p{150, -10, 10.0, 100.0};  // H = 441 frames
  LowBandWidth w(2, p, 44100);
  ASSERT_EQ(w.warmup(), 441u);
  Block b = bass(0.0, 44100);
  w.process_block(b);
  ASSERT_LT(w.side_gain_db(), -5.0);
  // Silence until the low band's smoothed mid power has died away; while the
  // filters ring out the stage still measures, then the gain is held.
  Block quiet(2, std::vector<double>(44100, 0.0));
  w.process_block(quiet);
  EXPECT_EQ(w.warm_count(), 0u);
  const double held = w.side_gain_db();
  ASSERT_LT(held, -5.0);
  Block more(2, std::vector<double>(1000, 0.0));
  w.process_block(more);
  EXPECT_EQ(w.side_gain_db(), held);
  // The signal returns, frame by frame: H − 1 frames keep the gain, the
  // H-th measures again, and the gain glides from where it was.
  Block back = bass(-20.0, 2000);  // now narrow: the goal is 0 dB
  std::size_t frame = 0;
  auto step = [&] {
    Block one{{back[0][frame]}, {back[1][frame]}};
    w.process_block(one);
    ++frame;
  };
  while (w.mid_power() <= 1e-8) step();  // the first frames may still count as silence
  const std::size_t first_counted = frame;
  EXPECT_EQ(w.warm_count(), 1u);
  while (w.warm_count() < 440) step();
  EXPECT_EQ(frame - first_counted, 439u);
  EXPECT_EQ(w.side_gain_db(), held);
  step();
  EXPECT_EQ(w.warm_count(), 441u);
  EXPECT_EQ(w.ramp_start_db(), held);
  EXPECT_EQ(w.ramp_count(), 1u);
  EXPECT_GT(w.side_gain_db(), held);  // one step of 441 toward a higher gain
  for (int i = 0; i < 440; ++i) step();
  EXPECT_EQ(w.ramp_count(), 441u);
}

TEST(LowBandWidth, BlockSizeDoesNotMatterAndBlocksAllocateNothing) {
  Block whole = bass(-3.0, 30000), parts = whole;
  LowBandWidth a(2, width_params, 44100), b(2, width_params, 44100);
  const auto before = test::allocations();
  a.process_block(whole);
  EXPECT_EQ(test::allocations(), before);
  for (std::size_t at = 0; at < 30000; at += 7000) {
    const std::size_t n = std::min<std::size_t>(7000, 30000 - at);
    Block piece(2);
    for (std::size_t c = 0; c < 2; ++c) piece[c].assign(parts[c].begin() + at, parts[c].begin() + at + n);
    b.process_block(piece);
    for (std::size_t c = 0; c < 2; ++c) std::copy(piece[c].begin(), piece[c].end(), parts[c].begin() + at);
  }
  EXPECT_EQ(whole, parts);

  // After a reset the stage is as new.
  a.reset();
  Block again = bass(-3.0, 30000), fresh = again;
  a.process_block(again);
  LowBandWidth c(2, width_params, 44100);
  c.process_block(fresh);
  EXPECT_EQ(again, fresh);
}

}  // namespace
}  // namespace tarvik::core::dsp
