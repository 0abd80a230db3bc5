#pragma once
// Memory checked before it is spent: what mastering a source will take,
// reckoned from its header alone, set against what the system can give, so
// that a file too long for the machine is refused with a sentence before it
// is read instead of meeting the out-of-memory killer half way.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvik/app/engine/names.hpp"
#include "tarvik/io/decode.hpp"

namespace tarvik::app::engine {

// The figures of the estimate. Each is a peak resident size of a
// command-line export (every row and container) taken apart by source
// length: the program with no audio to speak of, then what each sample of
// the source (one channel of one frame) adds.

// The program, its libraries and the tables every run builds, bytes.
inline constexpr std::uint64_t base_need_bytes = 75'000'000;
// The source as it is held, bytes per sample: samples a 32-bit float holds
// exactly (integers of up to 24 bits, 32-bit floats), and the rest (32-bit
// integers, 64-bit floats).
inline constexpr std::uint64_t compact_source_bytes_per_sample = 8;
inline constexpr std::uint64_t wide_source_bytes_per_sample = 8;
// What the analysis and the master hold beside the source, bytes per sample
// of the source: the source is shaped in place, the limiter's trace is made
// again where a prediction reads it, the master is rendered over the shaped
// signal and its conversions are made a piece at a time as they are written,
// so beside it are only pieces: the read's measurements, the rows' blocks and
// a file's encoded frames.
inline constexpr std::uint64_t working_bytes_per_sample = 1;
// The same in the window, which keeps what the command line lets go: the
// prediction cache stays with the made track. A make holds about three
// 64-bit copies with the source, as it gives the source up to its analysis,
// and an apply that refines the whole track about as much: the source read
// again is shaped in place and the master rendered into it, beside the new
// cache and the one the track already holds. The figure is the three and a
// half an export held when it rendered the master beside the source
// (measured on 1- and 10-minute 96 kHz tracks); it now renders the master in
// the source's memory, so the figure is a bound above the make, the apply
// and the export (the long-track window test holds each phase to its own).
inline constexpr std::uint64_t window_working_bytes_per_sample = 20;
// The same where the made tracks' prediction caches wait on disk (the
// program's folder for them can take this track's): the apply holds about
// one and a quarter copies at its peak (the source read again, shaped in
// place and the master rendered into it; its new cache goes to disk as it
// is made), the make about 0.65 from floats and 1.8 read whole, an export
// not one and a half (measured on 1-, 10- and 60-minute 96 kHz tracks); two
// and a half bound them, the whole-read export of a master whose controls
// moved since among them.
inline constexpr std::uint64_t window_stored_working_bytes_per_sample = 12;
// The window's whole figure, bytes per sample, for a source it reads as
// floats (a long one floats hold exactly) where the caches wait on disk:
// its make holds the floats and pieces (about 0.6 of a 64-bit copy), its
// apply the source read again whole and refined in place (about 1.3), an
// export about one and less (measured on 10- and 60-minute 96 kHz
// tracks); a copy and a half bounds them.
inline constexpr std::uint64_t window_floats_bytes_per_sample = 12;
// The window's own part: the program with its web view (about 170 MB) and
// what an export's rows and an apply's threads hold whatever the length
// (about 200 MB).
inline constexpr std::uint64_t window_base_need_bytes = 400'000'000;
// With a target that may analyse again with the clipper (the reference
// mode), the source kept for that second analysis, bytes per sample: as
// 32-bit floats when they hold it exactly, else whole.
inline constexpr std::uint64_t compact_retry_bytes_per_sample = 4;
inline constexpr std::uint64_t wide_retry_bytes_per_sample = 8;
// What one delivery row holds beside them, bytes per sample at the row's
// rate. A row's conversion is made a piece at a time, never held, so the
// rows add nothing to the peak.
inline constexpr std::uint64_t row_bytes_per_sample = 0;

// A command-line export that reads its source once, into its analysis, and
// writes no MP3, holds a source 32-bit floats hold exactly as floats: the
// analysis reads them by pieces and the export renders the master again
// from them block by block, so neither a 64-bit copy nor the master is ever
// held. Its peak is the larger of its read's and what it holds after.
// The read, bytes per sample: the file decoded straight into floats.
inline constexpr std::uint64_t floats_read_bytes_per_sample = 4;
// After the read, bytes per sample: the floats, and beside them only pieces
// (the shaped signal's stretches, the limiter's blocks, the rows' blocks),
// which do not grow with the length; a byte a sample is room for them at
// the lengths the estimate matters for.
inline constexpr std::uint64_t floats_held_bytes_per_sample = 5;

// A source whose 64-bit copy is smaller than this, bytes, is read whole even
// so: the pieces' threads (their stretches, blocks and allocator arenas,
// about 200 MB resident and more reserved) hold more than the copy they
// spare, and the whole copy's export is the quicker.
inline constexpr std::uint64_t floats_from_bytes = 512'000'000;

// True when a command-line export that can read the source as floats reads
// this one so: floats hold its samples exactly and its 64-bit copy reaches
// `floats_from_bytes` (TARVIK_FLOATS_FROM_BYTES, when it reads as a count,
// stands in for that figure: the tests' short sources).
bool reads_as_floats(const io::decode::Shape& shape);

// Who masters the audio: the command line's single pass, or the window,
// which keeps its copies for the person's next change.
enum class Holder { command_line, window };

// True when every sample of a source of this shape reads back exactly from
// a 32-bit float (integers of up to 24 bits, 32-bit floats).
bool held_exactly_as_float(const io::decode::Shape& shape);

// Bytes mastering audio of this shape into these rows takes at its peak
// (rows above the source's rate are skipped, as the export skips them);
// saturates rather than overflows. `clipper_retry`: the target may analyse
// again with the clipper. `from_floats`: a command-line export that would
// hold the source as floats when they hold it exactly (see above).
std::uint64_t memory_need(const io::decode::Shape& shape, std::span<const Row> rows,
                          Holder holder = Holder::command_line, bool clipper_retry = false,
                          bool from_floats = false);

// The need of the file at `path` from its header (io::decode::read_audio_shape);
// none when the header cannot be read, which the read itself then words.
std::optional<std::uint64_t> file_memory_need(const std::filesystem::path& path, std::span<const Row> rows,
                                              Holder holder = Holder::command_line, bool clipper_retry = false,
                                              bool from_floats = false);

// Bytes the system can give now: MemAvailable of /proc/meminfo, not the
// installed total. TARVIK_MEMAVAILABLE_BYTES, when it reads as a count,
// stands in for it (the tests' small machine). None when neither says.
std::optional<std::uint64_t> free_memory_bytes();

// "not enough memory for {subject}: it needs about {need} and {free} is
// free" (sizes as memory_size_words) when `need` is more than `free`; none
// when it fits or either is unknown.
std::optional<std::string> memory_refusal(std::string_view subject, std::optional<std::uint64_t> need,
                                          std::optional<std::uint64_t> free);

// memory_refusal for the file at `path`, named by its display form, with
// its need from its header and the memory free now.
std::optional<std::string> file_memory_refusal(const std::filesystem::path& path, std::span<const Row> rows,
                                               bool clipper_retry = false, bool from_floats = false);

// A size for a person, decimal units: "4.6 GB" from 1 GB on, else "310 MB".
std::string memory_size_words(std::uint64_t bytes);

// Tracks of up to `largest_need` bytes each that fit in `free` bytes at
// once, at least 1; no bound (the largest unsigned) when either is unknown
// or the need is 0.
unsigned tracks_that_fit(std::optional<std::uint64_t> free, std::optional<std::uint64_t> largest_need);

}  // namespace tarvik::app::engine
