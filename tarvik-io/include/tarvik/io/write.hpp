#pragma once
// Master file writers: WAV, AIFF and FLAC from integer sample codes that
// delivery has already quantised to 16 or 24 bits, with the master's tags in
// the form each container carries.
//
// Every file is written to a sibling ("<name>.new") and renamed into place
// when complete, so a failure never leaves a half-written master under the
// final name. Failures are sentences that begin "cannot write <path>: …"
// (or "cannot finalise", "cannot re-read", "cannot tag") with the path in its
// display form.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tarvik/core/error.hpp"
#include "tarvik/io/tags.hpp"

namespace tarvik::io::write {

enum class Container : std::uint8_t { Wav = 0, Aiff = 1, Flac = 2 };

// Integer codes, one sequence per channel (channel 0 first), all of equal
// length. With the 24-bit flag every code lies in [−8388608, 8388607],
// without it in [−32768, 32767]; codes are written unchanged.
using Codes = std::span<const std::vector<std::int32_t>>;

// Codes made while the file is written, so that they are never held whole:
// `fill(n, out)` puts the next `n` codes of each channel into out[c] (resized
// to n), in order from the first frame, `frames` in all. Every code must lie
// in the word's range (see `Codes`); one outside it is a fault.
struct CodeStream {
  std::size_t channels = 0;
  std::size_t frames = 0;
  std::function<void(std::size_t, std::vector<std::vector<std::int32_t>>&)> fill;
};

// Checks the rate (finite, > 0 Hz), the channels, equal lengths and every
// code's range; gives the frame count.
core::Result<std::size_t> check_codes(const std::filesystem::path& path, Codes codes, bool hi, double rate);

// An untagged master in the container. The rate (Hz) must be whole and fit
// 32 bits; FLAC also needs it at most 96000 Hz.
core::Result<void> write_codes(const std::filesystem::path& path, Container container, Codes codes, bool hi,
                               double rate);

// A master with its tags: a LIST/INFO chunk after a WAV's data, NAME/AUTH/
// ANNO chunks after an AIFF's sound data, VORBIS_COMMENT and PICTURE blocks
// in a FLAC. Absent or empty tags write an untagged master.
core::Result<void> write_codes_tagged(const std::filesystem::path& path, Container container, Codes codes, bool hi,
                                      const std::optional<tags::Tags>& tags, double rate);

// The same master from codes made as they are written: the same bytes as
// `write_codes_tagged` of the whole codes, the same sentences but for a
// code's range.
core::Result<void> write_stream_tagged(const std::filesystem::path& path, Container container,
                                       const CodeStream& codes, bool hi, const std::optional<tags::Tags>& tags,
                                       double rate);

// A plain AIFF (big-endian, rate as 80-bit extended).
core::Result<void> write_aiff_codes(const std::filesystem::path& path, Codes codes, bool hi, double rate);

// A FLAC of fixed 4096-frame blocks with the stream's MD5, and the given
// metadata blocks after STREAMINFO in order (each body below 2^24 bytes).
core::Result<void> write_flac_codes_with_blocks(const std::filesystem::path& path, Codes codes, bool hi,
                                                std::span<const tags::FlacBlock> blocks, double rate);

// Appends chunks to a WAV (little-endian sizes) or AIFF (big-endian) file,
// padding the last chunk to even length first and updating the container
// size. No chunk bytes: the file is not touched.
core::Result<void> append_iff_chunks(const std::filesystem::path& path, std::span<const std::uint8_t> chunks,
                                     bool big_endian);

}  // namespace tarvik::io::write
