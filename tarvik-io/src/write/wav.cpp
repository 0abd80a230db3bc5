// WAV masters: the 44-byte PCM header for 16-bit mono or stereo, the 68-byte
// extensible header otherwise; little-endian samples, interleaved, written a
// piece at a time after the header, then the tag chunks.
#include <algorithm>
#include <cstring>

#include "checks.hpp"
#include "file.hpp"
#include "tarvik/io/replace.hpp"
#include "samples.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::io::write {

using core::display_path;
using core::text::format;

namespace {

void put_u16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// The PCM sub-format GUID 00000001-0000-0010-8000-00AA00389B71 as stored.
constexpr std::uint8_t pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

core::Result<detail::IffHead> detail::wav_head(const std::filesystem::path& path, const Opened& opened,
                                               std::size_t channel_count, bool hi, double rate,
                                               std::span<const std::uint8_t> chunks) {
  const std::size_t frames = opened.frames;
  const std::uint32_t whole = opened.rate;
  const std::uint64_t channels = channel_count;
  const std::uint64_t bytes_per_sample = hi ? 3 : 2;
  const std::uint64_t block_align = channels * bytes_per_sample;
  const std::uint64_t byte_rate = static_cast<std::uint64_t>(whole) * block_align;
  // The header names the channel count and the frame size in 16 bits and the
  // byte rate in 32; a master they cannot name is refused, not mislabelled.
  if (block_align > 65535) return core::fail(format("cannot write {}: too many channels for WAV", display_path(path)));
  if (byte_rate > 0xFFFFFFFFull) {
    return core::fail(format("cannot write {}: {} Hz is not a rate this container can name", display_path(path), rate));
  }

  const bool extensible = hi || channels > 2;
  const std::uint64_t header = extensible ? 68 : 44;
  const std::uint64_t data_bytes = frames * channels * bytes_per_sample;
  // The RIFF and data sizes are 32-bit fields; a larger file cannot be named.
  const auto riff_size = detail::wav_riff_size(path, frames, channels, hi);
  if (!riff_size) return core::fail(riff_size.error());
  IffHead head;
  head.frames = frames;
  head.pad = !chunks.empty() && (header + data_bytes) % 2 == 1;
  auto size = detail::tagged_size(path, *riff_size, head.pad, chunks);
  if (!size) return core::fail(size.error());

  head.bytes.resize(header);
  std::uint8_t* h = head.bytes.data();
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, static_cast<std::uint32_t>(*size));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, extensible ? 40 : 16);
  put_u16(h + 20, extensible ? 0xFFFE : 1);
  put_u16(h + 22, static_cast<std::uint32_t>(channels));
  put_u32(h + 24, whole);
  put_u32(h + 28, static_cast<std::uint32_t>(byte_rate));
  put_u16(h + 32, static_cast<std::uint32_t>(block_align));
  put_u16(h + 34, hi ? 24 : 16);
  if (extensible) {
    put_u16(h + 36, 22);
    put_u16(h + 38, hi ? 24 : 16);
    const std::uint64_t mask_bits = std::min<std::uint64_t>(channels, 18);
    put_u32(h + 40, static_cast<std::uint32_t>((std::uint64_t{1} << mask_bits) - 1));
    std::memcpy(h + 44, pcm_guid, 16);
  }
  std::memcpy(h + header - 8, "data", 4);
  put_u32(h + header - 4, static_cast<std::uint32_t>(data_bytes));
  return head;
}

core::Result<void> detail::write_wav(const std::filesystem::path& path, const Opened& opened, std::size_t channels,
                                     const NextPiece& next, bool hi, double rate,
                                     std::span<const std::uint8_t> chunks) {
  auto head = wav_head(path, opened, channels, hi, rate, chunks);
  if (!head) return core::fail(std::move(head.error()));
  if (auto failure = io::replace_file_from(path, detail::iff_pieces(*head, next, channels, hi, false, chunks))) {
    if (failure->at_finish()) return core::fail(format("cannot finalise {}: {}", display_path(path), failure->reason()));
    return core::fail(detail::cannot_write(path, failure->reason()));
  }
  return {};
}

core::Result<void> detail::write_wav_codes(const std::filesystem::path& path, Codes codes, bool hi, double rate) {
  return write_codes(path, Container::Wav, codes, hi, rate);
}

}  // namespace tarvik::io::write
