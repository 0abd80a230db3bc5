#pragma once
// The row of the command "readout": the whole readout as JSON.
#include <span>

#include "tarvik/app/commands/command.hpp"

namespace tarvik::app::commands {

// "readout".
std::span<const Command> readout_commands();

}  // namespace tarvik::app::commands
