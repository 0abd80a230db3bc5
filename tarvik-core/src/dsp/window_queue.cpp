/*
 * Ring storage for a queue of indexed values, sized to a power of two so that masking with size -
 * 1 wraps positions.
 */
#include "tarvik/core/dsp/window_queue.hpp"

#include <algorithm>
#include <bit>

namespace tarvik::core::dsp {

WindowQueue::WindowQueue(std::size_t room) {
  std::size_t size = 1;
  while (size < std::max<std::size_t>(room, 1)) size <<= 1;
  ring.resize(size);
}

void WindowQueue::grow() {
  std::vector<Entry> grown(ring.size() * 2);
  // Copied out in queue order, because wrapped positions depend on the old size.
  for (std::size_t i = 0; i < count; ++i) grown[i] = ring[(head + i) & (ring.size() - 1)];
  ring = std::move(grown);
  head = 0;
}

bool WindowQueue::same_entries(const WindowQueue& other) const {
  if (count != other.count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& x = ring[(head + i) & (ring.size() - 1)];
    const Entry& y = other.ring[(other.head + i) & (other.ring.size() - 1)];
    // Values compare by bits: 0.0 differs from -0.0, and identical NaNs match.
    if (x.index != y.index || std::bit_cast<std::uint64_t>(x.value) != std::bit_cast<std::uint64_t>(y.value)) return false;
  }
  return true;
}

}  // namespace tarvik::core::dsp
