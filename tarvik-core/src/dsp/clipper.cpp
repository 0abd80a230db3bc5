#include "tarvik/core/dsp/clipper.hpp"

#include <algorithm>
#include <cmath>

namespace tarvik::core::dsp {

Clipper::Clipper(const ClipperParams& p, std::size_t channel_count) : params(p), channels(channel_count) {
  ceiling = std::pow(10.0, params.threshold_db / 20.0);
  knee = std::fmin(ceiling * std::pow(10.0, -std::fmax(params.knee_db, 0.0) / 20.0), ceiling);
}

void Clipper::process_block(std::span<std::vector<double>> block) {
  const std::size_t used = std::min(block.size(), channels);
  if (used == 0) return;
  std::size_t len = block[0].size();
  for (std::size_t c = 1; c < used; ++c) len = std::min(len, block[c].size());

  const double h = ceiling;
  const double start = std::fmin(knee > 0.0 ? knee : h, h);  // where the curve leaves the line
  const double t = start / h;
  const bool shapes = h > 0.0;
  for (std::size_t i = 0; i < len; ++i) {
    bool touched = false, reached = false;
    for (std::size_t c = 0; c < used; ++c) {
      double& x = block[c][i];
      const double a = std::fabs(x);
      if (!(a > knee)) continue;
      touched = true;
      double y = a;
      if (shapes && a > start) {
        if (t >= 1.0) {
          y = h;
        } else {
          // A quadratic leaving the line at `start` with slope 1 and meeting
          // the ceiling with slope 0 at an input of 2h − start.
          const double f = a / h;
          y = f >= 2.0 - t ? h : h * (f - (f - t) * (f - t) / (4.0 * (1.0 - t)));
        }
        x = x < 0.0 ? -y : y;
      }
      if (y >= h) reached = true;
    }
    touched_frames += touched;
    ceiling_frames += reached;
  }
}

}  // namespace tarvik::core::dsp
