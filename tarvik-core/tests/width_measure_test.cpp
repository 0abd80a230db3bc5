#include "tarvik/core/analysis/width.hpp"

#include <gtest/gtest.h>

#include "signals.hpp"

namespace tarvik::core::analysis {
namespace {

TEST(LowBandWidth, SideOverMidBelowTheEdge) {
  const double rate = 44100;
  const auto noise_a = test::white_noise(0.3, 44100 * 5, 1);
  const auto noise_b = test::white_noise(0.3, 44100 * 5, 2);
  std::vector<double> negated(noise_a);
  for (double& x : negated) x = -x;

  EXPECT_FALSE(low_band_width_db(test::same_in_all(noise_a, 1, rate), 150));
  EXPECT_FALSE(low_band_width_db(AudioBuffer{{{}, {}}, rate}, 150));
  EXPECT_EQ(low_band_width_db(test::same_in_all(noise_a, 2, rate), 150), -200.0);
  EXPECT_FALSE(low_band_width_db(AudioBuffer{{noise_a, negated}, rate}, 150));
  // Independent channels: as much side as mid power, 0 dB.
  const auto independent = low_band_width_db(AudioBuffer{{noise_a, noise_b}, rate}, 150);
  ASSERT_TRUE(independent);
  EXPECT_NEAR(*independent, 0.0, 0.5);
  // Channels that differ only above the edge are narrow below it.
  std::vector<double> left(noise_a), right(noise_a);
  const auto hiss = test::sine(5000, 0.2, 0, rate, left.size());
  for (std::size_t i = 0; i < left.size(); ++i) right[i] += hiss[i];
  const auto narrow = low_band_width_db(AudioBuffer{{left, right}, rate}, 150);
  ASSERT_TRUE(narrow);
  EXPECT_LT(*narrow, -40.0);
  // Only channels 0 and 1 count.
  EXPECT_EQ(low_band_width_db(AudioBuffer{{noise_a, noise_a, noise_b}, rate}, 150), -200.0);
}

}  // namespace
}  // namespace tarvik::core::analysis
