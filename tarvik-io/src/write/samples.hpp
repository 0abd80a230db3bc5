#pragma once
// Packing integer codes into interleaved 16- or 24-bit sample bytes.
#include <cstdint>

#include "checks.hpp"
#include "tarvik/io/replace.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::io::write::detail {

// Writes frames [first, first + frames) × channels × (2 or 3) bytes at
// `out`: for each frame channel 0 first, each code's low 2 or 3 bytes in the
// byte order asked.
void interleave_samples(std::uint8_t* out, Codes codes, std::size_t first, std::size_t frames, bool hi,
                        bool big_endian);

// The same bytes for all `frames`, read from `next` and handed to `put` a
// piece at a time; stops once `put` returns false.
void put_samples(const Put& put, const NextPiece& next, std::size_t channels, std::size_t frames, bool hi,
                 bool big_endian);

}  // namespace tarvik::io::write::detail
