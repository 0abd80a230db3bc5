#pragma once
// Sample clipper with a quadratic soft knee below its ceiling; counts the
// frames in which it acts so the chain can tell how hard it works.
#include <cstdint>
#include <span>
#include <vector>

namespace tarvik::core::dsp {

// The chain's clipper plan.
struct ClipperParams {
  double threshold_db = 0.0;  // clipping ceiling, dBFS
  double knee_db = 0.0;       // width of the soft knee below it, dB (≤ 0: hard clipping)
};

struct Clipper {
  ClipperParams params;
  std::size_t channels = 0;
  double ceiling = 0.0;  // linear, 10^(threshold_db / 20)
  double knee = 0.0;     // linear, where shaping starts; at most `ceiling`
  std::uint64_t touched_frames = 0;  // frames with some sample above the knee
  std::uint64_t ceiling_frames = 0;  // frames where such a sample came out at or above the ceiling

  Clipper(const ClipperParams& params, std::size_t channels);

  // Clips the first min(given, `channels`) channels in place over the
  // shortest of their lengths and adds to the two counters. Samples at or
  // below the knee are untouched; nothing is changed when `ceiling` ≤ 0.
  void process_block(std::span<std::vector<double>> block);
};

}  // namespace tarvik::core::dsp
