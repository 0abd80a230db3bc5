#pragma once
// The chain's three-band stage: every channel is split at two edges by the
// Linkwitz-Riley crossover, each band scaled by a fixed gain, optionally
// shaved of short peaks with a lookahead, and summed back.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "tarvik/core/dsp/crossover.hpp"
#include "tarvik/core/dsp/shaver.hpp"

namespace tarvik::core::dsp {

struct MultibandParams {
  std::optional<ShaverParams> shaver;  // absent: no shaving
  std::array<double, 2> edges{};       // Hz: low/mid, then mid/high
  std::array<double, 3> gains_db{};    // low, mid, high band gains, dB (−6 … +6)

  // Equal when edges, gains and shavers (both absent, or both present with
  // equal values) compare equal as floats: NaN equals nothing, −0.0 equals 0.0.
  friend bool operator==(const MultibandParams&, const MultibandParams&) = default;
};

struct Multiband {
  MultibandParams params;  // after clamping
  Crossover crossover;
  // Scratch per band (low, mid, high), one sequence per channel; reused from
  // block to block so a block allocates nothing once they have grown.
  std::array<std::vector<std::vector<double>>, 3> bands;
  std::optional<PeakShaver> shaver;
  std::size_t channels = 0;
  std::array<double, 3> gains{};  // linear band gains

  // Keeps `params` with each of its gains_db clamped into −6 … +6 dB; rate
  // in Hz.
  Multiband(std::size_t channels, MultibandParams params, double sample_rate);

  // Frames of delay: the shaver's lookahead, 0 without a shaver.
  std::size_t latency() const { return shaver ? shaver->lookahead : 0; }

  // Processes a block in place; a block whose channel count differs from the
  // stage's (or has none) is left unchanged.
  void process_block(std::span<std::vector<double>> block);

  // process_block's parts, for callers that run them apart: channel t of a
  // block split into its three bands, each scaled by its gain (the
  // crossover's state of that channel moves on), and the shaved bands
  // summed into the block.
  void split_channel(std::size_t t, std::span<const double> samples, std::vector<double>& low,
                     std::vector<double>& mid, std::vector<double>& high);
  static void sum_bands(std::span<const std::vector<double>> low, std::span<const std::vector<double>> mid,
                        std::span<const std::vector<double>> high, std::span<std::vector<double>> block);

  // The latency tail, `latency()` frames per channel (empty without a
  // shaver), from running that many zero frames; then the stage is as new.
  std::vector<std::vector<double>> flush();

  // An independent copy for checkpoints, continuing exactly as this stage
  // would, with fresh empty band scratch.
  Multiband snapshot() const;

 private:
  Multiband(const Multiband& from, bool with_bands);
};

}  // namespace tarvik::core::dsp
