#pragma once
// The settings in the model: loading them at start, storing them after a
// change, and the bodies and rows of the commands "get_jobs", "set_jobs",
// "get_theme" and "set_theme". Each body takes the model's lock itself; the
// file is written while it is held, so two changes never interleave their
// writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/model/payload.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// Where the settings file is: $TARVIK_SETTINGS as given; else, during a
// self-test, "settings.json" in $TARVIK_AUTOTEST's folder; else
// "settings.json" in the configuration folder; absent without one. Empty
// variables count as unset.
std::optional<std::filesystem::path> settings_location(const std::optional<std::filesystem::path>& config_dir);

// At start, on the main thread: reads the file and fills the model's theme,
// jobs_setting, jobs (the TARVIK_JOBS pin wins) and settings_path; logs
// "[settings {t}] {path}: theme {}, tracks at a time {}{ (TARVIK_JOBS={} wins)}"
// and the file's note, if any, on standard error. Never fails.
void load_settings(const model::AppHandle& app);

// Writes the model's jobs_setting and theme to its settings file; "the
// settings have no file" without one. The caller holds the lock.
core::Result<void> store_settings(const model::Model& model);

// "get_jobs": the stored count, the machine's rule and its parts, the pin.
model::JobsJson get_jobs(model::AppState& state);

// "set_jobs": checked against this computer's logical cores, stored, then
// in effect unless TARVIK_JOBS pins another count. A refusal or a failed
// write leaves the model as it was.
core::Result<void> set_jobs(model::AppState& state, std::optional<std::uint64_t> jobs);
// The same against a given core count (0: unknown).
core::Result<void> set_jobs(model::AppState& state, std::optional<std::uint64_t> jobs, unsigned cores);

// "get_theme": the theme in effect.
std::string get_theme(model::AppState& state);

// "set_theme": checked, stored, then sent to every window as the event
// "theme" (its JSON string); a failure to send is ignored. A refusal or a
// failed write leaves the model as it was.
core::Result<void> set_theme(const model::AppHandle& app, const std::string& theme);

// The rows of "get_jobs", "set_jobs", "get_theme" and "set_theme".
std::span<const Command> settings_commands();

}  // namespace tarvik::app::commands
