#pragma once
// A source held as 32-bit floats: half a 64-bit buffer, and exact for every
// 16- and 24-bit integer source and every 32-bit float source, whose
// samples read back as the very doubles a processor reads from the 64-bit
// buffer. Sources that floats cannot hold (32-bit integer, 64-bit float)
// are not held this way.
#include <cstddef>
#include <optional>
#include <vector>

#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/buffer.hpp"

namespace tarvik::core {

struct FloatSource {
  std::vector<std::vector<float>> channels;  // one sequence per channel, full scale ±1.0
  double sample_rate = 0.0;                  // Hz

  // Frames: the length of channel 0, 0 without channels.
  std::size_t len() const { return channels.empty() ? 0 : channels[0].size(); }
};

// `audio` as 32-bit floats when every sample reads back as the same double;
// nothing when one does not (no more memory touched than that sample's
// channel so far).
std::optional<FloatSource> held_as_floats(const AudioBuffer& audio);

// The source back as the 64-bit buffer it was held from, each channel's
// floats released once it is widened.
AudioBuffer widened(FloatSource held);

// The held samples read by pieces as the doubles they stand for (`held`
// must outlive the pieces).
analysis::SignalPieces pieces_of(const FloatSource& held);

}  // namespace tarvik::core
