/*
 * Converts interleaved PCM bytes into one array per channel, of doubles or floats. Byte order and
 * container width are settled once per call and become template arguments, so the sample loops do
 * not test them again. Integers are scaled to the range from -1 up to but not including 1, while
 * float samples keep their scale. Nothing here checks sizes: the source must hold every frame of
 * every channel, and each destination array needs room for all frames.
 */
#include "pcm.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace tarvik::io::decode {

namespace {

// The container as an unsigned word, most significant byte first in value.
template <unsigned Bytes, bool Big>
inline std::uint32_t load(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < Bytes; ++i) {
    // The bytes 01 02 03 load as 0x010203 when big-endian and as 0x030201 when little-endian.
    const unsigned shift = Big ? 8 * (Bytes - 1 - i) : 8 * i;
    v |= std::uint32_t{p[i]} << shift;
  }
  return v;
}

template <class T, unsigned Bytes, bool Big>
void integers(const PcmLayout& layout, const std::uint8_t* src, std::size_t frames, std::size_t channels,
              T* const* dst) {
  // Place the container at the top of a 32-bit word, then shift right
  // arithmetically by the unused bits: sign extension and justification in
  // one step. Multiplying by the exact power of two equals dividing by it.
  const unsigned drop = 32 - layout.bits;
  const double scale = std::ldexp(1.0, -static_cast<int>(layout.bits - 1));
  // Inverting the top bit turns offset binary into two's complement: the 8-bit value 0x80 becomes
  // 0 and 0x00 becomes -128, which scales to -1.0.
  const std::uint32_t flip = layout.offset_binary ? (std::uint32_t{1} << 31) : 0;
  const std::size_t stride = Bytes * channels;
  for (std::size_t c = 0; c < channels; ++c) {
    const std::uint8_t* p = src + Bytes * c;
    T* out = dst[c];
    for (std::size_t i = 0; i < frames; ++i, p += stride) {
      // With 12 bits at the top of a 16-bit container, 0x7FF0 becomes 0x7FF00000, shifts right by
      // 20 to 2047 and scales by 2^-11 to about 0.9995.
      const std::uint32_t word = (load<Bytes, Big>(p) << (32 - 8 * Bytes)) ^ flip;
      out[i] = static_cast<T>(static_cast<double>(static_cast<std::int32_t>(word) >> drop) * scale);
    }
  }
}

template <class T, bool Big>
void floats32(const std::uint8_t* src, std::size_t frames, std::size_t channels, T* const* dst) {
  for (std::size_t c = 0; c < channels; ++c) {
    const std::uint8_t* p = src + 4 * c;
    T* out = dst[c];
    for (std::size_t i = 0; i < frames; ++i, p += 4 * channels) {
      // No clamping: values beyond 1.0 and NaNs pass through.
      out[i] = static_cast<T>(std::bit_cast<float>(load<4, Big>(p)));
    }
  }
}

template <class T, bool Big>
void floats64(const std::uint8_t* src, std::size_t frames, std::size_t channels, T* const* dst) {
  for (std::size_t c = 0; c < channels; ++c) {
    const std::uint8_t* p = src + 8 * c;
    T* out = dst[c];
    for (std::size_t i = 0; i < frames; ++i, p += 8 * channels) {
      // The half with the sign and exponent comes first in big-endian data and last in
      // little-endian data.
      const std::uint64_t hi = load<4, Big>(Big ? p : p + 4);
      const std::uint64_t lo = load<4, Big>(Big ? p + 4 : p);
      out[i] = static_cast<T>(std::bit_cast<double>((hi << 32) | lo));
    }
  }
}

template <class T, bool Big>
void convert(const PcmLayout& layout, const std::uint8_t* src, std::size_t frames, std::size_t channels,
             T* const* dst) {
  if (layout.is_float) {
    if (layout.container_bytes == 8) return floats64<T, Big>(src, frames, channels, dst);
    return floats32<T, Big>(src, frames, channels, dst);
  }
  switch (layout.container_bytes) {
    case 1: return integers<T, 1, Big>(layout, src, frames, channels, dst);
    case 2: return integers<T, 2, Big>(layout, src, frames, channels, dst);
    case 3: return integers<T, 3, Big>(layout, src, frames, channels, dst);
    // Any width other than 1, 2 or 3 is read as four bytes.
    default: return integers<T, 4, Big>(layout, src, frames, channels, dst);
  }
}

}  // namespace

template <class T>
void pcm_to_planar(const PcmLayout& layout, const std::uint8_t* src, std::size_t frames, std::size_t channels,
                   T* const* dst) {
  if (layout.big_endian) {
    convert<T, true>(layout, src, frames, channels, dst);
  } else {
    convert<T, false>(layout, src, frames, channels, dst);
  }
}

// The template's body is visible only in this source file, so other files can link against just
// these two sample types.
template void pcm_to_planar<double>(const PcmLayout&, const std::uint8_t*, std::size_t, std::size_t, double* const*);
template void pcm_to_planar<float>(const PcmLayout&, const std::uint8_t*, std::size_t, std::size_t, float* const*);

}  // namespace tarvik::io::decode
