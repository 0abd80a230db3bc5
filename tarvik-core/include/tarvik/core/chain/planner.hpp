#pragma once
// The small rules of planning that work on figures rather than audio: the
// multiband band-gain rule and the secant step of the loudness-gain search.
#include <array>
#include <optional>
#include <span>

namespace tarvik::core::chain {

// One point of the loudness-gain search.
struct GainCandidate {
  double gain_db = 0.0;  // loudness gain tried, dB
  double lufs = 0.0;     // integrated loudness measured or predicted at that gain, LUFS

  bool operator==(const GainCandidate&) const = default;
};

// Band gains in dB (low, mid, high) that move the measured band shares
// toward the desired ones without moving the overall level: the mid-against-
// low correction is limited to ±`tilt_limit_db`, the gains are zero-mean and
// within ±6 dB, and a band measured louder than another is never left more
// than a small allowance below it. `tilt_limit_db` must be >= 0 (a negative
// or NaN limit is a caller's fault and throws std::invalid_argument).
std::array<double, 3> plan_band_gains_with(const std::array<double, 3>& measured_db,
                                           const std::array<double, 3>& desired_db, double tilt_limit_db);

// How far band j's gain may rise above band i's when band i was measured
// `difference_db` (>= 0) louder. Its jump at 3 dB is intended.
double band_allowance_db(double difference_db);

// The next loudness gain to try (dB) by the secant rule, or absent when the
// search stops: no candidates or 8 or more, the newest within 0.1 LU of
// `target_lufs`, or a measured slope below 0.25 (or NaN).
std::optional<double> next_gain_db(std::span<const GainCandidate> candidates, double target_lufs);

}  // namespace tarvik::core::chain
