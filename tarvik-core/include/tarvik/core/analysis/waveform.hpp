#pragma once
// The min/max overview the pages draw, and the 20-second stretch a preview
// starts with.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/buffer.hpp"

namespace tarvik::core::analysis {

// Per channel one (minimum, maximum) pair of 32-bit floats per bin of
// `frames_per_bin` frames (10 ms); the last bin may be shorter. A bin of only
// NaN samples is (+inf, −inf).
struct Waveform {
  std::vector<std::vector<std::pair<float, float>>> peaks;
  double sample_rate = 0.0;
  std::uint64_t frames_per_bin = 1;

  // Bins of channel 0; 0 without channels.
  std::size_t bins() const { return peaks.empty() ? 0 : peaks[0].size(); }
};

Waveform waveform(const AudioBuffer& buffer);
// The same of a signal read by pieces, bit for bit.
Waveform waveform(const SignalPieces& signal);

// The waveform of a signal fed in consecutive blocks, in time order:
// `finish` gives what `waveform` gives of the whole signal, bit for bit.
class WaveformBuilder {
 public:
  // `frames` (a hint, 0 for none) reserves room for that many.
  WaveformBuilder(std::size_t channels, double sample_rate, std::uint64_t frames = 0);
  // The next frames, one span per channel (channels past the count ignored).
  void push(std::span<const std::vector<double>> block);
  // Frames [skip, skip + count) of every channel of `block`.
  void push(std::span<const std::vector<double>> block, std::size_t skip, std::size_t count);
  // The waveform of every frame pushed; the builder is then spent.
  Waveform finish();

 private:
  void push_channel(std::size_t c, std::span<const double> samples);

  Waveform w_;
  std::vector<double> lo_, hi_;        // the open bin per channel
  std::vector<std::uint64_t> filled_;  // frames in the open bin per channel
};

// The loudest 20-second stretch, as (start, end) frames, end exclusive, on a
// one-second grid; the whole file when it is 20 s or shorter; (0, 0) without
// channels.
std::pair<std::uint64_t, std::uint64_t> default_selection(const AudioBuffer& buffer);
// The same of a signal read by pieces, bit for bit.
std::pair<std::uint64_t, std::uint64_t> default_selection(const SignalPieces& signal);

}  // namespace tarvik::core::analysis
