#pragma once
// The switches that decide what the masters are made toward (profile,
// reference, target mode) and the two small switches of the focused track
// (the loudness match of the preview, the adjustments back to rest).
//
// The three target switches share one rule: refused while the masters are
// made or an export writes; when masters exist and the target really
// changes, every made master is discarded while the adjustments stay. Each
// body takes the model's lock once, clears the model's error text on
// success and sends one readout after unlocking. A refusal changes nothing
// and sends nothing.
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// "set_profile": "streaming", "club" or "vinyl", else the profile's parse
// sentence; then the busy sentences of the target rule.
core::Result<void> set_profile(const model::AppHandle& app, std::string_view name);

// "set_reference": a path chooses that file (read when the masters are
// made; the body does not look at the file), switching a profile-only mode to
// "reference" (no profile chosen) or "profile+reference"; the chosen path
// again keeps the reference as it is (read or not). Null drops the
// reference and returns to "profile".
core::Result<void> set_reference(const model::AppHandle& app, const std::optional<std::filesystem::path>& path);

// "set_target_mode": "profile", "reference" or "profile+reference", else
// the mode's parse sentence; then the busy sentences; then "choose a
// reference track first" for a reference mode without a reference.
core::Result<void> set_target_mode(const model::AppHandle& app, std::string_view mode);

// "set_attenuate": stores the loudness-match switch and answers the gains
// (dB, 0 or negative; input side, master side) at which the preview plays
// each side: the louder side turned down to the other, from the focused
// analysis' input loudness and the current re-plan's prediction; 0 and 0
// when off, without them, or when either is not finite.
std::array<double, 2> set_attenuate(const model::AppHandle& app, bool on);

// "reset_adjustments": the focused session's and the focused track's five
// adjustments back to rest; nothing is re-planned. While an export writes,
// the busy sentence (flow::export_edit) and nothing changes.
core::Result<void> reset_adjustments(const model::AppHandle& app);

// Whether two paths name the same file component by component: repeated
// separators, a trailing separator and "." inside the path do not count;
// ".." is not resolved and the file system is not asked.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Why a file cannot be a reference, in the words the add gives a file that
// cannot be a track (the probe's: missing, a folder, a FIFO or device, not
// audio, an MP3), as "{file name} — {words}"; none when it can. The
// "set_reference" row refuses such a path before the body runs, so that the
// failure shows when the file is chosen, not at the make.
std::optional<std::string> reference_refusal(const std::filesystem::path& path);

// Rows of "set_profile", "set_reference", "set_target_mode",
// "set_attenuate" and "reset_adjustments" (all on the main thread).
std::span<const Command> target_commands();

}  // namespace tarvik::app::commands
