#pragma once
// `tarvik-app --headless export`: one file mastered without a window, by the
// same engine steps the window takes, with its progress on standard output.
#include <string>
#include <vector>

#include "tarvik/core/error.hpp"

namespace tarvik::app::headless {

// `args` are the arguments after "--headless": "export", the input, the
// folder, then the options. Nothing, or the sentence that ended the run.
core::Result<void> headless(const std::vector<std::string>& args);

// The command-line branch of the program: `args` are all arguments after the
// program path, the first being "--headless". The process's exit status.
int run_command_line(const std::vector<std::string>& args);

}  // namespace tarvik::app::headless
