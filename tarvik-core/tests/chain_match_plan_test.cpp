// The match solver and planner: solved gains against independently computed
// responses of the same sections (and against the match EQ itself), the
// report, the display grid, the prediction and the unusable top band.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "signals.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/chain/match_curve.hpp"
#include "tarvik/core/dsp/biquad.hpp"
#include "tarvik/core/dsp/match_eq.hpp"

using namespace tarvik::core;
using namespace tarvik::core::chain;

namespace {

// |H(e^jw)| in dB of the sections in series, by complex arithmetic on the
// transfer function rather than the planner's closed form.
double complex_response_db(const std::array<double, 30>& gains, double f, double rate) {
  const auto centres = analysis::centres_hz();
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> h = 1.0;
  for (std::size_t k = 0; k < 30; ++k) {
    if (gains[k] == 0.0 || !(centres[k] * dsp::band_upper_ratio < rate * 0.5)) continue;
    const dsp::Coefficients c = dsp::peaking_third_octave(centres[k], gains[k], rate);
    h *= (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
  }
  return 20.0 * std::log10(std::abs(h));
}

// The curve of a mix flat at −20 dB and a reference 6 dB richer at 2 kHz,
// then a −9 dB cut high up: a shape with neighbouring bands that interact.
std::array<double, 30> worked_applied() {
  std::array<double, 30> mix{};
  mix.fill(-20.0);
  auto ref = mix;
  ref[20] = -14.0;
  ref[8] = -16.0;
  ref[26] = -29.0;
  return match_curve_scaled(ref, mix, true, 1.0).curve_db;
}

analysis::Spectrum30 noise_spectrum(double rate) {
  const AudioBuffer noise = tarvik::test::noise_like(rate, 30.0, 0.2, 7);
  return analysis::spectrum30_with(noise, false).value();
}

}  // namespace

TEST(MatchSolve, RealisesTheCurveWithinTheResidualAtTheCentres) {
  for (double rate : {44100.0, 48000.0}) {
    const std::array<double, 30> wanted = worked_applied();
    const auto [gains, residual] = solve_gains(wanted, rate);
    EXPECT_LT(residual, 0.05) << rate;
    const auto centres = analysis::centres_hz();
    const std::vector<double> realised = realised_db(gains, centres, rate);
    double worst = 0.0;
    for (std::size_t i = 0; i < 30; ++i) {
      worst = std::fmax(worst, std::fabs(wanted[i] - realised[i]));
      // The independent evaluation agrees with the planner's to rounding
      // (1e-7 dB: complex arithmetic near 0 Hz is the less exact of the two).
      const double independent = complex_response_db(gains, centres[i], rate);
      EXPECT_NEAR(independent, realised[i], 1e-7) << "band " << i << " rate " << rate;
      EXPECT_LE(std::fabs(independent - wanted[i]), residual + 1e-7) << i;
      EXPECT_LE(std::fabs(gains[i]), 12.0);
    }
    EXPECT_EQ(worst, residual) << "the residual is the largest error at the centres";
  }
}

TEST(MatchSolve, MatchEqRunsTheSolvedResponse) {
  // A sine at a few centres through the match EQ itself: its steady-state
  // level change is the solved response there (0.01 dB: finite-length
  // measurement).
  const double rate = 48000.0;
  const std::array<double, 30> wanted = worked_applied();
  auto [gains, residual] = solve_gains(wanted, rate);
  const auto centres = analysis::centres_hz();
  for (std::size_t band : {8u, 19u, 20u, 21u, 26u}) {
    std::array<double, 30> g = gains;
    dsp::MatchEq eq(1, g, rate);
    const std::size_t n = static_cast<std::size_t>(rate * 2);
    std::vector<std::vector<double>> block{tarvik::test::sine(centres[band], 0.5, 0.0, rate, n)};
    eq.process_block(block);
    double sum = 0.0;
    for (std::size_t i = n / 2; i < n; ++i) sum += block[0][i] * block[0][i];
    const double level_db = 10.0 * std::log10(sum / static_cast<double>(n - n / 2) / (0.125));
    EXPECT_NEAR(level_db, wanted[band], residual + 0.01) << band;
  }
}

TEST(MatchSolve, IdenticalSharesStopBeforeTheFirstUpdate) {
  std::array<double, 30> zero{};
  const auto [gains, residual] = solve_gains(zero, 44100.0);
  EXPECT_EQ(residual, 0.0);
  for (double g : gains) EXPECT_EQ(g, 0.0);
}

TEST(MatchSolve, TopBandUnusableAt32k) {
  std::array<double, 30> wanted{};
  wanted.fill(2.0);
  const auto [gains, residual] = solve_gains(wanted, 32000.0);
  EXPECT_EQ(gains[29], 0.0);
  EXPECT_NE(gains[28], 0.0);
  EXPECT_TRUE(std::isfinite(residual));
  std::array<double, 30> only_top{};
  only_top[29] = 6.0;
  EXPECT_EQ(realised_db(only_top, std::vector<double>{16000.0}, 32000.0)[0], 0.0);
}

TEST(MatchPlan, AmountZeroBuildsNothing) {
  const analysis::Spectrum30 mix = noise_spectrum(44100.0);
  MatchReference ref;
  ref.shares_db = mix.shares_db;
  ref.shares_db[20] += 6.0;
  ref.selected_s = 25.0;
  ref.region = SpectrumRegion::Drop;
  const auto [data, gains] = plan_match_scaled(mix, ref, 0.0, 44100.0, 1.0);
  EXPECT_FALSE(gains.has_value());
  EXPECT_EQ(data.amount, 0.0);
  EXPECT_EQ(data.residual_db, 0.0);
  for (double g : data.gains_db) EXPECT_EQ(g, 0.0);
  ASSERT_EQ(data.realised_db.size(), 121u);
  for (double r : data.realised_db) {
    EXPECT_EQ(r, 0.0);
    EXPECT_TRUE(std::signbit(r)) << "the empty sum is negative zero";
  }
  for (std::size_t i = 0; i < 30; ++i) EXPECT_NEAR(data.predicted_db[i], mix.shares_db[i], 1e-9) << i;
  EXPECT_NE(data.raw_db[20], 0.0);
  EXPECT_EQ(data.applied_db[20], 0.0);
  const auto lines = data.lines();
  EXPECT_TRUE(lines[0].ends_with("; stage not built (amount 0)")) << lines[0];
  EXPECT_EQ(lines[10], "match grid hz: 121 points, 20.0 \u2026 20000.0");
}

TEST(MatchPlan, BuiltMatchFillsEveryField) {
  const double rate = 44100.0;
  const analysis::Spectrum30 mix = noise_spectrum(rate);
  MatchReference ref;
  ref.shares_db = mix.shares_db;
  ref.shares_db[20] += 6.0;
  ref.selected_s = 25.0;
  ref.active_s = 30.0;
  ref.region = SpectrumRegion::DropWidened;
  const auto [data, gains] = plan_match_scaled(mix, ref, 1.5, rate, 1.0);
  ASSERT_TRUE(gains.has_value());
  EXPECT_EQ(*gains, data.gains_db);
  EXPECT_EQ(data.amount, 1.0) << "amount limited to 1";
  ASSERT_EQ(data.grid_hz.size(), 121u);
  EXPECT_EQ(data.grid_hz.front(), 20.0);
  EXPECT_EQ(data.grid_hz.back(), 20000.0);
  EXPECT_NEAR(data.grid_hz[40], 200.0, 1e-9);
  EXPECT_NEAR(data.grid_hz[80], 2000.0, 1e-9);
  for (std::size_t k = 0; k < 121; ++k) {
    EXPECT_NEAR(data.realised_db[k], complex_response_db(data.gains_db, data.grid_hz[k], rate), 1e-7);
  }
  EXPECT_EQ(data.centres_hz, analysis::centres_hz());
  EXPECT_EQ(data.edges_hz, analysis::edges_hz());
  EXPECT_EQ(data.mix_db, mix.shares_db);
  EXPECT_EQ(data.reference_db, ref.shares_db);
  EXPECT_EQ(data.group_edges_hz, (std::array<double, 2>{250.0, 2000.0}));
  EXPECT_EQ(data.reference_region, ref.region_fields());
  EXPECT_EQ(data.mix_region, region_fields_of(mix));
  const MatchCurve curve = match_curve_scaled(ref.shares_db, mix.shares_db, true, 1.0);
  EXPECT_EQ(data.curve_db, curve.curve_db);
  EXPECT_EQ(data.applied_db, curve.curve_db);
  EXPECT_EQ(data.binds, curve.binds);
  // The boosted band's predicted share rises, the group's others fall.
  EXPECT_GT(data.predicted_db[20], data.mix_db[20] + 1.5);
  EXPECT_LT(data.predicted_db[25], data.mix_db[25]);
  const auto lines = data.lines();
  EXPECT_TRUE(lines[0].starts_with("match: amount 100.0 %; mix measured on ")) << lines[0];
  EXPECT_TRUE(lines[0].find("; reference measured on drop widened to 9 dB 25.0 s; solver residual ") !=
              std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" dB at the centres; stage built"));
}
