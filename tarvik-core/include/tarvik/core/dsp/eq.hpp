#pragma once
// The corrective high shelf: one section per channel, cutting only
// (−6 … 0 dB), so a planned shelf can tame a bright mix but never brighten it.
#include <cstddef>
#include <span>
#include <vector>

#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::dsp {

struct ShelfParams {
  double freq_hz = 0.0;  // corner frequency, Hz
  double q = 0.0;        // slope
  double gain_db = 0.0;  // gain above the corner, dB
};

inline constexpr double shelf_min_gain_db = -6.0;
inline constexpr double shelf_max_gain_db = 0.0;

// A caller filtering audio constructs one and runs `process_block` over the
// blocks in order; it has no delay to flush, and `reset` starts it again.
class HighShelf {
 public:
  // Keeps `params` with gain_db clamped into −6 … 0 dB (a NaN gain stays
  // NaN); rate in Hz.
  HighShelf(std::size_t channels, ShelfParams params, double sample_rate);

  // Filters every channel in place, continuing from the state; a block
  // whose channel count differs from the shelf's (or is 0) is left alone.
  void process_block(std::span<std::vector<double>> channels);

  // Back to the state of a new shelf (the coefficients stay).
  void reset();

  const ShelfParams& params() const { return params_; }  // as built, gain clamped
  std::size_t channels() const { return filters_.size(); }

 private:
  std::vector<Biquad> filters_;  // one per channel, same coefficients
  ShelfParams params_;
};

}  // namespace tarvik::core::dsp
