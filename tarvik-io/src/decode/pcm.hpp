#pragma once
// Interleaved PCM bytes as planar samples (f64, or f32 for the sources a
// float holds exactly): the one conversion loop the WAV and AIFF readers
// share.
#include <cstddef>
#include <cstdint>

namespace tarvik::io::decode {

// How one sample is stored. Integers are left-justified in their container
// (the unused low bits are ignored) and scaled by 2^−(bits−1); floats of 4 or
// 8 bytes are widened or copied.
struct PcmLayout {
  unsigned container_bytes = 2;  // 1 to 4 for integers, 4 or 8 for floats
  unsigned bits = 16;            // valid bits of an integer, 1 to 8·container
  bool is_float = false;
  bool big_endian = false;
  bool offset_binary = false;  // 8-bit WAV: unsigned, 128 is zero
};

// Converts `frames` interleaved frames of `channels` samples from `src` into
// dst[c][0 … frames−1]. T is double or float; a float sample is the double
// narrowed, which is exact for integers of up to 24 bits and 32-bit floats.
template <class T>
void pcm_to_planar(const PcmLayout& layout, const std::uint8_t* src, std::size_t frames, std::size_t channels,
                   T* const* dst);

}  // namespace tarvik::io::decode
