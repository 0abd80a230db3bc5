/*
 * Renders a short selection of the mastered file for listening, and exports or observes the whole
 * master. A preview first classes the plan by its kinship to the analysis, which decides both the
 * window to render and whether stage state is restored from checkpoints or built new; the
 * selection is then cut from the rendered window. Exports turn the plan into a list of pipeline
 * stages, each holding its own processor, and fall back to a serial pass when the channels differ
 * in length. Selections and windows are half-open frame ranges counted from the start of the file.
 */
#include "tarvik/core/chain/preview.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "tarvik/core/chain/multiband_stages.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/stage_chain.hpp"
#include "tarvik/core/chain/stage_pipeline.hpp"
#include "tarvik/core/dsp/clipper.hpp"
#include "tarvik/core/chain/preview_window.hpp"
#include "tarvik/core/chain/stage_set.hpp"

namespace tarvik::core::chain::preview {

namespace {

// Full equality is tested first because an equal plan also has the same shaping. A plan that
// changes just the gain lands in SameShaping.
PlanKinship kinship(const Analysis& a, const Plan& plan) {
  if (plan == a.plan) return PlanKinship::Analysed;
  return plan.same_shaping(a.plan) ? PlanKinship::SameShaping : PlanKinship::Other;
}

std::unexpected<PreviewError> fail(auto kind) { return std::unexpected(PreviewError{kind}); }

// A plan the analysis' limiter checkpoints and delays cannot serve.
const char* plan_outside_analysis(const Analysis& a, const Plan& plan) {
  // The negated comparison also refuses a NaN on either side.
  if (!(plan.target.ceiling_dbtp == a.target.ceiling_dbtp)) return "ceiling_dbtp";
  if (!(plan.lookahead_ms == a.lookahead_ms)) return "lookahead_ms";
  return nullptr;
}

// The stages a preview starts with at frame `from` of the file.
StageSet stages_for(const Analysis& a, const Plan& plan, PlanKinship kin, std::size_t from) {
  // For the two restoring cases the window start was rounded down to a multiple of the hop, so
  // this division is exact: a start of 96000 with a hop of 48000 gives checkpoint 2. The remaining
  // case ignores k.
  const std::size_t k = from / a.hop;
  switch (kin) {
    case PlanKinship::Analysed:
      return StageSet::restored(a, a.channels, k);
    case PlanKinship::SameShaping:
      return StageSet::restored_shaping(a, plan, a.channels, k);
    case PlanKinship::Other:
      break;
  }
  return StageSet::from_plan(plan, a.channels, a.sample_rate);
}

// Renders the window through `stages` and cuts the selection out of it.
Preview render(StageSet stages, Channels audio, std::size_t offset, std::size_t from, std::size_t to,
               std::size_t start, std::size_t end, std::size_t total_frames, double sample_rate) {
  // Positions are file frames, while the audio may begin at frame `offset`, so each is made
  // relative to it: with an offset of 48000, a window start of 96000 becomes 48000. The offset
  // must not exceed `from`, or the unsigned subtraction would wrap.
  std::vector<std::vector<double>> out =
      stages.run(audio, from - offset, to - offset, end - offset, offset, total_frames);
  Preview p;
  p.sample_rate = sample_rate;
  p.run_in = start - from;
  p.run_out = to - end;
  p.rendered = to - from;
  p.channels.reserve(out.size());
  for (auto& channel : out) {
    // Frame 0 of the output is file frame `from`. With from 96000, start 100000 and end 110000,
    // the cut runs from 4000 to 14000. Clamping to the channel size turns a short channel into a
    // shorter or empty result instead of an iterator past its end.
    const std::size_t a = std::min(start - from, channel.size()), b = std::min(end - from, channel.size());
    p.channels.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(a),
                            channel.begin() + static_cast<std::ptrdiff_t>(b));
  }
  return p;
}

}  // namespace

// The window can be asked for before any audio is loaded, since it needs just the analysis and the
// plan; preview_plan_in checks its region against this same result.
std::pair<std::size_t, std::size_t> preview_window(const Analysis& a, const Plan& plan, std::size_t start,
                                                   std::size_t end) {
  const PlanKinship kin = kinship(a, plan);
  // A plan with other shaping may delay the signal by a different amount, so its latency is worked
  // out afresh. The limiter's latency comes from the analysis in each case, which is why the
  // previews refuse a changed lookahead.
  const std::size_t latency =
      kin == PlanKinship::Other ? latency_pre_of(plan, a.channels, a.sample_rate) : a.latency_pre;
  return render_window(kin, start, end, a.hop, latency, a.limiter_latency, static_cast<std::size_t>(a.frames),
                       a.sample_rate);
}

std::expected<Preview, PreviewError> preview_plan(const Analysis& a, const AudioBuffer& buffer, const Plan& plan,
                                                  std::size_t start, std::size_t end) {
  const std::size_t channels = buffer.channels.size();
  if (channels != a.channels) return fail(PreviewError::WrongChannels{a.channels, channels});
  const std::size_t frames = buffer.len();
  // All channels must share one length, because the frame count compared with the analysis below
  // is taken once for the whole buffer.
  for (const auto& channel : buffer.channels) {
    if (channel.size() != frames) return fail(PreviewError::WrongFile{frames, buffer.sample_rate});
  }
  if (frames != a.frames || !(buffer.sample_rate == a.sample_rate)) {
    return fail(PreviewError::WrongFile{frames, buffer.sample_rate});
  }
  if (!(start < end)) return fail(PreviewError::EmptySelection{start, end});
  // An end equal to the frame count is allowed, as the end is exclusive. Together with the check
  // above this also keeps start inside the file.
  if (end > frames) return fail(PreviewError::OutOfRange{end, frames});
  const PlanKinship kin = kinship(a, plan);
  if (kin != PlanKinship::Analysed) {
    if (const char* field = plan_outside_analysis(a, plan)) return fail(PreviewError::NeedsAnalysis{field});
  }
  const auto [from, to] = preview_window(a, plan, start, end);
  return render(stages_for(a, plan, kin, from), buffer.channels, 0, from, to, start, end, frames,
                buffer.sample_rate);
}

std::expected<Preview, PreviewError> preview_plan_in(const Analysis& a, const AudioBuffer& region,
                                                     std::size_t region_start, const Plan& plan, std::size_t start,
                                                     std::size_t end) {
  // The region cannot tell how long the file is, so the file length comes from the analysis, and
  // the selection is checked against that rather than against the region.
  const std::size_t frames = static_cast<std::size_t>(a.frames);
  if (!(start < end)) return fail(PreviewError::EmptySelection{start, end});
  if (end > frames) return fail(PreviewError::OutOfRange{end, frames});
  const std::size_t channels = region.channels.size();
  if (channels != a.channels) return fail(PreviewError::WrongChannels{a.channels, channels});
  const std::size_t length = region.len();
  for (const auto& channel : region.channels) {
    if (channel.size() != length) return fail(PreviewError::WrongFile{length, region.sample_rate});
  }
  if (!(region.sample_rate == a.sample_rate)) return fail(PreviewError::WrongFile{frames, region.sample_rate});
  if (const char* field = plan_outside_analysis(a, plan)) return fail(PreviewError::NeedsAnalysis{field});
  const auto [from, to] = preview_window(a, plan, start, end);
  const std::size_t region_end =
      region_start > SIZE_MAX - length ? SIZE_MAX : region_start + length;  // a nonsense start must not wrap
  // The region may be larger than the window but must cover it whole. For a window of [96000,
  // 200000), a region of 120000 frames starting at 90000 ends at 210000 and passes, while one
  // starting at 100000 is refused. This also guarantees that the offset subtractions in render
  // stay at or above zero.
  if (from < region_start || region_end < to) {
    return fail(PreviewError::WrongRegion{{from, to}, {region_start, region_end}});
  }
  const PlanKinship kin = kinship(a, plan);
  return render(stages_for(a, plan, kin, from), region.channels, region_start, from, to, start, end, frames,
                region.sample_rate);
}

namespace {

std::vector<std::vector<double>> no_tail() { return {}; }

// A processor of the chain as a stage of the pipeline: the stage holds it.
template <class Processor>
PipeStage processor_stage(std::shared_ptr<Processor> p, std::size_t latency = 0) {
  // The lambda copies the shared pointer, so the processor lives as long as the stage, and copies
  // of the stage work on the same processor state.
  return PipeStage{latency, [p](std::span<std::vector<double>> block) { p->process_block(block); }, no_tail};
}

// The master's stages in the order `shape_under_with` runs them (without
// re-planning), then the gain and the limiter as `limiter_pass` runs them.
// The clipper, which keeps no state from sample to sample, gives the same
// bits block by block as over the whole signal at once.
std::vector<PipeStage> master_stages(const Plan& plan, std::size_t channels, double rate) {
  std::vector<PipeStage> stages;
  if (plan.shelf) stages.push_back(processor_stage(std::make_shared<dsp::HighShelf>(channels, *plan.shelf, rate)));
  if (plan.multiband) {
    for (PipeStage& stage : multiband_stages(std::make_shared<dsp::Multiband>(channels, *plan.multiband, rate)))
      stages.push_back(std::move(stage));
  }
  if (plan.match_gains_db) {
    stages.push_back(processor_stage(std::make_shared<dsp::MatchEq>(channels, *plan.match_gains_db, rate)));
  }
  if (plan.width) stages.push_back(processor_stage(std::make_shared<dsp::LowBandWidth>(channels, *plan.width, rate)));
  if (plan.clipper) stages.push_back(processor_stage(std::make_shared<dsp::Clipper>(channels, *plan.clipper)));
  // The gain goes from decibels to an amplitude factor: 0 dB gives 1, and -20 dB gives 0.1. The
  // block function and the tail function below share this one chain, so the flush drains the same
  // limiter that the blocks filled.
  auto chain = std::make_shared<Chain>(
      channels, rate, dsp::Limiter(channels, rate, plan.target.ceiling_dbtp, plan.lookahead_ms),
      std::pow(10.0, plan.gain_db / 20.0));
  stages.push_back(PipeStage{chain->limiter.latency(),
                             [chain](std::span<std::vector<double>> block) {
                               chain->shape_and_gain(block);
                               chain->limiter.process_block(block);
                             },
                             [chain] { return chain->flush(); }});
  return stages;
}

bool one_length(const AudioBuffer& buffer) {
  // A buffer without channels passes, since there is nothing to disagree.
  return std::ranges::all_of(buffer.channels, [&](const auto& c) { return c.size() == buffer.len(); });
}

// An observer is a stage that changes nothing: it sees each block of the
// finished master (the limiter's delay already removed) and gives it back as
// it was.
void add_master_observers(std::vector<PipeStage>& stages, std::span<const MasterObserver> observers) {
  for (const MasterObserver& observe : observers) {
    // The capture refers to the caller's observer, not to a copy, so the observers must outlive
    // the pipeline run.
    stages.push_back(PipeStage{0, [&observe](std::span<std::vector<double>> block) {
                                 observe(std::span<const std::vector<double>>(block.data(), block.size()));
                               }, no_tail});
  }
}

// The master stage after stage over the whole file, on the calling thread.
AudioBuffer export_master_serial(const AudioBuffer& buffer, const Plan& plan) {
  const ShapeUnder shaping = shape_under_with(buffer, plan, false, nullptr);
  LimiterPass pass = limiter_pass(shaping.shaped.audio(), false, nullptr, nullptr, plan.target.ceiling_dbtp,
                                  plan.gain_db, plan.lookahead_ms);
  AudioBuffer out;
  out.channels = std::move(pass.channels);
  out.sample_rate = buffer.sample_rate;
  return out;
}

}  // namespace

AudioBuffer export_master(const AudioBuffer& buffer, const Plan& plan, unsigned threads) {
  return export_master_observed(buffer, plan, threads, {});
}

AudioBuffer export_master_observed(const AudioBuffer& buffer, const Plan& plan, unsigned threads,
                                   std::span<const MasterObserver> observers) {
  return export_master_observed(buffer, plan, threads, observers, AudioBuffer{});
}

// The two paths call observers differently: the pipeline hands over the master block by block, the
// serial path in one call with whole channels. An observer must therefore not depend on the block
// size. The storage is passed on to the pipeline alone; the serial path leaves it unused.
AudioBuffer export_master_observed(const AudioBuffer& buffer, const Plan& plan, unsigned threads,
                                   std::span<const MasterObserver> observers, AudioBuffer storage) {
  if (threads > 1 && one_length(buffer)) {
    std::vector<PipeStage> stages = master_stages(plan, buffer.channels.size(), buffer.sample_rate);
    add_master_observers(stages, observers);
    return run_stage_pipeline(buffer, stages, threads, std::move(storage));
  }
  AudioBuffer out = export_master_serial(buffer, plan);
  for (const MasterObserver& observe : observers) observe(out.channels);
  return out;
}

// Equal-length input goes through the pipeline even with one thread, unlike in
// export_master_observed.
AudioBuffer export_master_in_place(AudioBuffer&& buffer, const Plan& plan, unsigned threads) {
  if (!one_length(buffer)) {
    AudioBuffer out = export_master_serial(buffer, plan);
    // The serial pass made a separate master, so the input samples are dropped here, leaving the
    // caller a buffer with no channels but its sample rate.
    buffer = AudioBuffer{{}, buffer.sample_rate};
    return out;
  }
  std::vector<PipeStage> stages = master_stages(plan, buffer.channels.size(), buffer.sample_rate);
  return run_stage_pipeline_in_place(std::move(buffer), stages, threads);
}

void observe_master(const AudioBuffer& buffer, const Plan& plan, unsigned threads,
                    std::span<const MasterObserver> observers) {
  // Channels of unequal length cannot be streamed, so the whole master is rendered serially, shown
  // to the observers and thrown away.
  if (!one_length(buffer)) {
    (void)export_master_observed(buffer, plan, 1, observers);
    return;
  }
  std::vector<PipeStage> stages = master_stages(plan, buffer.channels.size(), buffer.sample_rate);
  add_master_observers(stages, observers);
  (void)stream_stage_pipeline(buffer, stages, threads);
}

}  // namespace tarvik::core::chain::preview
