#include "tarvik/core/chain/trace_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/welch.hpp"
#include "tarvik/core/chain/shaped_stream.hpp"
#include "tarvik/core/dsp/gain_computer.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/side_by_side.hpp"

namespace tarvik::core::chain::preview {

namespace {

// Blocks whose sums run side by side: their additions are independent, so
// they overlap instead of waiting on one another.
constexpr std::size_t block_group = 8;

// Frames the gain recursion runs ahead of the filters in their shared loop.
constexpr std::size_t lead = 32;

typedef double f64x2 __attribute__((vector_size(16)));

inline f64x2 splat(double v) { return f64x2{v, v}; }

// The K-weighting of two channels at once, one per lane, each lane with the
// bits of its channel filtered alone. A lane without a channel filters a copy
// of the other and is ignored.
using PairFilter = analysis::KWeightingLanes<f64x2>;

// The squared filter output of one sample per lane.
inline f64x2 square(PairFilter& f, f64x2 in) {
  const f64x2 y = f.process_sample(in);
  return y * y;
}

// A signal held whole, as the replay and the rederived trace read it.
template <class Sample>
struct HeldSignal {
  std::span<const std::vector<Sample>> x;
  std::size_t channels() const { return x.size(); }
  std::size_t frames() const { return x.empty() ? 0 : x[0].size(); }
  bool whole() const {
    return std::ranges::all_of(x, [&](const auto& c) { return c.size() >= frames(); });
  }
  // Frames [from, to) are about to be read through `at` by the reader that
  // lags (frames before `from` have no reader left); frames before `to` by
  // the one that leads.
  void need(std::size_t, std::size_t) {}
  void ahead(std::size_t) {}
  const Sample* at(std::size_t channel, std::size_t frame) const { return x[channel].data() + frame; }
  void estimates(const dsp::Limiter& limiter, double gain, std::size_t from, std::span<double> out) const {
    limiter.traced_estimates(x, gain, from, out);
  }
};

// The shaped signal as a window over its stream holds it: each read's frames
// pulled in first, those before it (less the limiter's taps, which a peak
// estimate looks back over) let go.
struct WindowSignal {
  ShapedWindow& window;
  std::size_t channels() const { return window.channels(); }
  std::size_t frames() const { return window.frames(); }
  bool whole() const { return true; }
  void need(std::size_t from, std::size_t to) {
    window.drop_before(from - std::min(from, dsp::Limiter::taps));
    window.reach(to);
    if (from < window.first()) throw std::logic_error("frames read after they were let go");
  }
  void ahead(std::size_t to) { window.reach(to); }
  const double* at(std::size_t channel, std::size_t frame) const {
    return window.held()[channel].data() + (frame - window.first());
  }
  void estimates(const dsp::Limiter& limiter, double gain, std::size_t from, std::span<double> out) const {
    limiter.traced_estimates(window.held(), window.first(), window.frames(), gain, from, out);
  }
};

// The limiter's gain computer replayed on a recorded window minimum scaled to
// another input gain, and the loudness of the gained signal under the
// replayed gain. Works on 64- or 32-bit data; every value is widened to f64.
//
// The values are those of pushing every gained frame through a streaming
// BlockEnergies: each block's squares summed from 0.0 in time order, then
// divided by the block length. The work is laid out for speed instead, a
// stretch of eight blocks at a time: the gain recursion and the filters of
// the first two channels share one loop (their dependency chains overlap),
// further channels follow in pairs over the stretch's stored gains, and the
// eight block sums run side by side. Frames after the last whole block reach
// no block and are skipped.
//
// `trace` gives its entries in order: `size()` of them, `read(from, count)`
// pointing at entries [from, from + count), valid until the next read; each
// read starts where the previous one ended.
//
// `x` gives the signal's frames (see HeldSignal); its `need(from, to)` is
// called before frames [from, to) are read, after the trace's read.
template <class Sample, class Trace, class Signal>
std::optional<double> replay(Signal& x, Trace& trace, double trace_gain_db, double ceiling_dbtp, double lookahead_ms,
                             double sample_rate, double gain_db) {
  using Entry = typename Trace::Entry;
  const std::size_t channels = x.channels();
  const std::size_t frames = channels == 0 ? 0 : x.frames();
  // Built only for its coefficients and latency.
  const dsp::Limiter limiter(channels, sample_rate, ceiling_dbtp, lookahead_ms);
  const std::size_t latency = limiter.latency();
  if (trace.size() != frames + latency) return std::nullopt;
  if (!x.whole()) return std::nullopt;
  const auto [block, hop] = analysis::block_geometry(sample_rate);
  // No whole block: nothing to integrate.
  if (block == 0 || hop == 0 || frames < block) return std::nullopt;
  const std::size_t count = (frames - block) / hop + 1;

  const double r = std::pow(10.0, (gain_db - trace_gain_db) / 20.0);
  const double a = std::pow(10.0, gain_db / 20.0);
  dsp::GainComputer computer = limiter.gain_computer();
  auto step = [&](double required) {
    const double q = required / r;
    return computer.step(q < 1.0 ? q : 1.0);  // a NaN entry counts as 1.0, as in the limiter
  };
  {
    const Entry* warm = trace.read(0, latency);
    for (std::size_t i = 0; i < latency; ++i) step(static_cast<double>(warm[i]));
  }

  const std::size_t pairs = (channels + 1) / 2;
  const std::size_t room = block + (block_group - 1) * hop;  // frames one group of blocks spans
  std::vector<double> scale(room);                           // gn × a of frames [done, end)
  std::vector<PairFilter> filters(pairs, PairFilter(analysis::KWeighting(sample_rate)));
  // Per pair of channels the squares of frames [base, done), the two lanes
  // side by side, so that one vector addition serves both channels' sums.
  std::vector<std::vector<f64x2>> squares(pairs, std::vector<f64x2>(room));
  std::vector<std::vector<double>> energies(channels, std::vector<double>(count));
  std::size_t base = 0, done = 0;
  for (std::size_t k = 0; k < count; k += block_group) {
    const std::size_t g = std::min(block_group, count - k);
    const std::size_t first = k * hop;
    const std::size_t end = (k + g - 1) * hop + block;
    if (first > base) {
      // Squares before the group's first block are no longer needed. Blocks
      // overlap (hop ≤ block), so frames up to `first` are all done.
      for (auto& sq : squares) {
        std::copy(sq.begin() + static_cast<std::ptrdiff_t>(first - base),
                  sq.begin() + static_cast<std::ptrdiff_t>(done - base), sq.begin());
      }
      base = first;
    }
    const std::size_t n = end - done;
    const Entry* t = trace.read(done + latency, n);
    x.need(done, end);
    for (std::size_t p = 0; p < pairs; ++p) {
      const Sample* in0 = x.at(2 * p, done);
      const Sample* in1 = x.at(std::min(2 * p + 1, channels - 1), done);
      f64x2* out = squares[p].data() + (done - base);
      PairFilter f = filters[p];  // a local copy keeps the state in registers
      if (p == 0) {
        // The gains run `lead` frames ahead of the filters, so that the two
        // dependency chains in one iteration do not wait on each other.
        double* kept = scale.data();
        const std::size_t ahead = std::min(lead, n);
        for (std::size_t i = 0; i < ahead; ++i) {
          kept[i] = step(static_cast<double>(t[i])) * a;
        }
        std::size_t i = 0;
        for (; i + ahead < n; ++i) {
          kept[i + ahead] = step(static_cast<double>(t[i + ahead])) * a;
          const double sc = kept[i];
          out[i] = square(f, f64x2{sc * static_cast<double>(in0[i]), sc * static_cast<double>(in1[i])});
        }
        for (; i < n; ++i) {
          const double sc = kept[i];
          out[i] = square(f, f64x2{sc * static_cast<double>(in0[i]), sc * static_cast<double>(in1[i])});
        }
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          const double sc = scale[i];
          out[i] = square(f, f64x2{sc * static_cast<double>(in0[i]), sc * static_cast<double>(in1[i])});
        }
      }
      filters[p] = f;
    }
    done = end;
    for (std::size_t p = 0; p < pairs; ++p) {
      const f64x2* q = squares[p].data() + (first - base);
      f64x2 s[block_group] = {};
      if (g == block_group) {
        f64x2 s0{}, s1{}, s2{}, s3{}, s4{}, s5{}, s6{}, s7{};  // named, so they stay in registers
        for (std::size_t i = 0; i < block; ++i) {
          s0 += q[i];
          s1 += q[hop + i];
          s2 += q[2 * hop + i];
          s3 += q[3 * hop + i];
          s4 += q[4 * hop + i];
          s5 += q[5 * hop + i];
          s6 += q[6 * hop + i];
          s7 += q[7 * hop + i];
        }
        s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3, s[4] = s4, s[5] = s5, s[6] = s6, s[7] = s7;
      } else {
        for (std::size_t w = 0; w < g; ++w) {
          for (std::size_t i = 0; i < block; ++i) s[w] += q[w * hop + i];
        }
      }
      for (std::size_t w = 0; w < g; ++w) {
        const f64x2 e = s[w] / splat(static_cast<double>(block));
        energies[2 * p][k + w] = e[0];
        if (2 * p + 1 < channels) energies[2 * p + 1][k + w] = e[1];
      }
    }
  }
  return analysis::integrate_block_energies(energies);
}

// A trace held whole.
template <class E>
struct HeldTrace {
  using Entry = E;
  std::span<const E> entries;
  std::size_t size() const { return entries.size(); }
  const E* read(std::size_t from, std::size_t) const { return entries.data() + from; }
};

// A stored cache's trace, its entries read as the replay asks for them.
struct StoredTrace {
  using Entry = float;
  const StoredCache& stored;
  std::vector<float> held;
  std::size_t size() const { return stored.entries; }
  const float* read(std::size_t from, std::size_t count) {
    held.resize(count);
    stored.read_trace(from, held);
    return held.data();
  }
};

// A stored cache's signal: the frames of each read alone (the replay reads
// each frame once, in order).
struct StoredSignal {
  const StoredCache& stored;
  std::vector<std::vector<float>> held = std::vector<std::vector<float>>(stored.channels);
  std::size_t first = 0;
  std::size_t channels() const { return stored.channels; }
  std::size_t frames() const { return stored.frames; }
  bool whole() const { return true; }
  void need(std::size_t from, std::size_t to) {
    for (std::size_t c = 0; c < held.size(); ++c) {
      held[c].resize(to - from);
      stored.read_signal(c, from, held[c]);
    }
    first = from;
  }
  const float* at(std::size_t channel, std::size_t frame) const { return held[channel].data() + (frame - first); }
};

// The first pass's trace made again from the shaped signal, a stretch at a
// time as the replay reads it: each frame's peak estimate at the trace's
// gain and the lookahead window's minimum, the window carried from frame to
// frame as the pass carries it; the flush's entries past the signal's end
// are the first pass's own (`tail`). Holds one stretch, not the trace.
template <class Signal>
class RederivedTrace {
 public:
  using Entry = double;

  RederivedTrace(Signal& shaped, std::span<const double> tail, double trace_gain_db, double ceiling_dbtp,
                 double lookahead_ms, double sample_rate, unsigned threads)
      : shaped_(shaped),
        frames_(shaped.channels() == 0 ? 0 : shaped.frames()),
        tail_(tail),
        limiter_(shaped.channels(), sample_rate, ceiling_dbtp, lookahead_ms),
        gain_(std::pow(10.0, trace_gain_db / 20.0)),
        threads_(std::max(threads, 1u)) {
    const dsp::LimiterRecursion start = limiter_.recursion();
    window_ = start.window;
    prev_ = start.prev_peak;
  }

  std::size_t size() const { return frames_ + tail_.size(); }

  const double* read(std::size_t from, std::size_t count) {
    // Entries before `from` are read: they go.
    const std::size_t drop = std::min(from - base_, held_.size());
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += drop;
    while (base_ + held_.size() < from + count) make_more();
    return held_.data() + (from - base_);
  }

 private:
  static constexpr std::size_t stretch = 16384;

  void make_more() {
    const std::size_t at = base_ + held_.size();
    if (at >= frames_) {
      // Past the signal: the flush's entries as the first pass recorded them.
      const std::size_t k = at - frames_;
      held_.insert(held_.end(), tail_.begin() + static_cast<std::ptrdiff_t>(k), tail_.end());
      return;
    }
    // The peak estimates, the costly part, of a round of stretches made side
    // by side, each stretch on its own (an estimate depends on its frame
    // alone); the window then steps through them in order. Two stretches a
    // thread, taken as threads come free, so that a thread the system holds
    // back delays the round by one stretch, not by its whole share.
    const std::size_t len = std::min((threads_ > 1 ? 2 * threads_ : 1) * stretch, frames_ - at);
    estimates_.resize(len);
    shaped_.ahead(at + len);
    side_by_side((len + stretch - 1) / stretch, threads_, [&](std::size_t s) {
      const std::size_t from = s * stretch;
      const std::size_t count = std::min(stretch, len - from);
      shaped_.estimates(limiter_, gain_, at + from, std::span<double>(estimates_).subspan(from, count));
    });
    for (std::size_t i = 0; i < len; ++i) held_.push_back(limiter_.window_step(window_, prev_, at + i, estimates_[i]));
  }

  Signal& shaped_;
  std::size_t frames_;
  std::span<const double> tail_;
  dsp::Limiter limiter_;
  double gain_;
  std::size_t threads_;
  dsp::WindowQueue window_;
  double prev_ = 0.0;
  std::vector<double> estimates_;
  std::vector<double> held_;  // entries [base_, base_ + size)
  std::size_t base_ = 0;
};

}  // namespace

std::optional<double> TraceCache::predict(double ceiling_dbtp, double lookahead_ms, double sample_rate,
                                          double gain) const {
  if (stored) {
    StoredTrace entries{*stored, {}};
    StoredSignal signal{*stored};
    return replay<float>(signal, entries, gain_db, ceiling_dbtp, lookahead_ms, sample_rate, gain);
  }
  HeldTrace<float> held{trace};
  HeldSignal<float> signal{channels};
  return replay<float>(signal, held, gain_db, ceiling_dbtp, lookahead_ms, sample_rate, gain);
}

std::size_t TraceCache::bytes() const {
  std::size_t values = trace.size();
  for (const auto& c : channels) values += c.size();
  return 4 * values;
}

std::optional<double> predict_with(Channels shaped, std::span<const double> trace, double trace_gain_db,
                                   double ceiling_dbtp, double lookahead_ms, double sample_rate, double gain_db) {
  HeldTrace<double> held{trace};
  HeldSignal<double> signal{shaped};
  return replay<double>(signal, held, trace_gain_db, ceiling_dbtp, lookahead_ms, sample_rate, gain_db);
}

std::optional<double> predict_made_again(Channels shaped, std::span<const double> tail, double trace_gain_db,
                                         double ceiling_dbtp, double lookahead_ms, double sample_rate,
                                         double gain_db, unsigned threads) {
  // The size check of the replay reads the tail's: a tail that is not the
  // limiter's latency long gives nothing, as a trace of the wrong length.
  HeldSignal<double> signal{shaped};
  RederivedTrace trace(signal, tail, trace_gain_db, ceiling_dbtp, lookahead_ms, sample_rate, threads);
  return replay<double>(signal, trace, trace_gain_db, ceiling_dbtp, lookahead_ms, sample_rate, gain_db);
}

std::optional<double> predict_made_again(ShapedStream& shaped, std::span<const double> tail, double trace_gain_db,
                                         double ceiling_dbtp, double lookahead_ms, double gain_db, unsigned threads) {
  ShapedWindow window(shaped);
  WindowSignal signal{window};
  RederivedTrace trace(signal, tail, trace_gain_db, ceiling_dbtp, lookahead_ms, shaped.sample_rate(), threads);
  return replay<double>(signal, trace, trace_gain_db, ceiling_dbtp, lookahead_ms, shaped.sample_rate(), gain_db);
}

namespace {

// The K-weighted Welch power of one channel. The weighted channel is made a
// segment at a time as the spectrum asks for it, never held whole.
analysis::WelchSpectrum k_weighted_psd(const std::vector<double>& channel, double sample_rate) {
  analysis::KWeighting filter(sample_rate);
  std::size_t at = 0;
  return analysis::welch_psd_streamed(channel.size(), analysis::welch_segment, sample_rate, [&](std::span<double> into) {
    for (double& v : into) v = filter.process_sample(channel[at++]);
  });
}

}  // namespace

std::array<double, 3> k_band_energy(Channels channels, double sample_rate, double edge1_hz, double edge2_hz) {
  return k_band_energy(channels, sample_rate, edge1_hz, edge2_hz, 1);
}

namespace {

// The band sums of the channels' spectra, in channel order.
std::array<double, 3> band_sums(std::span<const analysis::WelchSpectrum> spectra, double edge1_hz, double edge2_hz) {
  std::array<double, 3> bands{0.0, 0.0, 0.0};
  for (const analysis::WelchSpectrum& spectrum : spectra) {
    for (std::size_t b = 0; b < spectrum.psd.size(); ++b) {
      const double f = spectrum.freqs[b];
      bands[f < edge1_hz ? 0 : (f < edge2_hz ? 1 : 2)] += spectrum.psd[b];
    }
  }
  return bands;
}

}  // namespace

std::array<double, 3> k_band_energy(Channels channels, double sample_rate, double edge1_hz, double edge2_hz,
                                    unsigned threads) {
  std::vector<analysis::WelchSpectrum> spectra(channels.size());
  side_by_side(channels.size(), threads, [&](std::size_t c) { spectra[c] = k_weighted_psd(channels[c], sample_rate); });
  return band_sums(spectra, edge1_hz, edge2_hz);
}

TraceCache trace_cache_of_signal(Channels shaped, double sample_rate, const std::array<double, 2>& edges_hz,
                                 unsigned threads) {
  TraceCache cache;
  cache.channels.resize(shaped.size());
  std::vector<analysis::WelchSpectrum> spectra(shaped.size());
  // Each channel's 32-bit copy and its spectrum are pieces of their own.
  side_by_side(2 * shaped.size(), threads, [&](std::size_t i) {
    const std::size_t c = i / 2;
    if (i % 2 == 0) {
      spectra[c] = k_weighted_psd(shaped[c], sample_rate);
    } else {
      cache.channels[c].assign(shaped[c].begin(), shaped[c].end());
    }
  });
  cache.band_energy = band_sums(spectra, edges_hz[0], edges_hz[1]);
  return cache;
}

std::optional<TraceCache> trace_cache_of_signal_written(Channels shaped, double sample_rate,
                                                        const std::array<double, 2>& edges_hz, unsigned threads,
                                                        const CacheWriter& writer) {
  // Rounded and written a piece at a time, each channel on its own.
  constexpr std::size_t piece = 65536;
  std::vector<analysis::WelchSpectrum> spectra(shaped.size());
  std::vector<char> written(shaped.size(), 1);
  side_by_side(2 * shaped.size(), threads, [&](std::size_t i) {
    const std::size_t c = i / 2;
    if (i % 2 == 0) {
      spectra[c] = k_weighted_psd(shaped[c], sample_rate);
      return;
    }
    std::vector<float> rounded;
    for (std::size_t from = 0; from < shaped[c].size(); from += piece) {
      const std::size_t n = std::min(piece, shaped[c].size() - from);
      rounded.assign(shaped[c].begin() + static_cast<std::ptrdiff_t>(from),
                     shaped[c].begin() + static_cast<std::ptrdiff_t>(from + n));
      if (!writer.signal(c, from, rounded)) {
        written[c] = 0;
        return;
      }
    }
  });
  if (std::ranges::find(written, 0) != written.end()) return std::nullopt;
  TraceCache cache;
  cache.band_energy = band_sums(spectra, edges_hz[0], edges_hz[1]);
  return cache;
}

void EntriesWritten::operator()(std::span<const double> required) {
  if (!written) return;
  rounded.assign(required.begin(), required.end());
  written = writer.trace(entries, rounded);
  entries += required.size();
}

TraceCache make_trace_cache(Channels shaped, double sample_rate, std::vector<float> trace,
                            const GainCandidate& measured, const std::array<double, 2>& edges_hz) {
  TraceCache cache;
  cache.channels.reserve(shaped.size());
  for (const auto& c : shaped) cache.channels.emplace_back(c.begin(), c.end());
  cache.trace = std::move(trace);
  cache.gain_db = measured.gain_db;
  cache.measured = measured;
  cache.band_energy = k_band_energy(shaped, sample_rate, edges_hz[0], edges_hz[1]);
  return cache;
}

TraceCache make_trace_cache(Channels shaped, double sample_rate, std::span<const double> required,
                            const GainCandidate& measured, const std::array<double, 2>& edges_hz) {
  return make_trace_cache(shaped, sample_rate, std::vector<float>(required.begin(), required.end()), measured,
                          edges_hz);
}

}  // namespace tarvik::core::chain::preview
