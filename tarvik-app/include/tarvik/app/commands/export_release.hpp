#pragma once
// Exporting the release from the window: the command that checks the request
// and the chosen folder and starts the "export" worker, the worker that
// writes every made track (a release of several tracks into a staging folder
// renamed when complete) and ends with "export-done", and the command that
// opens the last finished export folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/payload.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// "nothing to write: choose at least one bit depth and one file type, or MP3 320".
std::string nothing_to_write();

// Checks the request against the model and the folder under one hold of the
// lock; a refusal changes nothing and writes nothing. A refusal beginning
// "EXISTS\n" names what is already there (the page asks to replace it).
// Otherwise marks the model exporting, emits the readout and starts the
// "export" worker, which ends with one "export-done".
core::Result<void> export_release(const model::AppHandle& app, const model::ExportJson& request);

// The last finished export folder's path, opened with `xdg-open` (only logged
// under the self-test). Refusals: "no export has finished yet", "{path} could
// not be opened: {reason}", the reason `no_folder_opener` when xdg-open is
// not on PATH.
core::Result<std::string> show_exported_folder(const model::AppHandle& app);

// Seam for tests: replaces the removal of an old staging folder (the failure
// is the system's reason); empty restores it.
void set_clear_staging_for_tests(std::function<std::optional<std::string>(const std::filesystem::path&)> clear);

// "export_release" and "show_exported_folder".
std::span<const Command> export_commands();

}  // namespace tarvik::app::commands
