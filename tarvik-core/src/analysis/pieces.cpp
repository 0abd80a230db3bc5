#include "tarvik/core/analysis/pieces.hpp"

#include <algorithm>

namespace tarvik::core::analysis {

bool SignalPieces::one_length() const {
  return std::ranges::all_of(lengths, [&](std::size_t n) { return n == frames(); });
}

SignalPieces pieces_of(const AudioBuffer& buffer) {
  SignalPieces out;
  out.sample_rate = buffer.sample_rate;
  for (const auto& c : buffer.channels) out.lengths.push_back(c.size());
  out.fill = [&buffer](std::size_t c, std::size_t first, std::span<double> into) {
    const auto from = buffer.channels[c].begin() + static_cast<std::ptrdiff_t>(first);
    std::copy(from, from + static_cast<std::ptrdiff_t>(into.size()), into.begin());
  };
  return out;
}

}  // namespace tarvik::core::analysis
