/*
 * Decides when two plans count as equal and when they differ only in gain, target or lookahead.
 * Stage parameters are compared field by field, and an optional wrapper extends that to stages a
 * plan may lack. The full equality test builds on the shaping test.
 */
#include "tarvik/core/chain/plan.hpp"

namespace tarvik::core::chain {

namespace {

// Floats compare by value: NaN never equal, −0.0 equal to 0.0.
bool same(const dsp::ShelfParams& a, const dsp::ShelfParams& b) {
  return a.freq_hz == b.freq_hz && a.q == b.q && a.gain_db == b.gain_db;
}
bool same(const dsp::WidthParams& a, const dsp::WidthParams& b) {
  return a.freq_hz == b.freq_hz && a.target_db == b.target_db && a.smooth_ms == b.smooth_ms && a.fall_ms == b.fall_ms;
}
bool same(const dsp::ClipperParams& a, const dsp::ClipperParams& b) {
  return a.threshold_db == b.threshold_db && a.knee_db == b.knee_db;
}
bool same(const dsp::MultibandParams& a, const dsp::MultibandParams& b) { return a == b; }
bool same(const std::array<double, 30>& a, const std::array<double, 30>& b) { return a == b; }

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both are present or both absent by now, so two missing stages match and neither is
  // dereferenced.
  return !a || same(*a, *b);
}

}  // namespace

bool Plan::same_shaping(const Plan& o) const {
  return same(shelf, o.shelf) && same(multiband, o.multiband) && same(match_gains_db, o.match_gains_db) &&
         same(width, o.width) && same(clipper, o.clipper);
}

// A plan whose gain is NaN is unequal even to itself.
bool Plan::operator==(const Plan& o) const {
  return lookahead_ms == o.lookahead_ms && gain_db == o.gain_db && target == o.target && same_shaping(o);
}

}  // namespace tarvik::core::chain
