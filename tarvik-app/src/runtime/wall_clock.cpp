/*
 * Gives times as seconds in a double, adding whole seconds and the nanosecond remainder
 * separately. wall_s follows the system clock and returns 0 before the epoch, while elapsed_s uses
 * the steady clock, so setting the system time does not disturb it.
 */
#include "tarvik/app/runtime/wall_clock.hpp"

#include <chrono>

namespace tarvik::app::runtime {

double wall_s() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0.0;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

double elapsed_s(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace tarvik::app::runtime
