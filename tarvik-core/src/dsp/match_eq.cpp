#include "tarvik/core/dsp/match_eq.hpp"

#include <cmath>

namespace tarvik::core::dsp {

double guarded_match_gain(std::size_t band, double gain_db, double sample_rate) {
  const double centre = analysis::centres_hz()[band];
  if (!(sample_rate * 0.5 > centre * band_upper_ratio)) return 0.0;
  // A NaN gain would turn every sample of the band into NaN; it means no
  // correction is known, so the band stays off.
  if (std::isnan(gain_db)) return 0.0;
  return std::fmin(std::fmax(gain_db, -match_max_gain_db), match_max_gain_db);
}

MatchEq::MatchEq(std::size_t channels, const MatchGains& gains, double rate) : sample_rate_(rate) {
  const auto centres = analysis::centres_hz();
  std::vector<Biquad> bands(match_bands);
  for (std::size_t k = 0; k < match_bands; ++k) {
    gains_db_[k] = guarded_match_gain(k, gains[k], rate);
    bands[k] = Biquad(peaking_third_octave(centres[k], gains_db_[k], rate));
  }
  filters_.assign(channels, bands);
}

namespace {

// Two channels side by side in one register. Lane-wise IEEE arithmetic, so
// each lane gets exactly the bits the scalar section would.
using Pair = double __attribute__((vector_size(16)));
using PairBits = long long __attribute__((vector_size(16)));

struct PairSection {
  Pair b0, b1, b2, a1, a2, x1, x2, y1, y2;
};

PairSection pair_of(const Biquad& l, const Biquad& r) {
  const Coefficients& a = l.coefficients;
  const Coefficients& b = r.coefficients;
  return {Pair{a.b0, b.b0}, Pair{a.b1, b.b1}, Pair{a.b2, b.b2}, Pair{a.a1, b.a1}, Pair{a.a2, b.a2},
          Pair{l.x1, r.x1}, Pair{l.x2, r.x2}, Pair{l.y1, r.y1}, Pair{l.y2, r.y2}};
}

void store_pair(const PairSection& p, Biquad& l, Biquad& r) {
  l.x1 = p.x1[0], l.x2 = p.x2[0], l.y1 = p.y1[0], l.y2 = p.y2[0];
  r.x1 = p.x1[1], r.x2 = p.x2[1], r.y1 = p.y1[1], r.y2 = p.y2[1];
}

// The active bands of channels a and b over both channels' samples.
void run_pair(std::span<Biquad* const> left, std::span<Biquad* const> right, std::vector<double>& a,
              std::vector<double>& b) {
  std::array<PairSection, match_bands> sections;
  const std::size_t count = left.size();
  for (std::size_t k = 0; k < count; ++k) sections[k] = pair_of(*left[k], *right[k]);
  const Pair flush = {state_flush, state_flush};
  const PairBits magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    Pair x = {a[i], b[i]};
    for (std::size_t k = 0; k < count; ++k) {
      PairSection& s = sections[k];
      const Pair y = ((s.b0 * x + s.b1 * s.x1) + s.b2 * s.x2) - s.a1 * s.y1 - s.a2 * s.y2;
      s.x2 = s.x1;
      s.x1 = x;
      s.y2 = s.y1;
      const PairBits tiny = (Pair)((PairBits)y & magnitude) < flush;
      s.y1 = (Pair)((PairBits)y & ~tiny);
      x = y;
    }
    a[i] = x[0];
    b[i] = x[1];
  }
  for (std::size_t k = 0; k < count; ++k) store_pair(sections[k], *left[k], *right[k]);
}

void run_one(std::span<Biquad* const> bands, std::vector<double>& samples) {
  std::array<Biquad, match_bands> local;
  const std::size_t count = bands.size();
  for (std::size_t k = 0; k < count; ++k) local[k] = *bands[k];
  for (double& v : samples) {
    double y = v;
    for (std::size_t k = 0; k < count; ++k) y = local[k].process_sample(y);
    v = y;
  }
  for (std::size_t k = 0; k < count; ++k) *bands[k] = local[k];
}

}  // namespace

void MatchEq::process_block(std::span<std::vector<double>> channels) {
  if (channels.empty() || channels.size() != filters_.size()) return;
  // Each sample passes the active bands in order, band 0 first. That gives
  // the same bits as running band after band over the whole channel (every
  // section sees the same inputs in the same order), but lets the processor
  // overlap one band's recursion with the next band's, which a
  // band-after-band loop, bound by each recursion's latency, cannot.
  // Channels go two at a time, one per lane.
  std::array<std::size_t, match_bands> band{};
  std::size_t count = 0;
  for (std::size_t k = 0; k < match_bands; ++k)
    if (gains_db_[k] != 0.0) band[count++] = k;
  if (count == 0) return;
  std::array<Biquad*, match_bands> left{}, right{};
  std::size_t ch = 0;
  for (; ch + 1 < channels.size() && channels[ch].size() == channels[ch + 1].size(); ch += 2) {
    for (std::size_t k = 0; k < count; ++k) {
      left[k] = &filters_[ch][band[k]];
      right[k] = &filters_[ch + 1][band[k]];
    }
    run_pair(std::span(left).first(count), std::span(right).first(count), channels[ch], channels[ch + 1]);
  }
  for (; ch < channels.size(); ++ch) {
    for (std::size_t k = 0; k < count; ++k) left[k] = &filters_[ch][band[k]];
    run_one(std::span(left).first(count), channels[ch]);
  }
}

void MatchEq::reset() {
  for (auto& bands : filters_) {
    for (auto& f : bands) f.reset();
  }
}

std::size_t MatchEq::bytes_held() const {
  std::size_t bytes = sizeof(*this) + filters_.capacity() * sizeof(std::vector<Biquad>);
  for (const auto& bands : filters_) bytes += bands.capacity() * sizeof(Biquad);
  return bytes;
}

}  // namespace tarvik::core::dsp
