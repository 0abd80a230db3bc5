#include "tarvik/core/analysis/spectrum.hpp"

#include <algorithm>
#include <cmath>

#include "tarvik/core/analysis/fft.hpp"

namespace tarvik::core::analysis {

namespace {

constexpr double active_floor_db = -70.0;
constexpr double loud_window_db = 6.0;
constexpr double wider_window_db = 9.0;
constexpr double min_selection_s = 20.0;
// Beyond 2^27 points a frame would need gigabytes; such rates (over about
// 100 MHz) are not audio.
constexpr std::size_t max_fft_size = std::size_t{1} << 27;

struct FrameGeometry {
  std::size_t n = 0;       // FFT size N
  std::size_t hop = 0;
  std::size_t frames = 0;
  bool is_short = false;
};

std::size_t largest_power_of_two_not_above(std::size_t f) {
  std::size_t p = 1;
  while (p <= f / 2) p <<= 1;
  return p;
}

std::optional<FrameGeometry> frame_geometry(double rate, std::size_t length) {
  if (!(rate > 0.0) || !std::isfinite(rate)) return std::nullopt;
  const double wanted = 0.6 * rate;
  std::size_t n0 = 1;
  while (static_cast<double>(n0) < wanted) {
    if (n0 >= max_fft_size) return std::nullopt;
    n0 <<= 1;
  }
  FrameGeometry g;
  g.is_short = length < 4 * n0;
  if (g.is_short)
    g.n = length < 4 ? 2 : std::min(n0, largest_power_of_two_not_above(length));
  else
    g.n = n0;
  g.hop = g.n - g.n / 2;
  g.frames = length < g.n ? 1 : (length - g.n) / g.hop + 1;
  return g;
}

// The frame-by-frame work shared by the level pass and the spectrum pass,
// so that both see the same windowed values.
struct FrameReader {
  const SignalPieces& signal;
  FrameGeometry geometry;
  std::vector<double> window;
  double s2 = 0.0;
  double scale = 0.0;
  std::size_t length;

  mutable std::vector<double> piece;

  FrameReader(const SignalPieces& s, const FrameGeometry& g)
      : signal(s), geometry(g), window(periodic_hann(g.n)), length(s.frames()), piece(g.n) {
    double s1 = 0.0;
    for (const double w : window) {
      s1 += w;
      s2 += w * w;
    }
    scale = s1 * s1 > 0.0 ? 1.0 / (s1 * s1) : 0.0;
  }

  // The windowed, mean-removed samples of frame j of a channel into `out`
  // (N values); returns the channel's frame power Σ value² / S2.
  double windowed(std::size_t channel, std::size_t j, std::vector<double>& out) const {
    const std::size_t start = j * geometry.hop;
    const std::size_t end = std::min(start + geometry.n, length);
    signal.fill(channel, start, std::span<double>(piece.data(), end - start));
    double total = 0.0;
    for (std::size_t i = 0; i < end - start; ++i) total += piece[i];
    const double mean = total / static_cast<double>(end - start);
    double energy = 0.0;
    for (std::size_t i = 0; i < geometry.n; ++i) {
      // Positions past the end are sample 0.
      const double sample = start + i < end ? piece[i] : 0.0;
      const double v = (sample - mean) * window[i];
      out[i] = v;
      energy += v * v;
    }
    return energy / s2;
  }
};

double frame_level_db(double power) { return power > 0.0 ? 10.0 * std::log10(power) : -INFINITY; }

// percentile of values already sorted ascending.
double percentile_sorted(std::span<const double> v, double p) {
  const std::size_t n = v.size();
  if (n == 0) return NAN;
  if (n == 1) return v[0];
  const double x = p / 100.0 * static_cast<double>(n - 1);
  // p outside 0 … 100 is held to the ends rather than indexing outside.
  const double fl = std::floor(x);
  const std::size_t i = fl > 0.0 ? std::min(static_cast<std::size_t>(fl), n - 1) : 0;
  const std::size_t j = std::min(i + 1, n - 1);
  return v[i] + (x - static_cast<double>(i)) * (v[j] - v[i]);
}

}  // namespace

double percentile(std::span<const double> values, double p) {
  std::vector<double> v(values.begin(), values.end());
  // NaN is not a valid input, but plain `<` on it would break the sort's
  // ordering (and with it the sort's bounds); NaNs are ordered last instead.
  std::sort(v.begin(), v.end(), [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
  return percentile_sorted(v, p);
}

std::optional<Spectrum30> spectrum30_with(const AudioBuffer& buffer, bool whole) {
  return spectrum30_with(pieces_of(buffer), whole);
}

std::optional<Spectrum30> spectrum30_with(const SignalPieces& signal, bool whole) {
  if (signal.frames() == 0) return std::nullopt;
  const std::size_t length = signal.frames();
  for (const std::size_t n : signal.lengths)
    if (n < length) return std::nullopt;
  const double fs = signal.sample_rate;
  const auto geometry = frame_geometry(fs, length);
  if (!geometry) return std::nullopt;
  const FrameGeometry g = *geometry;
  const FrameReader reader(signal, g);
  std::vector<double> re(g.n), im(g.n);

  // Pass 1: every frame's level, the only per-frame memory.
  std::vector<double> levels(g.frames);
  std::vector<double> active;
  for (std::size_t j = 0; j < g.frames; ++j) {
    double power = 0.0;
    for (std::size_t c = 0; c < signal.channels(); ++c) power += reader.windowed(c, j, re);
    levels[j] = frame_level_db(power);
    if (levels[j] >= active_floor_db) active.push_back(levels[j]);
  }
  if (active.empty()) return std::nullopt;

  Spectrum30 s;
  s.frames = g.frames;
  s.fft_size = g.n;
  s.sample_rate = fs;
  s.short_ = g.is_short;
  s.active_frames = active.size();
  std::sort(active.begin(), active.end());
  s.p95_db = percentile_sorted(active, 95.0);
  active = {};
  const double frame_s = static_cast<double>(g.hop) / fs;
  const auto count_at_least = [&](double floor_db) {
    std::size_t count = 0;
    for (const double l : levels)
      if (l >= active_floor_db && l >= floor_db) ++count;
    return count;
  };
  const std::size_t loud = count_at_least(s.p95_db - loud_window_db);
  s.loud_s = static_cast<double>(loud) * frame_s;
  double floor_db = active_floor_db;  // selection: active frames at or above this level
  std::size_t selected = s.active_frames;
  if (whole || s.short_) {
    s.mode = static_cast<std::uint8_t>(SpectrumRegion::active);
  } else if (s.loud_s >= min_selection_s) {
    s.mode = static_cast<std::uint8_t>(SpectrumRegion::loud);
    floor_db = s.p95_db - loud_window_db;
    selected = loud;
  } else {
    const std::size_t wider = count_at_least(s.p95_db - wider_window_db);
    if (static_cast<double>(wider) * frame_s >= min_selection_s) {
      s.mode = static_cast<std::uint8_t>(SpectrumRegion::wider);
      floor_db = s.p95_db - wider_window_db;
      selected = wider;
    } else {
      s.mode = static_cast<std::uint8_t>(SpectrumRegion::active);
      s.fell_back = true;
    }
  }
  s.selected_s = static_cast<double>(selected) * frame_s;
  s.active_s = static_cast<double>(s.active_frames) * frame_s;

  // Pass 2: the selected frames' spectra, each summed over its channels and
  // then added to the total in frame order.
  const std::size_t bins = g.n / 2 + 1;
  const Twiddles twiddles(g.n);
  std::vector<double> frame(bins);
  s.bins.assign(bins, 0.0);
  for (std::size_t j = 0; j < g.frames; ++j) {
    if (!(levels[j] >= active_floor_db && levels[j] >= floor_db)) continue;
    std::fill(frame.begin(), frame.end(), 0.0);
    for (std::size_t c = 0; c < signal.channels(); ++c) {
      reader.windowed(c, j, re);
      std::fill(im.begin(), im.end(), 0.0);
      fft_radix2(re, im, twiddles);
      for (std::size_t b = 0; b < bins; ++b) {
        const double p = reader.scale * (re[b] * re[b] + im[b] * im[b]);
        frame[b] += b == 0 || b == g.n / 2 ? p : 2.0 * p;
      }
    }
    for (std::size_t b = 0; b < bins; ++b) s.bins[b] += frame[b];
  }
  const auto edges = edges_hz();
  std::size_t band = 0;
  for (std::size_t b = 0; b < bins; ++b) {
    s.bins[b] = s.bins[b] / static_cast<double>(selected);
    const double f = fs * static_cast<double>(b) / static_cast<double>(g.n);
    if (!(f >= edges[0] && f < edges[band_count])) continue;
    while (!(f < edges[band + 1])) ++band;
    s.powers[band] += s.bins[b];
  }
  s.finish_shares();
  return s;
}

}  // namespace tarvik::core::analysis
