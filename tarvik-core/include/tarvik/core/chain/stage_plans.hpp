#pragma once
// The planners: from the signal arriving at a stage and the target, the
// parameters of each optional stage, or absent when the stage is not built.
// Pure functions; none reports an error. Each reads its signal whole or by
// pieces (channels of one length), with the same result to the bit.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "tarvik/core/analysis/bands.hpp"
#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/match_curve.hpp"
#include "tarvik/core/chain/planner.hpp"
#include "tarvik/core/chain/target.hpp"
#include "tarvik/core/dsp/clipper.hpp"
#include "tarvik/core/dsp/eq.hpp"
#include "tarvik/core/dsp/multiband.hpp"
#include "tarvik/core/dsp/width.hpp"

namespace tarvik::core::chain {

// The corrective high shelf toward the target's top ratio: searched on the
// Welch spectrum (segment 8192) of the mono mix. Absent without a top ratio
// aim, for an empty signal, or when the search gives no cut (0 dB).
std::optional<dsp::ShelfParams> plan_top_shelf_for(const AudioBuffer& signal, const Target& target);
std::optional<dsp::ShelfParams> plan_top_shelf_for(const analysis::SignalPieces& signal, const Target& target);

// The peak shaver of the multiband stage at `threshold_db` (dBFS): lookahead
// 1.5 ms; releases 50, 10, 5 ms (low, mid, high).
dsp::ShaverParams mastering_shaver(double threshold_db);

// The three-band stage (edges 250 and 2000 Hz) with its band gains and, when
// the target shaves peaks and the signal's loudness is measurable, the peak
// shaver (threshold: the level that lands on the ceiling after the loudness
// gain; lookahead 1.5 ms; releases 50, 10, 5 ms); with the band analysis it
// measured. Absent when the target asks for neither band steering nor
// shaving, when it only shaves and the loudness cannot be measured, and for
// a signal without frames.
std::optional<std::pair<dsp::MultibandParams, analysis::BandAnalysis>> plan_multiband_with_analysis(
    const AudioBuffer& signal, const Target& target);
std::optional<std::pair<dsp::MultibandParams, analysis::BandAnalysis>> plan_multiband_with_analysis(
    const analysis::SignalPieces& signal, const Target& target);

// The match EQ's plan: the gains (present when the match amount is above
// 0), the signal's spectrum and the match data.
struct MatchPlan {
  std::optional<std::array<double, 30>> gains_db;
  analysis::Spectrum30 spectrum;
  MatchData data;
};
// Absent without a reference spectrum in the target, or when the signal has
// no spectrum or too short a one.
std::optional<MatchPlan> plan_match_for(const AudioBuffer& signal, const Target& target);
std::optional<MatchPlan> plan_match_for(const analysis::SignalPieces& signal, const Target& target);

// The low-band width stage (150 Hz, 220 ms smoothing, 880 ms fall) toward
// the target's width: only for exactly 2 channels.
std::optional<dsp::WidthParams> plan_width_for(std::size_t channels, const Target& target);

// The clipper (knee 2 dB) whose threshold sits 0.3 dB under the ceiling once
// the loudness gain is applied, measured again after clipping a copy, and
// never more than 6 dB under the sample peak. Absent unless the target clips
// peaks, and for silent or unmeasurable signals.
std::optional<dsp::ClipperParams> plan_clipper_for(const AudioBuffer& signal, const Target& target);
// The same from the signal's sample peak (linear), its integrated loudness
// and the integrated loudness of the signal through a clipper with given
// parameters (LUFS; each asked for only when needed): for a signal measured
// as it is made.
std::optional<dsp::ClipperParams> plan_clipper_from(
    const Target& target, double peak, const std::function<std::optional<double>()>& loudness_of_signal,
    const std::function<std::optional<double>(const dsp::ClipperParams&)>& clipped_loudness_of_signal);

}  // namespace tarvik::core::chain
