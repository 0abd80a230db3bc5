/*
 * Computes which frames to render so that a selection comes out right.
 */
#include "tarvik/core/chain/preview_window.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "tarvik/core/numeric.hpp"

namespace tarvik::core::chain::preview {

namespace {

std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

std::pair<std::size_t, std::size_t> render_window(PlanKinship kinship, std::size_t start, std::size_t end,
                                                  std::size_t hop, std::size_t latency,
                                                  std::size_t limiter_latency, std::size_t frames,
                                                  double sample_rate) {
  // A zero hop would otherwise divide by zero below.
  const std::size_t step = std::max<std::size_t>(hop, 1);
  std::size_t from = 0;
  if (kinship == PlanKinship::Analysed) {
    // Rounds down to a checkpoint: start 100000 with step 48000 gives 96000.
    from = start / step * step;
  } else {
    const std::uint64_t lead = round_frames(sample_rate * preview_lead_s);
    // Without full kinship, rendering starts earlier by a lead, clamped at the file start.
    from = start < lead ? 0 : start - static_cast<std::size_t>(lead);
    if (kinship == PlanKinship::SameShaping) from = from / step * step;
  }
  // The extra frames push the selection's end through both delays; saturation stops a huge sum
  // from wrapping below the end.
  const std::size_t to = std::min(frames, saturating_add(saturating_add(end, latency), limiter_latency));
  return {from, to};
}

}  // namespace tarvik::core::chain::preview
