#pragma once
// The file or folder named on the command line, added to the track list at
// start exactly as the page's `add_tracks` adds a list of one path.
#include <string>
#include <vector>

#include "tarvik/app/model/app_handle.hpp"

namespace tarvik::app::start {

// The argument to add: the first after the program path, unless there is
// none or it begins with "--" (an option, not a file). A lone "-" or "-x" is
// a path. Bytes as given: a name that is not UTF-8 is kept as it is.
std::optional<std::string> path_to_open(const std::vector<std::string>& args);

// Adds `path_to_open(args)`, if any; its refusal is written as "open at
// start: {}" on standard error and the window opens all the same.
void open_at_start(const AppHandle& app, const std::vector<std::string>& args);

}  // namespace tarvik::app::start
