/*
 * Turns a failed read into short words and a sentence that puts the file's name before them, while
 * the error as it came goes to the log.
 */
#include "tarvik/app/commands/read_failure.hpp"

#include "tarvik/app/engine/read_failure.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

ReadFailure read_failure(const std::filesystem::path& path, std::string_view error) {
  runtime::log_line(core::text::format("[read {:.3}] {}", runtime::wall_s(), error));
  ReadFailure failure;
  failure.words = engine::read_failure_words(error, path);
  // A path ending in a separator has no file name, so the whole path is shown.
  const std::filesystem::path name = path.filename();
  const std::string shown = name.empty() ? core::display_path(path) : core::display_path(name);
  failure.sentence = core::text::format("{}: {}", shown, failure.words);
  return failure;
}

}  // namespace tarvik::app::commands
