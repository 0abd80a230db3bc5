#include "tarvik/core/analysis/bands.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/analysis/welch.hpp"
#include "tarvik/core/dsp/crossover.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::analysis {
namespace {

constexpr std::size_t split_block_frames = 65536;

// Sum of squares and largest |x| (NaN ignored) of one band over all channels.
struct BandSums {
  double squares = 0.0;
  double peak = 0.0;

  void add(std::span<const double> samples) {
    for (double x : samples) {
      squares += x * x;
      peak = std::fmax(peak, std::fabs(x));
    }
  }
};

double rms_level(double squares, double count) {
  const double mean = squares / count;
  return mean > 0.0 ? 20.0 * std::log10(std::sqrt(mean)) : -200.0;
}

}  // namespace

BandAnalysis band_analysis(const AudioBuffer& buffer, double edge1_hz, double edge2_hz) {
  return band_analysis_with(buffer, edge1_hz, edge2_hz, false);
}

BandAnalysis band_analysis_with(const AudioBuffer& buffer, double edge1_hz, double edge2_hz, bool use_spectrum) {
  return band_analysis_with(pieces_of(buffer), edge1_hz, edge2_hz, use_spectrum);
}

BandAnalysis band_analysis_with(const SignalPieces& signal, double edge1_hz, double edge2_hz, bool use_spectrum) {
  BandAnalysis result;
  std::optional<Spectrum30> spectrum;
  if (use_spectrum) spectrum = spectrum30_with(signal, false);
  if (spectrum) {
    result.share_db = spectrum->group_db;
  } else {
    result.share_db = welch_share_db_of_mix(signal, edge1_hz, edge2_hz);
  }

  dsp::Crossover crossover(signal.channels(), edge1_hz, edge2_hz, signal.sample_rate);
  BandSums bands[3];
  BandSums whole;
  std::vector<double> low, mid, high;
  std::vector<double> piece;
  // Each channel after the last, in blocks, so that neither the channel nor
  // its three bands are ever held whole; the sums run over the samples in
  // the order the whole channel gives them.
  for (std::size_t c = 0; c < signal.channels(); ++c) {
    const std::size_t size = signal.lengths[c];
    for (std::size_t start = 0; start < size; start += split_block_frames) {
      piece.resize(std::min(split_block_frames, size - start));
      signal.fill(c, start, piece);
      crossover.split_block(c, piece, low, mid, high);
      bands[0].add(low);
      bands[1].add(mid);
      bands[2].add(high);
      whole.add(piece);
    }
  }
  const double count =
      std::fmax(1.0, static_cast<double>(signal.frames()) * static_cast<double>(signal.channels()));
  for (std::size_t b = 0; b < 3; ++b) {
    result.rms_db[b] = rms_level(bands[b].squares, count);
    result.peak_db[b] = amplitude_db(bands[b].peak);
  }
  result.crest_db = amplitude_db(whole.peak) - rms_level(whole.squares, count);
  return result;
}

}  // namespace tarvik::core::analysis
