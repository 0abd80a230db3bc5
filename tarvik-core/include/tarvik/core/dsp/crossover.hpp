#pragma once
// The three-band Linkwitz-Riley crossover (fourth order at both edges) the
// multiband stage splits with. low + mid + high is an all-pass version of
// the input: flat in magnitude, not the input itself.
#include <cstddef>
#include <span>
#include <vector>

#include "tarvik/core/dsp/biquad.hpp"

namespace tarvik::core::dsp {

struct Crossover {
  // The sections of one channel, in the order the signal meets them.
  struct ChannelState {
    Biquad lp1a, lp1b;  // low passes at edge 1
    Biquad hp1a, hp1b;  // high passes at edge 1
    Biquad lp2a, lp2b;  // low passes at edge 2
    Biquad hp2a, hp2b;  // high passes at edge 2
    Biquad ap2;         // all pass at edge 2, aligning the low band's phase
  };

  std::vector<ChannelState> channels;

  // Edges in Hz: edge 1 between low and mid, edge 2 between mid and high.
  Crossover(std::size_t channels, double edge1_hz, double edge2_hz, double sample_rate);

  // Splits one block of channel `channel` into the three bands, continuing
  // from that channel's state. Each output is first resized to the block's
  // length; none may be the input itself. An index at or above the channel
  // count is a fault of the caller (std::out_of_range).
  void split_block(std::size_t channel, std::span<const double> samples, std::vector<double>& low,
                   std::vector<double>& mid, std::vector<double>& high);

  // Clears every section's state (coefficients stay).
  void reset();
};

using ChannelState = Crossover::ChannelState;

}  // namespace tarvik::core::dsp
