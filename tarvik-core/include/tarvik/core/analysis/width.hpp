#pragma once
// Stereo width of the low band.
#include <optional>
#include <span>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::analysis {

// Side over mid power, in dB, of channels 0 and 1 below `freq_hz` (two
// Butterworth low passes in a row, the crossover's low pass): −200 for
// identical channels; absent with fewer than two channels, no common frames,
// or no mid power (opposite channels).
std::optional<double> low_band_width_db(const AudioBuffer& buffer, double freq_hz);

// `low_band_width_db` of channels 0 and 1 given a stretch of both at a time,
// in order: the same value, to the bit, the filters' state carried across.
class LowBandWidthMeter {
 public:
  LowBandWidthMeter(double freq_hz, double sample_rate);
  // The next frames of channels 0 and 1 (as many of each).
  void add(std::span<const double> a, std::span<const double> b);
  // dB of the frames given so far; absent without any or without mid power.
  std::optional<double> db() const;

 private:
  dsp::Biquad a1_, a2_, b1_, b2_;
  double mid_power_ = 0.0;
  double side_power_ = 0.0;
};

}  // namespace tarvik::core::analysis
