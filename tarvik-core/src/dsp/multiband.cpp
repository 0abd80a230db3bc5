/*
 * Splits each channel into three bands, scales each band by its own gain, optionally shaves peaks
 * across the bands, and adds them back into the block. process_block runs split, shave and
 * sum_bands in that order, passing samples through the bands_ buffers, which each split refills.
 * What carries over between blocks is the crossover's and the shaver's state, so blocks must
 * arrive in stream order until flush ends the stream.
 */
#include "tarvik/core/dsp/multiband.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tarvik::core::dsp {

namespace {

// −6 … +6 dB; a NaN gain is kept as given.
double clamp_gain_db(double db) { return db < -6.0 ? -6.0 : (db > 6.0 ? 6.0 : db); }

void scale(std::vector<double>& band, double gain) {
  for (double& v : band) v *= gain;
}

}  // namespace

Multiband::Multiband(std::size_t channel_count, MultibandParams p, double sample_rate)
    : crossover_(channel_count, p.edges[0], p.edges[1], sample_rate), channels_(channel_count) {
  // Clamped before p is stored, so params_ reports the gains in effect: a requested +9 dB is kept
  // as +6.
  for (double& db : p.gains_db) db = clamp_gain_db(db);
  params_ = p;
  for (std::size_t b = 0; b < 3; ++b) {
    // Decibels to a linear factor: +6 dB gives about 1.995, 0 dB exactly 1, −6 dB about 0.501.
    gains_[b] = std::pow(10.0, params_.gains_db[b] / 20.0);
    bands_[b].resize(channels_);
  }
  if (params_.shaver) shaver_.emplace(channels_, *params_.shaver, sample_rate);
}

// Filter state is copied in both cases; without the bands, the copy gets one empty buffer per
// channel, as a newly built object has.
Multiband::Multiband(const Multiband& from, bool with_bands)
    : params_(from.params_), crossover_(from.crossover_), shaver_(from.shaver_), channels_(from.channels_),
      gains_(from.gains_) {
  for (std::size_t b = 0; b < 3; ++b) {
    if (with_bands) {
      bands_[b] = from.bands_[b];
    } else {
      bands_[b].resize(channels_);
    }
  }
}

void Multiband::process_block(std::span<std::vector<double>> block) {
  if (block.empty() || block.size() != channels_) return;
  split(block);
  // The shaver works on the bands after their gains, so changing a gain also changes what it sees.
  shave(bands_[0], bands_[1], bands_[2]);
  sum_bands(bands_[0], bands_[1], bands_[2], block);
}

void Multiband::split(std::span<const std::vector<double>> block) {
  if (block.empty() || block.size() != channels_) return;
  // Channels of equal blocks split in pairs, side by side; the bands and the
  // gains' products are those of each channel split alone.
  std::size_t t = 0;
  // Pairing stops at the first two neighbours of unequal length, and all later channels go singly.
  // Five equal channels run as 0+1, 2+3, then 4 alone.
  for (; t + 1 < channels_ && block[t].size() == block[t + 1].size(); t += 2) {
    crossover_.split_pair(t, block[t], block[t + 1], {&bands_[0][t], &bands_[1][t], &bands_[2][t]},
                          {&bands_[0][t + 1], &bands_[1][t + 1], &bands_[2][t + 1]});
    for (std::size_t b = 0; b < 3; ++b) scale(bands_[b][t], gains_[b]), scale(bands_[b][t + 1], gains_[b]);
  }
  for (; t < channels_; ++t) split_channel(t, block[t], bands_[0][t], bands_[1][t], bands_[2][t]);
}

void Multiband::split_channel(std::size_t t, std::span<const double> samples, std::vector<double>& low,
                              std::vector<double>& mid, std::vector<double>& high) {
  crossover_.split_block(t, samples, low, mid, high);
  const std::array<std::vector<double>*, 3> parts{&low, &mid, &high};
  for (std::size_t b = 0; b < 3; ++b) scale(*parts[b], gains_[b]);
}

void Multiband::shave(std::span<std::vector<double>> low, std::span<std::vector<double>> mid,
                      std::span<std::vector<double>> high) {
  if (shaver_) shaver_->process_block(low, mid, high);
}

void Multiband::sum_bands(std::span<const std::vector<double>> low, std::span<const std::vector<double>> mid,
                          std::span<const std::vector<double>> high, std::span<std::vector<double>> block) {
  // Lengths are not checked here: each band must hold at least as many samples as its block
  // channel.
  for (std::size_t t = 0; t < block.size(); ++t) {
    const double* l = low[t].data();
    const double* m = mid[t].data();
    const double* h = high[t].data();
    double* out = block[t].data();
    // The grouping matters to the last bit, since floating-point addition is not associative.
    for (std::size_t i = 0; i < block[t].size(); ++i) out[i] = (l[i] + m[i]) + h[i];
  }
}

std::vector<std::vector<double>> Multiband::flush() {
  std::vector<std::vector<double>> tail(channels_, std::vector<double>(latency(), 0.0));
  // Silence as long as the latency pushes the delayed samples out into tail. With no latency, tail
  // holds empty channels and only the resets remain.
  if (latency() > 0) process_block(tail);
  crossover_.reset();
  if (shaver_) shaver_->reset();
  return tail;
}

Multiband Multiband::snapshot() const { return Multiband(*this, false); }

bool Multiband::same_state(const Multiband& other) const {
  const auto& a = crossover_.sections();
  const auto& b = other.crossover_.sections();
  // Sections hold only doubles, with no padding: equal bytes are equal bits.
  static_assert(sizeof(Crossover::ChannelState) == 9 * sizeof(Biquad) && sizeof(Biquad) == 9 * sizeof(double));
  // Comparing bytes is stricter than ==: 0.0 and −0.0 differ, while identical NaNs match. Band
  // buffers and gains take no part.
  if (a.size() != b.size() || (!a.empty() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) != 0))
    return false;
  if (shaver_.has_value() != other.shaver_.has_value()) return false;
  return !shaver_ || shaver_->same_state(*other.shaver_);
}

std::size_t Multiband::bytes_held() const {
  // Capacities are counted rather than sizes, because reserved but unused memory is held too.
  std::size_t bytes = sizeof(*this) + crossover_.sections().capacity() * sizeof(Crossover::ChannelState);
  for (const auto& band : bands_) {
    bytes += band.capacity() * sizeof(std::vector<double>);
    for (const auto& c : band) bytes += c.capacity() * sizeof(double);
  }
  // The shaver's object is already counted inside this one.
  if (shaver_) bytes += shaver_->bytes_held() - sizeof(PeakShaver);
  return bytes;
}

}  // namespace tarvik::core::dsp
