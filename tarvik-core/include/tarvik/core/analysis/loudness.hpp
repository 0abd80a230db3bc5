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
#include <optional>
#include <span>
#include <vector>

#include "tarvik/core/buffer.hpp"

namespace tarvik::core::analysis {

// The two-stage loudness pre-filter of one channel (high shelf, then high
// pass), direct form I with its own state.
struct KWeighting {
  double b0_1, b1_1, b2_1, a1_1, a2_1;
  double x1_1 = 0, x2_1 = 0, y1_1 = 0, y2_1 = 0;
  double b0_2, b1_2, b2_2, a1_2, a2_2;
  double x1_2 = 0, x2_2 = 0, y1_2 = 0, y2_2 = 0;

  explicit KWeighting(double sample_rate);

  // One sample through both stages, continuing from the current state.
  double process_sample(double x) {
    const double s1 = b0_1 * x + b1_1 * x1_1 + b2_1 * x2_1 - a1_1 * y1_1 - a2_1 * y2_1;
    x2_1 = x1_1;
    x1_1 = x;
    y2_1 = y1_1;
    y1_1 = std::fabs(s1) < 1e-30 ? 0.0 : s1;
    const double s2 = b0_2 * s1 + b1_2 * x1_2 + b2_2 * x2_2 - a1_2 * y1_2 - a2_2 * y2_2;
    x2_2 = x1_2;
    x1_2 = s1;
    y2_2 = y1_2;
    y1_2 = std::fabs(s2) < 1e-30 ? 0.0 : s2;
    return s2;
  }

  // A sequence through the filter, continuing from the current state.
  std::vector<double> process(std::span<const double> samples);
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

// The integrated loudness (LUFS) of every window [k·step, k·step + len) of
// all channels that fits in channel 0, each measured as its own signal (the
// filter starting from rest): the same values as integrated_loudness of each
// window's copy, computed four windows at a time.
std::vector<std::optional<double>> window_loudness(Channels channels, double sample_rate, std::size_t len,
                                                   std::size_t step);

// The gated integration of per-channel block mean squares, in LUFS; absent
// when there are no blocks or the gates leave nothing.
std::optional<double> integrate_block_energies(std::span<const std::vector<double>> energies);

// Momentary loudness in LUFS, one entry per hop: entry i belongs to the hop
// ending at frame (i + 1)·hop. Absent entries are silence, gated, or before
// the first full block. Empty without channels or with unequal channels.
std::vector<std::optional<double>> momentary_loudness(Channels channels, double sample_rate);

// Loudness range in LU (3 s windows every second, gated at −70 LUFS and 20 dB
// under the mean window level, 95th minus 10th percentile); absent when
// fewer than 5 windows survive either gate.
std::optional<double> loudness_range(Channels channels, double sample_rate);

// Per-channel block mean squares of the K-weighted channels (the blocks of
// integrated and momentary loudness). Lists are empty when the signal is
// shorter than one block.
std::vector<std::vector<double>> block_energies(Channels channels, double sample_rate);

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

  BlockEnergies(std::size_t channel_count, double sample_rate);

  // One frame, one sample per channel; samples beyond the channel count are
  // ignored.
  void push_frame(std::span<const double> frame);
};

}  // namespace tarvik::core::analysis
