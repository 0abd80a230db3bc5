#pragma once
// Previews and the whole master: a selection of a few seconds rendered
// under a plan from the nearest usable checkpoint of an analysis (or 20 s
// ahead of it for another plan), bit for bit what the whole master holds
// there; and the whole master under a plan for delivery.
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/preview_error.hpp"

namespace tarvik::core::chain::preview {

struct Preview {
  std::vector<std::vector<double>> channels;  // the master's frames [start, end), per channel
  double sample_rate = 0.0;                   // Hz, of the buffer given
  std::size_t run_in = 0;                     // frames rendered before the selection
  std::size_t run_out = 0;                    // frames rendered after it
  std::size_t rendered = 0;                   // frames rendered in all
};

// The frames [from, to) of the file a preview of [start, end) under `plan`
// renders. No errors.
std::pair<std::size_t, std::size_t> preview_window(const Analysis& analysis, const Plan& plan, std::size_t start,
                                                   std::size_t end);

// The master of frames [start, end) under `plan`, rendered from `buffer`,
// the whole analysed file. Plans with another ceiling or lookahead than the
// analysis' are refused (NeedsAnalysis).
std::expected<Preview, PreviewError> preview_plan(const Analysis& analysis, const AudioBuffer& buffer,
                                                  const Plan& plan, std::size_t start, std::size_t end);

// The same from `region`, frames [region_start, region_start + its length)
// of the analysed file, which must cover `preview_window` (else WrongRegion).
std::expected<Preview, PreviewError> preview_plan_in(const Analysis& analysis, const AudioBuffer& region,
                                                     std::size_t region_start, const Plan& plan, std::size_t start,
                                                     std::size_t end);

// The whole master of `buffer` under `plan` at the buffer's rate: the
// shaping stages exactly as planned, then the gain and the limiter. Never
// fails. (`export` is a C++ keyword, hence the name.) With more than one
// thread the stages run side by side over the file (at most one thread
// each), to the same bits.
AudioBuffer export_master(const AudioBuffer& buffer, const Plan& plan, unsigned threads = 1);

// Sees the master's frames as they are made: consecutive blocks in time
// order, one span per channel, from frame 0 to the end, each frame once.
using MasterObserver = std::function<void(std::span<const std::vector<double>>)>;

// The same master, each of `observers` seeing its frames while it is made:
// with more than one thread each observer runs as one more stage of the
// pipeline, beside the render; with one, on the finished master. The
// master's bits are those of `export_master`.
AudioBuffer export_master_observed(const AudioBuffer& buffer, const Plan& plan, unsigned threads,
                                   std::span<const MasterObserver> observers);

// The same, with more than one thread made in `storage` when it has the
// buffer's shape (run_stage_pipeline): memory allocated before the render.
AudioBuffer export_master_observed(const AudioBuffer& buffer, const Plan& plan, unsigned threads,
                                   std::span<const MasterObserver> observers, AudioBuffer storage);

// The master of `export_master`, to the bit, made in the memory of
// `buffer`, which the caller gives up (left empty): the source and the
// master are never held together. On the stage pipeline with any number of
// threads (one takes the stages in turn); channels of unequal length are
// rendered whole on one thread beside the source.
AudioBuffer export_master_in_place(AudioBuffer&& buffer, const Plan& plan, unsigned threads);

// The master of `export_master`, to the bit, seen only by `observers` as it
// is made on the stage pipeline (one thread takes the stages in turn), never
// held whole: a few seconds of it pass between the stages. Channels of
// unequal length are rendered whole on one thread and then observed.
void observe_master(const AudioBuffer& buffer, const Plan& plan, unsigned threads,
                    std::span<const MasterObserver> observers);

}  // namespace tarvik::core::chain::preview
