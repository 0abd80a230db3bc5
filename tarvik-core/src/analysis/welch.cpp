/*
 * Estimates power spectra by averaging the periodograms of half-overlapping segments, and reduces
 * them to band levels in decibels. Samples come either from a span or through a callback that is
 * asked for the next ones, with one segment held per channel. Both ways cut the same segments and
 * add them in the same order. The mono mix uses the callback, so it is never stored whole.
 */
#include "tarvik/core/analysis/welch.hpp"

#include <algorithm>
#include <cmath>

#include "tarvik/core/analysis/fft.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::analysis {

namespace {

// The periodograms of one segment length, summed segment by segment in the
// order they are added.
struct Periodograms {
  std::size_t n;
  std::vector<double> window;
  double scale = 0.0;
  bool radix2;
  // Set only when n is a power of two. Other lengths go through the direct transform.
  std::optional<Twiddles> twiddles;
  // re and im are work space overwritten by each segment, while psd is the running sum.
  std::vector<double> re, im, psd;

  explicit Periodograms(std::size_t n_)
      : n(n_), window(periodic_hann(n_)), radix2(is_power_of_two(n_)), re(n_), im(n_) {
    double sum = 0.0;
    for (const double w : window) sum += w;
    // A sine of amplitude 1 centred on a bin gives a magnitude of sum / 2, so its scaled power is
    // 1/4, doubled in `add` to 1/2, the sine's mean power at any segment length. A window summing
    // to zero gives an all-zero spectrum instead of a division by zero.
    scale = sum * sum > 0.0 ? 1.0 / (sum * sum) : 0.0;
    if (radix2) twiddles.emplace(n);
    psd.assign(n / 2 + 1, 0.0);
  }

  // `seg` holds n samples.
  void add(std::span<const double> seg) {
    const std::size_t bins = psd.size();
    double total = 0.0;
    for (const double v : seg) total += v;
    // Each segment loses its own mean, since the window would otherwise spread a constant offset
    // into the lowest bins.
    const double mean = total / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) re[i] = (seg[i] - mean) * window[i];
    // The last transform left its result in im, and the input is real, so it is cleared every
    // time.
    std::fill(im.begin(), im.end(), 0.0);
    if (radix2) {
      fft_radix2(re, im, *twiddles);
    } else {
      auto [xr, xi] = dft_direct(re, im);
      re = std::move(xr);
      im = std::move(xi);
    }
    for (std::size_t b = 0; b < bins; ++b) {
      const double p = scale * (re[b] * re[b] + im[b] * im[b]);
      // One-sided: every bin but DC and (for even n) Nyquist stands for two.
      const bool single = b == 0 || (b == n / 2 && n % 2 == 0);
      psd[b] += single ? p : 2.0 * p;
    }
  }

  // Moves the sums out, so it is called once, after the last `add`. `segments` must be the number
  // of segments added, and not zero.
  WelchSpectrum finish(std::size_t segments, double sample_rate) {
    WelchSpectrum out;
    const std::size_t bins = psd.size();
    out.psd = std::move(psd);
    out.freqs.resize(bins);
    for (std::size_t b = 0; b < bins; ++b) {
      out.psd[b] = out.psd[b] / static_cast<double>(segments);
      out.freqs[b] = sample_rate * static_cast<double>(b) / static_cast<double>(n);
    }
    return out;
  }
};

struct SegmentGeometry {
  std::size_t n = 0;         // segment length
  std::size_t hop = 0;       // between segment starts
  std::size_t segments = 0;
};

// `len` must be at least 1, which the callers check, or len - g.n would wrap. A length of 10000
// with segments of 4096 gives a hop of 2048 and 3 segments, and the last 1808 samples are not
// read. A signal shorter than `segment` becomes one segment of its own length.
SegmentGeometry segment_geometry(std::size_t len, std::size_t segment) {
  SegmentGeometry g;
  g.n = std::max<std::size_t>(std::min(len, segment), 1);
  // Rounds up for odd lengths: n = 7 gives a hop of 4 and an overlap of 3.
  g.hop = std::max<std::size_t>(g.n - g.n / 2, 1);
  g.segments = (len - g.n) / g.hop + 1;
  return g;
}

}  // namespace

WelchSpectrum welch_psd(std::span<const double> samples, std::size_t segment, double sample_rate) {
  const std::size_t len = samples.size();
  if (len == 0) return {};
  const SegmentGeometry g = segment_geometry(len, segment);
  Periodograms sums(g.n);
  for (std::size_t k = 0; k < g.segments; ++k) sums.add(samples.subspan(k * g.hop, g.n));
  return sums.finish(g.segments, sample_rate);
}

// `next` must fill every span it is given with the samples that follow those of its last call: n
// per channel the first time, one hop per channel after that.
std::vector<WelchSpectrum> welch_psd_streamed(std::size_t len, std::size_t segment, double sample_rate,
                                              std::size_t channels,
                                              const std::function<void(std::span<const std::span<double>>)>& next) {
  if (len == 0) return std::vector<WelchSpectrum>(channels);
  const SegmentGeometry g = segment_geometry(len, segment);
  // The window and twiddles are worked out once and copied to each channel.
  std::vector<Periodograms> sums(channels, Periodograms(g.n));
  std::vector<std::vector<double>> segs(channels, std::vector<double>(g.n));
  std::vector<std::span<double>> into(segs.begin(), segs.end());
  next(into);
  for (std::size_t k = 0;;) {
    for (std::size_t c = 0; c < channels; ++c) sums[c].add(segs[c]);
    // Leaving before the next request means that `next` is never asked for samples beyond `len`.
    if (++k == g.segments) break;
    // The overlap moves to the front; the next hop of samples follows it.
    for (std::size_t c = 0; c < channels; ++c) {
      // The ranges may overlap, which std::copy allows here because the destination starts before
      // the source.
      std::copy(segs[c].begin() + static_cast<std::ptrdiff_t>(g.hop), segs[c].end(), segs[c].begin());
      into[c] = std::span<double>(segs[c]).subspan(g.n - g.hop);
    }
    next(into);
  }
  std::vector<WelchSpectrum> out;
  out.reserve(channels);
  for (Periodograms& s : sums) out.push_back(s.finish(g.segments, sample_rate));
  return out;
}

WelchSpectrum welch_psd_streamed(std::size_t len, std::size_t segment, double sample_rate,
                                 const std::function<void(std::span<double>)>& next) {
  // front() is valid for an empty signal too, as one channel still yields one empty spectrum.
  return std::move(welch_psd_streamed(len, segment, sample_rate, 1,
                                      [&next](std::span<const std::span<double>> into) { next(into[0]); })
                       .front());
}

WelchSpectrum welch_psd_of_mix(const AudioBuffer& buffer, std::size_t segment) {
  return welch_psd_of_mix(pieces_of(buffer), segment);
}

WelchSpectrum welch_psd_of_mix(const SignalPieces& signal, std::size_t segment) {
  if (signal.channels() == 0) return {};
  // Advances by the new samples only: the overlap is kept by the streamed function, not read
  // again.
  std::size_t next_frame = 0;
  std::vector<std::vector<double>> pieces(signal.channels());
  const double count = static_cast<double>(signal.channels());
  return welch_psd_streamed(signal.frames(), segment, signal.sample_rate, [&](std::span<double> into) {
    for (std::size_t c = 0; c < pieces.size(); ++c) {
      pieces[c].resize(into.size());
      signal.fill(c, next_frame, pieces[c]);
    }
    // The mono mix as AudioBuffer::to_mono makes it: summed in channel order.
    for (std::size_t i = 0; i < into.size(); ++i) {
      double sum = 0.0;
      for (const auto& piece : pieces) sum += piece[i];
      into[i] = sum / count;
    }
    next_frame += into.size();
  });
}

namespace {

// A bin exactly on an edge belongs to the band above it.
std::array<double, 3> shares_db(const WelchSpectrum& spectrum, double edge1_hz, double edge2_hz) {
  double low = 0.0, mid = 0.0, high = 0.0;
  for (std::size_t b = 0; b < spectrum.psd.size(); ++b) {
    const double f = spectrum.freqs[b];
    if (f < edge1_hz)
      low += spectrum.psd[b];
    else if (f < edge2_hz)
      mid += spectrum.psd[b];
    else
      high += spectrum.psd[b];
  }
  const double total = (low + mid) + high;
  // A band without power, or a silent signal, gets the floor instead of the logarithm of zero or 0
  // / 0.
  const auto share = [total](double part) { return part > 0.0 && total > 0.0 ? power_db(part / total) : silence_db; };
  return {share(low), share(mid), share(high)};
}

}  // namespace

std::array<double, 3> welch_share_db(std::span<const double> samples, double edge1_hz, double edge2_hz,
                                     double sample_rate) {
  return shares_db(welch_psd(samples, welch_segment, sample_rate), edge1_hz, edge2_hz);
}

std::array<double, 3> welch_share_db_of_mix(const AudioBuffer& buffer, double edge1_hz, double edge2_hz) {
  return shares_db(welch_psd_of_mix(buffer, welch_segment), edge1_hz, edge2_hz);
}

std::array<double, 3> welch_share_db_of_mix(const SignalPieces& signal, double edge1_hz, double edge2_hz) {
  return shares_db(welch_psd_of_mix(signal, welch_segment), edge1_hz, edge2_hz);
}

namespace {

// Compares the power from 6 to 20 kHz with that from 2 to 6 kHz: 0.01 against 0.1 gives -10 dB.
std::optional<double> top_ratio_of(const WelchSpectrum& spectrum) {
  double upper_mid = 0.0, top = 0.0;
  for (std::size_t b = 0; b < spectrum.psd.size(); ++b) {
    const double f = spectrum.freqs[b];
    if (f >= 2000.0 && f < 6000.0) upper_mid += spectrum.psd[b];
    if (f >= 6000.0 && f < 20000.0) top += spectrum.psd[b];
  }
  // Written negated so that NaN is refused too. At a rate of 8000 Hz the bins end at 4000 Hz, so
  // `top` stays 0 and there is no ratio.
  if (!(upper_mid > 0.0) || !(top > 0.0)) return std::nullopt;
  return 10.0 * std::log10(top / upper_mid);
}

}  // namespace

std::optional<double> top_ratio_db(const AudioBuffer& buffer) {
  if (buffer.channels.empty() || buffer.channels[0].empty()) return std::nullopt;
  return top_ratio_of(welch_psd_of_mix(buffer, welch_segment));
}

std::optional<double> top_ratio_db(const SignalPieces& signal) {
  if (signal.channels() == 0 || signal.frames() == 0) return std::nullopt;
  return top_ratio_of(welch_psd_of_mix(signal, welch_segment));
}

std::optional<double> top_ratio_db_of_mono(std::span<const double> mono, double sample_rate) {
  if (mono.empty()) return std::nullopt;
  return top_ratio_of(welch_psd(mono, welch_segment, sample_rate));
}

}  // namespace tarvik::core::analysis
