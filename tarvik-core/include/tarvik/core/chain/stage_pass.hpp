#pragma once
// The generic stage pass: one chain stage over a whole file in blocks of one
// second, taking a checkpoint of the stage before every block and removing
// the stage's delay, so that the output has the input's length and output
// frame k belongs to input frame k.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/numeric.hpp"

namespace tarvik::core::chain {

// Frames between checkpoints: the rate (Hz) to the nearest whole frame, at
// least 1 (one second; a negative or NaN rate gives 1).
inline std::size_t checkpoint_hop(double sample_rate) {
  const std::uint64_t hop = round_frames(sample_rate);
  return hop < 1 ? 1 : static_cast<std::size_t>(hop);
}

// Frames [from, to) of every channel into `block`, reusing its room; a
// channel shorter than `to` gives what it has of the range.
inline void copy_range(Channels channels, std::size_t from, std::size_t to, std::vector<std::vector<double>>& block) {
  block.resize(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const std::size_t size = channels[c].size();
    const std::size_t a = std::min(from, size), b = std::min(std::max(to, from), size);
    block[c].assign(channels[c].begin() + static_cast<std::ptrdiff_t>(a),
                    channels[c].begin() + static_cast<std::ptrdiff_t>(b));
  }
}

// Runs `stage` (built for the audio's channels and rate, delaying by
// `latency` frames) over `audio`. Before each block, when `checkpoints` is
// given, `checkpoint(stage)` is appended to it; after the last block
// `tail(stage)` (one sequence per channel, possibly empty) is appended to the
// output. The caller's audio is never changed.
template <class Stage, class Entry, class Checkpoint, class Tail>
AudioBuffer stage_pass(const AudioBuffer& audio, Stage& stage, std::size_t latency, std::vector<Entry>* checkpoints,
                       Checkpoint checkpoint, Tail tail) {
  const std::size_t n = audio.len();
  const std::size_t hop = checkpoint_hop(audio.sample_rate);
  AudioBuffer out;
  out.sample_rate = audio.sample_rate;
  out.channels.resize(audio.channels.size());
  for (auto& c : out.channels) c.reserve(n + latency);
  std::vector<std::vector<double>> block;
  for (std::size_t p = 0; p < n; p += hop) {
    if (checkpoints != nullptr) checkpoints->push_back(checkpoint(stage));
    copy_range(audio.channels, p, std::min(p + hop, n), block);
    stage.process_block(std::span<std::vector<double>>(block));
    for (std::size_t c = 0; c < block.size(); ++c) out.channels[c].insert(out.channels[c].end(), block[c].begin(), block[c].end());
  }
  const std::vector<std::vector<double>> rest = tail(stage);
  for (std::size_t c = 0; c < out.channels.size() && c < rest.size(); ++c) {
    out.channels[c].insert(out.channels[c].end(), rest[c].begin(), rest[c].end());
  }
  for (auto& c : out.channels) {
    c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(std::min(latency, c.size())));
    c.resize(std::min(c.size(), n));
  }
  return out;
}

// The same pass over `audio` changed in place, bit for bit the output of
// `stage_pass`, without a second whole buffer: each block is read before any
// output lands on its frames (the output lags the input by the delay). Audio
// whose channels differ in length goes through `stage_pass`.
template <class Stage, class Entry, class Checkpoint, class Tail>
void stage_pass_in_place(AudioBuffer& audio, Stage& stage, std::size_t latency, std::vector<Entry>* checkpoints,
                         Checkpoint checkpoint, Tail tail) {
  const std::size_t n = audio.len();
  for (const auto& c : audio.channels) {
    if (c.size() != n) {
      audio = stage_pass(audio, stage, latency, checkpoints, checkpoint, tail);
      return;
    }
  }
  const std::size_t hop = checkpoint_hop(audio.sample_rate);
  // Output frames of each channel so far, the delay's included.
  std::vector<std::size_t> produced(audio.channels.size(), 0);
  // The next output frame of channel c lands on frame (its index − latency)
  // when that is a frame of the audio.
  const auto land = [&](std::size_t c, double v) {
    const std::size_t at = produced[c]++;
    if (at >= latency && at - latency < n) audio.channels[c][at - latency] = v;
  };
  std::vector<std::vector<double>> block;
  for (std::size_t p = 0; p < n; p += hop) {
    if (checkpoints != nullptr) checkpoints->push_back(checkpoint(stage));
    copy_range(audio.channels, p, std::min(p + hop, n), block);
    stage.process_block(std::span<std::vector<double>>(block));
    for (std::size_t c = 0; c < block.size(); ++c) {
      // A stage gives back a block the length it took; more would land on
      // frames not yet read.
      if (block[c].size() > std::min(p + hop, n) - p) throw std::logic_error("a stage lengthened its block");
      for (const double v : block[c]) land(c, v);
    }
  }
  const std::vector<std::vector<double>> rest = tail(stage);
  for (std::size_t c = 0; c < audio.channels.size(); ++c) {
    if (c < rest.size()) {
      for (const double v : rest[c]) land(c, v);
    }
    // stage_pass's length: what came out, less the delay, at most n.
    const std::size_t out = produced[c];
    audio.channels[c].resize(std::min(out - std::min(latency, out), n));
  }
}

}  // namespace tarvik::core::chain
