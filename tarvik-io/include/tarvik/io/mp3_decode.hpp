#pragma once
// Decoding MP3 bytes held in memory (an encoded master, to measure what was
// encoded), through the same content reader as the source files.
#include <cstdint>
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

}  // namespace tarvik::io::mp3
