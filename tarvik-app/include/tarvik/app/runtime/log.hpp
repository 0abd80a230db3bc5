#pragma once
// The program's log: lines on standard error, each written whole in one
// write so that lines of concurrent threads never interleave.
#include <string_view>

namespace tarvik::app::runtime {

// Writes `line` and a line feed to standard error in one write; a log that
// cannot be written is dropped. Never fails.
void log_line(std::string_view line);

}  // namespace tarvik::app::runtime
