#include "tarvik/core/dsp/shaver.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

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

namespace {

// Channels present in all three band sets and the shaver, and the shortest
// of their lengths.
std::pair<std::size_t, std::size_t> extent(std::span<const std::vector<double>> low,
                                           std::span<const std::vector<double>> mid,
                                           std::span<const std::vector<double>> high, std::size_t channels) {
  const std::size_t used = std::min({low.size(), mid.size(), high.size(), channels});
  if (used == 0) return {0, 0};
  std::size_t len = low[0].size();
  for (std::size_t c = 0; c < used; ++c) len = std::min({len, low[c].size(), mid[c].size(), high[c].size()});
  return {used, len};
}

}  // namespace

void PeakShaver::process_bands(std::span<std::vector<double>> low, std::span<std::vector<double>> mid,
                               std::span<std::vector<double>> high) {
  const auto [used, len] = extent(low, mid, high, channels);
  const std::array<std::span<std::vector<double>>, 3> bands{low, mid, high};
  for (std::size_t j = 0; j < len; ++j) {
    envelope_step(envelopes, level_of(window_step(window, frames, peak_of(low, mid, high, used, j))));
    ++frames;
    for (std::size_t b = 0; b < 3; ++b) {
      const double e = envelopes[b];
      const double g = pull_of(e);
      for (std::size_t c = 0; c < used; ++c) {
        double& line = delays[b][c][delay_pos];
        double& sample = bands[b][c][j];
        const double d = line;
        line = sample;
        sample = shaved(d, e, g);
      }
    }
    if (++delay_pos == lookahead) delay_pos = 0;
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
