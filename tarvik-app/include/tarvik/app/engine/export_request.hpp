#pragma once
// The parts of an export request typed as text, shared by the window's export
// command and the command-line modes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/app/engine/names.hpp"
#include "tarvik/core/error.hpp"
#include "tarvik/io/tags.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app::engine {

// A label of `engine::row_table()` exactly ("16-44.1", "24-44.1" or
// "24-48"); else "unknown row `{}`".
core::Result<engine::Row> parse_row(std::string_view text);

// "wav", "aiff" or "flac" exactly; else "unknown container `{}`".
core::Result<io::write::Container> parse_container(std::string_view text);

// The name of the cover file written beside the audio: "{base}.{extension}"
// when some container is a WAV or AIFF (FLAC carries the cover inside) and
// the cover's type has an extension; none otherwise.
std::optional<std::string> written_cover_name(const std::optional<io::tags::Cover>& cover, std::string_view base,
                                              const std::vector<io::write::Container>& containers);

}  // namespace tarvik::app::engine
