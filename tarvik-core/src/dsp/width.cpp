#include "tarvik/core/dsp/width.hpp"

#include <cmath>

#include "tarvik/core/dsp/smoothing.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::dsp {

LowBandWidth::LowBandWidth(std::size_t channel_count, const WidthParams& p, double sample_rate)
    : params(p), channels(channel_count) {
  if (channels == 2) {
    const Biquad lp(low_pass(params.freq_hz, sample_rate));
    const Biquad hp(high_pass(params.freq_hz, sample_rate));
    filters.assign(2, {lp, lp, hp, hp});
  }
  const double smooth_frames = sample_rate * params.smooth_ms / 1000.0;
  smooth_coef = smoothing_coef(smooth_frames);
  fall_coef = smoothing_coef(sample_rate * params.fall_ms / 1000.0);
  warmup = std::max<std::uint64_t>(1, round_frames(smooth_frames));
  width_db = smoothed_width_db = params.target_db;
}

void LowBandWidth::process_block(std::span<std::vector<double>> block) {
  if (channels != 2 || filters.size() != 2 || block.size() != 2) return;
  auto& left = block[0];
  auto& right = block[1];
  if (left.empty() || left.size() != right.size()) return;

  const double h = static_cast<double>(warmup);
  // The linear side gain is recomputed only when its dB value changes.
  double gain_db_now = side_gain_db;
  double side_scale = std::pow(10.0, gain_db_now / 20.0);
  auto& fl = filters[0];
  auto& fr = filters[1];
  for (std::size_t i = 0; i < left.size(); ++i) {
    const double l = left[i], r = right[i];
    const double low_l = fl[1].process_sample(fl[0].process_sample(l));
    const double high_l = fl[3].process_sample(fl[2].process_sample(l));
    const double low_r = fr[1].process_sample(fr[0].process_sample(r));
    const double high_r = fr[3].process_sample(fr[2].process_sample(r));
    const double mid = (low_l + low_r) * 0.5;
    const double side = (low_l - low_r) * 0.5;

    mid_power = mid_power + (mid * mid - mid_power) * smooth_coef;
    if (mid_power < 1e-30) mid_power = 0.0;
    side_power = side_power + (side * side - side_power) * smooth_coef;
    if (side_power < 1e-30) side_power = 0.0;

    bool measure = false;
    if (mid_power <= 1e-8) {
      warm_count = 0;  // silence in the low band: warm up again when it returns
    } else if (warm_count < warmup) {
      ++warm_count;
      if (warm_count == warmup) {
        ramp_count = 0;
        ramp_start_db = side_gain_db;
        measure = true;
      }
    } else {
      measure = true;
    }

    if (measure) {
      const double ratio = side_power / mid_power;
      const double w = ratio > 0.0 ? 10.0 * std::log10(ratio) : -200.0;
      width_db = w;
      smoothed_width_db = w > smoothed_width_db ? w : smoothed_width_db + (w - smoothed_width_db) * fall_coef;
      const double g = std::fmin(std::fmax(params.target_db - smoothed_width_db, -24.0), 0.0);
      if (ramp_count < warmup) {
        ++ramp_count;
        side_gain_db = ramp_count == warmup
                           ? g
                           : ramp_start_db + (static_cast<double>(ramp_count) / h) * (g - ramp_start_db);
      } else {
        side_gain_db = g;
      }
    }

    double shaped = side;
    if (side_gain_db != 0.0) {
      if (side_gain_db != gain_db_now) {
        gain_db_now = side_gain_db;
        side_scale = std::pow(10.0, gain_db_now / 20.0);
      }
      shaped = side * side_scale;
    }
    left[i] = high_l + (mid + shaped);
    right[i] = high_r + (mid - shaped);
  }
}

}  // namespace tarvik::core::dsp
