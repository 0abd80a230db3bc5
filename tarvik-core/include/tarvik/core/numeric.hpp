#pragma once
// Numeric helpers shared by every module, so that each rounding and each
// level conversion is done one way everywhere.
#include <cmath>
#include <cstdint>

namespace tarvik::core {

// Nearest whole frame count or index, halves away from zero; a negative or
// NaN value gives 0, a value beyond the range of u64 gives the largest u64.
std::uint64_t round_frames(double value);

// Frames truncated toward zero; negative or NaN gives 0, too large saturates.
std::uint64_t trunc_frames(double value);

// Level in dB of a linear amplitude (20·log10); zero, negative or NaN gives
// −200.0 dB, the level that stands for "no signal".
double amplitude_db(double amplitude);

// Level in dB of a power or energy (10·log10); zero, negative or NaN gives
// −200.0 dB.
double power_db(double power);

inline constexpr double silence_db = -200.0;

// `v` held within [lo, hi]; a NaN `v` gives `lo` (std::clamp would pass it on).
inline double clamp_ignoring_nan(double v, double lo, double hi) { return std::fmin(std::fmax(v, lo), hi); }

}  // namespace tarvik::core
