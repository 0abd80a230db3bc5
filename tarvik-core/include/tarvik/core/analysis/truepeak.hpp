#pragma once
// True peak: the largest magnitude of the continuous signal between samples,
// estimated by 48-tap windowed-sinc polyphase interpolation (4 phases up to
// 48 kHz, 2 up to 96 kHz, none above or for channels under 48 samples).
#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/buffer.hpp"

namespace tarvik::core::analysis {

inline constexpr std::size_t kernel_taps = 48;

// P kernels of 48 taps; kernel p interpolates the point p/P of a sample after
// a sample position (kernel 0 is the identity). Each kernel has unity gain.
std::vector<std::vector<double>> polyphase_kernel(std::size_t phases);

// Magnitudes |Σ taps[t]·w[i + t]| (t = 0 … 47, summed in tap order) for
// i = 0 … n − 1: the points one kernel interpolates along a window whose
// sample k − 23 is w[k]. `w` holds n + 47 samples, `out` n. The true-peak
// meter and the limiter share it so both read the same interpolated values.
void interpolate_magnitudes(const double* w, const double* taps, std::size_t n, double* out);

// Phases the meter uses at a rate: 4 up to 48 kHz (rates of 0 Hz and below
// included: the interpolation does not depend on the rate's value), 2 up to
// 96 kHz, else 0 (no interpolation; also for NaN and infinity).
std::size_t meter_phases(double sample_rate);

// Linear true peak of one channel; 0.0 for an empty channel. Never below the
// sample peak; NaN samples are ignored, an infinite sample gives +∞.
double true_peak_linear(std::span<const double> samples, double sample_rate);

// True peak in dBTP of the loudest channel; −200.0 without channels or when
// every channel is silent (or holds only NaN); +∞ when a sample is infinite.
double true_peak_dbtp(Channels channels, double sample_rate);

// The last samples of a channel given a piece at a time, as the
// interpolation of the points still to come reads them: frames
// [from, from + samples.size()); `next` is the first point not yet
// interpolated.
struct HeldSamples {
  std::vector<double> samples;
  std::size_t from = 0;
  std::size_t next = 0;

  // Appends `given` to a channel of `length` samples and interpolates every
  // point whose 24 following samples (or the channel's end) are there, a
  // block of points at a time: `worth(first, count, bound)` is asked
  // whether a block could matter (`bound` limits its magnitudes), and
  // `visit(first, mags, count)` is handed each phase's magnitudes.
  template <class Worth, class Visit>
  void add(std::span<const double> given, std::size_t length, const std::vector<std::vector<double>>& kernels,
           double l1, Worth&& worth, Visit&& visit);
};

// `true_peak_linear` of a channel of `length` samples given a piece at a
// time, in order: the same value, to the bit, holding 47 samples between
// pieces.
class TruePeakMeter {
 public:
  TruePeakMeter(double sample_rate, std::size_t length);
  // The next samples of the channel; more than `length` in all is a fault.
  void add(std::span<const double> samples);
  // The linear true peak of the samples given so far, once all `length` are.
  double linear() const { return peak_; }

 private:
  std::size_t length_;
  std::vector<std::vector<double>> kernels_;  // none when the channel is not interpolated
  double l1_ = 0.0;                          // the kernels' largest absolute tap sum
  double peak_ = 0.0;
  HeldSamples held_;
};

// `true_peak_dbtp` of channels of `length` samples each, given a piece of
// every channel at a time, in order: the same value, to the bit.
class TruePeakMeters {
 public:
  TruePeakMeters(std::size_t channels, double sample_rate, std::size_t length);
  // piece[c] continues channel c; entries beyond the meters' channels are
  // not read.
  void add(std::span<const std::vector<double>> piece);
  // dBTP of the loudest channel, once every sample is given; −200.0 when all
  // are silent.
  double dbtp() const;

 private:
  std::vector<TruePeakMeter> meters_;
};

// Linear true peak per hop of `hop` frames: ceil(length / hop) entries, the
// last hop possibly shorter; a point between two hops belongs to the earlier.
// Empty when `hop` is 0 or the channel is empty.
std::vector<double> true_peak_per_hop(std::span<const double> samples, std::uint64_t hop, double sample_rate);

// `true_peak_per_hop` of a channel of `length` samples given a piece at a
// time, in order (pieces of any size, a hop's samples split between them or
// not): the same values, to the bit, holding 47 samples between pieces.
class TruePeakPerHop {
 public:
  TruePeakPerHop(double sample_rate, std::uint64_t hop, std::size_t length);
  // The next samples of the channel; more than `length` in all is a fault.
  void add(std::span<const double> samples);
  // Linear true peak per hop, once all `length` samples are given.
  std::vector<double> per_hop() && { return std::move(peaks_); }

 private:
  std::size_t length_;
  std::uint64_t hop_;
  std::vector<double> peaks_;
  std::vector<std::vector<double>> kernels_;  // none when the channel is not interpolated
  double l1_ = 0.0;
  HeldSamples held_;
};

// `true_peak_per_hop` of channel `channel` of a signal read by pieces (in
// rising order, a bounded stretch at a time): the same values, to the bit.
// Empty as it is empty, and for a channel the signal does not have.
std::vector<double> true_peak_per_hop_of_pieces(const SignalPieces& signal, std::size_t channel, std::uint64_t hop);

}  // namespace tarvik::core::analysis
