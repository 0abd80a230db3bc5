#include "tarvik/core/analysis/truepeak.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tarvik/core/numeric.hpp"
#include "vector_clones.hpp"

namespace tarvik::core::analysis {

namespace {

constexpr std::size_t before = 23;                   // taps before the point
constexpr std::size_t after = kernel_taps - before;  // taps at and after it
constexpr std::size_t block_points = 64;             // points interpolated at once
constexpr std::size_t lanes = 32;             // points summed side by side
// Frames of a channel read at a time by the per-hop meter of pieces.
constexpr std::size_t per_hop_piece_frames = 65536;


}  // namespace

// Each point is its own sum in tap order; 32 points run side by side in
// vector lanes (element-wise multiply, then add: the same arithmetic as one
// point at a time) so that the additions overlap.
TARVIK_VECTOR_CLONES void interpolate_magnitudes(const double* w, const double* taps,
                                                                                 std::size_t n, double* out) {
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    v4 acc[lanes / 4] = {};
    for (std::size_t t = 0; t < kernel_taps; ++t) {
      const v4 c = {taps[t], taps[t], taps[t], taps[t]};
      const double* x = w + i + t;
#pragma GCC unroll 8
      for (std::size_t k = 0; k < lanes / 4; ++k) acc[k] += c * load4(x + 4 * k);
    }
#pragma GCC unroll 8
    for (std::size_t k = 0; k < lanes / 4; ++k) {
      for (std::size_t l = 0; l < 4; ++l) out[i + 4 * k + l] = std::fabs(acc[k][l]);
    }
  }
  for (; i < n; ++i) {
    double acc = 0.0;
    for (std::size_t t = 0; t < kernel_taps; ++t) acc += taps[t] * w[i + t];
    out[i] = std::fabs(acc);
  }
}

namespace {

// The kernels' largest absolute tap sum over the interpolated phases: no
// point interpolated from a window is larger than this times the window's
// largest sample.
double largest_tap_sum(const auto& kernels) {
  double l1 = 0.0;
  for (std::size_t p = 1; p < kernels.size(); ++p) {
    double s = 0.0;
    for (const double tap : kernels[p]) s += std::fabs(tap);
    l1 = std::fmax(l1, s);
  }
  return l1;
}

// Fills `window[k]` with x[first − 23 + k] for the span's k, zero outside
// the channel of `n` samples read through `at` (a tap that falls outside adds
// an exact zero, the same as leaving it out), and returns an upper limit of
// every magnitude interpolated from it: the window's largest sample times
// `l1`, with a margin far above the rounding of a 48-term sum. A NaN or
// infinite sample makes the limit useless: it is then infinite, so the block
// is computed.
template <class At>
double fill_window(double* window, std::size_t first, std::size_t span, std::size_t n, double l1, At&& at) {
  double largest = 0.0;
  for (std::size_t k = 0; k < span; ++k) {
    const std::size_t pos = first + k;  // index + 23
    const double v = (pos >= before && pos - before < n) ? at(pos - before) : 0.0;
    window[k] = v;
    const double a = std::fabs(v);
    largest = a > largest ? a : largest;
  }
  bool finite = std::isfinite(largest);
  for (std::size_t k = 0; k < span && finite; ++k) finite = !std::isnan(window[k]);
  return finite ? largest * l1 * (1.0 + 1e-9) : INFINITY;
}

// Visits the interpolated magnitudes of the points j + p/P (p = 1 … P − 1)
// block by block. Before a block is computed, `worth(first, n, bound)` is
// asked whether any of its points could matter: `bound` is an upper limit of
// every magnitude in the block (the window's largest sample times the
// kernels' largest absolute tap sum, with a margin far above the rounding of
// a 48-term sum). Skipped blocks cannot change a maximum, so the result is
// the same as computing every point.
template <class Worth, class Visit>
void for_each_block(std::span<const double> x, std::size_t phases, Worth&& worth, Visit&& visit) {
  const auto kernels = polyphase_kernel(phases);
  const double l1 = largest_tap_sum(kernels);
  const std::size_t n = x.size();
  std::array<double, block_points + kernel_taps> window;
  std::array<double, block_points> mags;
  for (std::size_t first = 0; first < n; first += block_points) {
    const std::size_t count = std::min(block_points, n - first);
    const double bound = fill_window(window.data(), first, count + kernel_taps - 1, n, l1,
                                     [&](std::size_t i) { return x[i]; });
    if (!worth(first, count, bound)) continue;
    for (std::size_t p = 1; p < phases; ++p) {
      interpolate_magnitudes(window.data(), kernels[p].data(), count, mags.data());
      visit(first, mags.data(), count);
    }
  }
}

double channel_sample_peak(std::span<const double> x) {
  double peak = 0.0;
  for (const double v : x) {
    const double m = std::fabs(v);
    peak = m > peak ? m : peak;
  }
  return peak;
}

}  // namespace

std::vector<std::vector<double>> polyphase_kernel(std::size_t phases) {
  std::vector<std::vector<double>> kernels(phases, std::vector<double>(kernel_taps));
  for (std::size_t p = 0; p < phases; ++p) {
    const double f = static_cast<double>(p) / static_cast<double>(phases);
    auto& k = kernels[p];
    double sum = 0.0;
    for (std::size_t t = 0; t < kernel_taps; ++t) {
      const double d = (static_cast<double>(t) - 23.0) - f;
      const double sinc = std::fabs(d) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
      const double a = static_cast<double>(t) * 2.0 * std::numbers::pi / 47.0;
      const double w = (-0.5 * std::cos(a) + 0.42) + 0.08 * std::cos(2.0 * a);
      k[t] = w * sinc;
      sum += k[t];
    }
    if (std::fabs(sum) > 1e-12) {
      for (auto& tap : k) tap /= sum;
    }
  }
  return kernels;
}

std::size_t meter_phases(double sample_rate) {
  if (sample_rate <= 48000.0) return 4;
  if (sample_rate <= 96000.0) return 2;
  return 0;  // above 96 kHz, or NaN
}

double true_peak_linear(std::span<const double> samples, double sample_rate) {
  double peak = channel_sample_peak(samples);
  const std::size_t phases = meter_phases(sample_rate);
  if (samples.size() < kernel_taps || phases == 0) return peak;
  for_each_block(
      samples, phases, [&](std::size_t, std::size_t, double bound) { return bound > peak; },
      [&](std::size_t, const double* mags, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
          if (mags[i] > peak) peak = mags[i];
        }
      });
  return peak;
}

double true_peak_dbtp(Channels channels, double sample_rate) {
  double peak = 0.0;
  for (const auto& ch : channels) peak = std::fmax(peak, true_peak_linear(ch, sample_rate));
  return amplitude_db(peak);
}

TruePeakMeters::TruePeakMeters(std::size_t channels, double sample_rate, std::size_t length)
    : meters_(channels, TruePeakMeter(sample_rate, length)) {}

void TruePeakMeters::add(std::span<const std::vector<double>> piece) {
  for (std::size_t c = 0; c < meters_.size() && c < piece.size(); ++c) meters_[c].add(piece[c]);
}

double TruePeakMeters::dbtp() const {
  double peak = 0.0;
  for (const auto& meter : meters_) peak = std::fmax(peak, meter.linear());
  return amplitude_db(peak);
}

TruePeakMeter::TruePeakMeter(double sample_rate, std::size_t length) : length_(length) {
  const std::size_t phases = meter_phases(sample_rate);
  if (length < kernel_taps || phases == 0) return;
  kernels_ = polyphase_kernel(phases);
  l1_ = largest_tap_sum(kernels_);
}

template <class Worth, class Visit>
void HeldSamples::add(std::span<const double> given, std::size_t length, const std::vector<std::vector<double>>& kernels,
                      double l1, Worth&& worth, Visit&& visit) {
  samples.insert(samples.end(), given.begin(), given.end());
  const std::size_t have = from + samples.size();
  // A point needs the 24 samples after it, or the channel's end.
  const std::size_t end = have == length ? length : (have > after ? have - after : 0);
  // The points before `end`, as `for_each_block` computes them: each point
  // the same 48-term sum, zero outside the channel.
  std::array<double, block_points + kernel_taps> window;
  std::array<double, block_points> mags;
  while (next < end) {
    const std::size_t first = next;
    const std::size_t count = std::min(block_points, end - first);
    const double bound = fill_window(window.data(), first, count + kernel_taps - 1, length, l1,
                                     [&](std::size_t i) { return samples[i - from]; });
    if (worth(first, count, bound)) {
      for (std::size_t p = 1; p < kernels.size(); ++p) {
        interpolate_magnitudes(window.data(), kernels[p].data(), count, mags.data());
        visit(first, mags.data(), count);
      }
    }
    next = first + count;
  }
  // Later points read back at most 23 samples before them.
  const std::size_t keep_from = std::max(from, next > before ? next - before : 0);
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(keep_from - from));
  from = keep_from;
}

void TruePeakMeter::add(std::span<const double> samples) {
  if (held_.from + held_.samples.size() + samples.size() > length_)
    throw std::logic_error("more samples given to a true-peak meter than its channel holds");
  for (const double v : samples) {
    const double m = std::fabs(v);
    peak_ = m > peak_ ? m : peak_;
  }
  if (kernels_.empty()) {
    held_.from += samples.size();
    return;
  }
  // A block whose bound cannot pass the peak is skipped, which cannot change
  // a maximum.
  held_.add(
      samples, length_, kernels_, l1_, [&](std::size_t, std::size_t, double bound) { return bound > peak_; },
      [&](std::size_t, const double* mags, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
          if (mags[i] > peak_) peak_ = mags[i];
        }
      });
}

TruePeakPerHop::TruePeakPerHop(double sample_rate, std::uint64_t hop, std::size_t length)
    : length_(length), hop_(hop), peaks_(hop == 0 ? 0 : (length + hop - 1) / hop, 0.0) {
  const std::size_t phases = meter_phases(sample_rate);
  if (hop == 0 || length < kernel_taps || phases == 0) return;
  kernels_ = polyphase_kernel(phases);
  l1_ = largest_tap_sum(kernels_);
}

void TruePeakPerHop::add(std::span<const double> samples) {
  if (held_.from + held_.samples.size() + samples.size() > length_)
    throw std::logic_error("more samples given to a true-peak meter than its channel holds");
  if (hop_ == 0) return;
  const std::size_t at = held_.from + held_.samples.size();
  for (std::size_t j = 0; j < samples.size(); ++j) {
    const double m = std::fabs(samples[j]);
    double& entry = peaks_[(at + j) / hop_];
    if (m > entry) entry = m;
  }
  if (kernels_.empty()) {
    held_.from += samples.size();
    return;
  }
  // A hop's sample peak may still grow with later pieces: a block is
  // skipped only when its bound cannot pass what its hops hold already,
  // which cannot change a maximum.
  held_.add(
      samples, length_, kernels_, l1_,
      [&](std::size_t first, std::size_t count, double bound) {
        for (std::size_t h = first / hop_; h <= (first + count - 1) / hop_; ++h) {
          if (bound > peaks_[h]) return true;
        }
        return false;
      },
      [&](std::size_t first, const double* mags, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
          double& entry = peaks_[(first + i) / hop_];
          if (mags[i] > entry) entry = mags[i];
        }
      });
}

std::vector<double> true_peak_per_hop_of_pieces(const SignalPieces& signal, std::size_t channel, std::uint64_t hop) {
  const std::size_t length = channel < signal.channels() ? signal.lengths[channel] : 0;
  if (hop == 0 || length == 0) return {};
  TruePeakPerHop meter(signal.sample_rate, hop, length);
  std::vector<double> piece(std::min(length, per_hop_piece_frames));
  for (std::size_t first = 0; first < length; first += piece.size()) {
    const std::span<double> into(piece.data(), std::min(piece.size(), length - first));
    signal.fill(channel, first, into);
    meter.add(into);
  }
  return std::move(meter).per_hop();
}

std::vector<double> true_peak_per_hop(std::span<const double> samples, std::uint64_t hop, double sample_rate) {
  if (hop == 0 || samples.empty()) return {};
  const std::size_t n = samples.size();
  std::vector<double> out((n + hop - 1) / hop, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const double m = std::fabs(samples[j]);
    if (m > out[j / hop]) out[j / hop] = m;
  }
  const std::size_t phases = meter_phases(sample_rate);
  if (n < kernel_taps || phases == 0) return out;
  for_each_block(
      samples, phases,
      [&](std::size_t first, std::size_t count, double bound) {
        for (std::size_t h = first / hop; h <= (first + count - 1) / hop; ++h) {
          if (bound > out[h]) return true;
        }
        return false;
      },
      [&](std::size_t first, const double* mags, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
          double& entry = out[(first + i) / hop];
          if (mags[i] > entry) entry = mags[i];
        }
      });
  return out;
}

}  // namespace tarvik::core::analysis
