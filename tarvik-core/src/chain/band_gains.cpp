/*
 * Works out gains in dB for three bands that move the levels m towards t. The differences lose
 * their mean and are clamped to ±6 dB, then pairs of bands are corrected in passes, so that a
 * quieter band gains on a louder one only within band_allowance_db. The overload taking o builds
 * on that result and shifts it.
 */
#include <cmath>
#include <stdexcept>

#include "tarvik/core/chain/planner.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::chain {

namespace {

// Band `high` may exceed band `low` by at most `allowance`: first a positive
// gain of `high` is lowered (at most to 0), then a negative gain of `low` is
// raised (at most to 0). What neither move can remove stays.
void hold_below(std::array<double, 3>& g, std::size_t high, std::size_t low, double allowance) {
  const double v = g[high] - g[low] - allowance;
  // The small tolerance keeps rounding residue from causing further moves, so the passes can
  // settle.
  if (!(v > 1e-12)) return;
  const double s = std::fmin(v, std::fmax(g[high], 0.0));
  g[high] = g[high] - s;
  g[low] = g[low] + std::fmin(v - s, std::fmax(-g[low], 0.0));
}

}  // namespace

double band_allowance_db(double d) {
  // Gaps of 0, 1 and 4 dB allow 2, 2 and 3 dB.
  if (d < 3.0) return std::fmin(3.0 - d, d + 2.0);
  return std::fmax(d - 1.0, 0.0);
}

std::array<double, 3> plan_band_gains_with(const std::array<double, 3>& m, const std::array<double, 3>& t,
                                           double x) {
  if (!(x >= 0.0)) throw std::invalid_argument("plan_band_gains_with: the tilt limit must be >= 0");
  std::array<double, 3> e{t[0] - m[0], t[1] - m[1], t[2] - m[2]};
  // The middle band's correction stays within x of the first band's: corrections 3, 9, 0 with x =
  // 3 become 3, 6, 0, and gains 0, 3, -3.
  e[1] = e[0] + clamp_ignoring_nan(e[1] - e[0], -x, x);
  const double mean = (e[0] + e[1] + e[2]) / 3.0;
  std::array<double, 3> g{};
  for (std::size_t k = 0; k < 3; ++k) g[k] = clamp_ignoring_nan(e[k] - mean, -6.0, 6.0);

  // Correcting one pair can upset another, hence the repeats.
  for (int pass = 0; pass < 16; ++pass) {
    const std::array<double, 3> before = g;
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        if (j == i) continue;
        const double d = m[i] - m[j];
        if (d > 0.0) {
          hold_below(g, j, i, band_allowance_db(d));
        } else if (d == 0.0 && i < j) {
          // A tie has no louder band, so both directions are held, once per pair.
          hold_below(g, i, j, band_allowance_db(0.0));
          hold_below(g, j, i, band_allowance_db(0.0));
        }
      }
    }
    if (g == before) break;
  }
  return g;
}

std::array<double, 3> plan_band_gains_with(const std::array<double, 3>& m, const std::array<double, 3>& t, double x,
                                           const std::array<double, 3>& o) {
  std::array<double, 3> g = plan_band_gains_with(m, t, x);
  if (o[0] == 0.0 && o[1] == 0.0 && o[2] == 0.0) return g;
  const double mean = (o[0] + o[1] + o[2]) / 3.0;
  // Only differences within o count: 3, 0, 0 adds 2, -1, -1.
  for (std::size_t k = 0; k < 3; ++k) g[k] = clamp_ignoring_nan(g[k] + (o[k] - mean), -6.0, 6.0);
  return g;
}

}  // namespace tarvik::core::chain
