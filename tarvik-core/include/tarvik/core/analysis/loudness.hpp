#pragma once
// Loudness after ITU-R BS.1770: K-weighting, gated integrated loudness (LUFS),
// the momentary trace, this system's loudness range (LU), and the streaming
// block-energy accumulator that lets a render predict its own loudness
// bit-exactly.
//
// Sample rates are in Hz. Rates below 1 Hz are not meaningful here: they give
// blocks of 0 frames, so every measurement is absent (or empty). Rates so high
// that one 400 ms block would pass 2^26 frames (over about 167 MHz) are
// treated the same way rather than allocating gigabytes.
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tarvik/core/analysis/pieces.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::analysis {

// The two-stage loudness pre-filter of one channel: a high shelf (about
// +4 dB above 1.7 kHz), then a high pass (about 38 Hz), each a Biquad with its
// own state.
struct KWeighting {
  dsp::Biquad shelf;
  dsp::Biquad high_pass;

  explicit KWeighting(double sample_rate);

  // One sample through both stages, continuing from the current state.
  double process_sample(double x) { return high_pass.process_sample(shelf.process_sample(x)); }

  // A sequence through the filter, continuing from the current state.
  std::vector<double> process(std::span<const double> samples);
};

// The same filter on the lanes of V (a GCC vector of doubles) at once, from
// rest, each lane its own signal: each lane has the bits of a KWeighting run
// alone, so several windows or channels can be filtered side by side.
template <class V>
struct KWeightingLanes {
  dsp::BiquadLanes<V> shelf;
  dsp::BiquadLanes<V> high_pass;

  explicit KWeightingLanes(const KWeighting& k) : shelf(k.shelf.coefficients), high_pass(k.high_pass.coefficients) {}

  V process_sample(V x) { return high_pass.process_sample(shelf.process_sample(x)); }
};

// 400 ms blocks every 100 ms, in frames (17640 / 4410 at 44.1 kHz).
struct BlockGeometry {
  std::uint64_t block;
  std::uint64_t hop;
};
BlockGeometry block_geometry(double sample_rate);

// Weight of channel `index` among `count` channels in every weighted sum:
// with 5 or more channels index 3 counts 0.0 and indices 4 and 5 count 1.41.
double channel_weight(std::size_t index, std::size_t count);

// Integrated loudness in LUFS; absent for silence, for signals shorter than
// one block, or when the gates leave nothing.
std::optional<double> integrated_loudness(Channels channels, double sample_rate);

// The same value, the channels' block energies measured side by side on up
// to `threads` threads.
std::optional<double> integrated_loudness(Channels channels, double sample_rate, unsigned threads);

// The integrated loudness (LUFS) of a signal of `channels` channels of
// `frames` frames each that is never held whole: `fill(c, first, out)` writes
// channel c's frames [first, first + out.size()) into `out`, asked for in
// rising order within each channel, two channels side by side (0 and 1,
// then 2 and 3, …). The value integrated_loudness
// gives of the whole signal, bit for bit; absent as it is absent.
std::optional<double> integrated_loudness_of_pieces(
    std::size_t channels, std::size_t frames, double sample_rate,
    const std::function<void(std::size_t, std::size_t, std::span<double>)>& fill);

// The integrated loudness (LUFS) of every window [k·step, k·step + len) of
// all channels that fits in channel 0, each measured as its own signal (the
// filter starting from rest): the same values as integrated_loudness of each
// window's copy, computed four windows at a time.
std::vector<std::optional<double>> window_loudness(Channels channels, double sample_rate, std::size_t len,
                                                   std::size_t step);
// The same of a signal read by pieces, bit for bit.
std::vector<std::optional<double>> window_loudness(const SignalPieces& signal, std::size_t len, std::size_t step);

// The gated integration of per-channel block mean squares, in LUFS; absent
// when there are no blocks or the gates leave nothing.
std::optional<double> integrate_block_energies(std::span<const std::vector<double>> energies);

// Momentary loudness in LUFS, one entry per hop: entry i belongs to the hop
// ending at frame (i + 1)·hop. Absent entries are silence, gated, or before
// the first full block. Empty without channels or with unequal channels.
std::vector<std::optional<double>> momentary_loudness(Channels channels, double sample_rate);
// The same of a signal read by pieces (each channel in rising order, one
// channel after the other), bit for bit; empty also for channels of
// unequal lengths.
std::vector<std::optional<double>> momentary_loudness(const SignalPieces& signal);

// Loudness range in LU (3 s windows every second, gated at −70 LUFS and 20 dB
// under the mean window level, 95th minus 10th percentile); absent when
// fewer than 5 windows survive either gate.
std::optional<double> loudness_range(Channels channels, double sample_rate);

// The loudness range (LU) of the weighted mean squares of the 3-second
// windows, in order: the gates and percentiles of `loudness_range`.
std::optional<double> range_of_windows(std::span<const double> window_energies);

// `loudness_range` of channels given a piece of every channel at a time, in
// order: the same value, to the bit, holding one window of squares per
// channel.
class LoudnessRangeMeter {
 public:
  LoudnessRangeMeter(std::size_t channels, double sample_rate);
  // Frames [skip, skip + count) of piece[c] continue channel c.
  void add(Channels piece, std::size_t skip, std::size_t count);
  // LU of the frames given so far; absent as `loudness_range` is absent.
  std::optional<double> lu() const;

 private:
  std::uint64_t window_ = 0;  // frames; 0 measures nothing
  std::uint64_t step_ = 0;
  std::vector<KWeighting> filters_;
  std::vector<std::vector<double>> rings_;  // each channel's last window of squares
  std::uint64_t pos_ = 0;                   // oldest square of the rings
  std::uint64_t frames_ = 0;
  std::vector<double> z_;  // weighted mean square of each window so far
};

// Per-channel block mean squares of the K-weighted channels (the blocks of
// integrated and momentary loudness). Lists are empty when the signal is
// shorter than one block.
std::vector<std::vector<double>> block_energies(Channels channels, double sample_rate);

// One channel's list of `block_energies` for a signal whose channels all
// have this length, measured while the channel is still being written:
// `ready(end)` is called before frames below `end` are first read and
// returns once they are there. The same values, bit for bit.
std::vector<double> channel_block_energies(std::span<const double> channel, double sample_rate,
                                           const std::function<void(std::size_t)>& ready);

// Streaming block energies: fed a signal frame by frame, `energies` equals
// block_energies of the whole signal, value for value and bit for bit.
struct BlockEnergies {
  std::vector<KWeighting> filters;
  std::vector<std::vector<double>> rings;
  std::vector<std::vector<double>> energies;
  std::uint64_t block = 0;
  std::uint64_t hop = 0;
  std::uint64_t pos = 0;
  std::uint64_t count = 0;
  std::uint64_t next_end = 0;  // the frame count at which the next block ends

  BlockEnergies(std::size_t channel_count, double sample_rate);

  // One frame, one sample per channel; samples beyond the channel count are
  // ignored.
  void push_frame(std::span<const double> frame);
  // Frames [first, first + count) of `block` (one sequence per channel), in
  // order.
  void push_frames(std::span<const std::vector<double>> block, std::size_t first, std::size_t count);
  // The integrated loudness of the frames pushed (LUFS), as
  // integrated_loudness gives of them: absent without channels, and as it
  // is absent.
  std::optional<double> integrated() const;
  // The block that ends at the frame just pushed: each channel's mean
  // square onto its energies.
  void close_block();
};

}  // namespace tarvik::core::analysis
