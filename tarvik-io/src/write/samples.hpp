#pragma once
// Packing integer codes into interleaved 16- or 24-bit sample bytes.
#include <cstdint>

#include "tarvik/io/write.hpp"

namespace tarvik::io::write::detail {

// Writes frames × channels × (2 or 3) bytes at `out`: for each frame channel
// 0 first, each code's low 2 or 3 bytes in the byte order asked.
void interleave_samples(std::uint8_t* out, Codes codes, std::size_t frames, bool hi, bool big_endian);

}  // namespace tarvik::io::write::detail
