#pragma once
// The engine's side of listening: the analysis with the program's limiter
// lookahead, the preview audio of a selection as interleaved f32 with
// level-matching gains (under the analysed plan or a re-planned one), and
// the check that a preview equals the whole exported master there.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tarvik/app/engine/export.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/verify.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/preview_error.hpp"
#include "tarvik/core/chain/progress.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/chain/target.hpp"
#include "tarvik/core/float_source.hpp"

namespace tarvik::app::engine {

// The limiter lookahead of every analysis the application makes, ms.
inline constexpr double limiter_lookahead_ms = 3.0;

struct PreviewPcm {
  std::vector<float> master;   // the master of the selection, interleaved frame by frame
  std::vector<float> source;   // the source of the same frames, interleaved
  double sample_rate = 0.0;    // Hz, the track's rate as analysed
  unsigned channels = 0;
  std::uint64_t frames = 0;    // frames per side: end − start
  double source_gain_db = 0.0; // 0 or negative
  double master_gain_db = 0.0; // 0 or negative
};

struct Released {
  core::chain::preview::Replan replan;  // the re-plan that was rendered
  PreviewPcm pcm;
  double replan_s = 0.0;      // seconds the caller spent re-planning
  double render_s = 0.0;      // seconds rendering
  double interleave_s = 0.0;  // seconds interleaving
  double total_s = 0.0;       // replan_s + the seconds `release` took
};

// The master and analysis of `source` toward `target`, lookahead 3 ms.
std::pair<core::AudioBuffer, core::chain::preview::Analysis> analyse(const core::AudioBuffer& source,
                                                                     const core::chain::Target& target);
// The same of a source the caller gives up, released as soon as the
// analysis no longer reads it; without `keep_cache` (a caller that exports
// the analysis' own plan and never replans) no prediction cache is made.
// With a progress word the stages are shown as they run.
std::pair<core::AudioBuffer, core::chain::preview::Analysis> analyse_consuming(
    core::AudioBuffer source, const core::chain::Target& target, bool keep_cache = true,
    core::chain::preview::AnalysisProgress* progress = nullptr);
std::pair<core::AudioBuffer, core::chain::preview::Analysis> analyse_with_progress(
    const core::AudioBuffer& source, const core::chain::Target& target,
    core::chain::preview::AnalysisProgress* progress);

// Integrated loudness of a buffer, LUFS; absent when unmeasurable.
std::optional<double> master_lufs(const core::AudioBuffer& buffer);

// The selection [start, end) of the track under `plan`, both sides as f32,
// with level-matching gains from `master_lufs` and the analysis' input
// loudness. A region `Loaded` must cover the selection's render window.
std::expected<PreviewPcm, core::chain::PreviewError> preview_pcm(const Loaded& loaded,
                                                                 const core::chain::preview::Analysis& analysis,
                                                                 const core::chain::Plan& plan,
                                                                 std::uint64_t start, std::uint64_t end,
                                                                 bool level_matching,
                                                                 std::optional<double> master_lufs);

// The same under the re-plan's plan, matched at its predicted loudness, with
// the time spent on each step.
std::expected<Released, core::chain::PreviewError> release(const Loaded& loaded,
                                                           const core::chain::preview::Analysis& analysis,
                                                           core::chain::preview::Replan replan, std::uint64_t start,
                                                           std::uint64_t end, bool level_matching, double replan_s);

// The same with the master's side cut from `master`, the whole master
// already made under the re-plan's plan (a refine's), so nothing is
// rendered; `loaded` must hold the selection's source frames.
std::expected<Released, core::chain::PreviewError> release_cut(const Loaded& loaded, const core::AudioBuffer& master,
                                                               const core::chain::preview::Analysis& analysis,
                                                               core::chain::preview::Replan replan,
                                                               std::uint64_t start, std::uint64_t end,
                                                               bool level_matching, double replan_s);
// A preview of [start, end) under `plan` against the same frames of the
// whole exported master; `source` is the whole file.
std::expected<Verification, core::chain::PreviewError> verify(const core::AudioBuffer& source,
                                                              const core::chain::preview::Analysis& analysis,
                                                              const core::chain::Plan& plan,
                                                              std::uint64_t start, std::uint64_t end);

// The same check of a source held as floats, whose master under `plan`
// `master` renders: the preview made from the doubles of its render window
// alone, the master's frames cut as it is rendered once more. The same
// figures `verify` gives of the same source held as doubles.
std::expected<Verification, core::chain::PreviewError> verify_floats(const core::FloatSource& source,
                                                                     const core::chain::preview::Analysis& analysis,
                                                                     const core::chain::Plan& plan,
                                                                     const StreamedMaster& master,
                                                                     std::uint64_t start, std::uint64_t end);

}  // namespace tarvik::app::engine
