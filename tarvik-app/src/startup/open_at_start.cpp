/*
 * Adds the files named on the command line to the track list, logging a failure rather than
 * stopping the start.
 */
#include "tarvik/app/startup/open_at_start.hpp"

#include "tarvik/app/commands/track_list.hpp"
#include "tarvik/app/runtime/log.hpp"

namespace tarvik::app::startup {

// Here args[0] is the program's name. ["app", "--", "--a.wav"] gives "--a.wav"; without the "--"
// it gives nothing.
std::vector<std::string> paths_to_open(const std::vector<std::string>& args) {
  if (args.size() < 2) return {};
  const std::string& first = args[1];
  if (first == "--") return {args.begin() + 2, args.end()};
  if (first.size() >= 2 && first.starts_with("--")) return {};
  return {args.begin() + 1, args.end()};
}

void open_at_start(const model::AppHandle& app, const std::vector<std::string>& args) {
  const std::vector<std::string> paths = paths_to_open(args);
  if (paths.empty()) return;
  if (auto added = commands::add_paths(app, paths); !added) runtime::log_line("open at start: " + added.error());
}

}  // namespace tarvik::app::startup
