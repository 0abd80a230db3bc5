#pragma once
// The page moves the focused track's selection. The session keeps the part
// of the file a preview needs; a selection outside it reads a new region,
// off the lock, kept only while no newer selection or focus came meanwhile.
#include <cstdint>

#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// Moves the selection to frames [start, end) for the page's call number
// `seq`. A `seq` above 2^53 - 1, which no page's counter reaches: "selection
// number {} is not one the page sends", nothing taken. A `seq` not above the
// last one taken: nothing (the call is stale).
// Else the number is taken, then "no file" without a session, "selection
// [{start}, {end}) outside the file" for an empty range or one past the
// file's end. When the session's region does not cover the new preview
// window, reads it (with the busy sentence "loading this part of the track",
// kept until the last load or read in flight ends) and answers the read's
// error text when it fails while still current; a stale read is dropped
// silently. Blocks for the read; must be called without holding the lock.
// A fault during the read releases its count and sentence, then is thrown on.
core::Result<void> set_selection(const model::AppHandle& app, std::uint64_t start, std::uint64_t end, std::uint64_t seq);

}  // namespace tarvik::app::commands
