#include "tarvik/core/chain/float_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <thread>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/gain_search.hpp"
#include "tarvik/core/chain/progress.hpp"
#include "tarvik/core/chain/shaped_stream.hpp"
#include "tarvik/core/chain/stage_plans.hpp"
#include "tarvik/core/dsp/clipper.hpp"
#include "tarvik/core/side_by_side.hpp"

namespace tarvik::core::chain::preview {

SourceFacts source_facts(const analysis::SignalPieces& signal) {
  return SourceFacts{analysis::waveform(signal), analysis::default_selection(signal),
                     signal.channels() == 0 ? std::nullopt
                                            : analysis::integrated_loudness_of_pieces(
                                                  signal.channels(), signal.frames(), signal.sample_rate, signal.fill)};
}

namespace {

void show_floats_stage(AnalysisProgress* progress, ProgressStage stage) {
  if (progress != nullptr) progress->set_stage(stage);
}

// Threads a stream of the shaped signal shapes on.
unsigned shaping_threads() { return pass_threads(); }

// The measures of `plan`'s shaped signal through a clipper with `params`
// (the clipper's counts among them), the signal made again from
// `checkpoints` on several threads as it is measured: the clipper shapes each
// sample by itself, so it gives the samples and counts a clipper run over the
// whole signal gives.
ShapedMeasures clipped_measures(const ShapingSource& from, const Plan& plan, const Recorder& checkpoints,
                                const dsp::ClipperParams& params) {
  ShapedStream stream(from, plan, checkpoints, shaping_threads());
  dsp::Clipper clipper(stream.channels(), params);
  analysis::BlockEnergies energies(stream.channels(), stream.sample_rate());
  ShapedMeasures out;
  std::vector<std::vector<double>> block;
  for (auto made = stream.next(); !made.empty(); made = stream.next()) {
    block.assign(made.begin(), made.end());
    clipper.process_block(block);
    energies.push_frames(block, 0, block.empty() ? 0 : block[0].size());
    for (const auto& channel : block) {
      for (const double x : channel) out.sample_peak = std::fmax(out.sample_peak, std::fabs(x));
    }
  }
  out.lufs = energies.integrated();
  out.clipped = {clipper.touched_frames(), clipper.ceiling_frames()};
  return out;
}

}  // namespace

ShapeAndPlan shape_and_plan(const FloatSource& source, const Target& target, Recorder& recorder,
                            AnalysisProgress* progress, double lookahead_ms) {
  ShapeAndPlan out;
  Shaped& shaped = out.shaped;
  Plan& plan = out.plan;
  plan.target = target;
  plan.lookahead_ms = lookahead_ms;
  plan.gain_db = 0.0;
  const ShapingSource from = source_of(source);

  // The checkpoints of the stages planned so far (those of `recorded`) and
  // the measures of their signal, recorded only when a planner reads that
  // signal or the planning ends, and again only when a stage was added since.
  Recorder arriving;
  std::optional<Plan> recorded;
  ShapedMeasures measured;
  const auto record = [&] {
    if (recorded && *recorded == plan) return;
    arriving = record_shaping(from, plan, &measured);
    recorded = plan;
  };
  // The signal arriving at the next stage: the source until a stage is built.
  const auto arriving_signal = [&] {
    if (!plan.shelf && !plan.multiband && !plan.match_gains_db && !plan.width) return pieces_of(source);
    record();
    return shaped_pieces(from, plan, arriving);
  };

  show_floats_stage(progress, ProgressStage::Measuring);
  if (const auto shelf = plan_top_shelf_for(pieces_of(source), target)) {
    show_floats_stage(progress, ProgressStage::Shelf);
    plan.shelf = shelf;
  }
  show_floats_stage(progress, ProgressStage::Measuring);

  if (target.band_share_db || target.shave_peaks) {
    if (auto multiband = plan_multiband_with_analysis(arriving_signal(), target)) {
      show_floats_stage(progress, ProgressStage::Multiband);
      plan.multiband = multiband->first;
      shaped.band_gains_db = multiband->first.gains_db;
      out.bands = std::move(multiband->second);
    }
  }
  show_floats_stage(progress, ProgressStage::Measuring);

  if (target.match_reference) {
    if (auto match = plan_match_for(arriving_signal(), target)) {
      shaped.mix_spectrum = std::move(match->spectrum);
      shaped.matching = std::move(match->data);
      if (match->gains_db) {
        show_floats_stage(progress, ProgressStage::Matching);
        plan.match_gains_db = match->gains_db;
      }
    }
  }

  if (const auto width = plan_width_for(source.channels.size(), target)) {
    show_floats_stage(progress, ProgressStage::Width);
    plan.width = width;
  }

  show_floats_stage(progress, ProgressStage::Measuring);
  // The clipper keeps no state: the checkpoints of the stages before it are
  // the plan's, and the measures of its output come from a stream.
  record();
  if (target.clip_peaks && !source.channels.empty()) {
    const auto clipper = plan_clipper_from(
        target, measured.sample_peak, [&] { return measured.lufs; },
        [&](const dsp::ClipperParams& params) { return clipped_measures(from, plan, arriving, params).lufs; });
    if (clipper) {
      show_floats_stage(progress, ProgressStage::Clipper);
      measured = clipped_measures(from, plan, arriving, *clipper);
      plan.clipper = clipper;
      shaped.clipper_threshold_db = dsp::Clipper(source.channels.size(), *clipper).params().threshold_db;
      shaped.clipper_touched_frames = measured.clipped.touched_frames;
      shaped.clipper_ceiling_frames = measured.clipped.ceiling_frames;
    }
  }
  shaped.lufs.emplace(measured.lufs);
  recorder = std::move(arriving);
  return out;
}

namespace {

Analysis analyse_floats_beside(const FloatSource& source, const Target& target, double lookahead_ms,
                               AnalysisProgress* progress, const MasterTaker& take, const MasterTaker& master_pass,
                               bool render_searched, std::shared_future<SourceFacts> facts) {
  Recorder recorder;
  ShapeAndPlan shaping = shape_and_plan(source, target, recorder, progress, lookahead_ms);
  GainSearchInput input = gain_input(shaping.shaped, shaping.plan, 1, std::nullopt, false);
  // Every pass shapes the signal again: on the threads the predictions use.
  input.predict_threads = shaping_threads();
  const unsigned threads = input.predict_threads;
  const auto stream = [&] { return std::make_unique<ShapedStream>(source_of(source), shaping.plan, recorder, threads); };
  // The limiter alone may miss the loudness where a second analysis with
  // the clipper follows: its master is handed on only once it is kept.
  const bool may_analyse_again = target.clip_when_needed && !target.clip_peaks;
  // Whether to analyse again is read from the master's loudness: that
  // analysis renders its master.
  input.render_searched = render_searched || may_analyse_again;
  // Which of two analyses is kept is known only once the first is made:
  // its passes are handed on only when it cannot be made again.
  GainStage stage =
      gain_stage_of(search_gain_streamed(stream, input, &recorder.limiter_states, progress,
                                         may_analyse_again ? MasterTaker{} : take,
                                         may_analyse_again ? MasterTaker{} : master_pass),
                    shaping.shaped);
  if (may_analyse_again && stage.report.lufs && !stage.report.reached) {
    Target clipped = target;
    clipped.clip_peaks = true;
    if (progress != nullptr) progress->reset();
    return analyse_floats_beside(source, clipped, lookahead_ms, progress, take, master_pass, render_searched,
                                 std::move(facts));
  }
  if (may_analyse_again && take) {
    const std::unique_ptr<ShapedStream> again = stream();
    limiter_pass_streamed(*again, nullptr, nullptr, shaping.plan.target.ceiling_dbtp, stage.gain_db, lookahead_ms,
                          take);
  }

  show_floats_stage(progress, ProgressStage::Waveform);
  return assemble_from(std::move(shaping), std::move(stage), std::move(recorder), facts.get(), source.channels.size(),
                       source.sample_rate, source.len());
}

Analysis analyse_floats_rendering(const FloatSource& source, const Target& target, double lookahead_ms,
                                  AnalysisProgress* progress, const MasterTaker& take, const MasterTaker& master_pass,
                                  bool render_searched) {
  if (progress != nullptr) progress->reset();
  // The input's facts on their own thread, beside the planning; joined when
  // the future goes, also during unwinding.
  std::shared_future<SourceFacts> facts =
      std::async(std::launch::async, [&source] { return source_facts(pieces_of(source)); }).share();
  return analyse_floats_beside(source, target, lookahead_ms, progress, take, master_pass, render_searched,
                               std::move(facts));
}

}  // namespace

Analysis analyse_floats(const FloatSource& source, const Target& target, double lookahead_ms,
                        AnalysisProgress* progress, const MasterTaker& take, const MasterTaker& master_pass) {
  return analyse_floats_rendering(source, target, lookahead_ms, progress, take, master_pass, true);
}

Analysis analyse_floats_unrendered(const FloatSource& source, const Target& target, double lookahead_ms,
                                   AnalysisProgress* progress) {
  return analyse_floats_rendering(source, target, lookahead_ms, progress, {}, {}, false);
}

}  // namespace tarvik::core::chain::preview
