/*
 * Turns integer codes held one array per channel into interleaved 2- or 3-byte samples.
 * put_samples walks the frames in pieces of at most 65536, has each piece packed by
 * interleave_samples and hands the bytes on before the buffer is reused.
 */
#include "samples.hpp"

#include <algorithm>
#include <vector>

namespace tarvik::io::write::detail {

namespace {

template <int Bytes, bool BigEndian>
void pack(std::uint8_t* out, Codes codes, std::size_t first, std::size_t frames) {
  const std::size_t channels = codes.size();
  const std::size_t stride = channels * Bytes;
  for (std::size_t c = 0; c < channels; ++c) {
    const std::int32_t* in = codes[c].data() + first;
    std::uint8_t* o = out + c * Bytes;
    for (std::size_t i = 0; i < frames; ++i, o += stride) {
      const auto v = static_cast<std::uint32_t>(in[i]);
      for (int k = 0; k < Bytes; ++k) {
        // The code 0x123456 in 3 bytes goes out as 12 34 56 big-endian (shifts 16, 8, 0) and as 56
        // 34 12 little-endian.
        const int shift = BigEndian ? 8 * (Bytes - 1 - k) : 8 * k;
        o[k] = static_cast<std::uint8_t>(v >> shift);
      }
    }
  }
}

}  // namespace

void interleave_samples(std::uint8_t* out, Codes codes, std::size_t first, std::size_t frames, bool hi,
                        bool big_endian) {
  if (hi) {
    big_endian ? pack<3, true>(out, codes, first, frames) : pack<3, false>(out, codes, first, frames);
  } else {
    big_endian ? pack<2, true>(out, codes, first, frames) : pack<2, false>(out, codes, first, frames);
  }
}

void put_samples(const Put& put, const NextPiece& next, std::size_t channels, std::size_t frames, bool hi,
                 bool big_endian) {
  // Half a megabyte or so at a time, packed into the same buffer each time.
  constexpr std::size_t piece_frames = std::size_t{1} << 16;
  const std::size_t frame_bytes = channels * (hi ? 3 : 2);
  std::vector<std::uint8_t> piece(std::min(piece_frames, frames) * frame_bytes);
  for (std::size_t at = 0; at < frames; at += piece_frames) {
    const std::size_t n = std::min(piece_frames, frames - at);
    // Only a length is passed, so the source keeps its own position and these calls must stay in
    // frame order.
    const Piece codes = next(n);
    interleave_samples(piece.data(), codes.codes, codes.first, n, hi, big_endian);
    if (!put(Bytes(piece.data(), n * frame_bytes))) return;
  }
}

}  // namespace tarvik::io::write::detail
