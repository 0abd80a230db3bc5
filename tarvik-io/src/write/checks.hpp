#pragma once
// Checks shared by the three containers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "tarvik/core/error.hpp"
#include "tarvik/io/replace.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::io::write::detail {

// The rate as a whole number of Hz that fits 32 bits, else the container
// sentence.
core::Result<std::uint32_t> whole_rate(const std::filesystem::path& path, double rate);

// What every writer checks first, in this order: the codes (`check_codes`)
// and the rate as a whole number of Hz (`whole_rate`); the first sentence
// that refuses them.
struct Opened {
  std::size_t frames = 0;
  std::uint32_t rate = 0;  // Hz
};
core::Result<Opened> open_checks(const std::filesystem::path& path, Codes codes, bool hi, double rate);
// The same checks for codes not made yet: the rate, the channels and the
// frames (each code's range is checked as it is made).
core::Result<Opened> open_stream_checks(const std::filesystem::path& path, const CodeStream& codes, double rate);

// What a writer reads its codes from, a piece at a time in order: next(n)
// gives the next n frames as frames [first, first + n) of `codes`.
struct Piece {
  Codes codes;
  std::size_t first = 0;
};
using NextPiece = std::function<Piece(std::size_t)>;
// Pieces of codes held whole, without a copy; `codes` must outlive it.
NextPiece whole_pieces(Codes codes);
// Pieces of a stream, made into one buffer used again for each; a code
// outside the word's range throws. `codes` must outlive it.
NextPiece stream_pieces(const CodeStream& codes, bool hi);

// The RIFF size of a WAV of these dimensions (header and data, less the
// first 8 bytes), or the sentence when its 32-bit size fields cannot name it.
core::Result<std::uint64_t> wav_riff_size(const std::filesystem::path& path, std::uint64_t frames,
                                          std::uint64_t channels, bool hi);

// The FORM size of an AIFF of these dimensions, or the sentence when its
// 32-bit chunk sizes cannot name it.
core::Result<std::uint64_t> aiff_form_size(const std::filesystem::path& path, std::uint64_t frames,
                                           std::uint64_t channels, bool hi);

// The bytes of a WAV or AIFF master before its samples, and what follows
// them: `pad` is a zero byte after the samples (an odd-length SSND chunk's,
// or before a WAV's tags).
struct IffHead {
  std::vector<std::uint8_t> bytes;
  std::uint64_t frames = 0;
  bool pad = false;
};

// The head of a WAV or AIFF master whose container size also names
// `chunks` (tag chunks, possibly none) after the samples; the sentence
// when it cannot be made or named.
core::Result<IffHead> wav_head(const std::filesystem::path& path, const Opened& opened, std::size_t channels,
                               bool hi, double rate, std::span<const std::uint8_t> chunks);
core::Result<IffHead> aiff_head(const std::filesystem::path& path, const Opened& opened, std::size_t channels,
                                bool hi, std::span<const std::uint8_t> chunks);

// A container size (the bytes after its first 8) grown by a pad byte and
// `chunks`; the sentence when 32 bits cannot name it. Unchanged without
// chunks.
core::Result<std::uint64_t> tagged_size(const std::filesystem::path& path, std::uint64_t size, bool pad,
                                        std::span<const std::uint8_t> chunks);

// The file's pieces in order: head, samples a piece at a time, pad byte,
// chunks. `head`, `next` and `chunks` must outlive the producer.
Produce iff_pieces(const IffHead& head, const NextPiece& next, std::size_t channels, bool hi, bool big_endian,
                   std::span<const std::uint8_t> chunks);

// Writes a WAV or AIFF master with its tag chunks (possibly none) under
// `path` in one replacement, never holding the file whole, with the
// container's failure sentence. `opened` is what the checks gave.
core::Result<void> write_wav(const std::filesystem::path& path, const Opened& opened, std::size_t channels,
                             const NextPiece& next, bool hi, double rate, std::span<const std::uint8_t> chunks);
core::Result<void> write_aiff(const std::filesystem::path& path, const Opened& opened, std::size_t channels,
                              const NextPiece& next, bool hi, std::span<const std::uint8_t> chunks);
// A FLAC master, its frames written as they are encoded and its STREAMINFO
// put in front once the encode is done.
core::Result<void> write_flac(const std::filesystem::path& path, const Opened& opened, std::size_t channels,
                              const NextPiece& next, bool hi, std::span<const tags::FlacBlock> blocks);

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
