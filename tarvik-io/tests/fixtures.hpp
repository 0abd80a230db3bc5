#pragma once
// Fixtures for the decoding tests: files written by independent tools or by
// hand from known integer codes, and independent decodes to compare with.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "tarvik/core/buffer.hpp"

namespace tarvik::io::fixtures {

namespace fs = std::filesystem;

using tarvik::test::write_bytes;
std::string read_bytes(const fs::path& path);

// Little-endian and big-endian integers as bytes.
std::string le16(std::uint32_t v);
std::string le32(std::uint32_t v);
std::string be16(std::uint32_t v);
std::string be32(std::uint32_t v);

// A 2-channel music-like mix of `seconds` at 44.1 kHz peaking near full
// scale, written as 32-bit float WAV: the source the tools convert.
fs::path float_source(const fs::path& dir, double seconds, std::size_t channels = 2);

// A WAV from integer codes (interleaved), left-justified in `container`
// bytes; extensible form with `valid_bits` when `extensible`.
std::string wav_bytes(std::uint16_t channels, std::uint32_t rate, unsigned container, unsigned valid_bits,
                      bool extensible, const std::vector<std::int32_t>& codes);

// An AIFF (or AIFF-C with the compression tag) header + data, big-endian
// 16-bit codes unless `data` is given raw.
std::string aiff_bytes(std::int16_t channels, std::uint32_t frames, std::int16_t bits, double rate,
                       const std::string& compression, const std::string& data);

// Random integer codes in the signed range of `bits`, reproducible.
std::vector<std::int32_t> random_codes(std::size_t count, unsigned bits, std::uint64_t seed);

// Runs a shell command (its output checked by run_tool).
void tool(const std::string& command);

// The file decoded by sox (integer sources) or ffmpeg (float sources) to
// interleaved f64, split into `channels` channels.
std::vector<std::vector<double>> sox_decode(const fs::path& file, std::size_t channels);
std::vector<std::vector<double>> ffmpeg_decode(const fs::path& file, std::size_t channels,
                                               const std::string& input_options = "");

// True when the two sets of channels are equal bit for bit; otherwise a
// description of the first difference.
std::string bit_difference(const std::vector<std::vector<double>>& ours,
                           const std::vector<std::vector<double>>& theirs);

// Single-quoted for the shell.
std::string q(const fs::path& p);

}  // namespace tarvik::io::fixtures
