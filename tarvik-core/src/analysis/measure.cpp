#include "tarvik/core/analysis/measure.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <span>
#include <vector>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/analysis/welch.hpp"
#include "tarvik/core/analysis/width.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::analysis {
namespace {

// 0.5 dB under full scale as an amplitude ratio.
constexpr double near_peak_ratio = 0.9440608762859234;

double sample_peak(const AudioBuffer& buffer) {
  double peak = 0.0;
  for (const auto& channel : buffer.channels)
    for (double x : channel) peak = std::fmax(peak, std::fabs(x));
  return peak;
}

bool any_non_finite(const AudioBuffer& buffer) {
  for (const auto& channel : buffer.channels)
    for (double x : channel)
      if (!std::isfinite(x)) return true;
  return false;
}

double near_peak_pct(const AudioBuffer& buffer, double peak) {
  const std::size_t frames = buffer.len();
  if (buffer.channels.empty() || frames == 0 || !(peak > 0.0)) return 0.0;
  const double threshold = peak * near_peak_ratio;
  std::size_t count = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    for (const auto& channel : buffer.channels) {
      if (i < channel.size() && std::fabs(channel[i]) >= threshold) {
        ++count;
        break;
      }
    }
  }
  return static_cast<double>(count) * 100.0 / static_cast<double>(frames);
}

}  // namespace

std::optional<double> correlation(const AudioBuffer& buffer) {
  if (buffer.channels.size() < 2) return std::nullopt;
  const auto& a = buffer.channels[0];
  const auto& b = buffer.channels[1];
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return std::nullopt;
  double sum_a = 0.0, sum_b = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sum_a += a[i];
    sum_b += b[i];
  }
  const double mean_a = sum_a / static_cast<double>(n);
  const double mean_b = sum_b / static_cast<double>(n);
  double s00 = 0.0, s11 = 0.0, s01 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = a[i] - mean_a;
    const double y = b[i] - mean_b;
    s00 += x * x;
    s11 += y * y;
    s01 += x * y;
  }
  if (s00 < 1e-18 || s11 < 1e-18) return std::nullopt;
  return s01 / (std::sqrt(s00) * std::sqrt(s11));
}

Measurements measure(const AudioBuffer& buffer) {
  Measurements m;
  const std::size_t frames = buffer.len();
  const double fs = buffer.sample_rate;

  const double peak = sample_peak(buffer);
  double rms = 0.0;
  if (frames > 0 && !buffer.channels.empty()) {
    // The mono mix a block at a time: a whole one would be half the source
    // again, held beside it.
    constexpr std::size_t block = 65536;
    std::vector<double> mono(std::min(block, frames));
    double sum = 0.0, squares = 0.0;
    for (std::size_t first = 0; first < frames; first += block) {
      const std::span<double> part = std::span<double>(mono).first(std::min(block, frames - first));
      buffer.mono_into(first, part);
      for (double x : part) {
        sum += x;
        squares += x * x;
      }
    }
    m.dc_offset = sum / static_cast<double>(frames);
    rms = std::sqrt(squares / static_cast<double>(frames));
  }

  // The measurements read the buffer and write their own fields only: the
  // longer ones run beside each other (each future joins its thread when it
  // goes, also during unwinding; a throw comes back through get()).
  auto spectrum = std::async(std::launch::async, [&] { m.spectrum = spectrum30_with(buffer, false); });
  auto loudness = std::async(std::launch::async, [&] {
    m.lufs_i = integrated_loudness(buffer.channels, fs);
    m.lra = loudness_range(buffer.channels, fs);
  });
  auto peaks = std::async(std::launch::async, [&] {
    double true_peak = 0.0;
    for (const auto& channel : buffer.channels) true_peak = std::fmax(true_peak, true_peak_linear(channel, fs));
    m.true_peak_dbtp = amplitude_db(true_peak);
  });

  m.sample_peak_dbfs = amplitude_db(peak);
  m.rms_dbfs = amplitude_db(rms);
  m.crest_db = m.sample_peak_dbfs - m.rms_dbfs;

  m.correlation = correlation(buffer);
  m.low_band_width_db = low_band_width_db(buffer, 150.0);
  m.top_ratio_db = buffer.channels.empty() ? std::nullopt : top_ratio_db(buffer);
  m.near_peak_pct = near_peak_pct(buffer, peak);
  m.non_finite = any_non_finite(buffer);

  spectrum.get();
  loudness.get();
  peaks.get();
  if (m.spectrum) m.band_share_db = m.spectrum->group_db;
  m.sample_rate = fs;
  m.channels = static_cast<unsigned>(buffer.channels.size());
  m.duration_s = frames > 0 ? static_cast<double>(frames) / fs : 0.0;
  return m;
}

}  // namespace tarvik::core::analysis
