/*
 * Words a replan's outcome as one phrase: first whether the target was reached on the cache, then,
 * where something is still open, what apply has yet to settle.
 */
#include "tarvik/app/engine/verdict.hpp"

#include "tarvik/core/text.hpp"

namespace tarvik::app::engine {

std::string verdict(const core::chain::preview::Replan& replan) {
  const char* first = replan.reached              ? "reached on the cache"
                      : replan.plan.clipper       ? "unreachable on the cache: the nearest candidate"
                                                  : "unreachable on the cache: the open-loop gain for this target";
  const char* second = "";
  // The order matters: a provisional plan whose target has clip_when_needed gets this note even if
  // its trace is stale too, and a stale trace is noted whether or not the plan is provisional.
  if (replan.provisional && replan.plan.target.clip_when_needed)
    second = "; provisional: apply makes the master again and decides whether the clipper is needed";
  else if (replan.trace_stale)
    second = "; provisional: the band gains moved, so the trace is stale — apply settles it";
  else if (replan.provisional)
    second = "; provisional: the clipper is frozen at the analysis target — apply settles it";
  return core::text::format("{}{}", first, second);
}

}  // namespace tarvik::app::engine
