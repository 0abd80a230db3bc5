#include "samples.hpp"

namespace tarvik::io::write::detail {

namespace {

template <int Bytes, bool BigEndian>
void pack(std::uint8_t* out, Codes codes, std::size_t frames) {
  const std::size_t channels = codes.size();
  const std::size_t stride = channels * Bytes;
  for (std::size_t c = 0; c < channels; ++c) {
    const std::int32_t* in = codes[c].data();
    std::uint8_t* o = out + c * Bytes;
    for (std::size_t i = 0; i < frames; ++i, o += stride) {
      const auto v = static_cast<std::uint32_t>(in[i]);
      for (int k = 0; k < Bytes; ++k) {
        const int shift = BigEndian ? 8 * (Bytes - 1 - k) : 8 * k;
        o[k] = static_cast<std::uint8_t>(v >> shift);
      }
    }
  }
}

}  // namespace

void interleave_samples(std::uint8_t* out, Codes codes, std::size_t frames, bool hi, bool big_endian) {
  if (hi) {
    big_endian ? pack<3, true>(out, codes, frames) : pack<3, false>(out, codes, frames);
  } else {
    big_endian ? pack<2, true>(out, codes, frames) : pack<2, false>(out, codes, frames);
  }
}

}  // namespace tarvik::io::write::detail
