// The match correction curve: the worked curves, limits and binds, and the
// text report.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "tarvik/core/chain/match_curve.hpp"

using namespace tarvik::core::chain;

namespace {

// A flat start: two such arrays differ by exactly zero in every band, so whatever a test sees in
// the curve comes from the few bands it then changes.
std::array<double, 30> filled(double v) {
  std::array<double, 30> a{};
  a.fill(v);
  return a;
}

}  // namespace

// The shares slope by 0.3 dB a band instead of being flat, so the zeros come from the difference
// of reference and mix and not from the shape of either. Zero is exact here: each band subtracts a
// value from itself.
TEST(MatchCurve, IdenticalSharesGiveNothing) {
  std::array<double, 30> shares{};
  for (int i = 0; i < 30; ++i) shares[i] = -15.0 - 0.3 * i;
  const MatchCurve c = match_curve_scaled(shares, shares, true, 1.0);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(c.raw_db[i], 0.0);
    EXPECT_EQ(c.curve_db[i], 0.0);
    EXPECT_EQ(c.binds[i], Bind::None);
  }
}

// The raw value is reference minus mix, the first argument less the second. Smoothing weighs a
// band by a half and each neighbour by a quarter, so a lone +6 becomes 1.5, 3 and 1.5. These are
// exact in binary and compared with equality; the group means bring in ninths and tenths and need
// a tolerance.
TEST(MatchCurve, SixDecibelsMoreAtTwoKilohertz) {
  const auto mix = filled(-20.0);
  auto ref = mix;
  ref[20] = -14.0;
  const MatchCurve c = match_curve_scaled(ref, mix, true, 1.0);
  EXPECT_EQ(c.raw_db[20], 6.0);
  EXPECT_EQ(c.smoothed_db[19], 1.5);
  EXPECT_EQ(c.smoothed_db[20], 3.0);
  EXPECT_EQ(c.smoothed_db[21], 1.5);
  // Group means 1.5/9 (bands 11–19) and 4.5/10 (bands 20–29).
  EXPECT_NEAR(c.curve_db[19], 1.5 - 1.5 / 9, 1e-12);
  // 3.0 less the group mean of 0.45; band 21 gives 1.5 − 0.45 in the same way.
  EXPECT_NEAR(c.curve_db[20], 2.55, 1e-12);
  EXPECT_NEAR(c.curve_db[21], 1.05, 1e-12);
  for (int i = 11; i <= 18; ++i) EXPECT_NEAR(c.curve_db[i], -1.5 / 9, 1e-12) << i;
  for (int i = 22; i <= 29; ++i) EXPECT_NEAR(c.curve_db[i], -0.45, 1e-12) << i;
  // Nothing smoothed reaches the lowest group, so its mean is zero and its bands stay exactly at
  // zero: a group's mean moves only its own bands.
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(c.curve_db[i], 0.0) << i;
  for (int i = 0; i < 30; ++i) EXPECT_EQ(c.binds[i], Bind::None) << i;
}

TEST(MatchCurve, LowestBandsNeverBoosted) {
  const auto mix = filled(-20.0);
  auto ref = mix;
  for (int i = 0; i < 4; ++i) ref[i] = -10.0;
  const MatchCurve c = match_curve_scaled(ref, mix, true, 1.0);
  // At band 0 the missing neighbour does not pull the value down: it stays 10. Band 3 has one
  // neighbour at zero, 2.5 + 5 + 0 = 7.5, and band 4 keeps only the quarter from band 3.
  const double smoothed[5] = {10, 10, 10, 7.5, 2.5};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(c.smoothed_db[i], smoothed[i], 1e-12) << i;
  // The smoothed values add up to 40 over the 11 bands of the lowest group, 0 to 10.
  const double mean = 40.0 / 11.0;  // 3.636
  // After the mean these bands still ask for a boost (10 − 3.636 = 6.364, and 3.864 at band 3),
  // which their limit of zero takes away. The mean is not worked out again afterwards, so bands 4
  // to 10 keep their full shift down.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c.curve_db[i], 0.0) << i;
    EXPECT_EQ(c.binds[i], Bind::Boost) << i;
  }
  EXPECT_NEAR(c.curve_db[4], 2.5 - mean, 1e-12);  // −1.136
  for (int i = 5; i <= 10; ++i) EXPECT_NEAR(c.curve_db[i], -mean, 1e-12) << i;
  EXPECT_EQ(c.binds[4], Bind::None);
}

TEST(MatchCurve, LimitsScaleAndDips) {
  const auto mix = filled(-20.0);
  auto ref = mix;
  ref[15] = -8.0;  // +12: smoothed 6 at band 15, well past the 3 dB boost
  ref[25] = -40.0;  // −20, clamped −12: smoothed −6 at band 25
  // With the third argument false no group mean is taken off. With it, band 25 would move from −6
  // to −4.8 (its group's smoothed sum of −12 over 10 bands) and no longer sit on the limit.
  MatchCurve c = match_curve_scaled(ref, mix, false, 1.0);
  EXPECT_EQ(c.clamped_db[25], -12.0);
  EXPECT_EQ(c.curve_db[15], 3.0);
  EXPECT_EQ(c.binds[15], Bind::Boost);
  EXPECT_EQ(c.curve_db[25], -6.0);
  EXPECT_EQ(c.binds[25], Bind::None) << "exactly on the cut limit is not beyond it";
  ref[25] = -60.0;
  // The scale acts on the limits, not on the wanted curve: the clamp still holds band 25 at −12,
  // smoothed to −6, but the cut limit is now −3, so the band binds where it did not before.
  c = match_curve_scaled(ref, mix, false, 0.5);
  EXPECT_EQ(c.curve_db[15], 1.5);
  EXPECT_EQ(c.curve_db[25], -3.0);
  EXPECT_EQ(c.binds[25], Bind::Cut);
  // A zero, negative or NaN scale leaves no room either way: both the boost and the cut come out
  // as zero, and no NaN reaches the curve.
  for (double scale : {0.0, -1.0, std::nan("")}) {
    c = match_curve_scaled(ref, mix, false, scale);
    EXPECT_EQ(c.curve_db[15], 0.0) << scale;
    EXPECT_EQ(c.curve_db[25], 0.0) << scale;
  }
  // A mix notch more than 10 dB under its neighbourhood is not filled.
  auto notched = mix;
  notched[14] = -41.0;  // neighbourhood −5 − 20.5 − 5 = −30.5
  // The arguments change places: the flat mix is now the reference, 21 dB above the notch. The
  // adjusted value stays positive, so the boost is wanted and it is the limit that refuses it, as
  // the bind records.
  c = match_curve_scaled(mix, notched, false, 1.0);
  EXPECT_GT(c.adjusted_db[14], 0.0);
  EXPECT_EQ(c.curve_db[14], 0.0);
  EXPECT_EQ(c.binds[14], Bind::Boost);
  notched[14] = -29.0;  // neighbourhood −22.25: not a dip
  c = match_curve_scaled(mix, notched, false, 1.0);
  // The raw +9 is smoothed to 4.5, and the ordinary 3 dB boost limit applies.
  EXPECT_EQ(c.curve_db[14], 3.0);
}

// Pins the order and the labels of the report lines. The two regions differ on purpose, so that
// the first line shows both wordings: a plain drop, and a whole-file measurement with the short
// drop in brackets.
TEST(MatchReport, TwelveLines) {
  MatchData d;
  d.mix_region = RegionFields{-10, 12.0, 31.6, 95.2, SpectrumRegion::Drop, false, false};
  d.reference_region = RegionFields{-9, 9.3, 60.0, 60.0, SpectrumRegion::Whole, true, false};
  for (int i = 0; i < 30; ++i) {
    // Third-octave steps around band 17 at 1000 Hz: band 0 is 17 steps down, 19.686 Hz, and band
    // 29 is 12 steps up, 16000 Hz.
    d.centres_hz[i] = 1000.0 * std::pow(2.0, (i - 17) / 3.0);
    d.binds[i] = i == 0 ? Bind::Boost : (i == 29 ? Bind::Cut : Bind::None);
    // Half-thousandth steps show the rounding to three decimals: bands 1 to 3 hold 0.0005, 0.001
    // and 0.0015 and print as 0.001, 0.001 and 0.002.
    d.gains_db[i] = 0.0005 * i;
  }
  d.amount = 0.5;
  d.residual_db = 0.000123;
  d.grid_hz = {20.0, 200.0, 20000.0};
  d.realised_db = {-0.0, 1.25, -3.5};
  const auto lines = d.lines();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0],
            "match: amount 50.0 %; mix measured on drop 31.6 s; reference measured on whole 60.0 s (drop 9.3 s, "
            "under 20); solver residual 0.0001 dB at the centres; stage built");
  EXPECT_TRUE(lines[1].starts_with("match centres hz: 19.686 24.803 31.250 39.373 "));
  EXPECT_TRUE(lines[1].ends_with(" 12699.208 16000.000"));
  EXPECT_TRUE(lines[2].starts_with("match mix db: 0.000 0.000 "));
  EXPECT_TRUE(lines[3].starts_with("match reference db: "));
  EXPECT_TRUE(lines[4].starts_with("match raw db: "));
  EXPECT_TRUE(lines[5].starts_with("match curve db: "));
  EXPECT_EQ(lines[6], "match binds: boost - - - - - - - - - - - - - - - - - - - - - - - - - - - - cut");
  EXPECT_TRUE(lines[7].starts_with("match applied db: "));
  EXPECT_TRUE(lines[8].starts_with("match gains db: 0.000 0.001 0.001 0.002 "));
  EXPECT_TRUE(lines[9].starts_with("match predicted db: "));
  // The grid line gives only the count and the two end points, while the realised line prints each
  // value.
  EXPECT_EQ(lines[10], "match grid hz: 3 points, 20.0 \u2026 20000.0");
  EXPECT_EQ(lines[11], "match realised db: -0.000 1.250 -3.500");
  // Only the amount changes; the gains are still set, so the ending of the line follows the amount
  // and not the gains.
  d.amount = 0.0;
  EXPECT_TRUE(d.lines()[0].ends_with("; stage not built (amount 0)"));
}

// Every value line whole: the label, then each of the 30 values with three
// decimals, single blanks between (negative zero keeps its sign).
TEST(MatchReport, EveryValueLineWhole) {
  MatchData d;
  for (int i = 0; i < 30; ++i) {
    d.centres_hz[i] = 1000.0 * std::pow(2.0, (i - 17) / 3.0);
    d.mix_db[i] = -20.0 - 0.37 * i;
    d.reference_db[i] = -19.5 - 0.41 * i;
    d.raw_db[i] = d.reference_db[i] - d.mix_db[i];
    // Band 3 holds a negative zero, to show that its sign survives printing; band 15 is an
    // ordinary zero.
    d.curve_db[i] = i == 3 ? -0.0 : 0.1234 * (i - 15);
    d.applied_db[i] = d.curve_db[i] * 0.5;
    d.gains_db[i] = 0.0625 * (i % 7) - 0.2;
    d.predicted_db[i] = -200.0 + 6.0 * i;
  }
  d.amount = 0.5;
  // Builds the expected line separately from the report code, with the blank before each number,
  // so that none trails at the end.
  auto joined = [](const char* label, const auto& values) {
    std::string line = std::string("match ") + label + ":";
    for (double v : values) {
      char buf[48];
      std::snprintf(buf, sizeof buf, " %.3f", v);
      line += buf;
    }
    return line;
  };
  const auto lines = d.lines();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[1], joined("centres hz", d.centres_hz));
  EXPECT_EQ(lines[2], joined("mix db", d.mix_db));
  EXPECT_EQ(lines[3], joined("reference db", d.reference_db));
  EXPECT_EQ(lines[4], joined("raw db", d.raw_db));
  EXPECT_EQ(lines[5], joined("curve db", d.curve_db));
  // Looks for the text itself, because the comparison above would also hold if both sides lost the
  // sign. The closing blank shows that more values follow.
  EXPECT_NE(lines[5].find(" -0.000 "), std::string::npos);
  EXPECT_EQ(lines[7], joined("applied db", d.applied_db));
  EXPECT_EQ(lines[8], joined("gains db", d.gains_db));
  EXPECT_EQ(lines[9], joined("predicted db", d.predicted_db));
  EXPECT_TRUE(lines[9].starts_with("match predicted db: -200.000 -194.000 "));
  EXPECT_EQ(lines[10], "match grid hz: 0 points, 0.0 \u2026 0.0") << "an empty grid prints zeros, no fault";
}
