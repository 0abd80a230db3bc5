#include "tarvik/app/startup/open_at_start.hpp"

#include "tarvik/app/runtime/log.hpp"

// The track list's `add_paths` (its file adds, lists folders and probes).
// SEAM: until the track-list commands are in this tree, a stand-in with the
// same declaration refuses every path, so that the start-up's road can be
// run and seen; with the header present the real function is used.
#if __has_include("tarvik/app/commands/track_list.hpp")
#include "tarvik/app/commands/track_list.hpp"
#else
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
namespace tarvik::app {
namespace {
// STUB, replaced by the track list's `add_paths` when it is in the tree.
core::Result<void> add_paths(const AppHandle&, const std::vector<std::string>& paths) {
  return core::fail(core::text::format("the track list cannot add files yet: {}", core::display_path(paths.front())));
}
}  // namespace
}  // namespace tarvik::app
#endif

namespace tarvik::app::start {

std::optional<std::string> path_to_open(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  const std::string& first = args[1];
  if (first.size() >= 2 && first.starts_with("--")) return std::nullopt;
  return first;
}

void open_at_start(const AppHandle& app, const std::vector<std::string>& args) {
  const std::optional<std::string> path = path_to_open(args);
  if (!path) return;
  if (auto added = add_paths(app, std::vector<std::string>{*path}); !added) log_line("open at start: " + added.error());
}

}  // namespace tarvik::app::start
