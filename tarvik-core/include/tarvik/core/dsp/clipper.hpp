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

// A caller clipping audio constructs one and runs `process_block` over the
// blocks in order; it has no delay to flush.
class Clipper {
 public:
  Clipper(std::size_t channels, const ClipperParams& params);

  // Clips the first min(given, `channels()`) channels in place over the
  // shortest of their lengths and adds to the two counters. Samples at or
  // below the knee are untouched; nothing is changed when `ceiling()` ≤ 0.
  void process_block(std::span<std::vector<double>> block);

  const ClipperParams& params() const { return params_; }
  std::size_t channels() const { return channels_; }
  double ceiling() const { return ceiling_; }  // linear, 10^(threshold_db / 20)
  double knee() const { return knee_; }        // linear, where shaping starts; at most `ceiling()`
  // Frames with some sample above the knee, and those where such a sample
  // came out at or above the ceiling, since creation.
  std::uint64_t touched_frames() const { return touched_frames_; }
  std::uint64_t ceiling_frames() const { return ceiling_frames_; }

 private:
  ClipperParams params_;
  std::size_t channels_ = 0;
  double ceiling_ = 0.0;
  double knee_ = 0.0;
  std::uint64_t touched_frames_ = 0;
  std::uint64_t ceiling_frames_ = 0;
};

}  // namespace tarvik::core::dsp
