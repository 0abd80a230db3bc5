#pragma once
// Low / mid / high balance, levels and peaks of a track at two crossover
// edges.
#include <array>

#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/buffer.hpp"

namespace tarvik::core::analysis {

struct BandAnalysis {
  std::array<double, 3> share_db{};  // low, mid, high share of the total power, dB
  std::array<double, 3> rms_db{};    // each band's RMS over all channels, dBFS
  std::array<double, 3> peak_db{};   // each band's largest |x|, dBFS
  double crest_db = 0.0;             // peak − RMS level of the unsplit signal, dB
};

// `band_analysis_with` with the Welch shares at the given edges.
BandAnalysis band_analysis(const AudioBuffer& buffer, double edge1_hz, double edge2_hz);

// Splits every channel with the Linkwitz-Riley crossover at the two edges
// (Hz). With `use_spectrum` the shares come from the third-octave spectrum's
// groups (250 / 2000 Hz whatever the edges) when it can be computed; else
// from the Welch spectrum of the mono mix at the edges. Levels of nothing are
// −200 dB. The buffer must hold at least one channel with one frame.
BandAnalysis band_analysis_with(const AudioBuffer& buffer, double edge1_hz, double edge2_hz, bool use_spectrum);
// The same of a signal read by pieces, each channel once, bit for bit.
BandAnalysis band_analysis_with(const SignalPieces& signal, double edge1_hz, double edge2_hz, bool use_spectrum);

}  // namespace tarvik::core::analysis
