#pragma once
// The one-pole smoothing coefficient every dynamics processor uses.

namespace tarvik::core::dsp {

// coef(τ) = 1 − exp(−1/τ) for a time constant τ in frames; 1.0 when τ ≤ 0
// (no smoothing: the value jumps to its goal).
double smoothing_coef(double frames);

// A smoothed value whose magnitude is below `floor` is stored as 0, so that
// decaying envelopes end in exact zeros instead of denormals.
inline double flush_below(double value, double floor) { return (value < floor && value > -floor) ? 0.0 : value; }

}  // namespace tarvik::core::dsp
