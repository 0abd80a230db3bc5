/*
 * Gives the wall clock in whole seconds since 1970, with an earlier time read as 0.
 */
#include "tarvik/app/startup/process_values.hpp"

#include <chrono>

namespace tarvik::app::startup {

std::uint64_t whole_wall_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace tarvik::app::startup
