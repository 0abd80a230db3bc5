#pragma once
// The program's first argument, when it is not "--headless": the options
// answered without a window (--help, --version, any other "--" word) and the
// usage that names every way to start the program.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::app::startup {

// The usage of the whole program: the window's start with files, "--help"
// and "--version", then `headless_usage` (the command-line modes' own text).
// No final line feed.
std::string program_usage(std::string_view headless_usage);

// "Halvane 1.0.0": the product's name and version.
std::string version_text();

// `args` without the program path. "--help": the usage and a line feed on
// standard output, 0. "--version": `version_text()` and a line feed on
// standard output, 0. Any other first argument of at least two characters
// that begins with "--" (except "--" itself, which ends the options):
// "unknown option {}", a line feed, the usage and a line feed on standard
// error, 1. Otherwise none: the window is asked for. Only the first argument
// is read as an option.
std::optional<int> answer_option(const std::vector<std::string>& args, std::string_view headless_usage);

}  // namespace tarvik::app::startup
