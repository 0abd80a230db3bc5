#pragma once
// Decoding MP3 bytes held in memory (an encoded master, to measure what was
// encoded), through the same content reader as the source files.
#include <cstdint>
#include <functional>
#include <vector>
#include <span>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::io::mp3 {

// The decoded channels at the stream's rate, 32-bit float samples widened,
// untrimmed: the encoder's delay and padding stay in, so the result is a
// whole number of MPEG frames long. Failures: "cannot decode MP3: no data",
// "cannot read MP3: {}" (nothing recognisable, damaged framing) and "cannot
// decode MP3: {}" (a frame that cannot be decoded, no audio decoded).
core::Result<core::AudioBuffer> decode_mp3(std::span<const std::uint8_t> bytes);

// What `decode_mp3_pieces` decoded: channels, rate (Hz) and frames.
struct Mp3Shape {
  std::uint32_t channels = 0;
  double sample_rate = 0.0;
  std::uint64_t frames = 0;
};

// The same samples handed to `each` in order, a packet at a time (one
// sequence per channel), never held whole; the same failures.
core::Result<Mp3Shape> decode_mp3_pieces(std::span<const std::uint8_t> bytes,
                                         const std::function<void(std::span<const std::vector<double>>)>& each);

}  // namespace tarvik::io::mp3
