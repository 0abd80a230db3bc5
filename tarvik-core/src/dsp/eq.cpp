/*
 * Runs one high-shelf biquad per channel, all built from the same clamped parameters, so the
 * channels differ only in filter state.
 */
#include "tarvik/core/dsp/eq.hpp"

namespace tarvik::core::dsp {

HighShelf::HighShelf(std::size_t channels, ShelfParams p, double sample_rate) {
  // Comparisons rather than fmin/fmax: a NaN gain is passed on, not clamped.
  if (p.gain_db < shelf_min_gain_db) p.gain_db = shelf_min_gain_db;
  if (p.gain_db > shelf_max_gain_db) p.gain_db = shelf_max_gain_db;
  params_ = p;
  filters_.assign(channels, Biquad(high_shelf(p.freq_hz, p.q, p.gain_db, sample_rate)));
}

void HighShelf::process_block(std::span<std::vector<double>> channels) {
  // A channel count that differs from the constructor's leaves both the audio and the filter state
  // untouched.
  if (channels.empty() || channels.size() != filters_.size()) return;
  for (std::size_t ch = 0; ch < channels.size(); ++ch) filters_[ch].process(channels[ch]);
}

void HighShelf::reset() {
  for (auto& f : filters_) f.reset();
}

}  // namespace tarvik::core::dsp
