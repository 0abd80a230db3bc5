/*
 * Builds the stages a plan asks for, puts them into the state recorded at a checkpoint and passes
 * a stretch of audio through them. Samples go through shelf, multiband, match EQ, width and
 * clipper, then the plan's gain and the limiter. The stages keep state between calls, yet each run
 * cuts the latency of multiband and limiter off its own front. A separate stretch therefore starts
 * from a fresh or restored set, not from where the last run ended.
 */
#include "tarvik/core/chain/stage_set.hpp"

#include <algorithm>
#include <cmath>

#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/stage_pass.hpp"

namespace tarvik::core::chain::preview {

namespace {

void append(std::vector<std::vector<double>>& to, const std::vector<std::vector<double>>& more) {
  for (std::size_t c = 0; c < to.size() && c < more.size(); ++c) to[c].insert(to[c].end(), more[c].begin(), more[c].end());
}

void drop_front(std::vector<std::vector<double>>& channels, std::size_t frames) {
  for (auto& c : channels) c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(std::min(frames, c.size())));
}

// The recorded object replaces the whole stage, and is put in even where the plan built none. With
// k past the end of the list the stage stays as it was.
template <class T>
void restore(std::optional<T>& stage, const std::vector<T>& list, std::size_t k) {
  if (k < list.size()) stage.emplace(list[k]);
}

}  // namespace

StageSet StageSet::from_plan(const Plan& plan, std::size_t channels, double sample_rate) {
  StageSet set{.clipper = std::nullopt,
               .multiband = std::nullopt,
               .limiter = dsp::Limiter(channels, sample_rate, plan.target.ceiling_dbtp, plan.lookahead_ms),
               .shelf = std::nullopt,
               .match_eq = std::nullopt,
               .width = std::nullopt,
               .gain = std::pow(10.0, plan.gain_db / 20.0)};
  if (plan.shelf) set.shelf.emplace(channels, *plan.shelf, sample_rate);
  if (plan.multiband) set.multiband.emplace(channels, *plan.multiband, sample_rate);
  if (plan.match_gains_db) set.match_eq.emplace(channels, *plan.match_gains_db, sample_rate);
  if (plan.width) set.width.emplace(channels, *plan.width, sample_rate);
  if (plan.clipper) set.clipper.emplace(channels, *plan.clipper);
  return set;
}

StageSet StageSet::restored_shaping(const Analysis& analysis, const Plan& plan, std::size_t channels, std::size_t k) {
  return restored_shaping(analysis.checkpoints, analysis.sample_rate, plan, channels, k);
}

// Clipper, limiter and gain stay as from_plan made them; only the four shaping stages take
// recorded state.
StageSet StageSet::restored_shaping(const Recorder& r, double sample_rate, const Plan& plan, std::size_t channels,
                                    std::size_t k) {
  StageSet set = from_plan(plan, channels, sample_rate);
  restore(set.shelf, r.shelf_states, k);
  restore(set.multiband, r.multiband_states, k);
  restore(set.match_eq, r.match_states, k);
  restore(set.width, r.width_states, k);
  return set;
}

bool StageSet::reshape_at(const Recorder& r, std::size_t k) {
  // Every list is checked before the first assignment, so a false return leaves the set unchanged.
  // A stage the set lacks passes whatever its list holds.
  const auto listed = [k](const auto& stage, const auto& list) { return !stage || k < list.size(); };
  if (!listed(shelf, r.shelf_states) || !listed(multiband, r.multiband_states) || !listed(match_eq, r.match_states) ||
      !listed(width, r.width_states))
    return false;
  // Assigned, not built again: a stage's vectors keep their room, so that
  // the bands' scratch of a stretch is not taken fresh from the system.
  if (shelf) *shelf = r.shelf_states[k];
  if (multiband) *multiband = r.multiband_states[k];
  if (match_eq) *match_eq = r.match_states[k];
  if (width) *width = r.width_states[k];
  return true;
}

StageSet StageSet::restored(const Analysis& analysis, std::size_t channels, std::size_t k) {
  StageSet set = restored_shaping(analysis, analysis.plan, channels, k);
  if (k < analysis.checkpoints.limiter_states.size()) set.limiter = analysis.checkpoints.limiter_states[k];
  return set;
}

void StageSet::shape(std::vector<std::vector<double>>& block, bool flush) {
  if (shelf) shelf->process_block(block);
  if (multiband) {
    multiband->process_block(block);
    // The tail goes on before the front comes off: a block shorter than the latency would
    // otherwise be emptied and the tail's delayed frames left uncut.
    if (flush) append(block, multiband->flush());
    drop_front(block, multiband->latency());
  }
  if (match_eq) match_eq->process_block(block);
  if (width) width->process_block(block);
  // Clipping comes before the gain, so the clipper's threshold is a level of the ungained signal.
  if (clipper) clipper->process_block(block);
}

std::vector<std::vector<double>> StageSet::run(Channels audio, std::size_t from, std::size_t to, std::size_t end,
                                               std::size_t offset, std::size_t total_frames) {
  std::vector<std::vector<double>> block;
  copy_range(audio, from, to, block);
  const std::size_t f = multiband ? multiband->latency() : 0;
  const std::size_t e = limiter.latency();
  // The two latencies cost f + e frames of output. With f = 100, e = 50 and end = 1000, input up
  // to 1150 covers them; a shorter read, or one that reaches the signal's end, has to flush.
  const bool flush = to + offset == total_frames || to < end + f + e;
  shape(block, flush);
  for (auto& c : block) {
    for (double& x : c) x *= gain;
  }
  limiter.process_block(block);
  if (flush) append(block, limiter.flush());
  drop_front(block, e);
  return block;
}

}  // namespace tarvik::core::chain::preview
