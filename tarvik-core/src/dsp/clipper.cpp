/*
 * Limits peaks sample by sample with a memoryless curve, in place, and counts the frames it
 * touched and those that hit the ceiling. Both levels are fixed at construction; the counts run on
 * across blocks.
 */
#include "tarvik/core/dsp/clipper.hpp"

#include <algorithm>
#include <cmath>

namespace tarvik::core::dsp {

Clipper::Clipper(std::size_t channel_count, const ClipperParams& p) : params_(p), channels_(channel_count) {
  ceiling_ = std::pow(10.0, params_.threshold_db / 20.0);
  // A negative or NaN knee_db counts as 0, which puts the knee at the ceiling and gives a hard
  // clip.
  knee_ = std::fmin(ceiling_ * std::pow(10.0, -std::fmax(params_.knee_db, 0.0) / 20.0), ceiling_);
}

void Clipper::process_block(std::span<std::vector<double>> block) {
  const std::size_t used = std::min(block.size(), channels_);
  if (used == 0) return;
  std::size_t len = block[0].size();
  for (std::size_t c = 1; c < used; ++c) len = std::min(len, block[c].size());

  const double h = ceiling_;
  const double start = std::fmin(knee_ > 0.0 ? knee_ : h, h);  // where the curve leaves the line
  const double t = start / h;
  const bool shapes = h > 0.0;
  for (std::size_t i = 0; i < len; ++i) {
    bool touched = false, reached = false;
    for (std::size_t c = 0; c < used; ++c) {
      double& x = block[c][i];
      const double a = std::fabs(x);
      // Written as a negation so that NaN also passes unchanged and uncounted.
      if (!(a > knee_)) continue;
      touched = true;
      double y = a;
      if (shapes && a > start) {
        if (t >= 1.0) {
          y = h;
        } else {
          // A quadratic leaving the line at `start` with slope 1 and meeting
          // the ceiling with slope 0 at an input of 2h − start.
          const double f = a / h;
          // With h = 1 and t = 0.5, an input of 1 gives 0.875 and 1.5 or more gives 1.
          y = f >= 2.0 - t ? h : h * (f - (f - t) * (f - t) / (4.0 * (1.0 - t)));
        }
        x = x < 0.0 ? -y : y;
      }
      if (y >= h) reached = true;
    }
    // Adds at most one per frame, however many channels were over.
    touched_frames_ += touched;
    ceiling_frames_ += reached;
  }
}

}  // namespace tarvik::core::dsp
