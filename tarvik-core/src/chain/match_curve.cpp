/*
 * Turns the difference between a reference's and a mix's 30 band levels into a bounded EQ curve.
 * The difference is clamped, smoothed, optionally freed of each group's mean and then limited band
 * by band, and the result keeps the value from each of these stages. Each band also records which
 * limit held it.
 */
#include "tarvik/core/chain/match_curve.hpp"

#include <cmath>

#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::chain {

namespace {

constexpr std::size_t bands = 30;
// Bands up to 39.4 Hz are never boosted.
constexpr std::size_t never_boosted = 4;

}  // namespace

const char* bind_word(Bind bind) {
  switch (bind) {
    case Bind::Boost:
      return "boost";
    case Bind::Cut:
      return "cut";
    default:
      return "-";
  }
}

std::array<double, 30> smooth_bands(const std::array<double, 30>& x) {
  std::array<double, 30> y{};
  for (std::size_t i = 0; i < bands; ++i) {
    double sum = 0.0;
    double weight = 0.0;
    if (i > 0) {
      sum = sum + 0.25 * x[i - 1];
      weight = weight + 0.25;
    }
    sum = sum + 0.5 * x[i];
    weight = weight + 0.5;
    if (i + 1 < bands) {
      sum = sum + 0.25 * x[i + 1];
      weight = weight + 0.25;
    }
    // The weights add up to 1 inside and 0.75 at either end, so dividing keeps a flat curve flat.
    // At the low end, 3 followed by 0 gives 1.5 / 0.75 = 2.
    y[i] = sum / weight;
  }
  return y;
}

MatchCurve match_curve_scaled(const std::array<double, 30>& reference_db, const std::array<double, 30>& mix_db,
                              bool group_means, double limit_scale) {
  MatchCurve c;
  for (std::size_t i = 0; i < bands; ++i) {
    c.raw_db[i] = reference_db[i] - mix_db[i];
    // Clamping comes before smoothing so that one extreme band cannot drag its neighbours far.
    c.clamped_db[i] = clamp_ignoring_nan(c.raw_db[i], -12.0, 12.0);
  }
  c.smoothed_db = smooth_bands(c.clamped_db);
  c.adjusted_db = c.smoothed_db;
  if (group_means) {
    const std::size_t starts[4] = {0, analysis::first_mid_band, analysis::first_high_band, bands};
    for (std::size_t g = 0; g < 3; ++g) {
      double weighted = 0.0;
      double total = 0.0;
      for (std::size_t i = starts[g]; i < starts[g + 1]; ++i) {
        // Weighting by the mix's power lets the loud bands of a group decide its mean.
        const double p = std::pow(10.0, mix_db[i] / 10.0);
        weighted = weighted + c.smoothed_db[i] * p;
        total = total + p;
      }
      const double mean = total > 0.0 ? weighted / total : 0.0;
      for (std::size_t i = starts[g]; i < starts[g + 1]; ++i) c.adjusted_db[i] = c.smoothed_db[i] - mean;
    }
  }

  // A negative or NaN scale becomes 0, which closes both limits and flattens the curve.
  const double scale = std::fmax(limit_scale, 0.0);
  const double cut = -6.0 * scale;
  // This average includes the band itself at half weight, so an inner band counts as a dip only
  // when over 20 dB below the mean of its two neighbours: -42 between two at -20 gives -31, and
  // -42 < -41.
  const std::array<double, 30> neighbourhood = smooth_bands(mix_db);
  for (std::size_t i = 0; i < bands; ++i) {
    // A notch more than 10 dB below its neighbourhood is never filled.
    const bool dip = mix_db[i] < neighbourhood[i] - 10.0;
    const double boost = (i < never_boosted || dip) ? 0.0 : 3.0 * scale;
    const double a = c.adjusted_db[i];
    c.curve_db[i] = clamp_ignoring_nan(a, cut, boost);
    // A value exactly on a limit is not marked as bound.
    c.binds[i] = a > boost ? Bind::Boost : (a < cut ? Bind::Cut : Bind::None);
  }
  return c;
}

}  // namespace tarvik::core::chain
