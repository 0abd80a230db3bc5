#pragma once
// Peak shaver of the multiband stage: when the summed bands peak above a
// threshold it pulls all three bands down together (at most 6 dB), with a
// lookahead so the reduction is in place before the peak, each band
// recovering at its own release speed. Every band is delayed by the lookahead.
#include <array>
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

  // Back to the state of a new shaver.
  void reset();
};

}  // namespace tarvik::core::dsp
