#pragma once
// The render window of a preview: which frames of the file a preview of the
// selection [start, end) must render so that its first frame continues from
// a known stage state and its last frame has passed every stage's delay.
#include <cstddef>
#include <utility>

namespace tarvik::core::chain::preview {

// How a preview's plan relates to the analysed plan.
enum class PlanKinship {
  Analysed,     // the analysed plan itself: every stage restored from a checkpoint
  SameShaping,  // other gain, target or limiter, same shaping stages
  Other,        // other shaping: every stage built fresh
};

// Seconds of run-in a preview under a plan other than the analysed one
// renders before its selection, for the limiter to settle.
inline constexpr double preview_lead_s = 20.0;

// (from, to) in frames of the file: from is the checkpoint at or before
// `start` for the analysed plan, else `start` less 20 s (0 when that is
// before the file), rounded down to a checkpoint when the shaping is the
// analysed one; to is `end` plus the shaping delay `latency` and the
// limiter's delay, at most `frames`. `hop` is the checkpoint spacing (at
// least 1), `sample_rate` in Hz.
std::pair<std::size_t, std::size_t> render_window(PlanKinship kinship, std::size_t start, std::size_t end,
                                                  std::size_t hop, std::size_t latency,
                                                  std::size_t limiter_latency, std::size_t frames,
                                                  double sample_rate);

}  // namespace tarvik::core::chain::preview
