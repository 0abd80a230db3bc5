#pragma once
// The 30-band match EQ: one third-octave peaking section per band of the
// spectrum's bands, moving a mix's tonal shape toward a reference.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::dsp {

inline constexpr std::size_t match_bands = analysis::band_count;
inline constexpr double match_max_gain_db = 12.0;
// 2^(1/6): a band's upper edge over its centre.
inline constexpr double band_upper_ratio = 1.122462048309373;

using MatchGains = std::array<double, match_bands>;

// The gain a band may run with at a rate: 0.0 when the band's upper edge
// (centre × 2^(1/6)) is not below half the rate, else the gain limited to
// ±12 dB; a NaN gain becomes 0.0 (the band stays off).
double guarded_match_gain(std::size_t band, double gain_db, double sample_rate);

// A caller equalising audio constructs one and runs `process_block` over the
// blocks in order; it has no delay to flush, and `reset` starts it again.
class MatchEq {
 public:
  // Keeps `gains_db` guarded and limited band by band (guarded_match_gain);
  // rate in Hz.
  MatchEq(std::size_t channels, const MatchGains& gains_db, double sample_rate);

  // Runs every band whose gain is not exactly 0.0 over each channel in
  // place, band 0 first; all gains 0.0 leave the samples untouched. A block
  // whose channel count differs from the EQ's (or is 0) is left alone.
  void process_block(std::span<std::vector<double>> channels);

  // Back to the state of a new EQ (the coefficients stay).
  void reset();

  const MatchGains& gains_db() const { return gains_db_; }  // as built, after the guard, dB
  double sample_rate() const { return sample_rate_; }         // Hz
  std::size_t channels() const { return filters_.size(); }
  // Bytes the EQ holds: the object and the sections it owns.
  std::size_t bytes_held() const;

 private:
  std::vector<std::vector<Biquad>> filters_;  // per channel, 30 bands
  MatchGains gains_db_{};
  double sample_rate_ = 0.0;
};

}  // namespace tarvik::core::dsp
