#pragma once
// The commands that build the track list: adding files and folders, removing
// and reordering tracks, removing a file that could not be added. Each takes
// the model's lock itself, asks the activity rule, changes the list and sends
// a readout; a refusal changes nothing and sends none. Must be called without
// holding the lock.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// "add_tracks", and a file or folder named at start: folders are listed one
// level deep (the audio files the engine reads, in byte order of their
// names), every file is probed before the lock is taken, unreadable files
// become flagged entries and files already listed are skipped and named in
// the add note. Refuses "cannot read {folder}: {reason}" and "{folder} holds
// no audio this reads" before anything is probed, and the busy sentence
// while the masters are made or an export writes.
core::Result<void> add_paths(const model::AppHandle& app, const std::vector<std::string>& paths);

// "open_file": `add_paths` of the one path.
core::Result<void> open_file(const model::AppHandle& app, const std::string& path);

// "remove_track": the track at `index` leaves the list; removing the focused
// track focuses its neighbour, or nothing when the list empties; the model's
// error is cleared. An index past the list is refused "no such track" and
// changes nothing.
core::Result<void> remove_track(const model::AppHandle& app, std::uint64_t index);

// "remove_flagged": the flagged entry at `index` leaves its list; the model's
// error is cleared. Past the list: refused "no such flagged file", nothing
// changed.
core::Result<void> remove_flagged(const model::AppHandle& app, std::uint64_t index);

// "move_track": the track at `from` moves to `to` and becomes the focused
// one, its session dropped. Equal indexes change nothing; either past the
// list is refused "no such track".
core::Result<void> move_track(const model::AppHandle& app, std::uint64_t from, std::uint64_t to);

// The rows of "add_tracks", "open_file", "remove_track", "remove_flagged"
// and "move_track".
std::span<const Command> track_list_commands();

}  // namespace tarvik::app::commands
