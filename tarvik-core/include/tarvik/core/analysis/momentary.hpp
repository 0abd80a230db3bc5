#pragma once
// The momentary loudness trace of a signal given a stretch at a time, as a
// file is read: no channel is ever held whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarvik/core/analysis/loudness.hpp"

namespace tarvik::core::analysis {

// The momentary trace (LUFS per hop, as momentary_loudness gives it) of a
// signal of `frames` frames at `sample_rate` Hz from its channels'
// block_energies lists; empty without lists or at a rate without blocks.
std::vector<std::optional<double>> momentary_of_energies(std::span<const std::vector<double>> energies,
                                                         std::size_t frames, double sample_rate);

// `momentary_loudness` of channels given a stretch of every channel at a
// time, in order (stretches of any length): the same values, to the bit,
// holding one 400 ms block of squares per channel.
class MomentaryLoudnessMeter {
 public:
  MomentaryLoudnessMeter(std::size_t channels, double sample_rate);
  // Frames [skip, skip + count) of stretch[c] continue channel c.
  void add(Channels stretch, std::size_t skip, std::size_t count);
  // LUFS per hop of the frames given so far; empty as momentary_loudness is.
  std::vector<std::optional<double>> lufs() const;
  // The integrated loudness (LUFS) of the frames given so far, from the same
  // blocks: integrated_loudness's value of them held whole, to the bit.
  std::optional<double> integrated() const;

 private:
  struct Channel {
    KWeighting filter;
    std::vector<double> squares;  // the last block's squares, a ring
    std::size_t pos = 0;          // the oldest square
    std::vector<double> energies;
  };
  double sample_rate_;
  std::uint64_t block_ = 0;
  std::uint64_t hop_ = 0;
  std::vector<Channel> channels_;
  std::uint64_t frames_ = 0;
};

}  // namespace tarvik::core::analysis
