#pragma once
// Checks shared by the three containers.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "tarvik/core/error.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::io::write::detail {

// The rate as a whole number of Hz that fits 32 bits, else the container
// sentence.
core::Result<std::uint32_t> whole_rate(const std::filesystem::path& path, double rate);

// The RIFF size of a WAV of these dimensions (header and data, less the
// first 8 bytes), or the sentence when its 32-bit size fields cannot name it.
core::Result<std::uint64_t> wav_riff_size(const std::filesystem::path& path, std::uint64_t frames,
                                          std::uint64_t channels, bool hi);

// The FORM size of an AIFF of these dimensions, or the sentence when its
// 32-bit chunk sizes cannot name it.
core::Result<std::uint64_t> aiff_form_size(const std::filesystem::path& path, std::uint64_t frames,
                                           std::uint64_t channels, bool hi);

// A whole WAV or AIFF master in memory, with `room` bytes reserved beyond it
// for chunks to be added; the sentence when it cannot be made.
core::Result<std::vector<std::uint8_t>> wav_file(const std::filesystem::path& path, Codes codes, bool hi, double rate,
                                                 std::size_t room);
core::Result<std::vector<std::uint8_t>> aiff_file(const std::filesystem::path& path, Codes codes, bool hi, double rate,
                                                  std::size_t room);

// Puts a whole WAV or AIFF under `path` in one replacement, with the
// container's failure sentence.
core::Result<void> place_wav(const std::filesystem::path& path, std::span<const std::uint8_t> file);
core::Result<void> place_aiff(const std::filesystem::path& path, std::span<const std::uint8_t> file);

// Adds `chunks` after the last chunk of an IFF file held in memory: pads it to
// even length, appends, and rewrites the container size (little-endian for
// WAV, big-endian for AIFF); the sentence when it cannot be named.
core::Result<void> add_iff_chunks(const std::filesystem::path& path, std::vector<std::uint8_t>& file,
                                  std::span<const std::uint8_t> chunks, bool big_endian);

// A WAV master through our own writer.
core::Result<void> write_wav_codes(const std::filesystem::path& path, Codes codes, bool hi, double rate);

// "cannot write <path>: <reason>".
std::string cannot_write(const std::filesystem::path& path, const std::string& reason);

}  // namespace tarvik::io::write::detail
