#pragma once
// A signal that is never held whole, read a piece of one channel at a time:
// what the measurements take when their input is a compact copy of a source
// or a signal shaped again as it is read. Every measurement of pieces gives
// the bits its whole-buffer form gives of the same samples.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "tarvik/core/buffer.hpp"

namespace tarvik::core::analysis {

struct SignalPieces {
  std::vector<std::size_t> lengths;  // frames of each channel (the channel count is its size)
  double sample_rate = 0.0;          // Hz
  // fill(c, first, out): channel c's frames [first, first + out.size()) into
  // `out`, never past the channel's length. Called from one thread, except
  // by a reader whose header says it reads from several at once (the pieces
  // of held sequences, pieces_over's, allow that).
  std::function<void(std::size_t, std::size_t, std::span<double>)> fill;

  std::size_t channels() const { return lengths.size(); }
  // Frames: channel 0's length, 0 without channels.
  std::size_t frames() const { return lengths.empty() ? 0 : lengths[0]; }
  // Every channel as long as channel 0.
  bool one_length() const;
};

// Sequences of samples (one per channel, of doubles or of floats read back
// as doubles) at `sample_rate` Hz, read where they are held (they must
// outlive the pieces).
template <class Sequences>
SignalPieces pieces_over(const Sequences& channels, double sample_rate) {
  SignalPieces out;
  out.sample_rate = sample_rate;
  for (const auto& c : channels) out.lengths.push_back(c.size());
  out.fill = [&channels](std::size_t c, std::size_t first, std::span<double> into) {
    const auto from = channels[c].begin() + static_cast<std::ptrdiff_t>(first);
    std::copy(from, from + static_cast<std::ptrdiff_t>(into.size()), into.begin());
  };
  return out;
}

// The buffer's own samples (the buffer must outlive the pieces).
inline SignalPieces pieces_of(const AudioBuffer& buffer) { return pieces_over(buffer.channels, buffer.sample_rate); }

}  // namespace tarvik::core::analysis
