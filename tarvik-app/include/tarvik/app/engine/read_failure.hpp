#pragma once
// A decoder's error sentence in three short words a track row can show.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvik::app::engine {

// "the file is damaged or cut short", "not an audio file" or "the file could
// not be read". The path's own text is removed first, so a file called
// "unsupported mix.wav" is not judged by its name.
std::string read_failure_words(std::string_view sentence, const std::filesystem::path& path);

}  // namespace tarvik::app::engine
