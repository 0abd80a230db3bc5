// The band-gain rule with its allowance, and the secant step of the gain
// search.
#include <gtest/gtest.h>

#include <cmath>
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
