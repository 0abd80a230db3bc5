/*
 * Compares every channel length with frames(); an empty list counts as equal.
 */
#include "tarvik/core/analysis/pieces.hpp"

#include <algorithm>

namespace tarvik::core::analysis {

bool SignalPieces::one_length() const {
  return std::ranges::all_of(lengths, [&](std::size_t n) { return n == frames(); });
}

}  // namespace tarvik::core::analysis
