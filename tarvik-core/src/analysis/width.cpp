/*
 * Measures how wide a stereo signal is below a cutoff, as side power over mid power in decibels.
 * Filter states and sums live on between calls to add, so blocks must come in time order.
 */
#include "tarvik/core/analysis/width.hpp"

#include <algorithm>
#include <cmath>


namespace tarvik::core::analysis {

std::optional<double> low_band_width_db(const AudioBuffer& buffer, double freq_hz) {
  if (buffer.channels.size() < 2) return std::nullopt;
  const auto& a = buffer.channels[0];
  const auto& b = buffer.channels[1];
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return std::nullopt;
  LowBandWidthMeter meter(freq_hz, buffer.sample_rate);
  meter.add(std::span(a).first(n), std::span(b).first(n));
  return meter.db();
}

LowBandWidthMeter::LowBandWidthMeter(double freq_hz, double sample_rate) {
  const dsp::Coefficients lp = dsp::low_pass(freq_hz, sample_rate);
  // Two filters in series per channel. Both channels get the same coefficients, so filtering adds
  // no difference between them.
  a1_ = a2_ = b1_ = b2_ = dsp::Biquad(lp);
}

void LowBandWidthMeter::add(std::span<const double> a, std::span<const double> b) {
  // `b` must be at least as long as `a`.
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double l0 = a2_.process_sample(a1_.process_sample(a[i]));
    const double l1 = b2_.process_sample(b1_.process_sample(b[i]));
    const double mid = (l0 + l1) * 0.5;
    const double side = (l0 - l1) * 0.5;
    mid_power_ += mid * mid;
    side_power_ += side * side;
  }
}

std::optional<double> LowBandWidthMeter::db() const {
  if (!(mid_power_ > 0.0)) return std::nullopt;
  const double ratio = side_power_ / mid_power_;
  // Identical channels have no side power and give -200. One silent channel gives equal powers, so
  // 0 dB.
  return ratio > 0.0 ? 10.0 * std::log10(ratio) : -200.0;
}

}  // namespace tarvik::core::analysis
