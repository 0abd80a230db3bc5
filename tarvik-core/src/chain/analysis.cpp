#include "tarvik/core/chain/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/gain_search.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/progress.hpp"
#include "tarvik/core/chain/stage_pass.hpp"
#include "tarvik/core/chain/stage_plans.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/float_source.hpp"
#include "tarvik/core/side_by_side.hpp"

namespace tarvik::core::chain::preview {

namespace {

void show(AnalysisProgress* progress, ProgressStage stage) {
  if (progress != nullptr) progress->set_stage(stage);
}

// The clipper over the whole signal as one block; its threshold and
// counters go into the shaped record.
AudioBuffer clip(AudioBuffer out, const dsp::ClipperParams& params, Shaped& shaped) {
  dsp::Clipper clipper(out.channels.size(), params);
  clipper.process_block(out.channels);
  shaped.clipper_threshold_db = clipper.params().threshold_db;
  shaped.clipper_touched_frames = clipper.touched_frames();
  shaped.clipper_ceiling_frames = clipper.ceiling_frames();
  return out;
}

// Runs one stage over the shaped signal: from the caller's buffer into a new
// one the first time (the caller's is never changed), in place on the
// record's own buffer after that, so that two shaped signals are never held.
//
// With `take` given, the first stage asks it for the caller's buffer itself
// (null: not to be taken) and runs in place on it: the same samples.
template <class Pass>
void run_stage(Shaped& shaped, Pass pass, const std::function<AudioBuffer*()>& take = {}) {
  if (!shaped.owned && take) {
    if (AudioBuffer* source = take()) {
      const double rate = source->sample_rate;
      shaped.keep(std::exchange(*source, AudioBuffer{{}, rate}));
    }
  }
  if (shaped.owned) {
    AudioBuffer own = std::move(*shaped.owned);
    shaped.owned.reset();
    shaped.keep(pass(std::move(own)));
  } else {
    shaped.keep(pass(*shaped.borrowed));
  }
}

// As run_stage on up to `threads` threads: the first stage's copy of the
// caller's buffer is made channel by channel side by side (each channel's
// pages faulted in on its own thread) and the stage runs in place on it,
// which gives the samples the copying pass gives.
//
// With `given_up` (the borrowed buffer, which the caller gives up), the
// first stage runs in place on it: the same samples without the copy.
template <class Pass>
void run_stage_on(Shaped& shaped, unsigned threads, Pass pass, AudioBuffer* given_up = nullptr) {
  const AudioBuffer& source = *shaped.borrowed;
  const bool equal = std::ranges::all_of(source.channels, [&](const auto& c) { return c.size() == source.len(); });
  if (!shaped.owned && given_up != nullptr && equal) {
    const double rate = given_up->sample_rate;
    shaped.keep(pass(std::exchange(*given_up, AudioBuffer{{}, rate})));
    return;
  }
  if (threads <= 1 || shaped.owned || !equal) {
    run_stage(shaped, pass);
    return;
  }
  AudioBuffer copy;
  copy.sample_rate = source.sample_rate;
  copy.channels.resize(source.channels.size());
  side_by_side(source.channels.size(), threads, [&](std::size_t c) { copy.channels[c] = source.channels[c]; });
  shaped.keep(pass(std::move(copy)));
}

}  // namespace

ShapeAndPlan shape_and_plan(const AudioBuffer& buffer, const Target& target, Recorder& recorder,
                            AnalysisProgress* progress, double lookahead_ms, const std::function<AudioBuffer*()>& take) {
  ShapeAndPlan out;
  Shaped& shaped = out.shaped;
  shaped.borrowed = &buffer;
  Plan& plan = out.plan;
  plan.target = target;
  plan.lookahead_ms = lookahead_ms;
  plan.gain_db = 0.0;

  show(progress, ProgressStage::Measuring);
  if (const auto shelf = plan_top_shelf_for(buffer, target)) {
    show(progress, ProgressStage::Shelf);
    plan.shelf = shelf;
    run_stage(shaped, [&](auto&& audio) { return shelf_pass(std::forward<decltype(audio)>(audio), *shelf, &recorder.shelf_states); }, take);
  }
  show(progress, ProgressStage::Measuring);

  if (auto multiband = plan_multiband_with_analysis(shaped.audio(), target)) {
    show(progress, ProgressStage::Multiband);
    plan.multiband = multiband->first;
    shaped.band_gains_db = multiband->first.gains_db;
    out.bands = std::move(multiband->second);
    run_stage(shaped, [&](auto&& audio) {
      return multiband_pass(std::forward<decltype(audio)>(audio), multiband->first, &recorder.multiband_states);
    }, take);
  }
  show(progress, ProgressStage::Measuring);

  if (auto match = plan_match_for(shaped.audio(), target)) {
    shaped.mix_spectrum = std::move(match->spectrum);
    shaped.matching = std::move(match->data);
    if (match->gains_db) {
      show(progress, ProgressStage::Matching);
      plan.match_gains_db = match->gains_db;
      run_stage(shaped, [&](auto&& audio) {
        return match_pass(std::forward<decltype(audio)>(audio), *match->gains_db, &recorder.match_states);
      }, take);
    }
  }

  if (const auto width = plan_width_for(shaped.audio().channels.size(), target)) {
    show(progress, ProgressStage::Width);
    plan.width = width;
    run_stage(shaped, [&](auto&& audio) { return width_pass(std::forward<decltype(audio)>(audio), *width, &recorder.width_states); }, take);
  }

  show(progress, ProgressStage::Measuring);
  if (const auto clipper = plan_clipper_for(shaped.audio(), target)) {
    show(progress, ProgressStage::Clipper);
    plan.clipper = clipper;
    run_stage(shaped, [&](auto&& audio) { return clip(std::forward<decltype(audio)>(audio), *clipper, shaped); }, take);
  }
  return out;
}

ShapeUnder shape_under_with(const AudioBuffer& buffer, const Plan& plan, bool replan, Recorder* recorder,
                            unsigned threads, AudioBuffer* given_up) {
  ShapeUnder out;
  Shaped& shaped = out.shaped;
  shaped.borrowed = &buffer;
  if (plan.shelf) {
    run_stage_on(shaped, threads, [&](auto&& audio) {
      return shelf_pass(std::forward<decltype(audio)>(audio), *plan.shelf, recorder ? &recorder->shelf_states : nullptr);
    }, given_up);
  }
  if (plan.multiband) {
    shaped.band_gains_db = plan.multiband->gains_db;
    // When no stage follows, the shaped signal's loudness is measured
    // beside the multiband stage instead of after it.
    const bool last = !plan.match_gains_db && !(replan && plan.target.match_reference) && !plan.width &&
                      !plan.clipper;
    std::optional<std::optional<double>> lufs;
    run_stage_on(shaped, threads, [&](auto&& audio) {
      if constexpr (std::is_rvalue_reference_v<decltype(audio)>) {
        return multiband_pass(std::move(audio), *plan.multiband, recorder ? &recorder->multiband_states : nullptr,
                              threads, last ? &lufs : nullptr);
      } else {
        return multiband_pass(audio, *plan.multiband, recorder ? &recorder->multiband_states : nullptr);
      }
    }, given_up);
    shaped.lufs = lufs;
  }

  std::optional<std::array<double, 30>> gains = plan.match_gains_db;
  if (replan && plan.target.match_reference) {
    if (auto match = plan_match_for(shaped.audio(), plan.target)) {
      shaped.mix_spectrum = std::move(match->spectrum);
      shaped.matching = std::move(match->data);
      gains = match->gains_db;
    }
  }
  if (gains) {
    run_stage_on(shaped, threads, [&](auto&& audio) {
      return match_pass(std::forward<decltype(audio)>(audio), *gains, recorder ? &recorder->match_states : nullptr);
    }, given_up);
    out.match_gains_db = gains;
  }

  if (plan.width) {
    run_stage_on(shaped, threads, [&](auto&& audio) {
      return width_pass(std::forward<decltype(audio)>(audio), *plan.width, recorder ? &recorder->width_states : nullptr);
    }, given_up);
  }

  if (plan.clipper) {
    std::optional<dsp::ClipperParams> params = plan.clipper;
    if (replan) {
      if (const auto again = plan_clipper_for(shaped.audio(), plan.target)) params = again;
    }
    run_stage(shaped, [&](auto&& audio) { return clip(std::forward<decltype(audio)>(audio), *params, shaped); },
              [&] { return given_up; });
    out.clipper = params;
  }
  return out;
}

GainSearchInput gain_input(const Shaped& shaped, const Plan& plan, unsigned threads, std::optional<PassRoom> room,
                           bool keep_cache) {
  GainSearchInput input;
  input.target_lufs = plan.target.lufs_i;
  input.ceiling_dbtp = plan.target.ceiling_dbtp;
  input.lookahead_ms = plan.lookahead_ms;
  input.has_clipper = plan.clipper.has_value();
  if (plan.multiband) input.band_edges_hz = plan.multiband->edges;
  input.threads = threads;
  input.shaped_lufs = shaped.lufs;
  input.room = std::move(room);
  input.keep_cache = keep_cache;
  return input;
}

GainStage gain_stage_of(GainSearch search, const Shaped& shaped) {
  GainStage out;
  RenderReport& r = out.report;
  r.lufs = search.lufs;
  r.band_gains_db = shaped.band_gains_db;
  r.clipper_threshold_db = shaped.clipper_threshold_db;
  r.clipper_touched_frames = shaped.clipper_touched_frames;
  r.clipper_ceiling_frames = shaped.clipper_ceiling_frames;
  r.candidates = std::move(search.candidates);
  r.matching = shaped.matching;
  r.gain_db = search.gain_db;
  r.gain_choice = search.gain_choice;
  r.reached = search.reached;
  out.channels = std::move(search.channels);
  out.gain_db = search.gain_db;
  out.trace = std::move(search.trace);
  return out;
}

GainStage gain_stage(const Shaped& shaped, const Plan& plan, Recorder* recorder, AnalysisProgress* progress,
                     unsigned threads, std::optional<PassRoom> room, bool keep_cache) {
  GainSearch search = search_gain(shaped.audio(), gain_input(shaped, plan, threads, std::move(room), keep_cache),
                                  recorder ? &recorder->limiter_states : nullptr, progress);
  return gain_stage_of(std::move(search), shaped);
}

GainStage gain_stage_consuming(Shaped& shaped, AudioBuffer* source, const Plan& plan, Recorder* recorder,
                               AnalysisProgress* progress, bool keep_cache, unsigned threads,
                               const CacheWriter* cache_writer) {
  GainSearchInput input = gain_input(shaped, plan, threads, std::nullopt, keep_cache);
  input.cache_writer = cache_writer;
  // The search holds one signal and runs on one thread; the predictions it
  // may make (a first pass that misses) make their trace again on the
  // threads that are otherwise idle by then.
  input.predict_threads = pass_threads();
  AudioBuffer signal;
  if (shaped.owned) {
    signal = std::move(*shaped.owned);
    shaped.owned.reset();
  } else {
    const double rate = source->sample_rate;
    signal = std::exchange(*source, AudioBuffer{{}, rate});
  }
  shaped.borrowed = nullptr;
  GainSearch search =
      search_gain_consuming(std::move(signal), input, recorder ? &recorder->limiter_states : nullptr, progress);
  return gain_stage_of(std::move(search), shaped);
}

Analysis assemble(AnalysisParts parts) {
  Analysis a;
  a.plan = std::move(parts.plan);
  a.plan.gain_db = parts.gain_db;
  a.target = a.plan.target;
  a.refined_gain_db = std::nullopt;
  a.latency_pre = latency_pre_of(a.plan, parts.channels, parts.sample_rate);
  a.limiter_latency = dsp::limiter_latency(parts.sample_rate, a.plan.lookahead_ms);
  a.hop = checkpoint_hop(parts.sample_rate);
  a.frames = parts.frames;
  a.matching = parts.report.matching;
  a.report = std::move(parts.report);
  a.input_lufs = parts.input_lufs;
  a.bands = std::move(parts.bands);
  a.waveform = std::move(parts.waveform);
  a.checkpoints = std::move(parts.checkpoints);
  a.trace = std::move(parts.trace);
  a.mix_spectrum = std::move(parts.mix_spectrum);
  a.lookahead_ms = a.plan.lookahead_ms;
  a.sample_rate = parts.sample_rate;
  a.selection = parts.selection;
  a.channels = parts.channels;
  a.has_match = a.plan.match_gains_db.has_value();
  a.has_shelf = a.plan.shelf.has_value();
  a.has_multiband = a.plan.multiband.has_value();
  a.has_width = a.plan.width.has_value();
  a.has_clipper = a.plan.clipper.has_value();
  return a;
}

Analysis assemble_from(ShapeAndPlan shaping, GainStage stage, Recorder checkpoints, const SourceFacts& facts,
                       std::size_t channels, double sample_rate, std::uint64_t frames) {
  AnalysisParts parts;
  parts.plan = std::move(shaping.plan);
  parts.report = std::move(stage.report);
  parts.checkpoints = std::move(checkpoints);
  parts.trace = std::move(stage.trace);
  parts.mix_spectrum = std::move(shaping.shaped.mix_spectrum);
  parts.bands = std::move(shaping.bands);
  parts.waveform = facts.waveform;
  parts.selection = facts.selection;
  parts.input_lufs = facts.input_lufs;
  parts.gain_db = stage.gain_db;
  parts.channels = channels;
  parts.sample_rate = sample_rate;
  parts.frames = frames;
  return assemble(std::move(parts));
}

namespace {

// The input's facts are independent of the chain: they are measured beside it.
// `given_up`, when not null, is `buffer` itself, which the caller no longer
// needs: its samples are released once nothing here reads them again.
std::pair<AudioBuffer, Analysis> analyse_beside(const AudioBuffer& buffer, const Target& target,
                                                AnalysisProgress* progress, double lookahead_ms,
                                                std::shared_future<SourceFacts> facts, AudioBuffer* given_up,
                                                bool keep_cache) {
  const std::size_t channels = buffer.channels.size();
  const double sample_rate = buffer.sample_rate;
  const std::uint64_t frames = buffer.len();
  Recorder recorder;
  // The source is read again only by the input's facts, by a second analysis
  // with the clipper, and as the shaped signal when no stage was built.
  const bool may_analyse_again = target.clip_when_needed && !target.clip_peaks;
  // A source given up that a second analysis may read again is kept as
  // 32-bit floats when they hold it exactly (half a 64-bit copy) and given up
  // all the same; one they cannot hold is kept whole beside the shaped
  // signal.
  std::optional<FloatSource> kept;
  if (given_up != nullptr && may_analyse_again) kept = held_as_floats(buffer);
  const bool gives_up = given_up != nullptr && (!may_analyse_again || kept);
  // A source given up is shaped in place, once its facts are measured: the
  // source and the shaped signal are never held together.
  std::function<AudioBuffer*()> take;
  if (gives_up) {
    take = [&] {
      facts.wait();
      return given_up;
    };
  }
  ShapeAndPlan shaping = shape_and_plan(buffer, target, recorder, progress, lookahead_ms, take);
  if (gives_up && shaping.shaped.owned) {
    facts.wait();
    *given_up = AudioBuffer{{}, sample_rate};
  }
  // The gain stage takes the shaped signal and renders the master into it
  // when that signal is this analysis' own copy (nothing else reads it
  // again), or the source itself when no stage was built and the source is
  // given up. Only a borrowed source the caller keeps gets a master of its
  // own beside it.
  const bool consume = shaping.shaped.owned.has_value() || gives_up;
  if (consume && !shaping.shaped.owned) facts.wait();
  GainStage stage = consume ? gain_stage_consuming(shaping.shaped, given_up, shaping.plan, &recorder, progress, keep_cache)
                            : gain_stage(shaping.shaped, shaping.plan, &recorder, progress, 1, std::nullopt, keep_cache);

  if (target.clip_when_needed && !target.clip_peaks && stage.report.lufs && !stage.report.reached) {
    // The limiter alone could not reach the loudness: analyse again with the
    // clipper (its target has clip_peaks set, so this happens once).
    stage = {};
    shaping = {};
    recorder = {};
    Target clipped = target;
    clipped.clip_peaks = true;
    clipped.clip_when_needed = true;
    if (progress != nullptr) progress->reset();
    // `buffer` is `*given_up`: the source comes back from its floats once
    // the first analysis's signals are gone.
    if (kept) {
      FloatSource floats = std::move(*kept);
      kept.reset();
      *given_up = widened(std::move(floats));
    }
    return analyse_beside(buffer, clipped, progress, lookahead_ms, std::move(facts), given_up, keep_cache);
  }
  kept.reset();

  show(progress, ProgressStage::Waveform);
  // The shaped signal goes before the facts are waited for.
  shaping.shaped.owned.reset();
  AudioBuffer master{std::move(stage.channels), sample_rate};
  return {std::move(master), assemble_from(std::move(shaping), std::move(stage), std::move(recorder), facts.get(),
                                           channels, sample_rate, frames)};
}

// The input's facts, measured on their own thread. A throw there is thrown
// again by get(); the thread is joined when the future goes, also during
// unwinding.
std::shared_future<SourceFacts> facts_of(const AudioBuffer& buffer) {
  return std::async(std::launch::async, [&buffer] {
           return SourceFacts{analysis::waveform(buffer), analysis::default_selection(buffer),
                             analysis::integrated_loudness(buffer.channels, buffer.sample_rate)};
         }).share();
}

}  // namespace

std::pair<AudioBuffer, Analysis> analyse_with_progress(const AudioBuffer& buffer, const Target& target,
                                                       AnalysisProgress* progress, double lookahead_ms) {
  if (progress != nullptr) progress->reset();
  return analyse_beside(buffer, target, progress, lookahead_ms, facts_of(buffer), nullptr, true);
}

std::pair<AudioBuffer, Analysis> analyse_consuming(AudioBuffer source, const Target& target, double lookahead_ms,
                                                   bool keep_cache, AnalysisProgress* progress) {
  if (progress != nullptr) progress->reset();
  return analyse_beside(source, target, progress, lookahead_ms, facts_of(source), &source, keep_cache);
}

std::pair<AudioBuffer, Analysis> analyse(const AudioBuffer& buffer, const Target& target, double lookahead_ms) {
  return analyse_with_progress(buffer, target, nullptr, lookahead_ms);
}

}  // namespace tarvik::core::chain::preview
