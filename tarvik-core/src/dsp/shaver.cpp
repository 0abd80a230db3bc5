#include "tarvik/core/dsp/shaver.hpp"

#include <algorithm>
#include <cmath>

#include "tarvik/core/dsp/smoothing.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::dsp {

PeakShaver::PeakShaver(std::size_t channel_count, const ShaverParams& p, double sample_rate)
    : params(p), channels(channel_count) {
  threshold = std::pow(10.0, params.threshold_db / 20.0);
  lookahead = std::max<std::size_t>(1, round_frames(sample_rate * (params.lookahead_ms / 1000.0)));
  attack_coef = smoothing_coef(static_cast<double>(lookahead) * 0.125);
  release_coefs = {smoothing_coef(sample_rate * (params.release_low_ms / 1000.0)),
                   smoothing_coef(sample_rate * (params.release_mid_ms / 1000.0)),
                   smoothing_coef(sample_rate * (params.release_high_ms / 1000.0))};
  for (auto& band : delays) band.assign(channels, std::vector<double>(lookahead, 0.0));
  // The window spans frames − L … frames: L + 1 entries, plus the one added.
  window = WindowQueue(lookahead + 2);
}

void PeakShaver::process_bands(std::span<std::vector<double>> low, std::span<std::vector<double>> mid,
                               std::span<std::vector<double>> high) {
  const std::size_t used = std::min({low.size(), mid.size(), high.size(), channels});
  if (used == 0) return;
  std::size_t len = low[0].size();
  for (std::size_t c = 0; c < used; ++c) len = std::min({len, low[c].size(), mid[c].size(), high[c].size()});
  const std::array<std::span<std::vector<double>>, 3> bands{low, mid, high};

  for (std::size_t j = 0; j < len; ++j) {
    double p = 0.0;
    for (std::size_t c = 0; c < used; ++c) {
      const double a = std::fabs((low[c][j] + mid[c][j]) + high[c][j]);
      p = a > p ? a : p;  // NaN ignored
    }
    while (!window.empty() && !(window.back().value > p)) window.pop_back();
    window.push_back({frames, p});
    while (window.front().index + lookahead < frames) window.pop_front();
    const double m = window.front().value;

    const double x = m > threshold ? std::fmin(20.0 * std::log10(m / threshold), 6.0) : 0.0;
    for (std::size_t b = 0; b < 3; ++b) {
      double& e = envelopes[b];
      e = e + (x - e) * (x > e ? attack_coef : release_coefs[b]);
      if (e < 1e-9) e = 0.0;  // negative values included
      const double g = e > 0.0 ? std::pow(10.0, -e / 20.0) : 1.0;
      for (std::size_t c = 0; c < used; ++c) {
        double& line = delays[b][c][delay_pos];
        double& sample = bands[b][c][j];
        const double d = line;
        line = sample;
        sample = e > 0.0 ? d * g : d;
      }
    }
    if (++delay_pos == lookahead) delay_pos = 0;
    ++frames;
  }
}

void PeakShaver::reset() {
  window.clear();
  for (auto& band : delays) {
    for (auto& line : band) std::fill(line.begin(), line.end(), 0.0);
  }
  delay_pos = 0;
  envelopes = {};
  frames = 0;
}

}  // namespace tarvik::core::dsp
