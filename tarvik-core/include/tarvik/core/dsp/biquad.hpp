#pragma once
// The second-order filter section every equaliser, crossover and width stage
// is built from, and the coefficient formulas they use (RBJ cookbook forms,
// written with a fixed evaluation order so that every caller gets the same
// bits).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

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

// A value of the recursion below: a double, or a GCC vector of doubles whose
// lanes each carry a signal of their own.
template <class V>
inline V splat(double x) {
  if constexpr (std::is_floating_point_v<V>) {
    return x;
  } else {
    V v{};
    for (std::size_t lane = 0; lane < sizeof(V) / sizeof(double); ++lane) v[lane] = x;
    return v;
  }
}

// |y| < state_flush → 0, lane by lane. For vectors the magnitude is the value
// with its sign bit cleared: one operation on the feedback path instead of a
// compare and a select; the same result as fabs.
template <class V>
inline V flush_state(V y) {
  if constexpr (std::is_floating_point_v<V>) {
    return std::fabs(y) < state_flush ? 0.0 : y;
  } else {
    using Bits = decltype(y < y);  // the signed integer vector of V's shape
    const Bits magnitude = reinterpret_cast<Bits>(y) & INT64_MAX;
    return reinterpret_cast<V>(magnitude) < state_flush ? V{} : y;
  }
}

// The direct form I recursion every section runs, on one value or on lanes:
// y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2, summed left to right. The
// returned value is never flushed; only the stored y1 is. `c` holds b0 … a2
// as V (or as doubles when V is double).
template <class V, class C>
inline V direct_form_1(const C& c, V& x1, V& x2, V& y1, V& y2, V x) {
  const V y = ((c.b0 * x + c.b1 * x1) + c.b2 * x2) - c.a1 * y1 - c.a2 * y2;
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = flush_state(y);
  return y;
}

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
  double process_sample(double x) { return direct_form_1(coefficients, x1, x2, y1, y2, x); }

  // A sequence through the section in place, continuing from the state.
  void process(std::span<double> samples);

  // Clears the state (coefficients stay).
  void reset() { x1 = x2 = y1 = y2 = 0.0; }
};

// One section run on the lanes of V at once, each lane its own signal with
// the same coefficients: each lane has the bits of a Biquad run alone.
template <class V>
struct BiquadLanes {
  struct {
    V b0, b1, b2, a1, a2;
  } coefficients;
  V x1{};
  V x2{};
  V y1{};
  V y2{};

  explicit BiquadLanes(const Coefficients& c)
      : coefficients{splat<V>(c.b0), splat<V>(c.b1), splat<V>(c.b2), splat<V>(c.a1), splat<V>(c.a2)} {}

  V process_sample(V x) { return direct_form_1(coefficients, x1, x2, y1, y2, x); }
};

// Two sections of the same coefficients in the two lanes of V, and their
// states handed back: each lane continues its own section to the bit.
template <class V>
BiquadLanes<V> paired_lanes(const Biquad& a, const Biquad& b) {
  BiquadLanes<V> l(a.coefficients);
  l.x1 = V{a.x1, b.x1};
  l.x2 = V{a.x2, b.x2};
  l.y1 = V{a.y1, b.y1};
  l.y2 = V{a.y2, b.y2};
  return l;
}

template <class V>
void store_lanes(const BiquadLanes<V>& l, Biquad& a, Biquad& b) {
  a.x1 = l.x1[0], a.x2 = l.x2[0], a.y1 = l.y1[0], a.y2 = l.y2[0];
  b.x1 = l.x1[1], b.x2 = l.x2[1], b.y1 = l.y1[1], b.y2 = l.y2[1];
}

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
