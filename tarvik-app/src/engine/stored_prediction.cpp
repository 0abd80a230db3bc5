/*
 * Moves the signal and trace values of an analysis out of memory into a file without a name, and
 * reads them back on demand. A CacheWriter fills the file by offset, then hands out a StoredCache
 * whose read functions use the same descriptor. Writer and readers share ownership of that
 * descriptor, so the file lasts as long as one of them does. Lack of room or a failed write is
 * reported by a return value, a failed read by an exception.
 */
#include "tarvik/app/engine/stored_prediction.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <utility>

#include "tarvik/app/engine/conversion_spool.hpp"
#include "tarvik/app/engine/nameless_file.hpp"

namespace tarvik::app::engine {

namespace {

// Guards folder_set. The getter returns a copy made under the lock, so a later change of folder
// leaves earlier callers' paths alone.
std::mutex folder_mutex;
std::filesystem::path folder_set;

// The descriptor every copy of the analysis reads through, closed (and the
// file gone) with the last of them.
std::shared_ptr<const int> shared_descriptor(int fd) {
  return {new int(fd), [](const int* held) {
            ::close(*held);
            delete held;
          }};
}

// Whether `folder`'s file system has twice `bytes` free: a cache never
// takes the room the person's own files need.
bool room_in(const std::filesystem::path& folder, std::uint64_t bytes) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  // A failed query counts as no room, so a folder that cannot be examined is refused here without
  // an exception.
  return !error && room_for_spools(space.available, bytes, 0);
}

// The cache's values from `value_at` on, into `into`.
void read_back(const int fd, std::span<float> into, std::uint64_t value_at) {
  // value_at counts floats, not bytes; the conversion happens here. The read functions return
  // nothing, so throwing is how they report failure.
  if (!read_all_at(fd, into.data(), into.size_bytes(), value_at * sizeof(float))) {
    throw std::runtime_error("the prediction cache could not be read back");
  }
}

}  // namespace

void set_prediction_folder(std::filesystem::path folder) {
  const std::scoped_lock hold(folder_mutex);
  folder_set = std::move(folder);
}

std::filesystem::path prediction_folder() {
  const std::scoped_lock hold(folder_mutex);
  return folder_set;
}

std::filesystem::path temporary_folder() {
  const char* named = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty is treated like an unset one.
  return named != nullptr && *named != '\0' ? named : "/var/tmp";
}

bool prediction_folder_takes(std::uint64_t bytes) {
  const std::filesystem::path folder = prediction_folder();
  if (folder.empty() || !room_in(folder, bytes)) return false;
  // Free space does not show that a file can be created there, so one is opened and closed at once
  // as a trial.
  const int tried = open_nameless(folder);
  if (tried < 0) return false;
  ::close(tried);
  return true;
}

namespace {

using core::chain::preview::CacheWriter;

// A writer into a new file without a name in `folder`, which has room for
// twice `bytes`: the channels one after the other, then the trace.
std::optional<CacheWriter> writer_in(const std::filesystem::path& folder, std::size_t channels, std::size_t frames,
                                     std::uint64_t bytes) {
  if (folder.empty() || channels == 0 || !room_in(folder, bytes)) return std::nullopt;
  const int opened = open_nameless(folder);
  if (opened < 0) return std::nullopt;
  const std::shared_ptr<const int> file = shared_descriptor(opened);
  // Positions are in values: with 2 channels of 1000 frames, channel 1 starts at 1000 and the
  // trace at 2000, which is byte 8000. The cast comes before the multiplication to keep it in 64
  // bits.
  const std::uint64_t trace_at = static_cast<std::uint64_t>(channels) * frames;
  CacheWriter writer;
  writer.signal = [file, frames](std::size_t channel, std::size_t from, std::span<const float> values) {
    return write_all_at(*file, values.data(), values.size_bytes(),
                        (static_cast<std::uint64_t>(channel) * frames + from) * sizeof(float));
  };
  writer.trace = [file, trace_at](std::size_t from, std::span<const float> values) {
    return write_all_at(*file, values.data(), values.size_bytes(), (trace_at + from) * sizeof(float));
  };
  // Call this after the writes: it only describes the file and does not check what was written.
  // The entry count is passed in here because the writer is made without knowing it.
  writer.stored = [file, channels, frames, trace_at](std::size_t entries) {
    auto stored = std::make_shared<core::chain::preview::StoredCache>();
    stored->channels = channels;
    stored->frames = frames;
    stored->entries = entries;
    stored->read_signal = [file, frames](std::size_t channel, std::size_t from, std::span<float> into) {
      read_back(*file, into, static_cast<std::uint64_t>(channel) * frames + from);
    };
    stored->read_trace = [file, trace_at](std::size_t from, std::span<float> into) {
      read_back(*file, into, trace_at + from);
    };
    return std::shared_ptr<const core::chain::preview::StoredCache>(std::move(stored));
  };
  return writer;
}

}  // namespace

std::optional<CacheWriter> prediction_writer(std::size_t channels, std::size_t frames) {
  // The trace is budgeted as one more channel of 4-byte values: 2 channels of 1000 frames ask for
  // 12000 bytes.
  return writer_in(prediction_folder(), channels, frames, static_cast<std::uint64_t>(channels + 1) * frames * 4);
}

bool store_prediction_cache(core::chain::preview::Analysis& analysis, const std::filesystem::path& folder) {
  if (!analysis.trace || analysis.trace->stored) return false;
  core::chain::preview::TraceCache& cache = *analysis.trace;
  const std::size_t channels = cache.channels.size();
  const std::size_t frames = channels == 0 ? 0 : cache.channels[0].size();
  // Offsets are computed as channel times frames, so channels of unequal length would overlap or
  // leave gaps.
  if (!std::ranges::all_of(cache.channels, [&](const auto& c) { return c.size() == frames; })) return false;
  const std::optional<CacheWriter> writer = writer_in(folder, channels, frames, cache.bytes());
  if (!writer) return false;
  for (std::size_t c = 0; c < channels; ++c) {
    // Leaving early keeps the analysis usable, since nothing in memory has been changed yet.
    if (!writer->signal(c, 0, cache.channels[c])) return false;
  }
  if (!writer->trace(0, cache.trace)) return false;
  // The readers are attached once every write has succeeded, and the trace's size has to be taken
  // before the list is emptied below.
  cache.stored = writer->stored(cache.trace.size());
  // Moved from, not assigned an empty list: that would keep their memory.
  cache.channels = std::vector<std::vector<float>>();
  cache.trace = std::vector<float>();
  return true;
}

}  // namespace tarvik::app::engine
