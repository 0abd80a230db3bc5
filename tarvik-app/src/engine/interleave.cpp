/*
 * Lays separate double channels out as one interleaved float buffer, and works out the level
 * offsets that bring a master and its input to equal loudness.
 */
#include "tarvik/app/engine/interleave.hpp"

#include <cmath>

namespace tarvik::app::engine {

std::vector<float> interleave_f32(core::Channels channels, std::size_t first, std::size_t end) {
  std::vector<float> out;
  if (end <= first) return out;
  const std::size_t count = channels.size();
  out.resize((end - first) * count);
  for (std::size_t c = 0; c < count; ++c) {
    const double* in = channels[c].data();
    float* o = out.data() + c;
    for (std::size_t f = first; f < end; ++f, o += count) *o = static_cast<float>(in[f]);
  }
  return out;
}

LevelMatch level_match(bool matching, std::optional<double> master_lufs, std::optional<double> input_lufs) {
  if (!matching || !master_lufs || !input_lufs || !std::isfinite(*master_lufs) || !std::isfinite(*input_lufs)) {
    return {};
  }
  const double m = *master_lufs, s = *input_lufs;
  // Neither offset is ever above zero, so matching only turns the louder side down: master -9 and
  // input -14 give {0, -5}.
  if (m >= s) return {0.0, s - m};
  return {m - s, 0.0};
}

}  // namespace tarvik::app::engine
