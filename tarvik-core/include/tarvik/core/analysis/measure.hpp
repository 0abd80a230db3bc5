#pragma once
// Every figure the application keeps of a loaded track or a reference,
// computed in one call.
#include <array>
#include <cstdint>
#include <optional>

#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/buffer.hpp"

namespace tarvik::core::analysis {

struct Measurements {
  std::optional<double> lufs_i;             // integrated loudness, LUFS
  std::optional<double> lra;                // loudness range, LU
  std::optional<double> correlation;        // of channels 0 and 1, −1 … 1
  std::optional<double> low_band_width_db;  // side/mid power below 150 Hz, dB
  std::optional<double> top_ratio_db;       // top to upper-mid energy, dB
  // The spectrum's (low, mid, high) group shares, dB; present exactly when
  // `spectrum` is.
  std::optional<std::array<double, 3>> band_share_db;
  std::optional<Spectrum30> spectrum;
  double sample_rate = 0.0;  // Hz
  unsigned channels = 0;
  double duration_s = 0.0;        // frames / sample_rate; 0 without frames
  double true_peak_dbtp = -200.0;  // dBTP, −200 for silence
  double sample_peak_dbfs = -200.0;  // dBFS, over all channels
  double rms_dbfs = -200.0;          // of the mono mix, dBFS
  double crest_db = 0.0;             // sample peak − RMS, dB
  double dc_offset = 0.0;            // mean of the mono mix, linear
  double near_peak_pct = 0.0;  // % of frames with a channel within 0.5 dB of the peak
  bool non_finite = false;     // some sample is NaN or infinite
};

// Never fails: what cannot be measured is absent, levels of nothing are
// −200 dB.
Measurements measure(const AudioBuffer& buffer);

// The same measurements, to the bit, of a signal read by pieces (channels of
// one length, a program fault otherwise), a few seconds of it held at a
// time. Its longer measurements read the signal beside each other: `fill`
// is called from several threads at once, each call with its own `out`.
Measurements measure(const SignalPieces& signal);

// Correlation of channels 0 and 1 over their common length after removing
// each one's mean; absent with fewer than two channels, no common frames or a
// (nearly) silent channel.
std::optional<double> correlation(const AudioBuffer& buffer);

}  // namespace tarvik::core::analysis
