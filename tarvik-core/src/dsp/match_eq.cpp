#include "tarvik/core/dsp/match_eq.hpp"

#include <cmath>

namespace tarvik::core::dsp {

double guarded_match_gain(std::size_t band, double gain_db, double sample_rate) {
  const double centre = analysis::centres_hz()[band];
  if (!(sample_rate * 0.5 > centre * band_upper_ratio)) return 0.0;
  // A NaN gain would turn every sample of the band into NaN; it means no
  // correction is known, so the band stays off.
  if (std::isnan(gain_db)) return 0.0;
  return std::fmin(std::fmax(gain_db, -match_max_gain_db), match_max_gain_db);
}

MatchEq::MatchEq(std::size_t channels, double rate, MatchGains& gains) : sample_rate(rate) {
  const auto centres = analysis::centres_hz();
  std::vector<Biquad> bands(match_bands);
  for (std::size_t k = 0; k < match_bands; ++k) {
    gains[k] = guarded_match_gain(k, gains[k], rate);
    bands[k] = Biquad(peaking_third_octave(centres[k], gains[k], rate));
  }
  gains_db = gains;
  filters.assign(channels, bands);
}

void MatchEq::process_block(std::span<std::vector<double>> channels) {
  if (channels.empty() || channels.size() != filters.size()) return;
  // Each sample passes the active bands in order, band 0 first. That gives
  // the same bits as running band after band over the whole channel (every
  // section sees the same inputs in the same order), but lets the processor
  // overlap one band's recursion with the next band's, which a
  // band-after-band loop, bound by each recursion's latency, cannot.
  std::array<Biquad, match_bands> active;
  std::array<std::size_t, match_bands> band{};
  for (std::size_t ch = 0; ch < channels.size(); ++ch) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < match_bands; ++k)
      if (gains_db[k] != 0.0) {
        band[count] = k;
        active[count++] = filters[ch][k];
      }
    if (count == 0) continue;
    for (double& v : channels[ch]) {
      double y = v;
      for (std::size_t k = 0; k < count; ++k) y = active[k].process_sample(y);
      v = y;
    }
    for (std::size_t k = 0; k < count; ++k) filters[ch][band[k]] = active[k];
  }
}

}  // namespace tarvik::core::dsp
