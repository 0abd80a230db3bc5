#pragma once
// The three-band Linkwitz-Riley crossover (fourth order at both edges) the
// multiband stage splits with. low + mid + high is an all-pass version of
// the input: flat in magnitude, not the input itself.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::dsp {

// A caller splitting audio constructs one and runs `split_block` over each
// channel's blocks in order; it has no delay to flush.
class Crossover {
 public:
  // The sections of one channel, in the order the signal meets them.
  struct ChannelState {
    Biquad lp1a, lp1b;  // low passes at edge 1
    Biquad hp1a, hp1b;  // high passes at edge 1
    Biquad lp2a, lp2b;  // low passes at edge 2
    Biquad hp2a, hp2b;  // high passes at edge 2
    Biquad ap2;         // all pass at edge 2, aligning the low band's phase
  };

  // Edges in Hz: edge 1 between low and mid, edge 2 between mid and high.
  Crossover(std::size_t channels, double edge1_hz, double edge2_hz, double sample_rate);

  // Splits one block of channel `channel` into the three bands, continuing
  // from that channel's state. Each output is first resized to the block's
  // length; none may be the input itself. An index at or above the channel
  // count is a fault of the caller (std::out_of_range).
  void split_block(std::size_t channel, std::span<const double> samples, std::vector<double>& low,
                   std::vector<double>& mid, std::vector<double>& high);
  // The same for channels `first` and `first + 1` at once (each block's
  // outputs into `a` and `b`: low, mid, high), their samples run side by side
  // in the lanes of one vector: the bands split_block gives each, to the
  // bit, in about half the time. Blocks of unequal length, or a pair past the
  // channel count, are a fault of the caller (std::out_of_range).
  void split_pair(std::size_t first, std::span<const double> a_samples, std::span<const double> b_samples,
                  const std::array<std::vector<double>*, 3>& a, const std::array<std::vector<double>*, 3>& b);

  // Clears every section's state (coefficients stay).
  void reset();

  std::size_t channels() const { return sections_.size(); }

  // ----- A pass split across threads -----
  // The sections of every channel as they stand (coefficients and state),
  // for a pass that runs them apart, and the same handed back: `sections`
  // holds one entry per channel of this crossover, taken from one of the
  // same edges and rate (a wrong count is a fault of the caller,
  // std::invalid_argument).
  const std::vector<ChannelState>& sections() const { return sections_; }
  void resume(std::vector<ChannelState> sections);

 private:
  std::vector<ChannelState> sections_;  // one per channel
};

}  // namespace tarvik::core::dsp
