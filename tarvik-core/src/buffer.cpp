#include "tarvik/core/buffer.hpp"

namespace tarvik::core {

std::vector<double> AudioBuffer::to_mono() const {
  const std::size_t n = len();
  std::vector<double> mono(n, 0.0);
  if (channels.empty()) return mono;
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (const auto& ch : channels) sum += ch[i];
    mono[i] = sum / static_cast<double>(channels.size());
  }
  return mono;
}

}  // namespace tarvik::core
