// The band-gain rule with its allowance, and the secant step of the gain
// search.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tarvik/core/chain/planner.hpp"

using namespace tarvik::core::chain;

TEST(BandAllowance, ShapeWithItsJumpAtThree) {
  struct Case {
    double d, want;
  };
  const Case cases[] = {{0.0, 2.0},          {0.5, 2.5},  {1.0, 2.0}, {2.0, 1.0}, {2.999, 3.0 - 2.999},
                        {3.0, 2.0} /*jump*/, {3.5, 2.5}, {5.0, 4.0}, {0.25, 2.25}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(band_allowance_db(c.d), c.want) << c.d;
  EXPECT_LT(band_allowance_db(std::nextafter(3.0, 0.0)), 1e-9);
}

TEST(BandGains, Table) {
  using A = std::array<double, 3>;
  struct Case {
    A measured, desired, want;
    const char* why;
  };
  const Case cases[] = {
      {{-4, -2, -9}, {-4, -2, -3}, {-2, -2, 2}, "high held 4 dB above the louder low band"},
      {{-8, -3, -8}, {-2, -3, -8}, {0, 0, -2}, "equal low and high shares: at most 2 dB apart"},
      {{-5, -5, -5}, {-5, -5, -5}, {0, 0, 0}, "on target"},
      {{-10, -3, -12}, {-4, -3, -12}, {3, 0, -3}, "tilt limit 3 on mid against low, then zero mean"},
      {{-3, -3, -9}, {-3, -3, -9 + 30}, {-5, -5, 0}, "high at most 5 dB above the louder low and mid"},
  };
  for (const Case& c : cases) {
    const A g = plan_band_gains_with(c.measured, c.desired, 3.0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], c.want[k], 1e-12) << c.why << " band " << k;
  }
}

// The person's Low, Mid and High come on top of the planned correction: the
// asked band moves by the asked amount against each of the other two,
// whether the correction was held by the tilt limit or not, and with no
// offsets the gains are the three-argument rule's to the bit.
TEST(BandGains, ToneOffsetsMoveTheAskedBandAgainstTheOtherTwo) {
  using A = std::array<double, 3>;
  struct Case {
    A measured, desired;
    const char* why;
  };
  const A streaming{-0.79, -9.53, -12.64};
  const Case cases[] = {
      {{-10, -3, -12}, {-4, -3, -12}, "mid against low 6 dB off: past the tilt limit"},
      {{-1.5, -6.5, -14}, streaming, "a mix with 3.7 dB too much mid against low: past the limit"},
      {{-4, -2, -9}, {-4, -2, -3}, "mid against low on target: within the limit, allowance holds high"},
      {{-2, -10, -13}, streaming, "a mix near the profile: within the limit"},
      {{-8, -3, -8}, {-2, -3, -8}, "equal low and high shares: their 2 dB allowance binds"},
  };
  struct Offset {
    A db;
    std::size_t band;
    double amount;
  };
  const Offset offsets[] = {{{3, 0, 0}, 0, 3},  {{-3, 0, 0}, 0, -3}, {{0, 3, 0}, 1, 3},
                            {{0, -3, 0}, 1, -3}, {{0, 0, 3}, 2, 3},  {{0, 0, -3}, 2, -3}};
  for (const Case& c : cases) {
    const A plain = plan_band_gains_with(c.measured, c.desired, 3.0);
    // No offsets: the same bits as the rule without them.
    const A zero = plan_band_gains_with(c.measured, c.desired, 3.0, A{0, 0, 0});
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(zero[k]), std::bit_cast<std::uint64_t>(plain[k])) << c.why;
      // Room for the moves below, so that the ±6 clamp stays out of them.
      ASSERT_LE(std::fabs(plain[k]), 4.0) << c.why;
    }
    for (const Offset& o : offsets) {
      const A g = plan_band_gains_with(c.measured, c.desired, 3.0, o.db);
      for (std::size_t other = 0; other < 3; ++other) {
        if (other == o.band) continue;
        const double moved = (g[o.band] - g[other]) - (plain[o.band] - plain[other]);
        EXPECT_NEAR(moved, o.amount, 1e-12) << c.why << ": band " << o.band << " against band " << other;
      }
      // Zero mean: the other two fall (or rise) by a third of the amount each.
      EXPECT_NEAR(g[o.band] - plain[o.band], o.amount * 2.0 / 3.0, 1e-12) << c.why;
    }
  }
}

TEST(BandGains, ToneOffsetsAreHeldWithinSixDb) {
  // Correction (5, -2.5, -2.5) and Low +3: low would reach 7, held at 6.
  const auto plain = plan_band_gains_with({-20, -5, -25}, {-12.5, -5, -25}, 7.5);
  const auto g = plan_band_gains_with({-20, -5, -25}, {-12.5, -5, -25}, 7.5, {3, 0, 0});
  EXPECT_NEAR(plain[0], 5.0, 1e-12);
  EXPECT_EQ(g[0], 6.0);
  EXPECT_NEAR(g[1], plain[1] - 1.0, 1e-12);
  EXPECT_NEAR(g[2], plain[2] - 1.0, 1e-12);
}

TEST(BandGains, EqualSharesLimitDifferenceBothWays) {
  // Mid and high measured equal; the wish pulls them 8 dB apart either way.
  for (double pull : {8.0, -8.0}) {
    const auto g = plan_band_gains_with({-2, -6, -6}, {-2, -6 + pull / 2, -6 - pull / 2}, 3.0);
    EXPECT_LE(std::fabs(g[1] - g[2]), 2.0 + 1e-9) << pull;
  }
}

TEST(BandGains, NegativeOrNaNTiltLimitIsAFault) {
  EXPECT_THROW(plan_band_gains_with({0, 0, 0}, {0, 0, 0}, -1.0), std::invalid_argument);
  EXPECT_THROW(plan_band_gains_with({0, 0, 0}, {0, 0, 0}, std::nan("")), std::invalid_argument);
  EXPECT_NO_THROW(plan_band_gains_with({0, 0, 0}, {0, 0, 0}, 0.0));
}

TEST(NextGain, SecantSteps) {
  const std::vector<GainCandidate> one{{3.0, -16.0}};
  EXPECT_EQ(next_gain_db(one, -14.0), 5.0);
  const std::vector<GainCandidate> close{{3.0, -14.05}};
  EXPECT_EQ(next_gain_db(close, -14.0), std::nullopt);
  const std::vector<GainCandidate> shallow{{0.0, -16.0}, {1.0, -15.8}};  // slope 0.2
  EXPECT_EQ(next_gain_db(shallow, -14.0), std::nullopt);
  const std::vector<GainCandidate> half{{0.0, -18.0}, {2.0, -17.0}};  // slope 0.5
  EXPECT_EQ(next_gain_db(half, -14.0), 2.0 + 3.0 / 0.5);
  const std::vector<GainCandidate> steep{{0.0, -18.0}, {1.0, -16.0}};  // slope 2 counts as 1
  EXPECT_EQ(next_gain_db(steep, -14.0), 3.0);
  const std::vector<GainCandidate> flat{{1.0, -16.0}, {1.0, -16.0}};  // 0 / 0
  EXPECT_EQ(next_gain_db(flat, -14.0), std::nullopt);
  EXPECT_EQ(next_gain_db({}, -14.0), std::nullopt);
  std::vector<GainCandidate> eight(8, GainCandidate{0.0, -20.0});
  EXPECT_EQ(next_gain_db(eight, -14.0), std::nullopt);
  eight.pop_back();
  EXPECT_EQ(next_gain_db(std::vector<GainCandidate>{{0.0, -20.0}}, -14.0), 6.0);
}
