/*
 * Turns a selection of a track, frames `start` up to but not including `end`, into audio that
 * compares the source with its master under a plan. The release and preview calls get the master's
 * frames either from a fresh render of the selection or by cutting them out of a finished master,
 * then interleave them with the same frames of the source and attach level-matching gains. The
 * verify calls instead render the selection twice, once by the preview path and once as part of
 * the whole master, and compare the two. Nothing is shared between calls: the analysis, plan and
 * buffers come in as arguments, and failures come back as a `PreviewError`.
 */
#include "tarvik/app/engine/preview.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

#include "tarvik/app/engine/interleave.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/preview.hpp"

namespace tarvik::app::engine {

namespace chain = core::chain::preview;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Selection positions count from the start of the track, not of the buffer, so a partly loaded
// track needs the call that is also told where its buffer begins.
std::expected<chain::Preview, core::chain::PreviewError> render(const Loaded& loaded, const chain::Analysis& analysis,
                                                                const core::chain::Plan& plan, std::uint64_t start,
                                                                std::uint64_t end) {
  // A buffer starting at frame 0 is still a region when it stops early: 48000 frames held of 96000
  // in total takes the first branch.
  const bool region = loaded.region_start != 0 || loaded.buffer.len() < loaded.total_frames;
  if (region) return chain::preview_plan_in(analysis, loaded.buffer, loaded.region_start, plan, start, end);
  return chain::preview_plan(analysis, loaded.buffer, plan, start, end);
}

// `master` holds the selection's frames from `master_first` on.
PreviewPcm pcm_of(const Loaded& loaded, core::Channels master, std::size_t master_first, std::uint64_t start,
                  std::uint64_t end) {
  PreviewPcm pcm;
  // `master_first` is 0 when the master was rendered for the selection alone, and `start` when it
  // is the whole track.
  pcm.master = interleave_f32(master, master_first, master_first + (end - start));
  // The source is indexed from the buffer's own first frame: with `region_start` 1000, a selection
  // of 1500 to 1800 reads 500 to 800. The subtraction is unsigned, so `start` must not lie before
  // the region.
  pcm.source = interleave_f32(loaded.buffer.channels, start - loaded.region_start, end - loaded.region_start);
  pcm.sample_rate = loaded.sample_rate;
  pcm.channels = loaded.channels;
  pcm.frames = end - start;
  return pcm;
}

// The gains are stored beside the samples, which stay as they were interleaved.
void match_levels(PreviewPcm& pcm, bool on, std::optional<double> master, std::optional<double> input) {
  const LevelMatch gains = level_match(on, master, input);
  pcm.source_gain_db = gains.source_gain_db;
  pcm.master_gain_db = gains.master_gain_db;
}

// Shared ending of `release` and `release_cut`. The three measured spans do not overlap: 0.2 s of
// replanning, 0.5 s of rendering and 0.1 s of interleaving total 0.8 s.
Released released(const Loaded& loaded, const chain::Analysis& analysis, chain::Replan replan, core::Channels master,
                  std::size_t master_first, std::uint64_t start, std::uint64_t end, bool level_matching,
                  double replan_s, Clock::time_point began, Clock::time_point rendered) {
  PreviewPcm pcm = pcm_of(loaded, master, master_first, start, end);
  match_levels(pcm, level_matching, replan.predicted_lufs, analysis.input_lufs);
  const Clock::time_point interleaved = Clock::now();
  // The move comes after `predicted_lufs` has been read for the gains.
  Released out{.replan = std::move(replan), .pcm = std::move(pcm)};
  out.replan_s = replan_s;
  out.render_s = seconds(rendered - began);
  out.interleave_s = seconds(interleaved - rendered);
  out.total_s = replan_s + seconds(interleaved - began);
  return out;
}

}  // namespace

std::pair<core::AudioBuffer, chain::Analysis> analyse(const core::AudioBuffer& source,
                                                      const core::chain::Target& target) {
  return chain::analyse(source, target, limiter_lookahead_ms);
}

// Takes the source by value and moves it on, so a caller that moves its buffer in avoids a copy.
std::pair<core::AudioBuffer, chain::Analysis> analyse_consuming(core::AudioBuffer source,
                                                                const core::chain::Target& target, bool keep_cache,
                                                                chain::AnalysisProgress* progress) {
  return chain::analyse_consuming(std::move(source), target, limiter_lookahead_ms, keep_cache, progress);
}

std::pair<core::AudioBuffer, chain::Analysis> analyse_with_progress(const core::AudioBuffer& source,
                                                                    const core::chain::Target& target,
                                                                    chain::AnalysisProgress* progress) {
  return chain::analyse_with_progress(source, target, progress, limiter_lookahead_ms);
}

// Measures the samples themselves, unlike `release`, which matches levels by the loudness its
// replan predicts.
std::optional<double> master_lufs(const core::AudioBuffer& buffer) {
  return core::analysis::integrated_loudness(buffer.channels, buffer.sample_rate);
}

// The caller supplies the master's loudness here, since a bare plan carries no prediction to match
// levels by.
std::expected<PreviewPcm, core::chain::PreviewError> preview_pcm(const Loaded& loaded,
                                                                 const chain::Analysis& analysis,
                                                                 const core::chain::Plan& plan, std::uint64_t start,
                                                                 std::uint64_t end, bool level_matching,
                                                                 std::optional<double> master_loudness) {
  auto preview = render(loaded, analysis, plan, start, end);
  // Leaving here keeps a refused selection away from the offset arithmetic in `pcm_of`.
  if (!preview) return std::unexpected(preview.error());
  PreviewPcm pcm = pcm_of(loaded, preview->channels, 0, start, end);
  match_levels(pcm, level_matching, master_loudness, analysis.input_lufs);
  return pcm;
}

std::expected<Released, core::chain::PreviewError> release(const Loaded& loaded, const chain::Analysis& analysis,
                                                           chain::Replan replan, std::uint64_t start,
                                                           std::uint64_t end, bool level_matching, double replan_s) {
  const Clock::time_point began = Clock::now();
  auto preview = render(loaded, analysis, replan.plan, start, end);
  if (!preview) return std::unexpected(preview.error());
  // The plan is no longer needed by the render, so the replan can be moved. `Clock::now()` is
  // evaluated as an argument, before `released` begins interleaving, which keeps the two times
  // apart.
  return released(loaded, analysis, std::move(replan), preview->channels, 0, start, end, level_matching, replan_s,
                  began, Clock::now());
}

// Cuts the selection out of a master already rendered whole, so it must itself make the checks
// that a render would otherwise report.
std::expected<Released, core::chain::PreviewError> release_cut(const Loaded& loaded, const core::AudioBuffer& master,
                                                               const chain::Analysis& analysis, chain::Replan replan,
                                                               std::uint64_t start, std::uint64_t end,
                                                               bool level_matching, double replan_s) {
  using Error = core::chain::PreviewError;
  const Clock::time_point began = Clock::now();
  // Refusing an empty or reversed selection first lets the later steps rely on `end - start` being
  // positive.
  if (start >= end) return std::unexpected(Error{Error::EmptySelection{start, end}});
  // `end` is exclusive, so a master of 1000 frames accepts 1000 and refuses 1001.
  if (end > master.len()) return std::unexpected(Error{Error::OutOfRange{end, master.len()}});
  if (master.channels.size() != loaded.channels) {
    return std::unexpected(Error{Error::WrongChannels{loaded.channels, master.channels.size()}});
  }
  // The master is whole but the source may be only a region, and both halves of the comparison
  // need the selection.
  if (!loaded.covers(start, end)) {
    return std::unexpected(Error{Error::WrongRegion{{start, end}, {loaded.region_start, loaded.region_start + loaded.buffer.len()}}});
  }
  // `start` is passed twice: first as the position in the master, then as the selection's own
  // start. Giving `began` for both times makes `render_s` zero, as nothing was rendered.
  return released(loaded, analysis, std::move(replan), master.channels, start, start, end, level_matching, replan_s,
                  began, began);
}

// The preview is made first, so a bad selection is refused before the cost of rendering the whole
// master.
std::expected<Verification, core::chain::PreviewError> verify(const core::AudioBuffer& source,
                                                              const chain::Analysis& analysis,
                                                              const core::chain::Plan& plan, std::uint64_t start,
                                                              std::uint64_t end) {
  auto preview = chain::preview_plan(analysis, source, plan, start, end);
  if (!preview) return std::unexpected(preview.error());
  // Only the selection's frames of the exported master are kept as it is
  // made: the master itself is never held beside the source.
  std::vector<std::vector<double>> cut(source.channels.size());
  std::uint64_t at = 0;  // the master's frame the next block starts at
  const chain::MasterObserver keep_selection = [&](std::span<const std::vector<double>> block) {
    const std::uint64_t length = block.empty() ? 0 : block[0].size();
    // Clamping both ends to the block gives their overlap. For a selection of 1500 to 2500 and
    // blocks of 1000, the block at 1000 gives its frames 500 to 1000 and the one at 2000 its
    // frames 0 to 500. A block outside the selection gives `a == b` and adds nothing.
    const std::uint64_t a = std::clamp(start, at, at + length), b = std::clamp(end, at, at + length);
    for (std::size_t c = 0; c < block.size() && c < cut.size(); ++c) {
      const auto first = block[c].begin() + static_cast<std::ptrdiff_t>(a - at);
      cut[c].insert(cut[c].end(), first, first + static_cast<std::ptrdiff_t>(b - a));
    }
    // Blocks outside the selection count too, since `at` is the only record of position; the
    // blocks must therefore arrive in order from frame 0.
    at += length;
  };
  chain::observe_master(source, plan, runtime::available_cores(), std::span(&keep_selection, 1));
  return compare_renders(preview->channels, cut);
}

// Does the work of `verify` for a source held as floats, widening only the window the preview
// reads and taking the master from a streamed render.
std::expected<Verification, core::chain::PreviewError> verify_floats(const core::FloatSource& source,
                                                                     const chain::Analysis& analysis,
                                                                     const core::chain::Plan& plan,
                                                                     const StreamedMaster& master,
                                                                     std::uint64_t start, std::uint64_t end) {
  // The frames the preview reads, widened: exactly the doubles they stand for.
  const auto [from, to] = chain::preview_window(analysis, plan, start, end);
  const std::size_t length = source.len();
  // `a` is limited to the length first, so the bounds given to `clamp` are in order and a window
  // past the end becomes an empty region.
  const std::size_t a = std::min(from, length), b = std::clamp(to, a, length);
  core::AudioBuffer region{{}, source.sample_rate};
  for (const auto& channel : source.channels)
    region.channels.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(a),
                                 channel.begin() + static_cast<std::ptrdiff_t>(b));
  // `a` tells the preview which frame of the track the region begins at; `start` and `end` stay in
  // track positions.
  auto preview = chain::preview_plan_in(analysis, region, a, plan, start, end);
  if (!preview) return std::unexpected(preview.error());
  // The widened frames are let go before the master is rendered, so they do not add to its memory.
  region = {};
  std::vector<std::vector<double>> cut(source.channels.size());
  std::uint64_t at = 0;  // the master's frame the next block starts at
  const auto rendered = master.render([&](core::Channels block, std::size_t skip, std::size_t count) {
    const std::uint64_t first = std::clamp(start, at, at + count), last = std::clamp(end, at, at + count);
    for (std::size_t c = 0; c < block.size() && c < cut.size(); ++c) {
      // The block's useful frames begin at `skip`: with `skip` 100, `at` 1000 and `first` 1200,
      // copying begins at index 300.
      const auto from_block = block[c].begin() + static_cast<std::ptrdiff_t>(skip + (first - at));
      cut[c].insert(cut[c].end(), from_block, from_block + static_cast<std::ptrdiff_t>(last - first));
    }
    at += count;
  });
  // The renders of a held source never fail; one that did is no match.
  if (!rendered) cut.assign(cut.size(), {});
  return compare_renders(preview->channels, cut);
}

}  // namespace tarvik::app::engine
