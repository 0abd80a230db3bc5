#pragma once
// The rows of the commands that read or set the application's own state: the
// readout, the settings (jobs and theme) and the plan of the release's file
// names.
#include <span>

#include "tarvik/app/commands/command.hpp"

namespace tarvik::app::commands {

// "readout", "get_jobs", "set_jobs", "get_theme", "set_theme",
// "release_export_names".
std::span<const Command> state_commands();

}  // namespace tarvik::app::commands
