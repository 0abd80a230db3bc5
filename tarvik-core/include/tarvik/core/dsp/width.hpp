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

// A caller narrowing audio constructs one and runs `process_block` over the
// blocks in order; it has no delay to flush, and `reset` starts it again.
class LowBandWidth {
 public:
  // Rate in Hz.
  LowBandWidth(std::size_t channels, const WidthParams& params, double sample_rate);

  // Processes a stereo block in place; does nothing unless the stage and the
  // block have exactly two channels of the same, non-zero length.
  void process_block(std::span<std::vector<double>> block);

  // Back to the state of a new stage: counters, powers and gains, and the
  // filters' histories (the coefficients stay).
  void reset();

  const WidthParams& params() const { return params_; }
  std::size_t channels() const { return channels_; }
  double smooth_coef() const { return smooth_coef_; }
  double fall_coef() const { return fall_coef_; }
  std::uint64_t warmup() const { return warmup_; }          // H frames, at least 1
  std::uint64_t warm_count() const { return warm_count_; }  // non-silent frames since the last silence, up to H
  double width_db() const { return width_db_; }             // last measured width, dB
  double smoothed_width_db() const { return smoothed_width_db_; }  // instant rise, slow fall, dB
  double side_gain_db() const { return side_gain_db_; }             // gain on the low band's side, dB (−24 … 0)
  double mid_power() const { return mid_power_; }                   // smoothed power of the low band's mid
  std::uint64_t ramp_count() const { return ramp_count_; }          // steps of the current gain ramp, up to H
  double ramp_start_db() const { return ramp_start_db_; }           // side gain when the ramp began, dB

 private:
  // Per channel: low pass, low pass, high pass, high pass at `freq_hz`
  // (Q = 1/√2); present only for exactly two channels.
  std::vector<std::array<Biquad, 4>> filters_;
  WidthParams params_;
  std::size_t channels_ = 0;
  double smooth_coef_ = 1.0;
  double fall_coef_ = 1.0;
  std::uint64_t warmup_ = 1;
  std::uint64_t warm_count_ = 0;
  std::uint64_t ramp_count_ = 0;
  double ramp_start_db_ = 0.0;
  double mid_power_ = 0.0;
  double side_power_ = 0.0;
  double width_db_ = 0.0;
  double smoothed_width_db_ = 0.0;
  double side_gain_db_ = 0.0;
};

}  // namespace tarvik::core::dsp
