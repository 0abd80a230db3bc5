/*
 * Second-order filtering in double precision: each design function turns a frequency, with a gain
 * or q where needed, into five coefficients already divided by a0, and process runs them over a
 * block in place. The past two inputs and outputs are read at the start of a block and written
 * back at its end, so consecutive blocks filter as one signal.
 */
#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::dsp {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double sqrt2 = 1.4142135623730951;
// ln(2)/2: with it a peaking section is one third of an octave wide.
constexpr double half_ln2 = 0.34657359027997264;

struct Angle {
  double w0, c, s;
};

Angle angle(double freq_hz, double sample_rate) {
  const double w0 = freq_hz * two_pi / sample_rate;
  return {w0, std::cos(w0), std::sin(w0)};
}

}  // namespace

void Biquad::process(std::span<double> samples) {
  // The state lives in locals through the loop; the arithmetic is that of
  // process_sample, so both give the same bits.
  const Coefficients c = coefficients;
  double sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
  for (double& v : samples) {
    const double x = v;
    const double y = ((c.b0 * x + c.b1 * sx1) + c.b2 * sx2) - c.a1 * sy1 - c.a2 * sy2;
    sx2 = sx1;
    sx1 = x;
    sy2 = sy1;
    // Only the fed-back value is zeroed when tiny; the sample written out keeps y itself.
    sy1 = std::fabs(y) < state_flush ? 0.0 : y;
    v = y;
  }
  x1 = sx1;
  x2 = sx2;
  y1 = sy1;
  y2 = sy2;
}

Coefficients low_pass(double freq_hz, double sample_rate) {
  const auto [w0, c, s] = angle(freq_hz, sample_rate);
  // Equals s / (2q) with q = 1/sqrt2, the Butterworth case: about -3 dB at freq_hz, so two in a
  // row give -6 dB.
  const double alpha = s / sqrt2;
  const double a0 = 1.0 + alpha;
  const double b0 = (1.0 - c) * 0.5 / a0;
  return {b0, (1.0 - c) / a0, b0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

Coefficients high_pass(double freq_hz, double sample_rate) {
  const auto [w0, c, s] = angle(freq_hz, sample_rate);
  const double alpha = s / sqrt2;
  const double a0 = 1.0 + alpha;
  const double b0 = (1.0 + c) * 0.5 / a0;
  return {b0, -(1.0 + c) / a0, b0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

// The numerator is the denominator reversed, so only phase changes. That phase matches the sum of
// a doubled low_pass and a doubled high_pass at the same frequency, which lets Crossover align its
// low band with the other two.
Coefficients all_pass(double freq_hz, double sample_rate) {
  const auto [w0, c, s] = angle(freq_hz, sample_rate);
  const double alpha = s / sqrt2;
  const double a0 = 1.0 + alpha;
  return {(1.0 - alpha) / a0, -2.0 * c / a0, a0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

Coefficients peaking_third_octave(double freq_hz, double gain_db, double sample_rate) {
  const auto [w0, c, s] = angle(freq_hz, sample_rate);
  const double a = std::pow(10.0, gain_db / 40.0);
  // w0 / s is 0 / 0 at zero frequency, so freq_hz must lie strictly between 0 and half of
  // sample_rate.
  const double q = 1.0 / (2.0 * std::sinh(w0 * (1.0 / 3.0) / s * half_ln2));
  const double alpha = s / (2.0 * q);
  const double a0 = 1.0 + alpha / a;
  return {(1.0 + alpha * a) / a0, -2.0 * c / a0, (1.0 - alpha * a) / a0, -2.0 * c / a0, (1.0 - alpha / a) / a0};
}

Coefficients high_shelf(double freq_hz, double q, double gain_db, double sample_rate) {
  const auto [w0, c, s] = angle(freq_hz, sample_rate);
  // The top of the shelf has gain a * a, hence 40: +20 dB gives a = 3.16 and a gain of 10.
  const double a = std::pow(10.0, gain_db / 40.0);
  const double alpha = s / (2.0 * q);
  const double k = 2.0 * std::sqrt(a) * alpha;
  const double a0 = (a + 1.0) - (a - 1.0) * c + k;
  return {a * ((a + 1.0) + (a - 1.0) * c + k) / a0, -2.0 * a * ((a - 1.0) + (a + 1.0) * c) / a0,
          a * ((a + 1.0) + (a - 1.0) * c - k) / a0, 2.0 * ((a - 1.0) - (a + 1.0) * c) / a0,
          ((a + 1.0) - (a - 1.0) * c - k) / a0};
}

}  // namespace tarvik::core::dsp
