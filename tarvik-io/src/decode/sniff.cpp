/*
 * Tells what kind of stream a source holds from its first twelve bytes. sniff steps over ID3v2
 * tags, then tries the fixed FLAC and AIFF marks before the looser MPEG frame header test. Content
 * that matches nothing is a normal result of kind unknown; only a read error is a failure.
 */
#include "sniff.hpp"

#include <array>
#include <cstring>
#include <optional>

namespace tarvik::io::decode {

std::optional<MpegHeader> mpeg_layer3_header(const std::uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version = (h[1] >> 3) & 3;  // 0: MPEG 2.5, 1: reserved, 2: MPEG 2, 3: MPEG 1
  const unsigned layer = (h[1] >> 1) & 3;    // 1: layer III
  const unsigned bitrate = h[2] >> 4;
  const unsigned rate_index = (h[2] >> 2) & 3;
  // These values are reserved or invalid in a frame header. Refusing rate_index 3 also keeps the
  // lookup below within its three entries.
  if (version == 1 || layer != 1 || bitrate == 15 || rate_index == 3) return std::nullopt;
  static constexpr std::array<std::uint32_t, 3> mpeg1 = {44100, 48000, 32000};
  const std::uint32_t base = mpeg1[rate_index];
  MpegHeader out;
  // Index 0 gives 44100 for MPEG 1, 22050 for MPEG 2 and 11025 for MPEG 2.5.
  out.sample_rate = version == 3 ? base : version == 2 ? base / 2 : base / 4;
  out.channels = ((h[3] >> 6) == 3) ? 1 : 2;
  return out;
}

std::expected<Sniffed, std::string> sniff(const ByteSource& source) {
  Sniffed out;
  std::array<std::uint8_t, 12> head{};
  // ID3v2 tags may be stacked; each one moves the start on by at least ten
  // bytes, so the walk ends within the file.
  for (;;) {
    head.fill(0);
    auto got = source.read_at(out.offset, head.data(), head.size());
    if (!got) return std::unexpected(got.error());
    const std::size_t n = *got;
    const auto* h = head.data();
    if (n >= 10 && std::memcmp(h, "ID3", 3) == 0 && h[3] != 0xFF && h[4] != 0xFF && h[6] < 0x80 && h[7] < 0x80 &&
        h[8] < 0x80 && h[9] < 0x80) {
      const std::uint64_t size = (std::uint64_t{h[6]} << 21) | (std::uint64_t{h[7]} << 14) |
                                 (std::uint64_t{h[8]} << 7) | std::uint64_t{h[9]};
      // The size holds 7 bits per byte and leaves out the 10-byte header and the optional 10-byte
      // footer: bytes 0, 0, 2, 1 mean 257, so the start moves by 267, or 277 with a footer.
      out.offset += 10 + size + ((h[5] & 0x10) != 0 ? 10 : 0);
      continue;
    }
    if (n >= 4 && std::memcmp(h, "fLaC", 4) == 0) {
      out.kind = Content::flac;
    } else if (n >= 12 && std::memcmp(h, "FORM", 4) == 0 &&
               (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0)) {
      out.kind = Content::aiff;
    } else if (n >= 4 && mpeg_layer3_header(h)) {
      out.kind = Content::mpeg;
    }
    return out;
  }
}

}  // namespace tarvik::io::decode
