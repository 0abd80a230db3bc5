#include "tarvik/core/analysis/width.hpp"

#include <algorithm>
#include <cmath>

#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::analysis {

std::optional<double> low_band_width_db(const AudioBuffer& buffer, double freq_hz) {
  if (buffer.channels.size() < 2) return std::nullopt;
  const auto& a = buffer.channels[0];
  const auto& b = buffer.channels[1];
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return std::nullopt;
  const dsp::Coefficients lp = dsp::low_pass(freq_hz, buffer.sample_rate);
  dsp::Biquad a1(lp), a2(lp), b1(lp), b2(lp);
  double mid_power = 0.0, side_power = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double l0 = a2.process_sample(a1.process_sample(a[i]));
    const double l1 = b2.process_sample(b1.process_sample(b[i]));
    const double mid = (l0 + l1) * 0.5;
    const double side = (l0 - l1) * 0.5;
    mid_power += mid * mid;
    side_power += side * side;
  }
  if (!(mid_power > 0.0)) return std::nullopt;
  const double ratio = side_power / mid_power;
  return ratio > 0.0 ? 10.0 * std::log10(ratio) : -200.0;
}

}  // namespace tarvik::core::analysis
