/*
 * Estimates from an audio file's header how much memory decoding and processing it will take, and
 * weighs that against what is free. file_memory_refusal runs the whole chain: free memory first,
 * then the header, the estimate and the sentence for the user. A missing figure on either side is
 * carried as nullopt and ends in no refusal, so only two known numbers can stop a file.
 * tracks_that_fit makes a track count of the same kind of figures.
 */
#include "tarvik/app/engine/memory_need.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "tarvik/app/engine/stored_prediction.hpp"
#include "tarvik/app/runtime/byte_gate.hpp"
#include "tarvik/app/runtime/pinned_jobs.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::engine {

namespace {

using core::text::format;

// Also the answer when an estimate passes 64 bits, so an absurd header reads as too large instead
// of wrapping round to a small need.
constexpr auto most_need_bytes = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// A float's significand holds 24 bits: 24-bit integers fit without loss, 32-bit integers do not.
bool held_exactly_as_float(const io::decode::Shape& shape) {
  return shape.is_float ? shape.bits <= 32 : shape.bits <= 24;
}

// Both conditions must hold: no loss as floats, and a 64-bit copy at least as large as the
// threshold. Stereo of 10,000,000 frames makes a copy of 160,000,000 bytes. An environment value
// that does not parse leaves the threshold as it was.
bool reads_as_floats(const io::decode::Shape& shape) {
  std::uint64_t from = floats_from_bytes;
  if (const char* stand_in = std::getenv("TARVIK_FLOATS_FROM_BYTES")) {
    if (const auto bytes = runtime::parse_count(stand_in)) from = *bytes;
  }
  const long double copy = static_cast<long double>(shape.frames) * shape.channels * 8;
  return held_exactly_as_float(shape) && copy >= static_cast<long double>(from);
}

std::uint64_t memory_need(const io::decode::Shape& shape, std::span<const Row> rows, Holder holder,
                          bool clipper_retry, bool from_floats) {
  // In long double: a header's counts multiplied out can pass 64 bits, and
  // the figure is an estimate, not a count.
  const long double samples = static_cast<long double>(shape.frames) * shape.channels;
  if (from_floats && holder == Holder::command_line && reads_as_floats(shape)) {
    // The rows' conversions and a second analysis with the clipper read the
    // floats again: nothing more is held for them.
    const std::uint64_t per_sample = std::max(floats_read_bytes_per_sample, floats_held_bytes_per_sample);
    const long double need = static_cast<long double>(base_need_bytes) + samples * per_sample;
    // The cap comes before the cast, since converting a floating value beyond the integer's range
    // is undefined.
    if (!(need < static_cast<long double>(most_need_bytes))) return most_need_bytes;
    return static_cast<std::uint64_t>(need);
  }
  std::uint64_t source =
      held_exactly_as_float(shape) ? compact_source_bytes_per_sample : wide_source_bytes_per_sample;
  std::uint64_t working = working_bytes_per_sample;
  if (holder == Holder::window) {
    // The cache's 32-bit signal and trace, a frame's worth a channel and one
    // more.
    const long double cache = static_cast<long double>(shape.frames) * (shape.channels + 1) * 4;
    // The size is tested first because the folder is asked with a 64-bit integer. Stereo of
    // 1,000,000 frames gives 1,000,000 * 3 * 4 = 12,000,000 bytes.
    const bool stored = cache < static_cast<long double>(most_need_bytes) &&
                        prediction_folder_takes(static_cast<std::uint64_t>(cache));
    working = stored ? window_stored_working_bytes_per_sample : window_working_bytes_per_sample;
    // Depends on the stored cache, not on `from_floats`. The source goes to 0 because the one
    // window figure then stands for all that is held per sample.
    if (stored && reads_as_floats(shape)) {
      source = 0;
      working = window_floats_bytes_per_sample;
    }
  }
  // The window's figure already reckons with more than the source again.
  if (clipper_retry && holder == Holder::command_line)
    working += held_exactly_as_float(shape) ? compact_retry_bytes_per_sample : wide_retry_bytes_per_sample;
  const std::uint64_t base = holder == Holder::window ? window_base_need_bytes : base_need_bytes;
  long double need = static_cast<long double>(base) + samples * (source + working);
  for (const Row& row : rows) {
    // A row above the file's own rate adds nothing, and a zero file rate must not reach the
    // division below. A 48000 row of a 96000 Hz file counts half the samples.
    if (!(row.rate <= shape.sample_rate) || shape.sample_rate == 0) continue;
    need += samples * row.rate / shape.sample_rate * row_bytes_per_sample;
  }
  if (!(need < static_cast<long double>(most_need_bytes))) return most_need_bytes;
  return static_cast<std::uint64_t>(need);
}

std::optional<std::uint64_t> file_memory_need(const std::filesystem::path& path, std::span<const Row> rows,
                                              Holder holder, bool clipper_retry, bool from_floats) {
  const auto shape = io::decode::read_audio_shape(path);
  if (!shape) return std::nullopt;
  return memory_need(*shape, rows, holder, clipper_retry, from_floats);
}

std::optional<std::uint64_t> free_memory_bytes() {
  if (const char* stand_in = std::getenv("TARVIK_MEMAVAILABLE_BYTES")) {
    if (const auto bytes = runtime::parse_count(stand_in)) return bytes;
  }
  return runtime::available_memory_bytes();
}

// Decimal units: 1,500,000,000 bytes read as "1.5 GB", while 999,999,999 stay below the switch and
// read as "1000 MB".
std::string memory_size_words(std::uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (b >= 1e9) return format("{:.1} GB", b / 1e9);
  return format("{:.0} MB", b / 1e6);
}

// A need exactly equal to the free memory is let through.
std::optional<std::string> memory_refusal(std::string_view subject, std::optional<std::uint64_t> need,
                                          std::optional<std::uint64_t> free) {
  if (!need || !free || *need <= *free) return std::nullopt;
  return format("not enough memory for {}: it needs about {} and {} is free", subject, memory_size_words(*need),
                memory_size_words(*free));
}

std::optional<std::string> file_memory_refusal(const std::filesystem::path& path, std::span<const Row> rows,
                                               bool clipper_retry, bool from_floats) {
  const std::optional<std::uint64_t> free = free_memory_bytes();
  if (!free) return std::nullopt;
  return memory_refusal(core::display_path(path),
                        file_memory_need(path, rows, Holder::command_line, clipper_retry, from_floats), free);
}

// Unknown figures set no limit. Otherwise the division rounds down but never below one, so a
// single track is still tried: 10 GB free with a largest need of 3 GB gives 3, and 2 GB free gives
// 1.
unsigned tracks_that_fit(std::optional<std::uint64_t> free, std::optional<std::uint64_t> largest_need) {
  if (!free || !largest_need || *largest_need == 0) return std::numeric_limits<unsigned>::max();
  const std::uint64_t fit = std::max<std::uint64_t>(1, *free / *largest_need);
  return static_cast<unsigned>(std::min<std::uint64_t>(fit, std::numeric_limits<unsigned>::max()));
}

}  // namespace tarvik::app::engine
