#include "tarvik/core/chain/response.hpp"

#include <cmath>
#include <numbers>

namespace tarvik::core::chain {

double section_power_gain(const dsp::Coefficients& c, double cos_w, double cos_2w) {
  const double num = c.b0 * c.b0 + c.b1 * c.b1 + c.b2 * c.b2 + 2.0 * c.b1 * (c.b0 + c.b2) * cos_w +
                     2.0 * c.b0 * c.b2 * cos_2w;
  const double den = 1.0 + c.a1 * c.a1 + c.a2 * c.a2 + 2.0 * c.a1 * (1.0 + c.a2) * cos_w + 2.0 * c.a2 * cos_2w;
  return num / den;
}

double section_power_gain_phi(const dsp::Coefficients& c, double phi) {
  // |b0 + b1·z⁻¹ + b2·z⁻²|² on the unit circle, written around its value at
  // 0 Hz so that nothing large cancels at low frequencies.
  const double b_sum = c.b0 + c.b1 + c.b2;
  const double a_sum = 1.0 + c.a1 + c.a2;
  const double num = b_sum * b_sum - phi * (c.b0 * c.b1 + 4.0 * c.b0 * c.b2 + c.b1 * c.b2) + phi * phi * c.b0 * c.b2;
  const double den = a_sum * a_sum - phi * (c.a1 + 4.0 * c.a2 + c.a1 * c.a2) + phi * phi * c.a2;
  return num / den;
}

double response_phi(double freq_hz, double sample_rate) {
  const double s = std::sin(std::numbers::pi * freq_hz / sample_rate);
  return 4.0 * s * s;
}

}  // namespace tarvik::core::chain
