#include "tarvik/core/chain/replan.hpp"

#include <cmath>
#include <future>
#include <limits>

#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/recorder.hpp"
#include "tarvik/core/chain/render_report.hpp"
#include "tarvik/core/chain/stage_plans.hpp"

namespace tarvik::core::chain::preview {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The first field of `n` that only a new analysis can follow, in the fixed
// order of the refusals.
const char* target_needs_new_analysis(const Analysis& a, const Target& n) {
  const Target& t = a.target;
  if (n.match_reference != t.match_reference) return "match_reference";
  if (!(n.match_limit_scale == t.match_limit_scale)) return "match_limit_scale";
  if (n.share_estimator != t.share_estimator) return "share_estimator";
  if (!(n.ceiling_dbtp == t.ceiling_dbtp)) return "ceiling_dbtp";
  if (n.shave_peaks != t.shave_peaks) return "shave_peaks";
  if (n.clip_peaks != t.clip_peaks) return "clip_peaks";
  if (n.low_band_width_db != t.low_band_width_db) return "low_band_width_db";
  if (n.top_ratio_db != t.top_ratio_db) return "top_ratio_db";
  if (n.clip_when_needed != t.clip_when_needed) return "clip_when_needed";
  if (!a.trace) return "lufs_i";
  if (!n.band_share_db && t.band_share_db) return "band_share_db";
  if (n.band_share_db != t.band_share_db && (!a.plan.multiband || !a.bands)) return "band_share_db";
  if (n.band_share_db && n.tone_offset_db != t.tone_offset_db && (!a.plan.multiband || !a.bands))
    return "tone_offset_db";
  return nullptr;
}

// Replan under the analysed target itself: the analysis' own figures.
Replan unchanged(const Analysis& a) {
  Replan r;
  r.plan = a.plan;
  r.candidates = a.report.candidates;
  r.matching = a.matching;
  r.open_loop_gain_db = a.report.gain_db;
  r.predicted_lufs = a.report.lufs ? *a.report.lufs : nan;
  r.reached = a.report.reached;
  return r;
}

// The target a re-plan toward `target` serves: the clipper's own choice
// kept where the analysed target left it to the clipper.
Target served(const Analysis& a, const Target& target) {
  Target n = target;
  if (n.clip_when_needed && a.target.clip_when_needed) n.clip_peaks = a.target.clip_peaks;
  return n;
}

// The re-plan toward `n` (a served target other than the analysed one)
// before its gain search: the target, the shaping stages planned again,
// the matching and the flags; the plan's gain still the analysed one.
// `band_shift` is the loudness (dB) the new band gains add.
Replan shaped(const Analysis& a, const Target& n, double& band_shift) {
  const TraceCache& cache = *a.trace;
  Replan r;
  r.plan = a.plan;
  r.plan.target = n;

  // Band gains planned again toward the new shares; the gain search
  // predicts the analysed signal, so the loudness the new band gains add is
  // taken off the chosen gain afterwards (the band shift).
  band_shift = 0.0;
  std::optional<analysis::Spectrum30> mix = a.mix_spectrum;
  bool bands_moved = false;
  // The person's tone changes count only beside band shares (as in the
  // analysis' own plan).
  const bool offsets_moved = n.band_share_db && n.tone_offset_db != a.target.tone_offset_db;
  if (n.band_share_db != a.target.band_share_db || offsets_moved) {
    const dsp::MultibandParams& old = *a.plan.multiband;
    dsp::MultibandParams fresh;
    if (old.shaver) fresh.shaver = mastering_shaver(old.shaver->threshold_db);
    fresh.edges = old.edges;
    fresh.gains_db = plan_band_gains_with(a.bands->share_db, *n.band_share_db, 3.0, n.tone_offset_db);
    const std::array<double, 3>& e = cache.band_energy;
    std::array<double, 3> change{};
    for (std::size_t b = 0; b < 3; ++b) change[b] = fresh.gains_db[b] - old.gains_db[b];
    const double before = e[0] + e[1] + e[2];
    const double after = e[0] * std::pow(10.0, change[0] / 10.0) + e[1] * std::pow(10.0, change[1] / 10.0) +
                         e[2] * std::pow(10.0, change[2] / 10.0);
    if (before > 0.0 && after > 0.0) band_shift = 10.0 * std::log10(after / before);
    if (mix) mix = mix->shifted_by_group(change);
    r.plan.multiband = fresh;
    bands_moved = true;
    r.trace_stale = true;
    r.provisional = true;
  }

  // The match curve follows the re-shaped spectrum or a new amount.
  const bool amount_moved = !(n.match_amount == a.target.match_amount);
  if (mix && n.match_reference && (bands_moved || amount_moved)) {
    if (amount_moved) r.trace_stale = true;
    auto [data, gains] = plan_match_scaled(*mix, *n.match_reference, n.match_amount, a.sample_rate,
                                           n.match_limit_scale);
    r.matching = std::move(data);
    r.plan.match_gains_db = gains;
    r.provisional = true;
  } else {
    r.matching = a.matching;
  }
  if (n.clip_when_needed || a.plan.clipper) r.provisional = true;
  return r;
}

}  // namespace

std::expected<Plan, PreviewError> replan_shaping(const Analysis& a, const Target& target) {
  const Target n = served(a, target);
  if (n == a.target) return a.plan;
  if (const char* field = target_needs_new_analysis(a, n)) return std::unexpected(PreviewError{PreviewError::NeedsAnalysis{field}});
  double band_shift = 0.0;
  return shaped(a, n, band_shift).plan;
}

std::expected<Replan, PreviewError> replan_before_gain(const Analysis& a, const Target& target) {
  const Target n = served(a, target);
  if (n == a.target) return unchanged(a);
  if (const char* field = target_needs_new_analysis(a, n)) return std::unexpected(PreviewError{PreviewError::NeedsAnalysis{field}});
  double band_shift = 0.0;
  return shaped(a, n, band_shift);
}

std::expected<Replan, PreviewError> replan(const Analysis& a, const Target& target) {
  const Target n = served(a, target);
  if (n == a.target) return unchanged(a);
  if (const char* field = target_needs_new_analysis(a, n)) return std::unexpected(PreviewError{PreviewError::NeedsAnalysis{field}});
  const TraceCache& cache = *a.trace;
  double band_shift = 0.0;
  Replan r = shaped(a, n, band_shift);

  // The gain search on the cache.
  const double l = n.lufs_i;
  const double ceiling = a.target.ceiling_dbtp;
  std::vector<GainCandidate> candidates{cache.measured};
  while (const std::optional<double> g = next_gain_db(candidates, l)) {
    const std::optional<double> p = cache.predict(ceiling, a.lookahead_ms, a.sample_rate, *g);
    if (!p) break;
    candidates.push_back({*g, *p});
  }
  const double open_loop = cache.measured.gain_db + (l - a.target.lufs_i);

  GainCandidate chosen;
  if (const auto near = nearest_candidate(candidates, l, reach_tolerance_lu)) {
    chosen = *near;
    r.reached = true;
  } else if (const auto any = a.plan.clipper ? nearest_candidate(candidates, l, std::numeric_limits<double>::infinity())
                                             : std::nullopt) {
    chosen = *any;
  } else {
    const std::optional<double> p = cache.predict(ceiling, a.lookahead_ms, a.sample_rate, open_loop);
    chosen = {open_loop, p ? *p : cache.measured.lufs};
    candidates.push_back(chosen);
  }

  r.plan.gain_db = chosen.gain_db - band_shift;
  r.open_loop_gain_db = open_loop - band_shift;
  r.candidates.reserve(candidates.size());
  for (const GainCandidate& c : candidates) r.candidates.push_back({c.gain_db - band_shift, c.lufs});
  r.predicted_lufs = chosen.lufs;
  return r;
}

namespace {

// The refined analysis of `a` from the refine's shaping and gain stage.
Analysis refined_analysis(const Analysis& a, std::size_t channels, const Plan& plan, ShapeUnder& shaping,
                          GainStage& stage, Recorder& recorder) {
  Plan used = plan;
  used.match_gains_db = shaping.match_gains_db;
  used.clipper = shaping.clipper;
  AnalysisParts parts;
  parts.plan = std::move(used);
  parts.report = std::move(stage.report);
  parts.checkpoints = std::move(recorder);
  parts.trace = std::move(stage.trace);
  parts.mix_spectrum = std::move(shaping.shaped.mix_spectrum);
  parts.bands = a.bands;
  parts.waveform = a.waveform;
  parts.selection = a.selection;
  parts.input_lufs = a.input_lufs;
  parts.gain_db = stage.gain_db;
  parts.channels = channels;
  parts.sample_rate = a.sample_rate;
  parts.frames = a.frames;
  Analysis refined = assemble(std::move(parts));
  refined.refined_gain_db = plan.gain_db;
  return refined;
}

std::optional<PreviewError> wrong_file(const Analysis& a, const AudioBuffer& buffer) {
  const std::size_t frames = buffer.len();
  if (frames != a.frames || !(buffer.sample_rate == a.sample_rate)) {
    return PreviewError{PreviewError::WrongFile{frames, buffer.sample_rate}};
  }
  return std::nullopt;
}

// The analysis deciding again whether the clipper is needed.
Target without_clipper(const Plan& plan) {
  Target toward = plan.target;
  toward.clip_peaks = false;
  return toward;
}

}  // namespace

std::expected<std::pair<AudioBuffer, Analysis>, PreviewError> refine(const Analysis& a, const AudioBuffer& buffer,
                                                                     const Plan& plan, unsigned threads) {
  if (auto wrong = wrong_file(a, buffer)) return std::unexpected(std::move(*wrong));
  const std::size_t frames = buffer.len();

  if (plan.target.clip_when_needed) {
    auto made = analyse_with_progress(buffer, without_clipper(plan), nullptr, plan.lookahead_ms);
    made.second.refined_gain_db = plan.gain_db;
    return made;
  }

  // With threads to spare, the first limiter pass's memory is made ready
  // while the signal is shaped (joined before this returns, also when the
  // shaping throws).
  std::future<PassRoom> room;
  if (threads > 1) {
    room = std::async(std::launch::async, [&] {
      return pass_room(buffer.channels.size(), frames, frames + dsp::limiter_latency(buffer.sample_rate, plan.lookahead_ms));
    });
  }
  Recorder recorder;
  ShapeUnder shaping = shape_under_with(buffer, plan, true, &recorder, threads);
  Plan used = plan;
  used.match_gains_db = shaping.match_gains_db;
  used.clipper = shaping.clipper;
  GainStage stage = gain_stage(shaping.shaped, used, &recorder, nullptr, threads,
                               room.valid() ? std::optional<PassRoom>(room.get()) : std::nullopt);
  Analysis refined = refined_analysis(a, buffer.channels.size(), plan, shaping, stage, recorder);
  AudioBuffer master;
  master.channels = std::move(stage.channels);
  master.sample_rate = buffer.sample_rate;
  return std::pair{std::move(master), std::move(refined)};
}

std::expected<std::pair<AudioBuffer, Analysis>, PreviewError> refine_consuming(const Analysis& a, AudioBuffer buffer,
                                                                               const Plan& plan, unsigned threads,
                                                                               const CacheWriter* cache_writer) {
  if (auto wrong = wrong_file(a, buffer)) return std::unexpected(std::move(*wrong));
  if (plan.target.clip_when_needed) {
    auto made = analyse_consuming(std::move(buffer), without_clipper(plan), plan.lookahead_ms, true);
    made.second.refined_gain_db = plan.gain_db;
    return made;
  }
  const std::size_t channels = buffer.channels.size();
  const double sample_rate = buffer.sample_rate;
  Recorder recorder;
  ShapeUnder shaping = shape_under_with(buffer, plan, true, &recorder, threads, &buffer);
  Plan used = plan;
  used.match_gains_db = shaping.match_gains_db;
  used.clipper = shaping.clipper;
  GainStage stage = gain_stage_consuming(shaping.shaped, &buffer, used, &recorder, nullptr, true, threads, cache_writer);
  Analysis refined = refined_analysis(a, channels, plan, shaping, stage, recorder);
  AudioBuffer master{std::move(stage.channels), sample_rate};
  return std::pair{std::move(master), std::move(refined)};
}

}  // namespace tarvik::core::chain::preview
