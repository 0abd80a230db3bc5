/*
 * Sends one line, newline added, to standard error in a single buffer; short writes resume where
 * they stopped, EINTR is retried and other failures drop the rest.
 */
#include "tarvik/app/runtime/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarvik::app::runtime {

void log_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  std::string_view rest = whole;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace tarvik::app::runtime
