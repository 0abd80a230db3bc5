#pragma once
// The words the pages and the command line use for delivery rows and
// containers, read into the engine's values.
#include <string_view>

#include "tarvik/app/engine/names.hpp"
#include "tarvik/core/error.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app {

// "16-44.1", "24-44.1" or "24-48" exactly; else "unknown row `{}`".
core::Result<engine::Row> parse_row(std::string_view label);

// "wav", "aiff" or "flac" exactly; else "unknown container `{}`".
core::Result<io::write::Container> parse_container(std::string_view word);

}  // namespace tarvik::app
