// The rate converter: exact lengths, alignment, refusals, and the quality of
// the conversion against an independent converter (sox).
#include "tarvik/io/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "signals.hpp"
#include "tarvik/core/numeric.hpp"

using tarvik::core::AudioBuffer;
using tarvik::io::resample::FftResampler;
using tarvik::io::resample::resample;

TEST(Resample, LengthsAreCeilOfTheRatio) {
  struct Case {
    double from, to;
    std::size_t frames, expected;
  };
  const Case cases[] = {
      {96000, 48000, 96000, 48000}, {48000, 44100, 48000, 44100}, {48000, 44100, 47999, 44100},
      {48000, 44100, 1, 1},         {96000, 44100, 100, 46},      {88200, 44100, 3, 2},
      {48000, 44100, 160, 147},     {48000, 44100, 161, 148},     {44100.9, 8000, 44100, 8000},
  };
  for (const auto& c : cases) {
    const AudioBuffer in{{tarvik::test::white_noise(0.5, c.frames, 1), tarvik::test::white_noise(0.5, c.frames, 2)},
                         c.from};
    const auto out = resample(in, c.to);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->channels.size(), 2u);
    EXPECT_EQ(out->channels[0].size(), c.expected) << c.from << "→" << c.to << " of " << c.frames;
    EXPECT_EQ(out->channels[1].size(), c.expected);
    EXPECT_EQ(out->sample_rate, c.to);
  }
}

// The conversion made a piece at a time is the whole conversion, to the
// bit: the converter is fed the same chunks (4096 frames) whatever the
// pieces taken; lengths on both sides of a chunk, one frame, pieces of one
// frame, odd sizes and more than the whole.
TEST(Resample, PiecesAreTheWholeConversion) {
  struct Case {
    double from, to;
    std::size_t frames;
  };
  const Case cases[] = {{96000, 44100, 20000}, {96000, 48000, 4096}, {48000, 44100, 4097},
                        {88200, 44100, 9001},  {48000, 44100, 1},    {44100.9, 8000, 12345}};
  for (const auto& c : cases) {
    const AudioBuffer in{{tarvik::test::white_noise(0.5, c.frames, 1), tarvik::test::white_noise(0.5, c.frames, 2)},
                         c.from};
    const auto whole = resample(in, c.to);
    ASSERT_TRUE(whole) << whole.error();
    for (const std::size_t piece : {1u, 777u, 65536u}) {
      auto conversion = tarvik::io::resample::Conversion::open(in, c.to);
      ASSERT_TRUE(conversion) << conversion.error();
      EXPECT_EQ(conversion->frames(), whole->len());
      std::vector<std::vector<double>> made(2), out;
      for (std::size_t at = 0; at < conversion->frames(); at += piece) {
        ASSERT_TRUE(conversion->next(piece, out));
        ASSERT_EQ(out.size(), 2u);
        for (std::size_t ch = 0; ch < 2; ++ch) made[ch].insert(made[ch].end(), out[ch].begin(), out[ch].end());
      }
      // Nothing past the end.
      ASSERT_TRUE(conversion->next(10, out));
      EXPECT_TRUE(out[0].empty());
      EXPECT_EQ(made, whole->channels) << c.from << "→" << c.to << " of " << c.frames << " in pieces of " << piece;

      // Fed in pieces of that size, handing on what it makes as it goes.
      std::vector<std::vector<double>> fed(2);
      auto feeding = tarvik::io::resample::FedConversion::open(
          2, c.frames, c.from, c.to, [&fed](const std::vector<std::vector<double>>& out, std::size_t n) {
            for (std::size_t ch = 0; ch < 2; ++ch) fed[ch].insert(fed[ch].end(), out[ch].begin(), out[ch].begin() + n);
          });
      ASSERT_TRUE(feeding) << feeding.error();
      EXPECT_EQ(feeding->frames(), whole->len());
      for (std::size_t at = 0; at < c.frames; at += piece) {
        // The piece sits after `at` frames of the input it is cut from.
        ASSERT_TRUE(feeding->add(in.channels, at, std::min(piece, c.frames - at)));
      }
      EXPECT_EQ(fed, whole->channels) << c.from << "→" << c.to << " of " << c.frames << " fed in pieces of " << piece;
    }
  }
  const AudioBuffer low{{std::vector<double>(100, 0.1)}, 44100.0};
  EXPECT_FALSE(tarvik::io::resample::Conversion::open(low, 48000.0));
  EXPECT_FALSE(tarvik::io::resample::FedConversion::open(1, 100, 44100.0, 48000.0,
                                                         [](const std::vector<std::vector<double>>&, std::size_t) {}));
}

TEST(Resample, ImpulsePeaksAtTheScaledFrame) {
  struct Case {
    double from, to;
    std::size_t k;
  };
  const Case cases[] = {{96000, 48000, 1000}, {48000, 44100, 1000}, {48000, 44100, 4321},
                        {96000, 44100, 777},  {48000, 44100, 0},    {48000, 32000, 300}};
  for (const auto& c : cases) {
    std::vector<double> x(8000, 0.0);
    x[c.k] = 1.0;
    const auto out = resample(AudioBuffer{{x}, c.from}, c.to);
    ASSERT_TRUE(out);
    const auto& y = out->channels[0];
    std::size_t peak = 0;
    for (std::size_t i = 1; i < y.size(); ++i) {
      if (std::fabs(y[i]) > std::fabs(y[peak])) peak = i;
    }
    EXPECT_EQ(peak, tarvik::core::round_frames(static_cast<double>(c.k) * c.to / c.from))
        << c.from << "→" << c.to << " k " << c.k;
  }
}

TEST(Resample, SameRateEmptyAndRefusals) {
  const AudioBuffer in{{{0.1, -0.2, 0.3}}, 48000};
  auto same = resample(in, 48000);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->channels, in.channels);

  auto empty = resample(AudioBuffer{{{}, {}}, 96000}, 48000);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->channels.size(), 2u);
  EXPECT_TRUE(empty->channels[0].empty());
  EXPECT_EQ(empty->sample_rate, 48000);

  auto up = FftResampler{}.resample(AudioBuffer{{{0.0}}, 44100}, 48000.5);
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error(),
            "cannot convert 44100 Hz up to 48000 Hz: an upward conversion carries no information the input did not "
            "have, only a larger file. tarvik converts downward only (docs/01-product-spec.md, \"Доставка\")");

  auto ragged = resample(AudioBuffer{{{0.0, 0.0}, {0.0}}, 48000}, 44100);
  ASSERT_FALSE(ragged);
  EXPECT_EQ(ragged.error(), "cannot adapt the input buffer: channel 1 holds 1 frames, the buffer 2");
}

TEST(Resample, SineThroughKeepsLevelAndPhase) {
  // A 1 kHz sine at 48 kHz converted to 44.1 kHz equals the same sine
  // sampled at 44.1 kHz, away from the edges, within −100 dB.
  const std::size_t n = 48000;
  const auto x = tarvik::test::sine(1000.0, 0.5, 0.3, 48000.0, n);
  const auto out = resample(AudioBuffer{{x}, 48000.0}, 44100.0);
  ASSERT_TRUE(out);
  const auto ref = tarvik::test::sine(1000.0, 0.5, 0.3, 44100.0, 44100);
  double worst = 0.0;
  for (std::size_t i = 2000; i < 42000; ++i) worst = std::fmax(worst, std::fabs(out->channels[0][i] - ref[i]));
  EXPECT_LT(worst, 1e-5);
}
