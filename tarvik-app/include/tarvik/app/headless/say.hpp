#pragma once
// The headless modes' progress lines on standard output.
#include <string>

#include "tarvik/app/engine/export.hpp"

namespace tarvik::app::headless {

// One line, whole and flushed, also when pool threads print at once.
void say(const std::string& line);

// "  wrote {name}" for a master, MP3 or cover once written; other events say
// nothing.
void say_written(const engine::ExportEvent& event);

}  // namespace tarvik::app::headless
