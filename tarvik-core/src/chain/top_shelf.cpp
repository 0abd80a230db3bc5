/*
 * Finds the high-shelf gain, from -6 to 0 dB, that brings the power at 6 to 20 kHz relative to 2
 * to 6 kHz to a wanted ratio. It works on a power spectrum alone, without filtering audio: both
 * ends of the range are tried first, then the gain is bisected, which relies on the ratio rising
 * with the gain.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include "tarvik/core/chain/planner.hpp"
#include "tarvik/core/chain/response.hpp"
#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::chain {

namespace {

constexpr double shelf_freq_hz = 6000.0;
constexpr double shelf_q = 0.7071067811865476;

}  // namespace

std::optional<dsp::ShelfParams> plan_top_shelf(std::span<const double> freqs_hz, std::span<const double> powers,
                                               double sample_rate, double target_ratio_db,
                                               std::size_t* evaluations) {
  // A NaN target would fail every comparison below and drift to the full -6 dB cut.
  if (!std::isfinite(target_ratio_db)) return std::nullopt;
  const std::size_t n = std::min(freqs_hz.size(), powers.size());
  // The cosines do not depend on the gain, so they are computed once for up to 50 evaluations of
  // the ratio.
  std::vector<double> cos_w(n);
  std::vector<double> cos_2w(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 2.0 * std::numbers::pi * freqs_hz[i] / sample_rate;
    cos_w[i] = std::cos(w);
    cos_2w[i] = std::cos(2.0 * w);
  }
  // The top ratio of the spectrum shelved by g dB; absent without power in
  // either range.
  auto ratio = [&](double gain_db) -> std::optional<double> {
    if (evaluations) ++*evaluations;
    const dsp::Coefficients c = dsp::high_shelf(shelf_freq_hz, shelf_q, gain_db, sample_rate);
    double mid = 0.0;
    double top = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double f = freqs_hz[i];
      const bool in_mid = f >= 2000.0 && f < 6000.0;
      const bool in_top = f >= 6000.0 && f < 20000.0;
      if (!in_mid && !in_top) continue;
      const double shaped = powers[i] * section_power_gain(c, cos_w[i], cos_2w[i]);
      if (in_mid) mid = mid + shaped;
      else top = top + shaped;
    }
    // Written as negations so that a NaN sum is rejected too.
    if (!(mid > 0.0) || !(top > 0.0)) return std::nullopt;
    return 10.0 * std::log10(top / mid);
  };
  auto plan = [](double gain_db) { return dsp::ShelfParams{shelf_freq_hz, shelf_q, gain_db}; };

  const std::optional<double> at_floor = ratio(-6.0);
  if (!at_floor) return std::nullopt;
  if (target_ratio_db <= *at_floor) return plan(-6.0);
  const std::optional<double> at_zero = ratio(0.0);
  if (!at_zero) return std::nullopt;
  // The shelf never boosts: a spectrum already at or below the target gets 0 dB, which
  // plan_top_shelf_for turns into no shelf.
  if (target_ratio_db >= *at_zero) return plan(0.0);
  double lo = -6.0;
  double hi = 0.0;
  // The first try is -3 dB, and a ratio below the target moves the search to -3 to 0. After 48
  // halvings the range is about 2e-14 dB wide.
  for (int step = 0; step < 48; ++step) {
    const double mid = (lo + hi) * 0.5;
    const std::optional<double> r = ratio(mid);
    if (!r) return std::nullopt;
    if (*r < target_ratio_db) lo = mid;
    else hi = mid;
  }
  return plan((lo + hi) * 0.5);
}

}  // namespace tarvik::core::chain
