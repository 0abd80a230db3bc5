#pragma once
// AudioBuffer: the planar audio every subsystem exchanges.
#include <cstddef>
#include <span>
#include <vector>

namespace tarvik::core {

struct AudioBuffer {
  // One sequence of samples per channel, full scale ±1.0; every channel has
  // the same length (the frame count).
  std::vector<std::vector<double>> channels;
  // Frames per second, in Hz.
  double sample_rate = 0.0;

  // Frames: the length of channel 0, 0 without channels.
  std::size_t len() const { return channels.empty() ? 0 : channels[0].size(); }
  // True without channels or when channel 0 has no samples.
  bool is_empty() const { return len() == 0; }
  // Per frame the mean of the channels (summed in channel order, divided by
  // the channel count); empty without channels.
  std::vector<double> to_mono() const;
  // The frames [first, first + into.size()) of to_mono(), bit for bit, into
  // `into`: for a reader that never holds the whole mix.
  void mono_into(std::size_t first, std::span<double> into) const;
};

// A read-only view of per-channel sample sequences.
using Channels = std::span<const std::vector<double>>;

}  // namespace tarvik::core
