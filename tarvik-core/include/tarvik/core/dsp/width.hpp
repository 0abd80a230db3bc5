#pragma once
// Low-band width stage: measures how wide the stereo image is below a
// crossover frequency (side-to-mid power of the low band) and narrows it
// toward a target by turning down the low band's side signal. It never
// widens, narrows by at most 24 dB of side reduction, waits for a warm-up of
// non-silent low band before it measures, and glides to new gains.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::dsp {

struct WidthParams {
  double freq_hz = 0.0;    // low-band edge
  double target_db = 0.0;  // wanted side-to-mid power ratio of the low band, dB
  double smooth_ms = 0.0;  // power smoothing time and warm-up length
  double fall_ms = 0.0;    // fall time of the measured width
};

struct LowBandWidth {
  // Per channel: low pass, low pass, high pass, high pass at `freq_hz`
  // (Q = 1/√2); present only for exactly two channels.
  std::vector<std::array<Biquad, 4>> filters;
  WidthParams params;
  std::size_t channels = 0;
  double smooth_coef = 1.0;
  double fall_coef = 1.0;
  std::uint64_t warmup = 1;      // H frames, at least 1
  std::uint64_t warm_count = 0;  // non-silent frames since the last silence, up to H
  std::uint64_t ramp_count = 0;  // steps of the current gain ramp, up to H
  double ramp_start_db = 0.0;    // side gain when the ramp began
  double mid_power = 0.0;
  double side_power = 0.0;
  double width_db = 0.0;           // last measured width, dB
  double smoothed_width_db = 0.0;  // instant rise, slow fall
  double side_gain_db = 0.0;       // gain on the low band's side, dB (−24 … 0)

  // Rate in Hz.
  LowBandWidth(std::size_t channels, const WidthParams& params, double sample_rate);

  // Processes a stereo block in place; does nothing unless the stage and the
  // block have exactly two channels of the same, non-zero length.
  void process_block(std::span<std::vector<double>> block);
};

}  // namespace tarvik::core::dsp
