#pragma once
// Target: what a master must reach — loudness, true-peak ceiling, the tone
// aims and the switches of the peak stages. Made from a profile preset (the
// engine), from a measured reference (here), and adjusted by the controls.
// Plain values: copied freely, compared field by field (a NaN field makes a
// target unequal even to itself), never changed once built.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::core::analysis {
struct Measurements;
}

namespace tarvik::core::chain {

// How the mix's band shares are measured for the multiband plan.
enum class ShareEstimator : std::uint8_t {
  Welch = 0,         // Welch power spectrum of the whole mono mix
  DropPowerSum = 1,  // group shares of the mix's third-octave spectrum (loud region)
};

// Which frames a third-octave spectrum was averaged over (its `mode`).
enum class SpectrumRegion : std::uint8_t {
  Drop = 0,         // within 6 dB of the 95th-percentile frame level
  DropWidened = 1,  // within 9 dB of it
  Whole = 2,        // all active frames
};

// Where a spectrum was measured: the region figures of a third-octave
// spectrum, in seconds and dB.
struct RegionFields {
  double p95_db = 0.0;      // 95th percentile of the active frame levels, dB
  double loud_s = 0.0;      // seconds within 6 dB of p95_db
  double selected_s = 0.0;  // seconds averaged over
  double active_s = 0.0;    // seconds of active frames
  SpectrumRegion region = SpectrumRegion::Whole;
  bool fell_back = false;  // whole because no loud selection lasted 20 s
  bool short_ = false;     // too short to pick a part

  bool operator==(const RegionFields&) const = default;
};

// The reference track's spectral fingerprint kept inside a target.
struct MatchReference {
  std::array<double, 30> shares_db{};  // third-octave band shares, dB of total power
  double p95_db = 0.0;
  double loud_s = 0.0;
  double selected_s = 0.0;
  double active_s = 0.0;
  SpectrumRegion region = SpectrumRegion::Whole;
  bool fell_back = false;
  bool short_ = false;

  bool operator==(const MatchReference&) const = default;

  RegionFields region_fields() const {
    return {p95_db, loud_s, selected_s, active_s, region, fell_back, short_};
  }
};

// The reference has no measurable loudness (or no band shares).
struct ReferenceError {
  // "the reference has no measurable loudness (silent, or shorter than one
  // gating block)"
  std::string message() const;
  bool operator==(const ReferenceError&) const = default;
};

struct Target {
  double lufs_i = 0.0;        // integrated loudness to land on, LUFS
  double ceiling_dbtp = 0.0;  // true-peak ceiling, dBTP
  // Low (<250 Hz), mid, high (>=2000 Hz) shares of total power, dB; absent:
  // no band steering.
  std::optional<std::array<double, 3>> band_share_db;
  // The person's own low, mid and high changes, dB (each within ±3 once made
  // from the controls). Kept apart from the shares so that the planner's
  // limit on the mid-against-low correction cannot swallow them: they are
  // added to the planned band gains after it. Used only with band shares.
  std::array<double, 3> tone_offset_db{};
  // Side over mid power below 150 Hz, dB; absent: no width stage.
  std::optional<double> low_band_width_db;
  // Power 6–20 kHz over power 2–6 kHz, dB; absent: no corrective shelf.
  std::optional<double> top_ratio_db;
  // The spectrum the match EQ moves toward; absent: no match EQ.
  std::optional<MatchReference> match_reference;
  double match_amount = 0.0;       // fraction of the way to the reference, used within [0, 1]
  double match_limit_scale = 1.0;  // factor on the match curve's boost and cut limits
  bool shave_peaks = false;
  bool clip_peaks = false;
  // Analyse again with the clipper when the limiter alone cannot reach lufs_i.
  bool clip_when_needed = false;
  ShareEstimator share_estimator = ShareEstimator::Welch;

  bool operator==(const Target&) const = default;

  // Follows a measured reference under the given ceiling (dBTP): its loudness
  // (lowered by whatever of its true peak stands above the ceiling), band
  // shares and, when its spectrum is usable, its spectrum at amount 0.5.
  static std::expected<Target, ReferenceError> from_reference(const analysis::Measurements& reference,
                                                              double ceiling_dbtp);
  // Reproduces the reference under its own true peak (at most 0 dBTP), with
  // the shaver on and the clipper when needed.
  static std::expected<Target, ReferenceError> reference_mode(const analysis::Measurements& reference);

  // The one-line description, ending in "  [label]".
  std::string describe_as(std::string_view label) const;
  // describe_as with "profile {name}", or "no profile: flags only".
  std::string describe(std::optional<std::string_view> profile_name) const;
};

// The words for the part of a track a spectrum was measured on, such as
// "drop 42.3 s" or "whole 12.0 s (drop 9.3 s, under 20)".
std::string region_words(const RegionFields& region);

}  // namespace tarvik::core::chain
