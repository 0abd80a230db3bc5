#pragma once
// The analysis of one file toward one target: the shaping stages planned and
// applied in their fixed order, the loudness gain found by a secant search
// on a stored limiter trace, the master rendered, and everything later work
// needs kept in one immutable record. An analysis cannot fail.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "tarvik/core/analysis/bands.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/gain_search.hpp"
#include "tarvik/core/chain/match_curve.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/recorder.hpp"
#include "tarvik/core/chain/render_report.hpp"
#include "tarvik/core/chain/target.hpp"
#include "tarvik/core/chain/trace_cache.hpp"

namespace tarvik::core::chain::preview {

struct AnalysisProgress;

// One file analysed against one target. Never changed once built; holders
// share it through a shared pointer.
struct Analysis {
  Target target;                                  // equal to plan.target
  RenderReport report;
  std::optional<double> input_lufs;               // integrated loudness of the input, LUFS
  Plan plan;                                      // gain_db: the gain the master was rendered with
  std::optional<analysis::BandAnalysis> bands;    // of the signal entering the multiband stage
  std::optional<double> refined_gain_db;          // set by a refine: the re-planned gain asked for
  analysis::Waveform waveform;                    // of the analysed input
  Recorder checkpoints;
  std::optional<TraceCache> trace;                // absent when the shaped signal or its render is unmeasurable
  std::optional<analysis::Spectrum30> mix_spectrum;  // of the signal entering the match stage
  std::optional<MatchData> matching;
  double lookahead_ms = 0.0;
  double sample_rate = 0.0;                       // Hz
  std::uint64_t frames = 0;                       // channel 0's length
  std::pair<std::uint64_t, std::uint64_t> selection{0, 0};  // default preview selection, frames
  std::size_t channels = 0;
  std::size_t hop = 1;                            // frames between checkpoints (one second)
  std::size_t latency_pre = 0;                    // shaping stages' delay, frames
  std::size_t limiter_latency = 0;                // the limiter's delay, frames
  bool has_match = false;
  bool has_shelf = false;
  bool has_multiband = false;
  bool has_width = false;
  bool has_clipper = false;

  // Bytes of the prediction cache (32-bit signal and trace); 0 without one.
  std::size_t cache_bytes() const { return trace ? trace->bytes() : 0; }
};

// What the shaping step hands to the gain stage.
struct Shaped {
  std::optional<std::array<double, 3>> band_gains_db;  // multiband low, mid, high gains, dB
  std::optional<double> clipper_threshold_db;          // dBFS
  std::optional<std::uint64_t> clipper_touched_frames;
  std::optional<std::uint64_t> clipper_ceiling_frames;
  std::optional<analysis::Spectrum30> mix_spectrum;
  std::optional<MatchData> matching;

  // The shaped signal: the caller's buffer itself when no stage was built.
  const AudioBuffer& audio() const { return owned ? *owned : *borrowed; }
  void keep(AudioBuffer signal) {
    owned = std::move(signal);
    lufs.reset();
  }
  // The shaped signal's integrated loudness (LUFS, the inner value absent as
  // integrated_loudness leaves it) when its last stage measured it beside
  // itself; set after `keep`.
  std::optional<std::optional<double>> lufs;

  const AudioBuffer* borrowed = nullptr;
  std::optional<AudioBuffer> owned;
};

struct ShapeAndPlan {
  Shaped shaped;
  Plan plan;  // gain_db 0
  std::optional<analysis::BandAnalysis> bands;
};

struct ShapeUnder {
  Shaped shaped;
  std::optional<dsp::ClipperParams> clipper;        // the clipper actually run
  std::optional<std::array<double, 30>> match_gains_db;  // the match gains actually used
};

struct GainStage {
  RenderReport report;
  std::vector<std::vector<double>> channels;  // the master
  double gain_db = 0.0;                       // chosen gain, dB
  std::optional<TraceCache> trace;
};

// Everything `assemble` puts together.
struct AnalysisParts {
  Plan plan;  // gain_db is replaced by the chosen gain
  RenderReport report;
  Recorder checkpoints;
  std::optional<TraceCache> trace;
  std::optional<analysis::Spectrum30> mix_spectrum;
  std::optional<analysis::BandAnalysis> bands;
  analysis::Waveform waveform;
  std::pair<std::uint64_t, std::uint64_t> selection{0, 0};
  std::optional<double> input_lufs;
  double gain_db = 0.0;  // chosen gain
  std::size_t channels = 0;
  double sample_rate = 0.0;
  std::uint64_t frames = 0;
};

// The master (the input's rate) and the analysis of `buffer` toward `target`
// with the limiter's `lookahead_ms` (the engine passes 3.0). With a progress
// word the stages, limiter passes and fractions are shown as they run.
std::pair<AudioBuffer, Analysis> analyse_with_progress(const AudioBuffer& buffer, const Target& target,
                                                       AnalysisProgress* progress, double lookahead_ms);
std::pair<AudioBuffer, Analysis> analyse(const AudioBuffer& buffer, const Target& target, double lookahead_ms);

// The same master and analysis of a source the caller gives up: its samples
// are released as soon as the shaping stages hold their own signal (unless a
// second analysis with the clipper may need them), so that the source, the
// shaped signal and the master are never all held at once.
// Without `keep_cache` the analysis makes no prediction cache (`trace`
// absent, about 12 bytes a frame for stereo less at its peak), for a caller
// that exports its plan and never replans. With a progress word the stages
// are shown as analyse_with_progress shows them.
std::pair<AudioBuffer, Analysis> analyse_consuming(AudioBuffer source, const Target& target, double lookahead_ms,
                                                   bool keep_cache = true, AnalysisProgress* progress = nullptr);

// Plans and applies the shaping stages in order, each on the signal as it
// arrives there, with checkpoints into `recorder`.
// With `take` given, the first stage built asks it for `buffer` itself to
// shape in place (the caller gives it up; null keeps it): the same result.
ShapeAndPlan shape_and_plan(const AudioBuffer& buffer, const Target& target, Recorder& recorder,
                            AnalysisProgress* progress, double lookahead_ms,
                            const std::function<AudioBuffer*()>& take = {});

// Applies `plan`'s shaping stages, with checkpoints when a recorder is given.
// With `replan` the match gains and the clipper threshold are planned again
// on the signal arriving at those stages. No progress. On up to `threads`
// threads, the same to the bit with any number. With `given_up` (which must
// be `buffer` itself, given up by the caller), the first stage built runs in
// place on it instead of on a copy: the same result, one whole signal fewer.
ShapeUnder shape_under_with(const AudioBuffer& buffer, const Plan& plan, bool replan, Recorder* recorder,
                            unsigned threads = 1, AudioBuffer* given_up = nullptr);

// The loudness gain toward the plan's target, the master and the report;
// on up to `threads` threads, the same to the bit with any number. `room`:
// memory for the first limiter pass made ready before (see `pass_room`).
// Without `keep_cache` no prediction cache is made (`trace` absent).
GainStage gain_stage(const Shaped& shaped, const Plan& plan, Recorder* recorder, AnalysisProgress* progress,
                     unsigned threads = 1, std::optional<PassRoom> room = std::nullopt, bool keep_cache = true);

// As `gain_stage` on one thread, taking the shaped signal out of `shaped`
// (or, when no stage was built, out of `source`, the caller's buffer it
// borrows, which the caller gives up): the master is rendered into that
// memory. The same stage, to the bit. `threads` as for
// `search_gain_consuming`.
GainStage gain_stage_consuming(Shaped& shaped, AudioBuffer* source, const Plan& plan, Recorder* recorder,
                               AnalysisProgress* progress, bool keep_cache, unsigned threads = 1,
                               const CacheWriter* cache_writer = nullptr);
Analysis assemble(AnalysisParts parts);

// What the analysis reports of its input as it came.
struct SourceFacts {
  analysis::Waveform waveform;
  std::pair<std::uint64_t, std::uint64_t> selection{0, 0};  // default preview selection, frames
  std::optional<double> input_lufs;                         // LUFS
};

// The analysis of a signal of `channels` channels, `frames` frames at
// `sample_rate` Hz from its shaping (whose shaped signal is let go), its
// gain stage (whose master the caller has taken), the stages' checkpoints
// and the input's facts.
Analysis assemble_from(ShapeAndPlan shaping, GainStage stage, Recorder checkpoints, const SourceFacts& facts,
                       std::size_t channels, double sample_rate, std::uint64_t frames);

// The gain search's input for `plan`'s target over `shaped` (its loudness
// when already measured), and the gain stage its result makes.
GainSearchInput gain_input(const Shaped& shaped, const Plan& plan, unsigned threads, std::optional<PassRoom> room,
                           bool keep_cache);
GainStage gain_stage_of(GainSearch search, const Shaped& shaped);

}  // namespace tarvik::core::chain::preview
