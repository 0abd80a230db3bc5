#include "tarvik/core/dsp/shaver.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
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

// Frames the block loop takes a round at a time: its scratch (a peak, and a
// level and a pull per band, of each frame) stays on the stack and in cache.
constexpr std::size_t shaver_round = 256;

// Two frames side by side, one a lane: each lane's operations are those of
// its frame taken alone.
typedef double shaver_pair __attribute__((vector_size(16)));
typedef std::uint64_t shaver_pair_bits __attribute__((vector_size(16)));

shaver_pair load_lanes(const double* at) {
  shaver_pair v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

void store_lanes(double* at, shaver_pair v) { std::memcpy(at, &v, sizeof v); }

// Each frame's |low + mid + high| of one channel raised into `peaks` where
// larger (a NaN is never larger), as `peak_of` takes that channel.
void raise_peaks(const double* __restrict low, const double* __restrict mid, const double* __restrict high,
                 double* __restrict peaks, std::size_t count) {
  const shaver_pair_bits magnitude = {~(std::uint64_t{1} << 63), ~(std::uint64_t{1} << 63)};
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const shaver_pair sum = (load_lanes(low + i) + load_lanes(mid + i)) + load_lanes(high + i);
    const shaver_pair a = (shaver_pair)((shaver_pair_bits)sum & magnitude);  // |sum|: the sign bit cleared
    const shaver_pair p = load_lanes(peaks + i);
    store_lanes(peaks + i, a > p ? a : p);
  }
  for (; i < count; ++i) {
    const double a = std::fabs((low[i] + mid[i]) + high[i]);
    peaks[i] = a > peaks[i] ? a : peaks[i];
  }
}

// Each sample takes its place in a band's delay line and the one it
// replaces comes out, pulled down by its frame's envelope (`shaved`).
void shift_through_line(double* __restrict line, double* __restrict samples, const double* __restrict levels,
                        const double* __restrict pulls, std::size_t count) {
  std::size_t i = 0;
  const shaver_pair none = {0.0, 0.0};
  for (; i + 2 <= count; i += 2) {
    const shaver_pair d = load_lanes(line + i);
    store_lanes(line + i, load_lanes(samples + i));
    store_lanes(samples + i, load_lanes(levels + i) > none ? d * load_lanes(pulls + i) : d);
  }
  for (; i < count; ++i) {
    const double d = line[i];
    line[i] = samples[i];
    samples[i] = PeakShaver::shaved(d, levels[i], pulls[i]);
  }
}

}  // namespace

void PeakShaver::process_block(std::span<std::vector<double>> low, std::span<std::vector<double>> mid,
                               std::span<std::vector<double>> high) {
  const auto [used, len] = extent(low, mid, high, channels_);
  const std::array<std::span<std::vector<double>>, 3> bands{low, mid, high};
  // A round of frames at a time, in three sweeps that each keep to one kind
  // of work: the frames' peaks (every peak reads only its own frame's
  // samples, which no later frame changes), then the window and the
  // envelopes frame by frame with each band's pull, then each band's delay
  // line and pull over the round. Every value is the one a frame-by-frame
  // loop gives, made by the same operations in the same order.
  std::array<double, shaver_round> peaks;
  std::array<std::array<double, shaver_round>, 3> levels, pulls;
  // A pull is a power, the costly step: an envelope that holds still (at
  // rest, or at the cap) reuses the last one made.
  std::array<double, 3> pulled_at{-1.0, -1.0, -1.0};
  std::array<double, 3> pulled{1.0, 1.0, 1.0};
  // So is the level of a window whose largest peak stays (a logarithm).
  double level_at = -1.0;
  double level = 0.0;
  for (std::size_t j0 = 0; j0 < len; j0 += shaver_round) {
    const std::size_t k = std::min(shaver_round, len - j0);
    peaks.fill(0.0);
    for (std::size_t c = 0; c < used; ++c)
      raise_peaks(low[c].data() + j0, mid[c].data() + j0, high[c].data() + j0, peaks.data(), k);
    for (std::size_t i = 0; i < k; ++i) {
      const double m = window_step(window_, frames_, peaks[i]);
      if (!(m == level_at)) {
        level_at = m;
        level = level_of(m);
      }
      envelope_step(envelopes_, level);
      ++frames_;
      for (std::size_t b = 0; b < 3; ++b) {
        const double e = envelopes_[b];
        if (!(e == pulled_at[b])) {
          pulled_at[b] = e;
          pulled[b] = pull_of(e);
        }
        levels[b][i] = e;
        pulls[b][i] = pulled[b];
      }
    }
    for (std::size_t b = 0; b < 3; ++b) {
      const double* e = levels[b].data();
      const double* g = pulls[b].data();
      for (std::size_t c = 0; c < used; ++c) {
        double* const line = delays_[b][c].data();
        double* const samples = bands[b][c].data() + j0;
        // The line's positions run on from the round's first frame,
        // wrapping at its end: each run up to the wrap in one sweep.
        std::size_t pos = delay_pos_;
        for (std::size_t i = 0; i < k;) {
          const std::size_t run = std::min(k - i, lookahead_ - pos);
          shift_through_line(line + pos, samples + i, e + i, g + i, run);
          i += run;
          pos += run;
          if (pos == lookahead_) pos = 0;
        }
      }
    }
    delay_pos_ = (delay_pos_ + k) % lookahead_;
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
