#pragma once
// The WAV reader: RIFF/WAVE headers in PCM, IEEE-float and extensible forms.
// Its refusals are worded as the engine's read-failure words expect them:
// "Ill-formed WAVE file: …", "The wave format of the file is not supported.",
// "Failed to read enough bytes." and "failed to fill whole buffer".
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "pcm.hpp"
#include "source.hpp"

namespace tarvik::io::decode {

struct WavHeader {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  // Valid bits per sample (the extensible form's valid bits when it gives
  // them) and the bytes each sample takes in the data.
  PcmLayout layout;
  std::uint64_t data_offset = 0;
  // Samples (not frames) the data chunk declares; a multiple of `channels`.
  std::uint32_t samples = 0;

  std::uint64_t block_align() const { return std::uint64_t{channels} * layout.container_bytes; }
  std::uint64_t frames() const { return channels == 0 ? 0 : samples / channels; }
};

// Parses the headers up to the data chunk; the failure is the reason text.
std::expected<WavHeader, std::string> read_wav_header(const ByteSource& source);

// Why the samples of this header cannot be decoded, if they cannot (checked
// when the first sample is read).
std::expected<void, std::string> wav_samples_readable(const WavHeader& header);

// True when a float holds every sample of this header exactly (integers of
// up to 24 valid bits, 32-bit floats), or when its samples cannot be read at
// all (the decode then refuses them as it always does).
bool wav_floats_hold(const WavHeader& header);

// Decodes `count` frames from frame `first` into `channels` (resized to hold
// exactly them); the failure is the reason text ("Failed to read enough
// bytes." when the data ends early). Reserves no more than the bytes there.
// T is double or float (for a header wav_floats_hold accepts).
template <class T>
std::expected<void, std::string> read_wav_frames(const ByteSource& source, const WavHeader& header,
                                                 std::uint64_t first, std::uint64_t count,
                                                 std::vector<std::vector<T>>& channels);

}  // namespace tarvik::io::decode
