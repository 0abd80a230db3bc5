#pragma once
// The headless modes' progress lines on standard output.
#include <functional>
#include <string>

#include "tarvik/app/engine/export.hpp"

namespace tarvik::app::headless {

// One line, whole and flushed, also when pool threads print at once.
void say(const std::string& line);

// For tests: `watch` sees every line once it is printed, on the printing
// thread; empty to stop.
void set_say_watch_for_tests(std::function<void(const std::string&)> watch);

// "  wrote {name}" for a master, MP3 or cover once written; other events say
// nothing.
void say_written(const engine::ExportEvent& event);

}  // namespace tarvik::app::headless
