#pragma once
// The prediction cache a made track keeps for the window's adjustments (the
// shaped signal and the first pass's trace, three quarters of a 64-bit copy
// of a stereo source) moved out of memory into a file without a name: every
// prediction reads it back a stretch at a time, from the page cache while
// memory is free, and the system can give its pages to others when it is
// not. The predictions are the same to the bit.
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "tarvik/core/chain/analysis.hpp"

namespace tarvik::app::engine {

// The folder the program's caches go to; empty (the default): they stay in
// memory.
void set_prediction_folder(std::filesystem::path folder);
std::filesystem::path prediction_folder();

// The folder the program keeps its caches in: the temporary folder the
// person named (TMPDIR), else /var/tmp, which is on disk where /tmp may be
// held in memory (a cache there would take the memory it was moved out of).
std::filesystem::path temporary_folder();

// Whether the program's folder would take a cache of `bytes` now: one is
// set, its file system keeps files without a name and has twice the room
// free. Memory estimates made before a track is read reckon with it.
bool prediction_folder_takes(std::uint64_t bytes);

// A writer of a cache of `channels` channels of `frames` frames (and its
// trace) to a file without a name in the program's folder, for a refine
// that hands its cache out as it makes it; none where the folder would not
// take it (as prediction_folder_takes).
std::optional<core::chain::preview::CacheWriter> prediction_writer(std::size_t channels, std::size_t frames);

// Moves `analysis`' prediction cache into a file in `folder`; true when it
// was moved. It stays in memory (false) where there is no cache, the folder
// is empty or cannot keep a file without a name, its file system has less
// than twice the cache's room free, or a write fails.
bool store_prediction_cache(core::chain::preview::Analysis& analysis, const std::filesystem::path& folder);

}  // namespace tarvik::app::engine
