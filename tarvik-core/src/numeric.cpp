#include "tarvik/core/numeric.hpp"

#include <cmath>
#include <limits>

namespace tarvik::core {

namespace {
// 2^64 as a double: every double at or above it does not fit a u64.
constexpr double u64_limit = 18446744073709551616.0;
}  // namespace

std::uint64_t round_frames(double value) {
  if (!(value > 0.0)) return 0;  // negative, zero and NaN
  const double r = std::round(value);
  if (!(r < u64_limit)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::uint64_t trunc_frames(double value) {
  if (!(value > 0.0)) return 0;
  const double t = std::trunc(value);
  if (!(t < u64_limit)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t);
}

double amplitude_db(double amplitude) {
  return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : silence_db;
}

double power_db(double power) {
  return power > 0.0 ? 10.0 * std::log10(power) : silence_db;
}

}  // namespace tarvik::core
