#include "tarvik/core/dsp/window_queue.hpp"

#include <algorithm>

namespace tarvik::core::dsp {

WindowQueue::WindowQueue(std::size_t room) {
  std::size_t size = 1;
  while (size < std::max<std::size_t>(room, 1)) size <<= 1;
  ring.resize(size);
}

void WindowQueue::grow() {
  std::vector<Entry> grown(ring.size() * 2);
  for (std::size_t i = 0; i < count; ++i) grown[i] = ring[(head + i) & (ring.size() - 1)];
  ring = std::move(grown);
  head = 0;
}

}  // namespace tarvik::core::dsp
