#pragma once
// The files and folders named on the command line, added to the track list
// at start exactly as the page's `add_tracks` adds a list of paths.
#include <string>
#include <vector>

#include "tarvik/app/model/app_handle.hpp"

namespace tarvik::app::startup {

// The arguments to add, in order: every one after the program path, unless
// the first is an option (at least two characters beginning with "--"): then
// none, or, when the first is exactly "--", every one after it. A lone "-"
// or "-x" is a path. Bytes as given: a name that is not UTF-8 is kept as it
// is.
std::vector<std::string> paths_to_open(const std::vector<std::string>& args);

// Adds `paths_to_open(args)` in one `add_paths`, if there are any: a file
// that cannot be read is a flagged entry (one "[add …] flagged" line), a
// file named twice is skipped and named in the add note, as for a drop. A
// refusal of the whole add (a folder that cannot be listed or holds no
// audio, the busy sentence) is written as "open at start: {}" on standard
// error and the window opens all the same.
void open_at_start(const model::AppHandle& app, const std::vector<std::string>& args);

}  // namespace tarvik::app::startup
