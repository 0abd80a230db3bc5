/*
 * Narrows the low band of a stereo signal when its side level exceeds a target relative to its
 * mid. Each frame is split by low- and high-pass filters, the low part becomes mid and side, and
 * their smoothed powers give a width in dB. The gain derived from it scales the side before the
 * high part is added back. Filters, powers and counters carry over between blocks, so successive
 * calls continue one signal until reset.
 */
#include "tarvik/core/dsp/width.hpp"

#include <cmath>

#include "tarvik/core/dsp/smoothing.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::dsp {

LowBandWidth::LowBandWidth(std::size_t channel_count, const WidthParams& p, double sample_rate)
    : params_(p), channels_(channel_count) {
  if (channels_ == 2) {
    const Biquad lp(low_pass(params_.freq_hz, sample_rate));
    const Biquad hp(high_pass(params_.freq_hz, sample_rate));
    // Per channel, two low-pass stages then two high-pass ones. Other channel counts leave
    // filters_ empty, and process_block then returns without touching the audio.
    filters_.assign(2, {lp, lp, hp, hp});
  }
  const double smooth_frames = sample_rate * params_.smooth_ms / 1000.0;
  smooth_coef_ = smoothing_coef(smooth_frames);
  fall_coef_ = smoothing_coef(sample_rate * params_.fall_ms / 1000.0);
  // At least 1, because process_block divides by it while ramping.
  warmup_ = std::max<std::uint64_t>(1, round_frames(smooth_frames));
  width_db_ = smoothed_width_db_ = params_.target_db;
}

void LowBandWidth::process_block(std::span<std::vector<double>> block) {
  if (channels_ != 2 || filters_.size() != 2 || block.size() != 2) return;
  auto& left = block[0];
  auto& right = block[1];
  if (left.empty() || left.size() != right.size()) return;

  const double h = static_cast<double>(warmup_);
  // The linear side gain is recomputed only when its dB value changes.
  double gain_db_now = side_gain_db_;
  double side_scale = std::pow(10.0, gain_db_now / 20.0);
  auto& fl = filters_[0];
  auto& fr = filters_[1];
  for (std::size_t i = 0; i < left.size(); ++i) {
    const double l = left[i], r = right[i];
    const double low_l = fl[1].process_sample(fl[0].process_sample(l));
    const double high_l = fl[3].process_sample(fl[2].process_sample(l));
    const double low_r = fr[1].process_sample(fr[0].process_sample(r));
    const double high_r = fr[3].process_sample(fr[2].process_sample(r));
    const double mid = (low_l + low_r) * 0.5;
    const double side = (low_l - low_r) * 0.5;

    mid_power_ = mid_power_ + (mid * mid - mid_power_) * smooth_coef_;
    // Flushed to zero so that a long decay does not linger among subnormal numbers.
    if (mid_power_ < 1e-30) mid_power_ = 0.0;
    side_power_ = side_power_ + (side * side - side_power_) * smooth_coef_;
    if (side_power_ < 1e-30) side_power_ = 0.0;

    bool measure = false;
    if (mid_power_ <= 1e-8) {
      warm_count_ = 0;  // silence in the low band: warm up again when it returns
    } else if (warm_count_ < warmup_) {
      ++warm_count_;
      if (warm_count_ == warmup_) {
        // Warm-up just ended: ramp from the gain in force, so the first measurement causes no
        // jump.
        ramp_count_ = 0;
        ramp_start_db_ = side_gain_db_;
        measure = true;
      }
    } else {
      measure = true;
    }

    if (measure) {
      // Reached only past the silence test above, so the divisor is not zero.
      const double ratio = side_power_ / mid_power_;
      const double w = ratio > 0.0 ? 10.0 * std::log10(ratio) : -200.0;
      width_db_ = w;
      // Rises at once but falls gradually by fall_coef_.
      smoothed_width_db_ = w > smoothed_width_db_ ? w : smoothed_width_db_ + (w - smoothed_width_db_) * fall_coef_;
      // Cuts only, by at most 24 dB: target -10 and smoothed width -4 give -6.
      const double g = std::fmin(std::fmax(params_.target_db - smoothed_width_db_, -24.0), 0.0);
      if (ramp_count_ < warmup_) {
        ++ramp_count_;
        // The last step takes g itself, free of rounding; with warmup_ at 4 the first step covers
        // a quarter of the way.
        side_gain_db_ = ramp_count_ == warmup_
                            ? g
                            : ramp_start_db_ + (static_cast<double>(ramp_count_) / h) * (g - ramp_start_db_);
      } else {
        side_gain_db_ = g;
      }
    }

    double shaped = side;
    if (side_gain_db_ != 0.0) {
      if (side_gain_db_ != gain_db_now) {
        gain_db_now = side_gain_db_;
        side_scale = std::pow(10.0, gain_db_now / 20.0);
      }
      shaped = side * side_scale;
    }
    // With shaped equal to side, these sums restore low_l and low_r.
    left[i] = high_l + (mid + shaped);
    right[i] = high_r + (mid - shaped);
  }
}

void LowBandWidth::reset() {
  for (auto& channel : filters_) {
    for (Biquad& f : channel) f.reset();
  }
  warm_count_ = ramp_count_ = 0;
  ramp_start_db_ = mid_power_ = side_power_ = side_gain_db_ = 0.0;
  width_db_ = smoothed_width_db_ = params_.target_db;
}

}  // namespace tarvik::core::dsp
