#pragma once
// Re-planning and refining: where a master would land under a changed
// target, answered from a finished analysis without rendering the file
// (`replan`), and the master made for real under a re-planned plan
// (`refine`).
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/match_curve.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/planner.hpp"
#include "tarvik/core/chain/preview_error.hpp"
#include "tarvik/core/chain/target.hpp"

namespace tarvik::core::chain::preview {

struct Replan {
  // The new target, the analysed stages with re-planned band and match
  // gains, the analysed lookahead and the chosen gain (dB).
  Plan plan;
  // The search points, the measured one first, each gain lowered by the band
  // shift (dB, LUFS).
  std::vector<GainCandidate> candidates;
  // Re-planned when the match curve was planned again, else the analysis'.
  std::optional<MatchData> matching;
  double open_loop_gain_db = 0.0;  // dB, lowered by the band shift
  double predicted_lufs = 0.0;     // LUFS at the chosen gain; NaN when unknown
  bool reached = false;            // a candidate lies within reach_tolerance_lu of lufs_i
  // The prediction cannot be final: clipper when needed, a clipper in the
  // analysed plan, or band or match gains planned again.
  bool provisional = false;
  bool trace_stale = false;  // band or match gains moved: the stored trace no longer fits
};

// Where the master of `analysis` would land under `target`: a plan with the
// gain chosen on the analysis' trace cache, or NeedsAnalysis naming the
// first field only a new analysis can follow. Pure; safe from many threads.
std::expected<Replan, PreviewError> replan(const Analysis& analysis, const Target& target);

// The plan `replan` gives for `target` but for its gain, which stays the
// analysed one: everything the preview window of the re-planned plan
// depends on (`preview_window` of this plan equals that of the re-plan's),
// without the gain search. The same errors as `replan`.
std::expected<Plan, PreviewError> replan_shaping(const Analysis& analysis, const Target& target);

// `replan` for `target` before its gain search: the plan with the analysed
// gain (as `replan_shaping` gives it), the matching and the flags
// (`provisional`, `trace_stale`) exactly as `replan` sets them; the search's
// figures (candidates, gains, predicted_lufs, reached) are left as they
// are. Under the analysed target itself, `replan`'s own answer. The same
// errors as `replan`; pure, safe from many threads.
std::expected<Replan, PreviewError> replan_before_gain(const Analysis& analysis, const Target& target);

// The master of `buffer` (the analysed file) under `plan` and the analysis
// that fits it; WrongFile when the buffer has another frame count or rate.
// The given analysis is left as it is. `threads`: how many threads the work
// may use (1: the calling thread alone); master and analysis are the same to
// the bit with any number.
std::expected<std::pair<AudioBuffer, Analysis>, PreviewError> refine(const Analysis& analysis,
                                                                     const AudioBuffer& buffer, const Plan& plan,
                                                                     unsigned threads = 1);

// `refine` of a buffer the caller gives up: its samples are shaped in place
// and the master is rendered into the shaped signal's memory, so that one
// whole 64-bit signal is held beside the new prediction cache (the cache's
// trace kept only in 32 bits). The same master and analysis, to the bit.
// With `cache_writer` the new cache's values go to it as they are made,
// never held beside the signal (a plan that may analyse again with the
// clipper keeps its cache in memory).
std::expected<std::pair<AudioBuffer, Analysis>, PreviewError> refine_consuming(
    const Analysis& analysis, AudioBuffer buffer, const Plan& plan, unsigned threads = 1,
    const CacheWriter* cache_writer = nullptr);

}  // namespace tarvik::core::chain::preview
