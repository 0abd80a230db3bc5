#pragma once
// The activity rules: what the window may do at a given moment, and why not,
// in the words the pages show. Pure functions of a snapshot of the model;
// they keep no state and never fail. A refusal is an ordinary answer: the
// error side of the result holds the sentence to show unchanged.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/core/error.hpp"

namespace tarvik::app::model::flow {

// A snapshot of what the rules look at, taken under the model's lock.
struct Gate {
  std::vector<std::string> unreadable;  // display names of the failed tracks, in list order
  std::size_t tracks = 0;               // tracks in the list
  std::size_t without_master = 0;       // tracks without an analysis
  bool loading = false;                 // the focused track is being read
  bool making = false;                  // the masters are being made
  bool choosing_level = false;          // the release level is being chosen
  bool exporting = false;               // an export is writing
  bool first_master_ready = false;      // the focused track's session holds an analysis
  bool masters_exist = false;           // some track holds an analysis, or first_master_ready
  bool profile_chosen = false;
  bool reference_chosen = false;        // read or not
  bool mode_needs_profile = false;      // the target mode is not "reference"
};

// Allowed, or the busy sentence while the masters are made or an export writes.
core::Result<void> busy(const Gate& gate);
// Changing what an export reads while it writes (a track's texts and export
// name, the album's fields, the cover, the release folder's name, an apply):
// the busy sentence while an export writes, else allowed. The masters being
// made do not stop such an edit.
core::Result<void> export_edit(const Gate& gate);
// The busy sentence, or empty text.
std::string busy_reason(const Gate& gate);
// Adding, removing or moving tracks: the busy sentence, or allowed together
// with whether the change discards the made masters.
core::Result<bool> list_change(const Gate& gate);
// Choosing a profile, a reference or a target mode: exactly as list_change.
core::Result<bool> target_change(const Gate& gate);
// Whether a target can be chosen and the masters made (ignores busy states).
core::Result<void> can_choose_target(const Gate& gate);
// Whether the masters can be used (ignores an export that is writing).
core::Result<void> can_work(const Gate& gate);
// Why the moves are unavailable, or empty text.
std::string moves_reason(const Gate& gate);
// `words` when a change would discard existing masters and nothing is busy,
// else empty text.
std::string cost(const Gate& gate, std::string_view words);
std::string list_cost(const Gate& gate);
std::string remove_cost(const Gate& gate);
std::string target_cost(const Gate& gate);
// "… could not be read — remove it/them on Tracks" for the names.
std::string unreadable(std::span<const std::string> names, std::size_t count);
// The question to ask before quitting, or none when nothing would be lost.
// `in_progress` counts tracks being read or analysed while making (0 when not
// making); `made` the masters made in the current make.
std::optional<std::string> quit_question(bool making, std::size_t in_progress, std::size_t made, bool exporting);

}  // namespace tarvik::app::model::flow
