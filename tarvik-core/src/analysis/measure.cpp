#include "tarvik/core/analysis/measure.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <span>
#include <stdexcept>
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

// Frames per stretch of the mono mix, and of a signal read by pieces: the
// whole mix would be half the source again, held beside it.
constexpr std::size_t stretch_frames = 65536;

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

// Frames [0, frames) in which some channel is at or above `threshold`.
std::size_t frames_near_peak(Channels channels, std::size_t frames, double threshold) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    for (const auto& channel : channels) {
      if (i < channel.size() && std::fabs(channel[i]) >= threshold) {
        ++count;
        break;
      }
    }
  }
  return count;
}

double near_peak_share(std::size_t count, std::size_t frames) {
  return static_cast<double>(count) * 100.0 / static_cast<double>(frames);
}

double near_peak_pct(const AudioBuffer& buffer, double peak) {
  const std::size_t frames = buffer.len();
  if (buffer.channels.empty() || frames == 0 || !(peak > 0.0)) return 0.0;
  return near_peak_share(frames_near_peak(buffer.channels, frames, peak * near_peak_ratio), frames);
}

// The sum and the sum of squares of the mono mix, in frame order.
struct MonoSums {
  std::vector<double> mono;
  double sum = 0.0;
  double squares = 0.0;

  // Frames [first, first + count) of the buffer's mix.
  void add(const AudioBuffer& buffer, std::size_t first, std::size_t count) {
    mono.resize(std::max(mono.size(), count));
    const std::span<double> part = std::span<double>(mono).first(count);
    buffer.mono_into(first, part);
    for (double x : part) {
      sum += x;
      squares += x * x;
    }
  }
};

// The sums `correlation` takes of channels 0 and 1, in frame order, over two
// readings: every frame first to `add_to_means`, then again to
// `add_products`.
struct CorrelationSums {
  double sum_a = 0.0, sum_b = 0.0;
  std::size_t n = 0;
  double s00 = 0.0, s11 = 0.0, s01 = 0.0;

  void add_to_means(std::span<const double> a, std::span<const double> b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      sum_a += a[i];
      sum_b += b[i];
    }
    n += a.size();
  }
  void add_products(std::span<const double> a, std::span<const double> b) {
    const double mean_a = sum_a / static_cast<double>(n);
    const double mean_b = sum_b / static_cast<double>(n);
    for (std::size_t i = 0; i < a.size(); ++i) {
      const double x = a[i] - mean_a;
      const double y = b[i] - mean_b;
      s00 += x * x;
      s11 += y * y;
      s01 += x * y;
    }
  }
  std::optional<double> value() const {
    if (s00 < 1e-18 || s11 < 1e-18) return std::nullopt;
    return s01 / (std::sqrt(s00) * std::sqrt(s11));
  }
};

}  // namespace

std::optional<double> correlation(const AudioBuffer& buffer) {
  if (buffer.channels.size() < 2) return std::nullopt;
  const std::size_t n = std::min(buffer.channels[0].size(), buffer.channels[1].size());
  if (n == 0) return std::nullopt;
  const auto a = std::span(buffer.channels[0]).first(n);
  const auto b = std::span(buffer.channels[1]).first(n);
  CorrelationSums sums;
  sums.add_to_means(a, b);
  sums.add_products(a, b);
  return sums.value();
}

Measurements measure(const AudioBuffer& buffer) {
  Measurements m;
  const std::size_t frames = buffer.len();
  const double fs = buffer.sample_rate;

  const double peak = sample_peak(buffer);
  double rms = 0.0;
  if (frames > 0 && !buffer.channels.empty()) {
    MonoSums mono;
    for (std::size_t first = 0; first < frames; first += stretch_frames) {
      mono.add(buffer, first, std::min(stretch_frames, frames - first));
    }
    m.dc_offset = mono.sum / static_cast<double>(frames);
    rms = std::sqrt(mono.squares / static_cast<double>(frames));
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

Measurements measure(const SignalPieces& signal) {
  const std::size_t channels = signal.channels();
  const std::size_t frames = signal.frames();
  const double fs = signal.sample_rate;
  if (!signal.one_length()) throw std::invalid_argument("measure: the channels of the pieces differ in length");
  // Without samples nothing is read: the empty buffer's measurements.
  if (channels == 0 || frames == 0) return measure(AudioBuffer{std::vector<std::vector<double>>(channels), fs});

  Measurements m;
  auto spectrum = std::async(std::launch::async, [&] { m.spectrum = spectrum30_with(signal, false); });
  auto loudness = std::async(std::launch::async,
                             [&] { m.lufs_i = integrated_loudness_of_pieces(channels, frames, fs, signal.fill); });
  auto top = std::async(std::launch::async, [&] { m.top_ratio_db = top_ratio_db(signal); });

  // A stretch of every channel at a time, held as a buffer of its own so
  // that the whole buffer's helpers read it.
  AudioBuffer stretch{std::vector<std::vector<double>>(channels), fs};
  const auto read = [&](std::size_t first, std::size_t count, std::size_t upto) {
    for (std::size_t c = 0; c < upto; ++c) {
      stretch.channels[c].resize(count);
      signal.fill(c, first, stretch.channels[c]);
    }
  };
  const bool stereo = channels >= 2;
  double peak = 0.0;
  bool non_finite = false;
  MonoSums mono;
  CorrelationSums sums;
  LowBandWidthMeter width(150.0, fs);
  std::vector<TruePeakMeter> true_peaks;
  for (std::size_t c = 0; c < channels; ++c) true_peaks.emplace_back(fs, frames);
  LoudnessRangeMeter range(channels, fs);
  for (std::size_t first = 0; first < frames; first += stretch_frames) {
    const std::size_t count = std::min(stretch_frames, frames - first);
    read(first, count, channels);
    peak = std::fmax(peak, sample_peak(stretch));
    non_finite = non_finite || any_non_finite(stretch);
    mono.add(stretch, 0, count);
    if (stereo) {
      sums.add_to_means(stretch.channels[0], stretch.channels[1]);
      width.add(stretch.channels[0], stretch.channels[1]);
    }
    for (std::size_t c = 0; c < channels; ++c) true_peaks[c].add(stretch.channels[c]);
    range.add(stretch.channels, 0, count);
  }
  // The second reading: the correlation's products about the means, and the
  // frames near the peak now that it is known.
  const bool near = peak > 0.0;
  std::size_t near_frames = 0;
  if (stereo || near) {
    for (std::size_t first = 0; first < frames; first += stretch_frames) {
      const std::size_t count = std::min(stretch_frames, frames - first);
      read(first, count, near ? channels : 2);
      if (stereo) sums.add_products(stretch.channels[0], stretch.channels[1]);
      if (near) near_frames += frames_near_peak(stretch.channels, count, peak * near_peak_ratio);
    }
  }

  m.dc_offset = mono.sum / static_cast<double>(frames);
  const double rms = std::sqrt(mono.squares / static_cast<double>(frames));
  m.sample_peak_dbfs = amplitude_db(peak);
  m.rms_dbfs = amplitude_db(rms);
  m.crest_db = m.sample_peak_dbfs - m.rms_dbfs;
  if (stereo) {
    m.correlation = sums.value();
    m.low_band_width_db = width.db();
  }
  m.near_peak_pct = near ? near_peak_share(near_frames, frames) : 0.0;
  m.non_finite = non_finite;
  double true_peak = 0.0;
  for (const TruePeakMeter& meter : true_peaks) true_peak = std::fmax(true_peak, meter.linear());
  m.true_peak_dbtp = amplitude_db(true_peak);
  m.lra = range.lu();

  spectrum.get();
  loudness.get();
  top.get();
  if (m.spectrum) m.band_share_db = m.spectrum->group_db;
  m.sample_rate = fs;
  m.channels = static_cast<unsigned>(channels);
  m.duration_s = static_cast<double>(frames) / fs;
  return m;
}

}  // namespace tarvik::core::analysis
