#pragma once
// The rules of planning that work on figures rather than audio: the shelf
// search on a spectrum, the multiband band-gain rule and the secant step of
// the loudness-gain search.
#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "tarvik/core/dsp/eq.hpp"

namespace tarvik::core::chain {

// One point of the loudness-gain search.
struct GainCandidate {
  double gain_db = 0.0;  // loudness gain tried, dB
  double lufs = 0.0;     // integrated loudness measured or predicted at that gain, LUFS

  bool operator==(const GainCandidate&) const = default;
};

// The shelf gain in [−6, 0] dB (6000 Hz, q 0.7071067811865476) at which the
// shelved spectrum's top ratio (power 6–20 kHz over power 2–6 kHz, dB) meets
// `target_ratio_db`: −6 or 0 when the target lies beyond them, else 48
// bisection steps. Works on the given bins (Hz, powers) alone, never on
// audio: at most 50 evaluations of the shelved ratio, added to
// `*evaluations` when given. Absent for a non-finite target, or when either
// range holds no power at a gain tried.
std::optional<dsp::ShelfParams> plan_top_shelf(std::span<const double> freqs_hz, std::span<const double> powers,
                                               double sample_rate, double target_ratio_db,
                                               std::size_t* evaluations = nullptr);

// Band gains in dB (low, mid, high) that move the measured band shares
// toward the desired ones without moving the overall level: the mid-against-
// low correction is limited to ±`tilt_limit_db`, the gains are zero-mean and
// within ±6 dB, and a band measured louder than another is never left more
// than a small allowance below it. `tilt_limit_db` must be >= 0 (a negative
// or NaN limit is a caller's fault and throws std::invalid_argument).
std::array<double, 3> plan_band_gains_with(const std::array<double, 3>& measured_db,
                                           const std::array<double, 3>& desired_db, double tilt_limit_db);

// The same gains with the person's changes (`offsets_db`, low, mid, high,
// dB) on top: each band moves by its offset less the offsets' mean, so the
// asked band rises or falls by the asked amount against the other two, and
// the sum is held within ±6 dB. The offsets come after the correction
// (tilt limit and allowances included) so that neither can undo them. With
// all three offsets 0 the result is the three-argument rule's, bit for bit.
std::array<double, 3> plan_band_gains_with(const std::array<double, 3>& measured_db,
                                           const std::array<double, 3>& desired_db, double tilt_limit_db,
                                           const std::array<double, 3>& offsets_db);

// How far band j's gain may rise above band i's when band i was measured
// `difference_db` (>= 0) louder. Its jump at 3 dB is intended.
double band_allowance_db(double difference_db);

// The next loudness gain to try (dB) by the secant rule, or absent when the
// search stops: no candidates or 8 or more, the newest within 0.1 LU of
// `target_lufs`, or a measured slope below 0.25 (or NaN).
std::optional<double> next_gain_db(std::span<const GainCandidate> candidates, double target_lufs);

// The candidate whose loudness is nearest `target_lufs` among those within
// `limit` LU of it (a later one replaces the choice only when strictly
// nearer); absent when none is.
std::optional<GainCandidate> nearest_candidate(std::span<const GainCandidate> candidates, double target_lufs,
                                               double limit);

}  // namespace tarvik::core::chain
