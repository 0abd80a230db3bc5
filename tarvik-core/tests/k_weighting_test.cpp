// The K-weighting's one recursion in both forms: one value at a time and
// side by side in the lanes of a vector, bit for bit the same.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "tarvik/core/analysis/loudness.hpp"

namespace {

using namespace tarvik::core;

typedef double f64x2 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));

// Signals that reach every branch of the recursion: noise, an impulse whose
// tail decays through the flush threshold to silence, a full-scale square,
// a signal with a NaN in it, and one of tiny values that are stored as 0.
std::vector<std::vector<double>> signals(std::size_t frames) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> gauss(0.0, 0.3);
  std::vector<std::vector<double>> out(5, std::vector<double>(frames, 0.0));
  for (double& x : out[0]) x = gauss(rng);
  out[1][0] = 1.0;
  for (std::size_t i = 0; i < frames; ++i) out[2][i] = (i / 50) % 2 == 0 ? 1.0 : -1.0;
  for (std::size_t i = 0; i < frames; ++i) out[3][i] = std::sin(0.01 * static_cast<double>(i));
  out[3][frames / 2] = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < frames; ++i) out[4][i] = (i % 3 == 0 ? 1e-31 : -2e-32);
  return out;
}

std::vector<std::uint64_t> bits_alone(const std::vector<double>& x, double rate) {
  analysis::KWeighting filter(rate);
  std::vector<std::uint64_t> out;
  for (const double v : x) out.push_back(std::bit_cast<std::uint64_t>(filter.process_sample(v)));
  return out;
}

template <class V>
void expect_lanes_match(double rate) {
  constexpr std::size_t lanes = sizeof(V) / sizeof(double);
  const std::size_t frames = 200000;  // the impulse's tail reaches the flush threshold
  const auto x = signals(frames);
  for (std::size_t first = 0; first + lanes <= x.size(); ++first) {
    analysis::KWeightingLanes<V> filter{analysis::KWeighting(rate)};
    std::vector<std::vector<std::uint64_t>> got(lanes);
    for (std::size_t i = 0; i < frames; ++i) {
      V in{};
      for (std::size_t lane = 0; lane < lanes; ++lane) in[lane] = x[first + lane][i];
      const V y = filter.process_sample(in);
      for (std::size_t lane = 0; lane < lanes; ++lane) got[lane].push_back(std::bit_cast<std::uint64_t>(y[lane]));
    }
    for (std::size_t lane = 0; lane < lanes; ++lane)
      EXPECT_EQ(got[lane], bits_alone(x[first + lane], rate)) << "signal " << first + lane << " at " << rate << " Hz";
  }
}

TEST(KWeightingLanes, TwoLanesHaveTheBitsOfEachSignalAlone) {
  for (const double rate : {44100.0, 48000.0, 96000.0}) expect_lanes_match<f64x2>(rate);
}

TEST(KWeightingLanes, FourLanesHaveTheBitsOfEachSignalAlone) {
  for (const double rate : {44100.0, 48000.0, 96000.0}) expect_lanes_match<f64x4>(rate);
}

// The decaying tail is stored as exact zeros once under 1e-30, in both
// forms: the filter ends at rest, not on subnormal numbers.
TEST(KWeightingLanes, TailFlushesToRest) {
  analysis::KWeighting filter(48000.0);
  filter.process_sample(1.0);
  for (int i = 0; i < 200000; ++i) filter.process_sample(0.0);
  EXPECT_EQ(filter.shelf.y1, 0.0);
  EXPECT_EQ(filter.high_pass.y1, 0.0);
}

}  // namespace
