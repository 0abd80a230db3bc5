#pragma once
// Constant-bit-rate MP3 encoding over LAME (quality 0, joint stereo or
// mono, LAME's info frame written over the first frame), the MP3 back-end
// delivery reaches through its `Codec`.
#include <functional>
#include <optional>
#include <string>
#include <cstdint>
#include <span>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/delivery.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::io::mp3 {

// LAME's encoder at `kbps` kbit/s, with an MP3 decoder beside it to measure
// what was encoded. Every call opens and closes its own LAME handle and
// decoder, so one value serves several threads at once.
// "cannot write MP3 with {} channels" unless `channels` is 1 or 2; else
// absent. Asked before anything of an export is written.
std::optional<std::string> channels_refusal(std::size_t channels);

struct Lame final : core::chain::Codec {
  std::uint32_t kbps = 320;

  explicit Lame(std::uint32_t kbps_ = 320) : kbps(kbps_) {}

  // The whole buffer as one complete MP3 stream (no ID3 tag) whose first
  // frame is LAME's info frame. The rate must be within 1 Hz (exclusive) of
  // an MPEG rate from 8000 to 48000 Hz; 1 or 2 channels.
  core::Result<std::vector<std::uint8_t>> encode(const core::AudioBuffer& buffer) const override;

  // The same of the buffer with every sample multiplied by `gain`, each
  // product made as the samples are converted for the encoder.
  core::Result<std::vector<std::uint8_t>> encode_scaled(const core::AudioBuffer& buffer, double gain) const override;

  // Fills `left` and `right` (`right` left empty for one channel) with the
  // next samples as the encoder takes them: at least one frame and at most
  // `most`; the sentence of a failure ends the encode with it.
  using Fill = std::function<core::Result<void>(std::size_t most, std::vector<float>& left, std::vector<float>& right)>;

  // The same stream of `frames` frames of `channels` channels at
  // `sample_rate` Hz, given a piece at a time by `fill`: the bytes `encode`
  // gives of a buffer whose samples convert to these; the same refusals.
  core::Result<std::vector<std::uint8_t>> encode_pieces(std::size_t channels, std::size_t frames, double sample_rate,
                                                        const Fill& fill) const;

  // True peak in dBTP of the bytes decoded (−200.0 when silent); the
  // decoder's sentence when they cannot be decoded.
  core::Result<double> peak_dbtp(std::span<const std::uint8_t> bytes) const override;

  // The bytes decoded, untrimmed.
  core::Result<core::AudioBuffer> decode(std::span<const std::uint8_t> bytes) const override;
};

}  // namespace tarvik::io::mp3
