#include "tarvik/core/analysis/truepeak.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tarvik/core/numeric.hpp"

namespace tarvik::core::analysis {

namespace {

constexpr std::size_t half = 23;     // taps before the point
constexpr std::size_t chunk = 1024;  // interpolated points computed at once

// Magnitudes of the interpolated points j + p/P for j in [first, first + n),
// each summed in tap order. `padded` is the channel with `half` zeros before
// it and `kernel_taps` after it, so that taps falling outside the channel add
// exact zeros, which is the same as leaving them out.
__attribute__((target_clones("avx2", "default"))) void interpolate(const double* padded, const double* taps,
                                                                      std::size_t first, std::size_t n,
                                                                      double* out) {
  std::array<double, chunk> acc{};
  for (std::size_t i = 0; i < n; ++i) acc[i] = 0.0;
  // padded[first + t + i] is x[first + i - 23 + t].
  for (std::size_t t = 0; t < kernel_taps; ++t) {
    const double tap = taps[t];
    const double* x = padded + first + t;
    for (std::size_t i = 0; i < n; ++i) acc[i] += tap * x[i];
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = std::fabs(acc[i]);
}

std::vector<double> padded_copy(std::span<const double> samples) {
  std::vector<double> padded(samples.size() + half + kernel_taps, 0.0);
  std::copy(samples.begin(), samples.end(), padded.begin() + half);
  return padded;
}

// Calls visit(first, magnitudes, n) for every chunk of interpolated points
// of every phase p = 1 … P − 1.
template <class Visit>
void for_each_interpolated(std::span<const double> samples, std::size_t phases, Visit&& visit) {
  const auto kernels = polyphase_kernel(phases);
  const auto padded = padded_copy(samples);
  std::array<double, chunk> mags;
  for (std::size_t p = 1; p < phases; ++p) {
    for (std::size_t first = 0; first < samples.size(); first += chunk) {
      const std::size_t n = std::min(chunk, samples.size() - first);
      interpolate(padded.data(), kernels[p].data(), first, n, mags.data());
      visit(first, mags.data(), n);
    }
  }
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
  double peak = 0.0;
  for (const double x : samples) {
    const double m = std::fabs(x);
    if (m > peak) peak = m;
  }
  const std::size_t phases = meter_phases(sample_rate);
  if (samples.size() < kernel_taps || phases == 0) return peak;
  for_each_interpolated(samples, phases, [&](std::size_t, const double* mags, std::size_t n) {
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
  for_each_interpolated(samples, phases, [&](std::size_t first, const double* mags, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      double& entry = out[(first + i) / hop];
      if (mags[i] > entry) entry = mags[i];
    }
  });
  return out;
}

}  // namespace tarvik::core::analysis
