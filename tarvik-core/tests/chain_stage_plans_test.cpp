// The planners that read audio or a spectrum: the shelf search, the match
// planner and the clipper plan.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/analysis/welch.hpp"
#include "tarvik/core/chain/stage_plans.hpp"
#include "tarvik/core/dsp/biquad.hpp"
#include "tarvik/core/dsp/clipper.hpp"
#include "tarvik/core/dsp/eq.hpp"

using namespace tarvik::core;
using namespace tarvik::core::chain;

namespace {

constexpr double rate = 44100.0;

// A flat spectrum on the Welch bins of segment 8192.
struct Bins {
  std::vector<double> freqs, powers;
};
Bins flat_bins() {
  Bins b;
  for (int k = 0; k <= 4096; ++k) {
    b.freqs.push_back(k * rate / 8192.0);
    b.powers.push_back(1.0);
  }
  return b;
}

// Top ratio of the bins shelved by g dB, by complex evaluation of the shelf.
double shelved_ratio(const Bins& b, double gain_db) {
  const dsp::Coefficients c = dsp::high_shelf(6000.0, 0.7071067811865476, gain_db, rate);
  double mid = 0, top = 0;
  for (std::size_t i = 0; i < b.freqs.size(); ++i) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * b.freqs[i] / rate);
    const double h = std::norm((c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1));
    if (b.freqs[i] >= 2000 && b.freqs[i] < 6000) mid += b.powers[i] * h;
    if (b.freqs[i] >= 6000 && b.freqs[i] < 20000) top += b.powers[i] * h;
  }
  return 10.0 * std::log10(top / mid);
}

Target shelf_target(double ratio_db) {
  Target t;
  t.lufs_i = -14.0;
  t.ceiling_dbtp = -1.0;
  t.top_ratio_db = ratio_db;
  return t;
}

}  // namespace

TEST(TopShelf, SearchOnTheSpectrumOnly) {
  const Bins b = flat_bins();
  const double r0 = shelved_ratio(b, 0.0);
  const double r6 = shelved_ratio(b, -6.0);
  struct Case {
    double target;
    std::optional<double> gain;  // absent: a gain strictly inside (−6, 0)
    std::size_t evaluations;
  };
  const Case cases[] = {
      {r0 + 0.5, 0.0, 2},          // already at or below the target: no cut
      {r0, 0.0, 2},                //
      {r6 - 1.0, -6.0, 1},         // even −6 dB leaves it above: exactly −6
      {r6, -6.0, 1},               //
      {(r0 + r6) / 2, std::nullopt, 50},  // bisection: 48 steps after both ends
  };
  for (const Case& c : cases) {
    std::size_t evaluations = 0;
    const auto shelf = plan_top_shelf(b.freqs, b.powers, rate, c.target, &evaluations);
    ASSERT_TRUE(shelf.has_value()) << c.target;
    EXPECT_EQ(shelf->freq_hz, 6000.0);
    EXPECT_EQ(shelf->q, 0.7071067811865476);
    EXPECT_EQ(evaluations, c.evaluations) << c.target;
    if (c.gain) {
      EXPECT_EQ(shelf->gain_db, *c.gain);
    } else {
      EXPECT_GT(shelf->gain_db, -6.0);
      EXPECT_LT(shelf->gain_db, 0.0);
      EXPECT_NEAR(shelved_ratio(b, shelf->gain_db), c.target, 1e-9);
    }
  }
}

TEST(TopShelf, AbsentWithoutPowerOrFiniteTarget) {
  Bins b = flat_bins();
  for (double target : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    std::size_t evaluations = 0;
    EXPECT_EQ(plan_top_shelf(b.freqs, b.powers, rate, target, &evaluations), std::nullopt);
    EXPECT_EQ(evaluations, 0u);
  }
  Bins no_mid = b;
  for (std::size_t i = 0; i < no_mid.freqs.size(); ++i) {
    if (no_mid.freqs[i] >= 2000 && no_mid.freqs[i] < 6000) no_mid.powers[i] = 0.0;
  }
  EXPECT_EQ(plan_top_shelf(no_mid.freqs, no_mid.powers, rate, 0.0), std::nullopt);
  Bins no_top = b;
  for (std::size_t i = 0; i < no_top.freqs.size(); ++i) {
    if (no_top.freqs[i] >= 6000) no_top.powers[i] = 0.0;
  }
  EXPECT_EQ(plan_top_shelf(no_top.freqs, no_top.powers, rate, 0.0), std::nullopt);
}

TEST(TopShelfFor, FilteredMixLandsOnTheTarget) {
  const AudioBuffer mix = tarvik::test::noise_like(rate, 8.0, 0.3, 11);
  const double measured = analysis::top_ratio_db(mix).value();
  const double target = measured - 2.0;
  const auto shelf = plan_top_shelf_for(mix, shelf_target(target));
  ASSERT_TRUE(shelf.has_value());
  EXPECT_GT(shelf->gain_db, -6.0);
  EXPECT_LT(shelf->gain_db, 0.0);
  // Run the real shelf over the mix and measure again: within 0.05 dB (the
  // filter's start-up transient and Welch leakage).
  AudioBuffer shelved = mix;
  dsp::ShelfParams params = *shelf;
  dsp::HighShelf filter(shelved.channels.size(), params, rate);
  filter.process_block(shelved.channels);
  EXPECT_NEAR(analysis::top_ratio_db(shelved).value(), target, 0.05);

  EXPECT_EQ(plan_top_shelf_for(mix, shelf_target(measured + 1.0)), std::nullopt) << "the shelf only cuts";
  Target no_aim = shelf_target(0.0);
  no_aim.top_ratio_db.reset();
  EXPECT_EQ(plan_top_shelf_for(mix, no_aim), std::nullopt);
  EXPECT_EQ(plan_top_shelf_for(AudioBuffer{{}, rate}, shelf_target(0.0)), std::nullopt);
  EXPECT_EQ(plan_top_shelf_for(AudioBuffer{{{}, {}}, rate}, shelf_target(0.0)), std::nullopt);
  // Silence has no power in either range: no shelf.
  const AudioBuffer low = tarvik::test::same_in_all(std::vector<double>(44100, 0.0), 2, rate);
  EXPECT_EQ(plan_top_shelf_for(low, shelf_target(-3.0)), std::nullopt);
}

TEST(MatchFor, NeedsAReferenceAndAUsableSpectrum) {
  const AudioBuffer mix = tarvik::test::noise_like(rate, 30.0, 0.2, 3);
  Target t = shelf_target(0.0);
  t.top_ratio_db.reset();
  EXPECT_EQ(plan_match_for(mix, t), std::nullopt) << "no reference spectrum";
  MatchReference ref;
  ref.shares_db = analysis::spectrum30_with(mix, false)->shares_db;
  ref.shares_db[22] += 4.0;
  t.match_reference = ref;
  t.match_amount = 0.5;
  t.match_limit_scale = 1.0;
  const auto plan = plan_match_for(mix, t);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->spectrum, *analysis::spectrum30_with(mix, false));
  EXPECT_EQ(plan->data.amount, 0.5);
  ASSERT_TRUE(plan->gains_db.has_value());
  EXPECT_EQ(*plan->gains_db, plan->data.gains_db);
  t.match_amount = 0.0;
  const auto unbuilt = plan_match_for(mix, t);
  ASSERT_TRUE(unbuilt.has_value()) << "the match data is reported either way";
  EXPECT_FALSE(unbuilt->gains_db.has_value());

  const AudioBuffer short_mix = tarvik::test::noise_like(rate, 2.0, 0.2, 3);  // under 4 × 32768 frames
  EXPECT_EQ(plan_match_for(short_mix, t), std::nullopt);
  const AudioBuffer silent = tarvik::test::same_in_all(std::vector<double>(44100 * 5, 0.0), 2, rate);
  EXPECT_EQ(plan_match_for(silent, t), std::nullopt);
}

TEST(ClipperPlan, Table) {
  Target t;
  t.lufs_i = -9.0;
  t.ceiling_dbtp = -1.0;
  t.clip_peaks = true;
  const double headroom = t.ceiling_dbtp - t.lufs_i;

  // Quiet noise with a few full-scale clicks: the peak stands far more than
  // 5.7 dB further above the loudness than the ceiling above lufs_i, so the
  // copy is clipped at the floor, the sample peak less 6 dB.
  AudioBuffer clicks = tarvik::test::noise_like(rate, 10.0, 0.03, 5);
  for (std::size_t i = 22050; i < clicks.len(); i += 44100) clicks.channels[0][i] = 1.0;
  const auto at_floor = plan_clipper_for(clicks, t);
  ASSERT_TRUE(at_floor.has_value());
  EXPECT_EQ(at_floor->threshold_db, 20.0 * std::log10(1.0) - 6.0);
  EXPECT_EQ(at_floor->knee_db, 2.0);

  // A dense mix: the second measurement, made on a copy clipped at the first
  // threshold, lowers the threshold by the loudness the clipping removed.
  const AudioBuffer mix = tarvik::test::music_like(rate, 12.0, 1.0, 9);
  const double loudness = analysis::integrated_loudness(mix.channels, rate).value();
  double peak = 0.0;
  for (const auto& ch : mix.channels) {
    for (double x : ch) peak = std::fmax(peak, std::fabs(x));
  }
  const double floor_db = 20.0 * std::log10(peak) - 6.0;
  const double first = std::fmax(loudness + headroom - 0.3, floor_db);
  const auto plan = plan_clipper_for(mix, t);
  ASSERT_TRUE(plan.has_value());
  AudioBuffer copy = mix;
  dsp::Clipper clipper(copy.channels.size(), dsp::ClipperParams{first, 2.0});
  clipper.process_block(copy.channels);
  const double clipped = analysis::integrated_loudness(copy.channels, rate).value();
  EXPECT_EQ(plan->threshold_db, std::fmax(clipped + headroom - 0.3, floor_db));
  EXPECT_LE(plan->threshold_db, first);
  EXPECT_GE(plan->threshold_db, floor_db);

  Target off = t;
  off.clip_peaks = false;
  EXPECT_EQ(plan_clipper_for(mix, off), std::nullopt);
  EXPECT_EQ(plan_clipper_for(tarvik::test::same_in_all(std::vector<double>(44100, 0.0), 2, rate), t), std::nullopt);
  EXPECT_EQ(plan_clipper_for(AudioBuffer{{}, rate}, t), std::nullopt);
  // Loud enough to have a peak, too short for one gating block: unmeasurable.
  EXPECT_EQ(plan_clipper_for(tarvik::test::same_in_all(std::vector<double>(1000, 0.5), 2, rate), t), std::nullopt);
}

namespace {

Target band_target(std::optional<std::array<double, 3>> shares, bool shave, ShareEstimator estimator) {
  Target t;
  t.lufs_i = -14.0;
  t.ceiling_dbtp = -1.0;
  t.band_share_db = shares;
  t.shave_peaks = shave;
  t.share_estimator = estimator;
  return t;
}

}  // namespace

TEST(MultibandPlan, ShaverOnlyAndBandSteering) {
  const AudioBuffer mix = tarvik::test::music_like(rate, 10.0, 0.7, 21);
  const AudioBuffer silent = tarvik::test::same_in_all(std::vector<double>(44100 * 2, 0.0), 2, rate);

  EXPECT_EQ(plan_multiband_with_analysis(mix, band_target(std::nullopt, false, ShareEstimator::Welch)), std::nullopt);
  EXPECT_EQ(plan_multiband_with_analysis(silent, band_target(std::nullopt, true, ShareEstimator::Welch)), std::nullopt);

  // Shaving only: zero gains and a shaver whose threshold lands on the
  // ceiling after the loudness gain.
  const auto shave = plan_multiband_with_analysis(mix, band_target(std::nullopt, true, ShareEstimator::Welch));
  ASSERT_TRUE(shave.has_value());
  const double loudness = analysis::integrated_loudness(mix.channels, rate).value();
  const dsp::MultibandParams& p = shave->first;
  EXPECT_EQ(p.edges, (std::array<double, 2>{250.0, 2000.0}));
  EXPECT_EQ(p.gains_db, (std::array<double, 3>{0.0, 0.0, 0.0}));
  ASSERT_TRUE(p.shaver.has_value());
  EXPECT_EQ(*p.shaver, (dsp::ShaverParams{loudness + (-1.0 - -14.0), 1.5, 50.0, 10.0, 5.0}));

  // Steering with the Welch shares of the mono mix.
  const std::array<double, 3> aim{-1.0, -9.0, -13.0};
  const auto steer = plan_multiband_with_analysis(mix, band_target(aim, false, ShareEstimator::Welch));
  ASSERT_TRUE(steer.has_value());
  EXPECT_FALSE(steer->first.shaver.has_value());
  const std::vector<double> mono = mix.to_mono();
  const auto welch = analysis::welch_share_db(mono, 250.0, 2000.0, rate);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(steer->second.share_db[k], welch[k], 1e-12);
  EXPECT_EQ(steer->first.gains_db, plan_band_gains_with(steer->second.share_db, aim, 3.0));

  // The person's tone offsets go on top of the steering; without band shares
  // they steer nothing.
  Target toned = band_target(aim, false, ShareEstimator::Welch);
  toned.tone_offset_db = {0.0, 3.0, 0.0};
  const auto lifted = plan_multiband_with_analysis(mix, toned);
  ASSERT_TRUE(lifted.has_value());
  EXPECT_EQ(lifted->first.gains_db, plan_band_gains_with(steer->second.share_db, aim, 3.0, {0.0, 3.0, 0.0}));
  EXPECT_NE(lifted->first.gains_db, steer->first.gains_db);
  Target shave_toned = band_target(std::nullopt, true, ShareEstimator::Welch);
  shave_toned.tone_offset_db = {3.0, 0.0, -3.0};
  EXPECT_EQ(plan_multiband_with_analysis(mix, shave_toned)->first.gains_db, (std::array<double, 3>{0.0, 0.0, 0.0}));

  // The power sums of the loud region instead.
  const auto drop = plan_multiband_with_analysis(mix, band_target(aim, true, ShareEstimator::DropPowerSum));
  ASSERT_TRUE(drop.has_value());
  EXPECT_EQ(drop->second.share_db, analysis::spectrum30_with(mix, false)->group_db);
  EXPECT_TRUE(drop->first.shaver.has_value());

  // Band shares on a silent signal: a stage without a shaver; nothing for a
  // signal without frames.
  const auto quiet = plan_multiband_with_analysis(silent, band_target(aim, true, ShareEstimator::Welch));
  ASSERT_TRUE(quiet.has_value());
  EXPECT_FALSE(quiet->first.shaver.has_value());
  EXPECT_EQ(plan_multiband_with_analysis(AudioBuffer{{{}, {}}, rate}, band_target(aim, true, ShareEstimator::Welch)),
            std::nullopt);
}

TEST(WidthPlan, OnlyStereoWithAWidthAim) {
  Target t;
  EXPECT_EQ(plan_width_for(2, t), std::nullopt);
  t.low_band_width_db = -25.0;
  struct Case {
    std::size_t channels;
    bool built;
  };
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, false}, Case{6, false}}) {
    const auto w = plan_width_for(c.channels, t);
    EXPECT_EQ(w.has_value(), c.built) << c.channels;
    if (w) {
      EXPECT_EQ(w->freq_hz, 150.0);
      EXPECT_EQ(w->target_db, -25.0);
      EXPECT_EQ(w->smooth_ms, 220.0);
      EXPECT_EQ(w->fall_ms, 880.0);
    }
  }
}
