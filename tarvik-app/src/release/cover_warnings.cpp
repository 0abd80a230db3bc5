/*
 * Checks a cover's pixel size and returns one sentence per failed check, or an empty list.
 */
#include "tarvik/app/release/cover_warnings.hpp"

#include "tarvik/core/text.hpp"

namespace tarvik::app::release {

std::vector<std::string> cover_warnings(std::uint32_t width, std::uint32_t height) {
  using core::text::format;
  std::vector<std::string> out;
  if (width < 3000 || height < 3000) {
    out.push_back(format("Most distributors ask for at least 3000 × 3000 px; this cover is {} × {}.", width, height));
  }
  // Independent of the size check: 4000 × 2000 gets both warnings, 2000 × 2000 just the first.
  if (width != height) {
    out.push_back(format("Release artwork should be square; this cover is {} × {}.", width, height));
  }
  return out;
}

}  // namespace tarvik::app::release
