// The four-lane K-weighting below runs in AVX registers inside one function
// built for AVX2 and for any x86-64; its vectors are never passed across a
// call of another unit, so the note about their calling convention does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "tarvik/core/analysis/loudness.hpp"

#include "tarvik/core/analysis/momentary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "tarvik/core/numeric.hpp"
#include "tarvik/core/side_by_side.hpp"
#include "vector_clones.hpp"

namespace tarvik::core::analysis {

namespace {

// Beyond this a block would need gigabytes of ring; such rates are treated
// as unmeasurable.
constexpr std::uint64_t max_block_frames = std::uint64_t{1} << 26;

double block_loudness(double z) { return z <= 0.0 ? -INFINITY : 10.0 * std::log10(z) - 0.691; }

// Σ w·E[ch][j] over channels, in channel order.
double weighted_block(std::span<const std::vector<double>> energies, std::size_t j) {
  double z = 0.0;
  for (std::size_t c = 0; c < energies.size(); ++c) z += channel_weight(c, energies.size()) * energies[c][j];
  return z;
}

// Two doubles side by side: one SSE2 register.
typedef double v2 __attribute__((vector_size(16)));

// Sums of the squared K-weighted samples over the windows
// [k·step, k·step + len), k < count, each summed in time order from 0.0 —
// the same additions, in the same order, as the streaming accumulator makes.
// The signal is filtered as it goes, holding only the squares the pending
// windows need; eight windows are summed side by side so their (independent)
// additions overlap.
// V is one channel's sample (double) or two channels' side by side (v2),
// each a lane of every filter step, square and sum: a lane's operations are
// those of its channel's own run, in the same order, so it has that run's
// bits. A filter's recursion waits on its last output; two channels'
// recursions side by side overlap those waits.
// `frame(i)` is frame i, read at rising i; `ready(end)` is called before
// frames below `end` are first read; `store(k, s)` takes window k's sums.
template <class V, class Filter, class Frame, class Ready, class Store>
void square_sums(Filter filter, Frame&& frame, std::size_t len, std::size_t step, std::size_t count, Ready&& ready,
                 Store&& store) {
  constexpr std::size_t group = 8;
  if (count == 0) return;
  std::vector<V> squares;  // squares of frames [base, base + size)
  squares.reserve(len + group * step);
  std::size_t base = 0;
  for (std::size_t k = 0; k < count; k += group) {
    const std::size_t g = std::min(group, count - k);
    const std::size_t first = k * step;
    const std::size_t end = (k + g - 1) * step + len;
    ready(end);
    Filter f = filter;  // a local copy keeps the state in registers
    if (first > base) {
      const std::size_t held = base + squares.size();
      // Windows shorter than their step leave frames no window needs: they
      // still pass through the filter.
      for (std::size_t i = held; i < first; ++i) f.process_sample(frame(i));
      squares.erase(squares.begin(), squares.begin() + static_cast<std::ptrdiff_t>(std::min(first, held) - base));
      base = first;
    }
    for (std::size_t i = base + squares.size(); i < end; ++i) {
      const V y = f.process_sample(frame(i));
      squares.push_back(y * y);
    }
    filter = f;
    const V* p = squares.data();
    if (g == group) {
      V s[group] = {};
      for (std::size_t i = 0; i < len; ++i) {
        for (std::size_t w = 0; w < group; ++w) s[w] += p[w * step + i];
      }
      for (std::size_t w = 0; w < group; ++w) store(k + w, s[w]);
    } else {
      for (std::size_t w = 0; w < g; ++w) {
        V s{};
        for (std::size_t i = 0; i < len; ++i) s += p[w * step + i];
        store(k + w, s);
      }
    }
  }
}

// The window sums of one channel: `x[i]` is its frame i.
template <class Samples, class Ready>
std::vector<double> weighted_square_sums(Samples&& x, double rate, std::size_t len, std::size_t step,
                                         std::size_t count, Ready&& ready) {
  std::vector<double> sums(count, 0.0);
  square_sums<double>(
      KWeighting(rate), [&x](std::size_t i) { return x[i]; }, len, step, count, ready,
      [&sums](std::size_t k, double s) { sums[k] = s; });
  return sums;
}

// The window sums of two channels of one length at once: `x0[i]` and
// `x1[i]` are their frame i, read together.
template <class Samples0, class Samples1>
std::array<std::vector<double>, 2> weighted_square_sums_pair(Samples0&& x0, Samples1&& x1, double rate,
                                                             std::size_t len, std::size_t step, std::size_t count) {
  std::array<std::vector<double>, 2> sums{std::vector<double>(count, 0.0), std::vector<double>(count, 0.0)};
  square_sums<v2>(
      KWeightingLanes<v2>{KWeighting(rate)}, [&x0, &x1](std::size_t i) { return v2{x0[i], x1[i]}; }, len, step,
      count, [](std::size_t) {},
      [&sums](std::size_t k, v2 s) {
        sums[0][k] = s[0];
        sums[1][k] = s[1];
      });
  return sums;
}

}  // namespace

namespace {

// The pre-filter's design: a high shelf at its centre frequency with its
// gain, Q and the share of the gain at the band edge (vb = vh^share), then a
// second-order high pass.
constexpr double shelf_centre_hz = 1681.974450955533;
constexpr double shelf_gain_db = 3.999843853973347;
constexpr double shelf_q = 0.7071752369554196;
constexpr double shelf_edge_share = 0.4996667741545416;
constexpr double high_pass_hz = 38.13547087602444;
constexpr double high_pass_q = 0.5003270373238773;

dsp::Coefficients shelf_section(double fs) {
  const double vh = std::pow(10.0, shelf_gain_db / 20.0);
  const double vb = std::pow(vh, shelf_edge_share);
  const double k = std::tan(std::numbers::pi * shelf_centre_hz / fs);
  const double a0 = k * k + (k / shelf_q + 1.0);
  return {(k * k + (k * vb / shelf_q + vh)) / a0, 2.0 * (k * k - vh) / a0, (k * k + (vh - k * vb / shelf_q)) / a0,
          2.0 * (k * k - 1.0) / a0, (k * k + (1.0 - k / shelf_q)) / a0};
}

dsp::Coefficients high_pass_section(double fs) {
  const double k = std::tan(std::numbers::pi * high_pass_hz / fs);
  const double a0 = k * k + (k / high_pass_q + 1.0);
  return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (k * k + (1.0 - k / high_pass_q)) / a0};
}

}  // namespace

KWeighting::KWeighting(double fs) : shelf(shelf_section(fs)), high_pass(high_pass_section(fs)) {}

std::vector<double> KWeighting::process(std::span<const double> samples) {
  std::vector<double> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = process_sample(samples[i]);
  return out;
}

BlockGeometry block_geometry(double sample_rate) {
  std::uint64_t block = round_frames(sample_rate * 400.0 / 1000.0);
  if (block > max_block_frames) block = 0;
  const std::uint64_t hop = round_frames(static_cast<double>(block) * 0.25);
  return {block, hop};
}

double channel_weight(std::size_t index, std::size_t count) {
  if (count < 5) return 1.0;
  if (index == 3) return 0.0;
  if (index == 4 || index == 5) return 1.41;
  return 1.0;
}

namespace {

// Each channel's list depends on that channel alone.
std::vector<std::vector<double>> block_energies_on(Channels channels, double sample_rate, unsigned threads) {
  const auto [block, hop] = block_geometry(sample_rate);
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  std::vector<std::vector<double>> out(channels.size());
  if (block == 0 || hop == 0 || frames < block) return out;
  const std::size_t count = (frames - block) / hop + 1;
  // A channel shorter than channel 0 has only the blocks it holds.
  const auto blocks_of = [&](const std::vector<double>& ch) {
    return ch.size() < block ? 0 : std::min(count, (ch.size() - block) / hop + 1);
  };
  // Two channels of one length share a pass, which takes about as long as
  // one channel's own (its time is the filters' waits, which the pair
  // overlaps): a thread for each would only spend a second core on them.
  struct Pass {
    std::size_t first;  // the pass's first channel
    std::size_t last;   // the channel after it in a pair, else the first again
  };
  std::vector<Pass> passes;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const bool pair = c + 1 < channels.size() && channels[c].size() == channels[c + 1].size() &&
                      blocks_of(channels[c]) > 0;
    passes.push_back({c, pair ? c + 1 : c});
    if (pair) ++c;
  }
  side_by_side(passes.size(), threads, [&](std::size_t k) {
    const auto [c, last] = passes[k];
    if (last != c) {
      auto two = weighted_square_sums_pair(channels[c], channels[last], sample_rate, block, hop,
                                           blocks_of(channels[c]));
      out[c] = std::move(two[0]);
      out[last] = std::move(two[1]);
    } else {
      out[c] = weighted_square_sums(channels[c], sample_rate, block, hop, blocks_of(channels[c]), [](std::size_t) {});
    }
    for (std::size_t d = c; d <= last; ++d) {
      for (auto& e : out[d]) e /= static_cast<double>(block);
    }
  });
  return out;
}

}  // namespace

std::vector<std::vector<double>> block_energies(Channels channels, double sample_rate) {
  return block_energies_on(channels, sample_rate, 1);
}

std::vector<double> channel_block_energies(std::span<const double> channel, double sample_rate,
                                           const std::function<void(std::size_t)>& ready) {
  const auto [block, hop] = block_geometry(sample_rate);
  if (block == 0 || hop == 0 || channel.size() < block) return {};
  const std::size_t count = (channel.size() - block) / hop + 1;
  std::vector<double> out = weighted_square_sums(channel, sample_rate, block, hop, count, ready);
  for (auto& e : out) e /= static_cast<double>(block);
  return out;
}

std::optional<double> integrate_block_energies(std::span<const std::vector<double>> energies) {
  if (energies.empty() || energies[0].empty()) return std::nullopt;
  // Callers give every channel the same number of blocks; a shorter list
  // shortens the integration rather than reading past its end.
  std::size_t n = energies[0].size();
  for (const auto& list : energies) n = std::min(n, list.size());
  if (n == 0) return std::nullopt;
  const std::size_t channels = energies.size();

  std::vector<double> levels(n);
  std::vector<std::size_t> kept;
  kept.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    levels[j] = block_loudness(weighted_block(energies, j));
    if (levels[j] > -70.0) kept.push_back(j);
  }
  if (kept.empty()) return std::nullopt;

  const auto gated_mean = [&](const std::vector<std::size_t>& blocks) {
    double z = 0.0;
    for (std::size_t c = 0; c < channels; ++c) {
      double sum = 0.0;
      for (const std::size_t j : blocks) sum += energies[c][j];
      z += channel_weight(c, channels) * (sum / static_cast<double>(blocks.size()));
    }
    return z;
  };

  const double z_abs = gated_mean(kept);
  const double threshold = block_loudness(z_abs) - 10.0;
  std::vector<std::size_t> relative;
  relative.reserve(kept.size());
  for (const std::size_t j : kept) {
    if (levels[j] > threshold) relative.push_back(j);
  }
  if (relative.empty()) return std::nullopt;
  const double l = block_loudness(gated_mean(relative));
  if (!std::isfinite(l)) return std::nullopt;
  return l;
}

std::optional<double> integrated_loudness(Channels channels, double sample_rate) {
  if (channels.empty()) return std::nullopt;
  const auto energies = block_energies(channels, sample_rate);
  return integrate_block_energies(energies);
}

namespace {

// A channel read a piece at a time: frames [first, first + held) are in
// `piece`, and a read past them asks `fill` for the piece that starts there.
struct PieceReader {
  static constexpr std::size_t piece_frames = 4096;
  const std::function<void(std::size_t, std::span<double>)>& fill;
  std::size_t frames;
  std::vector<double> piece = std::vector<double>(piece_frames);
  std::size_t first = 0;
  std::size_t held = 0;

  double operator[](std::size_t i) {
    if (i - first >= held) {
      first = i;
      held = std::min(piece_frames, frames - i);
      fill(first, std::span<double>(piece.data(), held));
    }
    return piece[i - first];
  }
};

// Each channel's block energies of a signal read by pieces: block_energies'
// lists, bit for bit.
std::vector<std::vector<double>> energies_of_pieces(
    std::size_t channels, std::size_t frames, double sample_rate,
    const std::function<void(std::size_t, std::size_t, std::span<double>)>& fill) {
  const auto [block, hop] = block_geometry(sample_rate);
  std::vector<std::vector<double>> energies(channels);
  if (block == 0 || hop == 0 || frames < block) return energies;
  const std::size_t count = (frames - block) / hop + 1;
  // Two channels at a time, read side by side: a signal shaped again as it
  // is read is then shaped once for both.
  for (std::size_t c = 0; c < channels; c += 2) {
    const std::function<void(std::size_t, std::span<double>)> channel_fill =
        [&](std::size_t first, std::span<double> out) { fill(c, first, out); };
    PieceReader reader{channel_fill, frames};
    if (c + 1 < channels) {
      const std::function<void(std::size_t, std::span<double>)> next_fill =
          [&](std::size_t first, std::span<double> out) { fill(c + 1, first, out); };
      PieceReader next{next_fill, frames};
      auto two = weighted_square_sums_pair(reader, next, sample_rate, block, hop, count);
      energies[c] = std::move(two[0]);
      energies[c + 1] = std::move(two[1]);
    } else {
      energies[c] = weighted_square_sums(reader, sample_rate, block, hop, count, [](std::size_t) {});
    }
  }
  for (auto& list : energies) {
    for (auto& e : list) e /= static_cast<double>(block);
  }
  return energies;
}

}  // namespace

std::optional<double> integrated_loudness_of_pieces(
    std::size_t channels, std::size_t frames, double sample_rate,
    const std::function<void(std::size_t, std::size_t, std::span<double>)>& fill) {
  if (channels == 0) return std::nullopt;
  return integrate_block_energies(energies_of_pieces(channels, frames, sample_rate, fill));
}

std::optional<double> integrated_loudness(Channels channels, double sample_rate, unsigned threads) {
  if (channels.empty()) return std::nullopt;
  const auto energies = block_energies_on(channels, sample_rate, threads);
  return integrate_block_energies(energies);
}

std::vector<std::optional<double>> momentary_of_energies(std::span<const std::vector<double>> energies,
                                                         std::size_t frames, double sample_rate) {
  const auto [block, hop] = block_geometry(sample_rate);
  if (energies.empty() || hop == 0) return {};
  const std::size_t entries = (frames + hop - 1) / hop;
  std::vector<std::optional<double>> out(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint64_t end = (i + 1) * hop;
    if (end < block) continue;
    const std::size_t k = (end - block) / hop;
    if (k >= energies[0].size()) continue;  // every channel has the same count
    const double z = weighted_block(energies, k);
    if (!(z > 0.0)) continue;
    const double l = block_loudness(z);
    if (l > -70.0) out[i] = l;
  }
  return out;
}

std::vector<std::optional<double>> momentary_loudness(Channels channels, double sample_rate) {
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  const std::uint64_t hop = block_geometry(sample_rate).hop;
  if (channels.empty() || hop == 0) return {};
  for (const auto& ch : channels) {
    if (ch.size() != frames) return {};
  }
  return momentary_of_energies(block_energies(channels, sample_rate), frames, sample_rate);
}

std::vector<std::optional<double>> momentary_loudness(const SignalPieces& signal) {
  const std::uint64_t hop = block_geometry(signal.sample_rate).hop;
  if (signal.channels() == 0 || hop == 0 || !signal.one_length()) return {};
  const auto energies = energies_of_pieces(signal.channels(), signal.frames(), signal.sample_rate, signal.fill);
  return momentary_of_energies(energies, signal.frames(), signal.sample_rate);
}

namespace {

// The window lengths of the loudness range at `sample_rate` Hz: 3 s
// windows every second; none where nothing can be measured (under 1 Hz, or
// windows needing gigabytes).
std::optional<std::pair<std::uint64_t, std::uint64_t>> range_windows(double sample_rate) {
  const std::uint64_t window = trunc_frames(sample_rate * 3.0);
  const std::uint64_t step = trunc_frames(sample_rate);
  if (window == 0 || step == 0 || window > max_block_frames * 8) return std::nullopt;
  return std::pair{window, step};
}

}  // namespace

std::optional<double> loudness_range(Channels channels, double sample_rate) {
  const auto windows_of = range_windows(sample_rate);
  // A rate under 1 Hz would step by 0 frames; there is nothing to measure.
  if (channels.empty() || !windows_of) return std::nullopt;
  const auto [window, step] = *windows_of;
  const std::size_t frames = channels[0].size();
  if (frames < window) return std::nullopt;

  const std::size_t count = (frames - window) / step + 1;
  std::vector<double> z(count, 0.0);
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const auto& ch = channels[c];
    const std::size_t windows = ch.size() < window ? 0 : std::min(count, (ch.size() - window) / step + 1);
    const auto sums = weighted_square_sums(ch, sample_rate, window, step, windows, [](std::size_t) {});
    const double w = channel_weight(c, channels.size());
    for (std::size_t k = 0; k < windows; ++k) z[k] += w * (sums[k] / static_cast<double>(window));
  }
  return range_of_windows(z);
}

std::optional<double> range_of_windows(std::span<const double> z) {
  std::vector<double> levels;
  levels.reserve(z.size());
  for (const double zk : z) {
    if (!(zk > 0.0)) continue;
    const double l = block_loudness(zk);
    if (l > -70.0) levels.push_back(l);
  }
  if (levels.size() < 5) return std::nullopt;
  double sum = 0.0;
  for (const double l : levels) sum += l;
  const double gate = sum / static_cast<double>(levels.size()) - 20.0;
  std::vector<double> kept;
  kept.reserve(levels.size());
  for (const double l : levels) {
    if (l > gate) kept.push_back(l);
  }
  if (kept.size() < 5) return std::nullopt;
  std::sort(kept.begin(), kept.end());
  const double last = static_cast<double>(kept.size() - 1);
  return kept[round_frames(last * 0.95)] - kept[round_frames(last * 0.1)];
}

BlockEnergies::BlockEnergies(std::size_t channel_count, double sample_rate) {
  const auto g = block_geometry(sample_rate);
  block = g.block;
  hop = g.hop;
  next_end = block;
  filters.assign(channel_count, KWeighting(sample_rate));
  rings.assign(channel_count, std::vector<double>(block, 0.0));
  energies.assign(channel_count, {});
}

namespace {

// Frames [from, from + run) of the first `channels` channels of `piece`
// through their filters, each square into its ring (of `length`) from `at`
// on, which then moves past them (a run that wraps no ring): channel by
// channel, two side by side so that each filter's waits overlap the
// other's. Every filter sees its samples in order, so every square is the
// one a frame at a time makes.
void square_run(std::vector<KWeighting>& filters, std::vector<std::vector<double>>& rings, std::uint64_t& at,
                std::uint64_t length, Channels piece, std::size_t from, std::size_t run, std::size_t channels) {
  std::size_t c = 0;
  for (; c + 1 < channels; c += 2) {
    KWeighting& f0 = filters[c];
    KWeighting& f1 = filters[c + 1];
    const double* x0 = piece[c].data() + from;
    const double* x1 = piece[c + 1].data() + from;
    double* r0 = rings[c].data() + at;
    double* r1 = rings[c + 1].data() + at;
    for (std::size_t k = 0; k < run; ++k) {
      const double y0 = f0.process_sample(x0[k]);
      const double y1 = f1.process_sample(x1[k]);
      r0[k] = y0 * y0;
      r1[k] = y1 * y1;
    }
  }
  for (; c < channels; ++c) {
    const double* x = piece[c].data() + from;
    double* r = rings[c].data() + at;
    for (std::size_t k = 0; k < run; ++k) {
      const double y = filters[c].process_sample(x[k]);
      r[k] = y * y;
    }
  }
  at += run;
  if (at == length) at = 0;
}

// The squares of a ring of `length` summed in time order, from the oldest
// (at `oldest`).
double ring_sum(const std::vector<double>& ring, std::size_t oldest, std::size_t length) {
  double sum = 0.0;
  for (std::size_t i = oldest; i < length; ++i) sum += ring[i];
  for (std::size_t i = 0; i < oldest; ++i) sum += ring[i];
  return sum;
}

}  // namespace

void BlockEnergies::push_frames(std::span<const std::vector<double>> block_of, std::size_t first, std::size_t count_of) {
  if (block == 0 || hop == 0) return;
  const std::size_t n = std::min(block_of.size(), filters.size());
  // Runs of frames that neither wrap the rings nor pass a block's end: each
  // ring then holds what push_frame leaves in it, so each block's sum is the
  // same.
  for (std::size_t i = first, end = first + count_of; i < end;) {
    const auto run = static_cast<std::size_t>(std::min<std::uint64_t>({end - i, block - pos, next_end - count}));
    square_run(filters, rings, pos, block, block_of, i, run, n);
    i += run;
    count += run;
    if (count == next_end) close_block();
  }
}

std::optional<double> BlockEnergies::integrated() const {
  return filters.empty() ? std::nullopt : integrate_block_energies(energies);
}

void BlockEnergies::push_frame(std::span<const double> frame) {
  if (block == 0 || hop == 0) return;
  const std::size_t n = std::min(frame.size(), filters.size());
  for (std::size_t c = 0; c < n; ++c) {
    const double y = filters[c].process_sample(frame[c]);
    rings[c][pos] = y * y;
  }
  // Counted on, not divided: a division a frame cost as much as the filters.
  if (++pos == block) pos = 0;
  count += 1;
  if (count == next_end) close_block();
}

void BlockEnergies::close_block() {
  next_end += hop;
  for (std::size_t c = 0; c < rings.size(); ++c) {
    energies[c].push_back(ring_sum(rings[c], pos, block) / static_cast<double>(block));
  }
}


LoudnessRangeMeter::LoudnessRangeMeter(std::size_t channels, double sample_rate) {
  const auto windows_of = range_windows(sample_rate);
  if (channels == 0 || !windows_of) return;
  window_ = windows_of->first;
  step_ = windows_of->second;
  filters_.assign(channels, KWeighting(sample_rate));
  rings_.assign(channels, std::vector<double>(window_, 0.0));
}

void LoudnessRangeMeter::add(Channels piece, std::size_t skip, std::size_t count) {
  if (window_ == 0) return;
  const std::size_t channels = filters_.size();
  // Runs of frames that neither wrap the rings nor pass a window's end.
  for (std::size_t i = skip, end = skip + count; i < end;) {
    // The frame count at which the next window ends.
    const std::uint64_t next = frames_ < window_ ? window_ : window_ + ((frames_ - window_) / step_ + 1) * step_;
    const auto run = static_cast<std::size_t>(std::min<std::uint64_t>({end - i, window_ - pos_, next - frames_}));
    square_run(filters_, rings_, pos_, window_, piece, i, run, channels);
    i += run;
    frames_ += run;
    if (frames_ != next) continue;
    // Each window's squares summed in time order from its first, and the
    // channels' weighted means added in channel order, as the whole signal's.
    double z = 0.0;
    for (std::size_t c = 0; c < channels; ++c) {
      z += channel_weight(c, channels) * (ring_sum(rings_[c], pos_, window_) / static_cast<double>(window_));
    }
    z_.push_back(z);
  }
}

std::optional<double> LoudnessRangeMeter::lu() const {
  if (window_ == 0) return std::nullopt;
  return range_of_windows(z_);
}

}  // namespace tarvik::core::analysis

namespace tarvik::core::analysis {
namespace {

constexpr std::size_t window_lanes = 4;

// Block energies of up to four windows of one channel, each filtered from
// rest: energies[lane][j] = (Σ squares of block j in time order) / block.
// KWeighting's lane form and the sums of weighted_square_sums, so every lane
// has the bits of a one-window run.
// `x` holds the channel from the first window's first frame on.
TARVIK_VECTOR_CLONES void window_energies(std::span<const double> x, const KWeighting& k, std::size_t len, std::size_t step,
                     std::size_t lanes_used, std::size_t block, std::size_t hop,
                     std::vector<double>& squares, std::array<std::vector<double>, window_lanes>& energies) {
  KWeightingLanes<v4> filter(k);
  std::size_t start[window_lanes];
  for (std::size_t lane = 0; lane < window_lanes; ++lane)
    start[lane] = std::min(lane, lanes_used - 1) * step;  // unused lanes repeat the last
  squares.resize(len * window_lanes);
  for (std::size_t i = 0; i < len; ++i) {
    const v4 in{x[start[0] + i], x[start[1] + i], x[start[2] + i], x[start[3] + i]};
    const v4 s2 = filter.process_sample(in);
    const v4 square = s2 * s2;
    __builtin_memcpy(&squares[i * window_lanes], &square, sizeof square);
  }
  const std::size_t blocks = (len - block) / hop + 1;
  for (auto& e : energies) e.assign(blocks, 0.0);
  for (std::size_t j = 0; j < blocks; ++j) {
    v4 sum{};
    const double* p = &squares[j * hop * window_lanes];
    for (std::size_t i = 0; i < block; ++i) {
      v4 v;
      __builtin_memcpy(&v, p + i * window_lanes, sizeof v);
      sum += v;
    }
    for (std::size_t lane = 0; lane < window_lanes; ++lane) energies[lane][j] = sum[lane] / static_cast<double>(block);
  }
}

}  // namespace

namespace {

// window_loudness of a signal whose channel c, from frame `from` to `to`, is
// `span_of(c, from, to)`.
template <class SpanOf>
std::vector<std::optional<double>> window_loudness_by(std::size_t channels, std::size_t frames, double sample_rate,
                                                      std::size_t len, std::size_t step, SpanOf&& span_of) {
  const std::size_t count = (frames - len) / step + 1;
  std::vector<std::optional<double>> out(count);
  const auto [block, hop] = block_geometry(sample_rate);
  if (block == 0 || hop == 0 || len < block) return out;  // no block fits a window
  const KWeighting filter(sample_rate);
  std::vector<double> squares;
  std::vector<std::array<std::vector<double>, window_lanes>> energies(channels);
  std::vector<std::vector<double>> one(channels);
  for (std::size_t first = 0; first < count; first += window_lanes) {
    const std::size_t used = std::min(window_lanes, count - first);
    for (std::size_t c = 0; c < channels; ++c) {
      const std::span<const double> x = span_of(c, first * step, (first + used - 1) * step + len);
      window_energies(x, filter, len, step, used, block, hop, squares, energies[c]);
    }
    for (std::size_t lane = 0; lane < used; ++lane) {
      for (std::size_t c = 0; c < channels; ++c) one[c] = energies[c][lane];
      out[first + lane] = integrate_block_energies(one);
    }
  }
  return out;
}

}  // namespace

std::vector<std::optional<double>> window_loudness(Channels channels, double sample_rate, std::size_t len,
                                                   std::size_t step) {
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  if (channels.empty() || len == 0 || step == 0 || len > frames) return {};
  for (const auto& ch : channels) {
    // Ragged buffers have no common windows to compare.
    if (ch.size() < frames) return std::vector<std::optional<double>>((frames - len) / step + 1);
  }
  return window_loudness_by(channels.size(), frames, sample_rate, len, step,
                            [&](std::size_t c, std::size_t from, std::size_t to) {
                              return std::span<const double>(channels[c]).subspan(from, to - from);
                            });
}

std::vector<std::optional<double>> window_loudness(const SignalPieces& signal, std::size_t len, std::size_t step) {
  const std::size_t frames = signal.frames();
  if (signal.channels() == 0 || len == 0 || step == 0 || len > frames) return {};
  if (!signal.one_length()) return std::vector<std::optional<double>>((frames - len) / step + 1);
  std::vector<double> piece;
  return window_loudness_by(signal.channels(), frames, signal.sample_rate, len, step,
                            [&](std::size_t c, std::size_t from, std::size_t to) {
                              piece.resize(to - from);
                              signal.fill(c, from, piece);
                              return std::span<const double>(piece);
                            });
}

}  // namespace tarvik::core::analysis
