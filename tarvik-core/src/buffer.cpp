/*
 * Mixes the channels to mono as their plain mean. mono_into needs at least one channel, each
 * reaching first + into.size() samples.
 */
#include "tarvik/core/buffer.hpp"

namespace tarvik::core {

std::vector<double> AudioBuffer::to_mono() const {
  std::vector<double> mono(len(), 0.0);
  if (!channels.empty()) mono_into(0, mono);
  return mono;
}

void AudioBuffer::mono_into(std::size_t first, std::span<double> into) const {
  for (std::size_t i = 0; i < into.size(); ++i) {
    double sum = 0.0;
    for (const auto& ch : channels) sum += ch[first + i];
    into[i] = sum / static_cast<double>(channels.size());
  }
}

}  // namespace tarvik::core
