#pragma once
// Quantisation of f64 samples to integer sample codes with TPDF dither,
// keeping runs of digital silence exactly silent.
#include <cstdint>
#include <span>
#include <vector>

#include "tarvik/core/buffer.hpp"

namespace tarvik::core::dsp {

// One flag per sample: true inside every run of samples equal to 0.0 (−0.0
// included, NaN not) at least `min_run` long, and across a channel made only
// of zeros whatever its length. `min_run` 0 marks nothing.
std::vector<bool> silence_mask(std::span<const double> samples, std::uint64_t min_run);

// Integer codes, one sequence per channel of the channel's length: each
// sample times `full_scale` plus triangular dither (one LSB peak), rounded
// half away from zero and held within `min` … `max` (min ≤ max). Samples in
// the silence mask give 0, as does an unmasked NaN. Each channel has its own
// generator seeded from `seed` and its index, stepped for every sample, so
// the same input, seed and bounds always give the same codes. Delivery uses
// full_scale 32768 (16-bit) or 8388608 (24-bit), min = −full_scale,
// max = full_scale − 1.
std::vector<std::vector<std::int32_t>> quantise(Channels channels, double full_scale, std::int32_t min,
                                                std::int32_t max, std::uint64_t seed, std::uint64_t min_run);

// The codes `quantise` gives for channels of equal length, made a piece at a
// time so that they are never held whole: the same generators, silence runs
// and bounds, so any split into pieces gives the same codes. The channels
// are read, not copied, and must outlive the quantiser.
class Quantiser {
 public:
  Quantiser(Channels channels, double full_scale, std::int32_t min, std::int32_t max, std::uint64_t seed,
            std::uint64_t min_run);
  // Without channels: each piece is given to `next` as it is made, for
  // `channels` channels of `frames` frames.
  Quantiser(std::size_t channels, std::size_t frames, double full_scale, std::int32_t min, std::int32_t max,
            std::uint64_t seed, std::uint64_t min_run);
  // The next `n` codes of every channel into out[c] (resized to n); past the
  // channels' end a fault.
  void next(std::size_t n, std::vector<std::vector<std::int32_t>>& out);
  // The same from `piece`, whose channels hold the next `n` frames and the
  // `min_run` after them (fewer only where the channels end); a piece
  // holding less is a fault.
  void next(Channels piece, std::size_t n, std::vector<std::vector<std::int32_t>>& out);
  // Frames a piece holds after its codes' (`min_run`).
  std::uint64_t reads_ahead() const { return min_run_; }

 private:
  struct Lane {
    std::uint64_t state = 0;
    std::size_t run_end = 0;  // end of the run of zeros the last sample was in, as far as it was held
    bool run_silent = false;  // that run is in the silence mask
    bool run_open = false;    // that run went on past what was held
  };
  void codes_of(Channels from, std::size_t first, std::size_t n, std::vector<std::vector<std::int32_t>>& out);

  Channels channels_;
  std::size_t frames_;
  double full_scale_;
  std::int32_t min_;
  std::int32_t max_;
  std::uint64_t min_run_;
  std::size_t at_ = 0;
  std::vector<Lane> lanes_;
};

}  // namespace tarvik::core::dsp
