#pragma once
// The second-order filter section every equaliser, crossover and width stage
// is built from, and the coefficient formulas they use (RBJ cookbook forms,
// written with a fixed evaluation order so that every caller gets the same
// bits).
#include <cmath>
#include <span>

namespace tarvik::core::dsp {

// b0, b1, b2, a1, a2, already divided by a0.
struct Coefficients {
  double b0 = 1.0;
  double b1 = 0.0;
  double b2 = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;
};

// Magnitudes below this are stored as 0 in a section's recursion state, so a
// decaying tail never reaches subnormal numbers.
inline constexpr double state_flush = 1e-30;

// One section, direct form I: the coefficients and the last two inputs and
// outputs. Copying it copies its state; a copy continues exactly as the
// original would.
struct Biquad {
  Coefficients coefficients;
  double x1 = 0.0;
  double x2 = 0.0;
  double y1 = 0.0;
  double y2 = 0.0;

  Biquad() = default;
  explicit Biquad(const Coefficients& c) : coefficients(c) {}

  // One sample through the section. The returned value is never flushed;
  // only the stored y1 is.
  double process_sample(double x) {
    const Coefficients& c = coefficients;
    const double y = ((c.b0 * x + c.b1 * x1) + c.b2 * x2) - c.a1 * y1 - c.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = std::fabs(y) < state_flush ? 0.0 : y;
    return y;
  }

  // A sequence through the section in place, continuing from the state.
  void process(std::span<double> samples);

  // Clears the state (coefficients stay).
  void reset() { x1 = x2 = y1 = y2 = 0.0; }
};

// Crossover sections, Q = 1/√2 (Butterworth); two in a row make a
// fourth-order Linkwitz-Riley filter. Frequencies and rates in Hz.
Coefficients low_pass(double freq_hz, double sample_rate);
Coefficients high_pass(double freq_hz, double sample_rate);
// Unity magnitude with the phase of the Q = 1/√2 low/high pair at freq_hz.
Coefficients all_pass(double freq_hz, double sample_rate);

// Peaking section one third of an octave wide at every centre frequency;
// gain in dB at the centre.
Coefficients peaking_third_octave(double freq_hz, double gain_db, double sample_rate);

// High shelf: gain_db above freq_hz, slope set by q.
Coefficients high_shelf(double freq_hz, double q, double gain_db, double sample_rate);

}  // namespace tarvik::core::dsp
