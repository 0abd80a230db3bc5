#pragma once
// Peak shaver of the multiband stage: when the summed bands peak above a
// threshold it pulls all three bands down together (at most 6 dB), with a
// lookahead so the reduction is in place before the peak, each band
// recovering at its own release speed. Every band is delayed by the lookahead.
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "tarvik/core/dsp/window_queue.hpp"

namespace tarvik::core::dsp {

struct ShaverParams {
  double threshold_db = 0.0;     // full-band peak level where shaving starts, dBFS
  double lookahead_ms = 0.0;
  double release_low_ms = 0.0;
  double release_mid_ms = 0.0;
  double release_high_ms = 0.0;

  friend bool operator==(const ShaverParams&, const ShaverParams&) = default;  // NaN equals nothing
};

struct PeakShaver {
  WindowQueue window;  // (frame index, peak), peaks falling front to back
  // Per band (low, mid, high) and channel a delay line of L samples.
  std::array<std::vector<std::vector<double>>, 3> delays;
  ShaverParams params;
  std::size_t channels = 0;
  double threshold = 0.0;      // linear, 10^(threshold_db / 20)
  std::size_t lookahead = 1;   // L frames, at least 1
  double attack_coef = 0.0;    // coef(L / 8)
  std::array<double, 3> release_coefs{};
  std::size_t delay_pos = 0;
  std::array<double, 3> envelopes{};  // gain reduction of each band, dB (≥ 0)
  std::uint64_t frames = 0;

  // `lookahead_ms` and the release times in ms; rate in Hz.
  PeakShaver(std::size_t channels, const ShaverParams& params, double sample_rate);

  // Shaves the three band sets (one sequence per channel each) in place,
  // over the channels present in all three and in the shaver and the
  // shortest of their lengths. The bands come out delayed by L frames.
  void process_bands(std::span<std::vector<double>> low, std::span<std::vector<double>> mid,
                     std::span<std::vector<double>> high);

  // The parts of process_bands' step of frame j, for callers that run them
  // apart. The frame's peak: the largest |low + mid + high| over the first
  // `used` channels (NaN ignored).
  static double peak_of(std::span<const std::vector<double>> low, std::span<const std::vector<double>> mid,
                        std::span<const std::vector<double>> high, std::size_t used, std::size_t j) {
    double p = 0.0;
    for (std::size_t c = 0; c < used; ++c) {
      const double a = std::fabs((low[c][j] + mid[c][j]) + high[c][j]);
      p = a > p ? a : p;
    }
    return p;
  }
  // Frame `frame`'s peak joins `queue`, a window of the lookahead's peaks;
  // returns the window's largest. The window after frame f depends only on
  // the peaks of frames f − L … f, so one started L + 1 frames early, from
  // any state, agrees from frame f on.
  double window_step(WindowQueue& queue, std::uint64_t frame, double peak) const {
    while (!queue.empty() && !(queue.back().value > peak)) queue.pop_back();
    queue.push_back({frame, peak});
    while (queue.front().index + lookahead < frame) queue.pop_front();
    return queue.front().value;
  }
  // The level (dB over the threshold, 0 … 6) the envelopes follow for the
  // window's largest peak m.
  double level_of(double m) const { return m > threshold ? std::fmin(20.0 * std::log10(m / threshold), 6.0) : 0.0; }
  // The three envelopes' step toward level x (`e`: the envelopes, the
  // shaver's own or a caller's copy).
  void envelope_step(std::array<double, 3>& e3, double x) const {
    for (std::size_t b = 0; b < 3; ++b) {
      double& e = e3[b];
      e = e + (x - e) * (x > e ? attack_coef : release_coefs[b]);
      if (e < 1e-9) e = 0.0;  // negative values included
    }
  }

  // The last part, for one band's sample `d` leaving the delay
  // line at envelope `e`, where `pull` is pull_of(e).
  static double pull_of(double e) { return e > 0.0 ? std::pow(10.0, -e / 20.0) : 1.0; }
  static double shaved(double d, double e, double pull) { return e > 0.0 ? d * pull : d; }

  // Back to the state of a new shaver.
  void reset();

};

}  // namespace tarvik::core::dsp
