/*
 * Turns the measurements of a reference into a target to master towards. Both entry points share
 * follow for loudness, band shares and spectrum, and differ in where the ceiling comes from and
 * whether peaks are shaved or may be clipped.
 */
#include <cmath>

#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/chain/match_curve.hpp"
#include "tarvik/core/chain/target.hpp"

namespace tarvik::core::chain {

namespace {

std::expected<Target, ReferenceError> follow(const analysis::Measurements& reference, double ceiling_dbtp) {
  if (!reference.lufs_i || !reference.band_share_db) return std::unexpected(ReferenceError{});
  // Whatever of the reference's true peak stands above the ceiling comes off
  // its loudness; a NaN difference counts as nothing.
  const double over = reference.true_peak_dbtp - ceiling_dbtp;
  Target t;
  // A reference at -8 LUFS peaking at +1.5 dBTP under a ceiling of -1 is 2.5 dB over, so the
  // target becomes -10.5 LUFS.
  t.lufs_i = *reference.lufs_i - (over > 0.0 ? over : 0.0);
  t.ceiling_dbtp = ceiling_dbtp;
  t.band_share_db = *reference.band_share_db;
  // Without a spectrum long enough to use, match_reference stays unset and no match is planned.
  if (reference.spectrum && !reference.spectrum->short_) {
    const analysis::Spectrum30& s = *reference.spectrum;
    const RegionFields r = region_fields_of(s);
    t.match_reference = MatchReference{s.shares_db, r.p95_db, r.loud_s, r.selected_s, r.active_s, r.region,
                                       r.fell_back, false};
  }
  t.match_amount = 0.5;
  t.match_limit_scale = 1.0;
  t.clip_peaks = false;
  t.share_estimator = ShareEstimator::DropPowerSum;
  return t;
}

}  // namespace

std::expected<Target, ReferenceError> Target::from_reference(const analysis::Measurements& reference,
                                                             double ceiling_dbtp) {
  auto t = follow(reference, ceiling_dbtp);
  if (t) {
    t->shave_peaks = false;
    t->clip_when_needed = false;
  }
  return t;
}

std::expected<Target, ReferenceError> Target::reference_mode(const analysis::Measurements& reference) {
  // The reference's own peak, at most 0 dBTP; a NaN peak gives 0.
  const double tp = reference.true_peak_dbtp;
  const double ceiling = tp < 0.0 ? tp : 0.0;
  // A peak of -0.8 becomes the ceiling and leaves the loudness whole; a peak of +0.6 gives a
  // ceiling of 0 and takes 0.6 dB off.
  auto t = follow(reference, ceiling);
  if (t) {
    t->shave_peaks = true;
    t->clip_when_needed = true;
  }
  return t;
}

}  // namespace tarvik::core::chain
