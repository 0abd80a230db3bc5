/*
 * One-pole smoothing step from a time constant in frames; zero jumps immediately.
 */
#include "tarvik/core/dsp/smoothing.hpp"

#include <cmath>

namespace tarvik::core::dsp {

double smoothing_coef(double frames) {
  if (frames <= 0.0) return 1.0;
  return 1.0 - std::exp(-1.0 / frames);
}

}  // namespace tarvik::core::dsp
