/*
 * Picks the next gain to try by a secant step through the last two measured gains, and picks the
 * tried gain whose loudness lies nearest a target.
 */
#include <cmath>

#include "tarvik/core/chain/planner.hpp"

namespace tarvik::core::chain {

std::optional<double> next_gain_db(std::span<const GainCandidate> candidates, double target) {
  if (candidates.empty() || candidates.size() >= 8) return std::nullopt;
  const GainCandidate& last = candidates.back();
  if (std::fabs(target - last.lufs) <= 0.1) return std::nullopt;
  double slope = 1.0;
  if (candidates.size() > 1) {
    const GainCandidate& prev = candidates[candidates.size() - 2];
    const double s = (last.lufs - prev.lufs) / (last.gain_db - prev.gain_db);
    if (std::isnan(s) || s < 0.25) return std::nullopt;
    // With the slope between 0.25 and 1 the step is one to four times the miss: -20 at 0 dB and
    // -18 at 4 dB give 0.5, so target -16 yields 8 dB.
    slope = std::fmin(s, 1.0);
  }
  return last.gain_db + (target - last.lufs) / slope;
}

std::optional<GainCandidate> nearest_candidate(std::span<const GainCandidate> candidates, double target_lufs,
                                               double limit) {
  std::optional<GainCandidate> best;
  for (const auto& c : candidates) {
    const double miss = std::fabs(target_lufs - c.lufs);
    // The negated test also drops a NaN miss.
    if (!(miss <= limit)) continue;
    if (!best || miss < std::fabs(target_lufs - best->lufs)) best = c;
  }
  return best;
}

}  // namespace tarvik::core::chain
