/*
 * Holds audio as 32-bit floats when that loses nothing, and widens it back to doubles or hands it
 * to analysis in pieces.
 */
#include "tarvik/core/float_source.hpp"

#include <algorithm>
#include <utility>

namespace tarvik::core {

std::optional<FloatSource> held_as_floats(const AudioBuffer& audio) {
  FloatSource held{std::vector<std::vector<float>>(audio.channels.size()), audio.sample_rate};
  for (std::size_t c = 0; c < held.channels.size(); ++c) {
    const std::vector<double>& from = audio.channels[c];
    std::vector<float>& to = held.channels[c];
    // Reserved, not filled: a source that fails at its first sample never
    // touches the pages.
    to.reserve(from.size());
    for (const double x : from) {
      const float f = static_cast<float>(x);
      // Only an exact round trip passes: 0.5 does, 0.1 does not, and NaN fails because it never
      // equals itself.
      if (!(static_cast<double>(f) == x)) return std::nullopt;
      to.push_back(f);
    }
  }
  return held;
}

AudioBuffer widened(FloatSource held) {
  AudioBuffer out{{}, held.sample_rate};
  out.channels.reserve(held.channels.size());
  for (std::vector<float>& channel : held.channels) {
    out.channels.emplace_back(channel.begin(), channel.end());
    // Frees this channel's floats now, so at most one channel is held in both widths.
    std::vector<float>().swap(channel);
  }
  return out;
}

analysis::SignalPieces pieces_of(const FloatSource& held) {
  return analysis::pieces_over(held.channels, held.sample_rate);
}

}  // namespace tarvik::core
