#pragma once
// Recognising a stream by its first bytes, the extension being no more than
// a hint: "fLaC", FORM…AIFF/AIFC, or an MPEG layer III frame header, each
// possibly behind ID3v2 tags.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "source.hpp"

namespace tarvik::io::decode {

enum class Content : std::uint8_t { flac, aiff, mpeg, unknown };

struct Sniffed {
  Content kind = Content::unknown;
  // Where the stream starts, after any ID3v2 tags.
  std::uint64_t offset = 0;
};

// The failure is a read error's description.
std::expected<Sniffed, std::string> sniff(const ByteSource& source);

// Channels and rate of the MPEG audio frame header in these four bytes, when
// it is a valid layer III header.
struct MpegHeader {
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
};
std::optional<MpegHeader> mpeg_layer3_header(const std::uint8_t* four);

}  // namespace tarvik::io::decode
