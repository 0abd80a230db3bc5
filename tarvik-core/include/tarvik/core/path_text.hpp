#pragma once
// Paths and foreign bytes as text for messages: never invalid UTF-8.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvik::core {

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

// A path's display form: its bytes as lossy UTF-8. Every message that names
// a path uses this.
std::string display_path(const std::filesystem::path& path);

}  // namespace tarvik::core
