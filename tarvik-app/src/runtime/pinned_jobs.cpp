/*
 * Turns the text of TARVIK_JOBS into a worker count, where an unset variable and unusable text
 * both give no value.
 */
#include "tarvik/app/runtime/pinned_jobs.hpp"

#include <charconv>
#include <cstdlib>

#include "tarvik/core/path_text.hpp"
#include "tarvik/core/utf8.hpp"

namespace tarvik::app::runtime {

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (!core::is_utf8(text)) return std::nullopt;
  std::string_view digits = core::trim_white(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  // Only digits get this far, with " +8 " already cut to "8" and "+-8" refused, so what can still
  // fail here is a number past 64 bits.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> pinned_jobs() {
  const char* value = std::getenv("TARVIK_JOBS");
  if (!value) return std::nullopt;
  return parse_count(value);
}

}  // namespace tarvik::app::runtime
