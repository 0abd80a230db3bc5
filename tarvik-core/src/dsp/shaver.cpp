#include "tarvik/core/dsp/shaver.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "tarvik/core/dsp/smoothing.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::dsp {

PeakShaver::PeakShaver(std::size_t channel_count, const ShaverParams& p, double sample_rate)
    : params_(p), channels_(channel_count) {
  threshold_ = std::pow(10.0, params_.threshold_db / 20.0);
  lookahead_ = std::max<std::size_t>(1, round_frames(sample_rate * (params_.lookahead_ms / 1000.0)));
  attack_coef_ = smoothing_coef(static_cast<double>(lookahead_) * 0.125);
  release_coefs_ = {smoothing_coef(sample_rate * (params_.release_low_ms / 1000.0)),
                    smoothing_coef(sample_rate * (params_.release_mid_ms / 1000.0)),
                    smoothing_coef(sample_rate * (params_.release_high_ms / 1000.0))};
  for (auto& band : delays_) band.assign(channels_, std::vector<double>(lookahead_, 0.0));
  // The window spans frames − L … frames: L + 1 entries, plus the one added.
  window_ = WindowQueue(lookahead_ + 2);
}

namespace {

// Channels present in all three band sets and the shaver, and the shortest
// of their lengths.
std::pair<std::size_t, std::size_t> extent(std::span<const std::vector<double>> low,
                                           std::span<const std::vector<double>> mid,
                                           std::span<const std::vector<double>> high, std::size_t channels) {
  const std::size_t used = std::min({low.size(), mid.size(), high.size(), channels});
  if (used == 0) return {0, 0};
  std::size_t len = low[0].size();
  for (std::size_t c = 0; c < used; ++c) len = std::min({len, low[c].size(), mid[c].size(), high[c].size()});
  return {used, len};
}

}  // namespace

void PeakShaver::process_block(std::span<std::vector<double>> low, std::span<std::vector<double>> mid,
                               std::span<std::vector<double>> high) {
  const auto [used, len] = extent(low, mid, high, channels_);
  const std::array<std::span<std::vector<double>>, 3> bands{low, mid, high};
  for (std::size_t j = 0; j < len; ++j) {
    envelope_step(envelopes_, level_of(window_step(window_, frames_, peak_of(low, mid, high, used, j))));
    ++frames_;
    for (std::size_t b = 0; b < 3; ++b) {
      const double e = envelopes_[b];
      const double g = pull_of(e);
      for (std::size_t c = 0; c < used; ++c) {
        double& line = delays_[b][c][delay_pos_];
        double& sample = bands[b][c][j];
        const double d = line;
        line = sample;
        sample = shaved(d, e, g);
      }
    }
    if (++delay_pos_ == lookahead_) delay_pos_ = 0;
  }
}

void PeakShaver::reset() {
  window_.clear();
  for (auto& band : delays_) {
    for (auto& line : band) std::fill(line.begin(), line.end(), 0.0);
  }
  delay_pos_ = 0;
  envelopes_ = {};
  frames_ = 0;
}

ShaverRecursion PeakShaver::recursion() const { return ShaverRecursion{window_, envelopes_, frames_}; }

void PeakShaver::restore(const ShaverRecursion& at) {
  window_ = at.window;
  envelopes_ = at.envelopes;
  frames_ = at.frames;
  for (auto& band : delays_) {
    for (auto& line : band) std::fill(line.begin(), line.end(), 0.0);
  }
  delay_pos_ = static_cast<std::size_t>(at.frames % lookahead_);
}

bool PeakShaver::same_state(const PeakShaver& other) const {
  const auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  if (channels_ != other.channels_ || lookahead_ != other.lookahead_) return false;
  for (std::size_t b = 0; b < 3; ++b) {
    if (!same(envelopes_[b], other.envelopes_[b])) return false;
    for (std::size_t c = 0; c < channels_; ++c) {
      if (!std::ranges::equal(delays_[b][c], other.delays_[b][c], same)) return false;
    }
  }
  return window_.same_entries(other.window_) && delay_pos_ == other.delay_pos_ && frames_ == other.frames_;
}

std::size_t PeakShaver::bytes_held() const {
  std::size_t bytes = sizeof(*this) + window_.ring.capacity() * sizeof(WindowQueue::Entry);
  for (const auto& band : delays_) {
    bytes += band.capacity() * sizeof(std::vector<double>);
    for (const auto& line : band) bytes += line.capacity() * sizeof(double);
  }
  return bytes;
}

}  // namespace tarvik::core::dsp
