#pragma once
// Source decoding: WAV, AIFF, AIFF-C and FLAC files into planar f64 audio,
// whole or by frame region. Every failure is one finished sentence naming the
// path in its display form; the engine searches those sentences for fixed
// reason words ("(truncated?)", "malformed stream", "unsupported feature",
// "Ill-formed WAVE file", ...), so their wording is part of this interface.
//
// The reader is chosen by the extension (ASCII lower-cased): "wav" is read by
// the WAV reader; "aif", "aiff", "aifc" and "flac" by the content reader,
// which recognises FLAC, AIFF/AIFF-C and MPEG layer III (after ID3v2 tags) by
// their bytes, whatever the extension says. Anything else is refused before
// the file is opened. Files that are not regular (FIFOs, devices, folders)
// are refused before they are read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/error.hpp"
#include "tarvik/core/float_source.hpp"

namespace tarvik::io::decode {

// The highest sample rate a file may declare, Hz: the highest rate audio is
// recorded and sold at (768 kHz, four times DXD's 192 kHz family). A header
// beyond it is damage, and the work after decoding (the limiter, the
// windows, the preview) is sized by the rate, not by the frames there are.
inline constexpr std::uint32_t highest_sample_rate = 768000;

// "cannot read {shown}: sample rate {} Hz is above 768000 Hz, the highest
// rate audio is recorded at" for a rate above it; else absent.
std::optional<std::string> rate_refusal(std::string_view shown, std::uint64_t rate);

// Decoded audio and the integer word length it was stored with.
struct Decoded {
  // Samples in [−1, 1) for integer sources (code ÷ 2^(bits−1)), unchanged for
  // float sources; `sample_rate` is the file's whole-number rate in Hz.
  core::AudioBuffer buffer;
  // Bits per sample of an integer source (e.g. 16, 20, 24); absent for
  // floating-point sources and when no audio was decoded.
  std::optional<std::uint32_t> source_bits;
  // A whole-file read's hash of the file's bytes as the decode read them
  // (read_hash::Running): another whole read of the same bytes gives the
  // same value. Absent for a region read.
  std::optional<std::uint64_t> read_hash;
};

// The whole file. A content stream that declares a frame count and ends
// short of it is refused ("cannot read {} whole: … (truncated?)").
core::Result<Decoded> read_audio_with_format(const std::filesystem::path& path);

// Decoded audio held as 32-bit floats, for a source whose every sample a
// float holds exactly.
struct DecodedFloats {
  // Each sample the float whose double is read_audio_with_format's sample.
  core::FloatSource source;
  std::optional<std::uint32_t> source_bits;  // as Decoded's
  std::optional<std::uint64_t> read_hash;    // as Decoded's of a whole read
};

// The whole file as read_audio_with_format reads it (the same bytes in the
// same order, the same refusals word for word), never holding a channel as
// doubles; none, told from the header before a sample is decoded, when a
// float cannot hold the samples exactly (integers of more than 24 bits,
// 64-bit floats): read_audio_with_format is then the way to read it.
core::Result<std::optional<DecodedFloats>> read_audio_as_floats(const std::filesystem::path& path);

// Frames [start, end′) where end′ is end clamped to the file's frame count;
// every channel holds exactly end′ − start frames and frame 0 of the result is
// frame `start` of the file. start ≥ end is refused before anything else.
core::Result<Decoded> read_audio_region(const std::filesystem::path& path, std::uint64_t start, std::uint64_t end);

// What a file's header says of its audio, read without decoding a sample:
// enough to tell how much memory its decode and mastering will take.
struct Shape {
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
  // Frames the header declares, capped by what the file's bytes could hold
  // (for FLAC at a generous compression ratio), so that a header declaring
  // far more than the file holds is not believed; a stream declaring no
  // length is reckoned from its bytes at half its plain size.
  std::uint64_t frames = 0;
  // Bits one sample is stored with (integer word length, or 32 / 64 for
  // floating-point samples).
  std::uint32_t bits = 0;
  bool is_float = false;
};

// The shape of the file's audio from its header, by the same reader and
// with the same refusals as a whole read ("cannot read {}: …"), without
// decoding.
core::Result<Shape> read_audio_shape(const std::filesystem::path& path);

// The warning for a delivery of `target_bits` (16 or 24) from a source of
// `source_bits`, when the delivery claims more bits than the source had; none
// for float sources, for no target and when the source has enough bits.
std::optional<std::string> word_length_note(std::optional<std::uint32_t> source_bits,
                                            std::optional<std::uint32_t> target_bits);

// The two readers behind the two public reads, by path; `extension` is the
// lower-cased extension, a hint only.
core::Result<Decoded> read_wav_with_format(const std::filesystem::path& path);
core::Result<Decoded> read_wav_region(const std::filesystem::path& path, std::uint64_t start, std::uint64_t end);
core::Result<Decoded> read_with_demuxer(const std::filesystem::path& path, std::string_view extension);
core::Result<std::optional<DecodedFloats>> read_wav_as_floats(const std::filesystem::path& path);
core::Result<std::optional<DecodedFloats>> read_demuxer_as_floats(const std::filesystem::path& path);
core::Result<Shape> read_demuxer_shape(const std::filesystem::path& path);
core::Result<Decoded> read_demuxer_region(const std::filesystem::path& path, std::string_view extension,
                                          std::uint64_t start, std::uint64_t end);

// min(total, end) when start < total, else "cannot read {} from frame {}: it
// holds {} frames".
core::Result<std::uint64_t> region_bounds(const std::filesystem::path& path, std::uint64_t total,
                                          std::uint64_t start, std::uint64_t end);

}  // namespace tarvik::io::decode
