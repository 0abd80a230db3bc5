#include "tarvik/app/startup/open_at_start.hpp"

#include "tarvik/app/commands/track_list.hpp"
#include "tarvik/app/runtime/log.hpp"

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
