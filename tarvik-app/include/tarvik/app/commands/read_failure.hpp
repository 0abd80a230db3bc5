#pragma once
// A track whose file could not be read: the failure logged, and turned into
// the row's short words and a sentence for the window.
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvik::app::commands {

struct ReadFailure {
  std::string words;     // "the file is damaged or cut short", "not an audio file" or "the file could not be read"
  std::string sentence;  // "{file name}: {words}"
};

// Logs "[read {time}] {error}" and words the decoder's `error` for `path`.
// The sentence names the file by its last component (the whole path shown
// when it has none). Never fails.
ReadFailure read_failure(const std::filesystem::path& path, std::string_view error);

}  // namespace tarvik::app::commands
