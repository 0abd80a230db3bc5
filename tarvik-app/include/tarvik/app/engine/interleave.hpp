#pragma once
// Planar f64 audio to the interleaved f32 samples the window plays, and the
// gains that let a person compare source and master at equal loudness.
#include <cstddef>
#include <optional>
#include <vector>

#include "tarvik/core/buffer.hpp"

namespace tarvik::app::engine {

// Frames [first, end) of `channels`, frame by frame (channel 0, channel 1, …
// of each frame), each sample rounded to f32: (end − first) × channel count
// values. Every channel must hold frame end − 1.
std::vector<float> interleave_f32(core::Channels channels, std::size_t first, std::size_t end);

// The gains (dB, 0 or negative) the window applies to each side.
struct LevelMatch {
  double source_gain_db = 0.0;
  double master_gain_db = 0.0;

  bool operator==(const LevelMatch&) const = default;
};

// With matching on and both loudnesses (LUFS) present and finite, the louder
// side is turned down to the quieter; otherwise both gains are 0.
LevelMatch level_match(bool matching, std::optional<double> master_lufs, std::optional<double> input_lufs);

}  // namespace tarvik::app::engine
