/*
 * Chooses a reader by the file's extension and gives back the whole audio as doubles or floats, a
 * region of it, or just its shape. WAV is handled here: the header is parsed and vetted first,
 * then frames are read through the same open source, and on whole reads the hash is taken last.
 * AIFF, AIFF-C and FLAC go to the demuxer functions, which return the same result types. Failures
 * come back as finished sentences that name the path, so callers can pass them on as they are.
 */
#include "tarvik/io/decode.hpp"

#include <algorithm>

#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "wav.hpp"

namespace tarvik::io::decode {

namespace {

using core::fail;
using core::text::format;

// The extension as UTF-8, ASCII lower-cased; empty when missing or not UTF-8.
std::string lower_extension(const std::filesystem::path& path) {
  // The extension comes with its dot, so a size below 2 means none or a bare dot; a file named
  // just ".wav" has none either. "Song.WAV" gives "wav".
  const std::string ext = path.extension().native();
  if (ext.size() < 2 || !core::is_utf8(ext)) return {};
  std::string lower = ext.substr(1);
  // Only the bytes A to Z change. Bytes of multi-byte UTF-8 characters lie outside that range, so
  // the text stays valid for the error sentence.
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

enum class Reader { wav, demuxer, none };

// Expects the lower-cased extension without its dot. The name alone decides, before the file is
// opened, so a FLAC named .wav goes to the WAV reader.
Reader reader_for(std::string_view ext) {
  if (ext == "wav") return Reader::wav;
  if (ext == "aif" || ext == "aiff" || ext == "aifc" || ext == "flac") return Reader::demuxer;
  return Reader::none;
}

std::unexpected<std::string> not_a_format(const std::filesystem::path& path, std::string_view ext) {
  return fail(format("cannot read {}: `{}` is not a format tarvik reads (WAV, AIFF, AIFF-C, FLAC)",
                     core::display_path(path), ext));
}

// Kept together because the offsets in the header hold only for the source it was parsed from.
struct OpenWav {
  ByteSource source;
  WavHeader header;
};

// The shared entry for the WAV functions below, so whole reads, regions and shapes refuse the same
// headers in the same words.
core::Result<OpenWav> open_wav(const std::filesystem::path& path) {
  auto source = ByteSource::open(path);
  if (!source) return fail(format("cannot read {}: {}", core::display_path(path), source.error()));
  auto header = read_wav_header(*source);
  if (!header) return fail(format("cannot read {}: {}", core::display_path(path), header.error()));
  if (header->channels == 0) return fail(format("{} declares zero channels", core::display_path(path)));
  // A 0 Hz header is consistent with a byte rate of 0, but no audio has no
  // rate: refused as the content reader refuses it.
  if (header->sample_rate == 0) return fail(format("cannot read {}: sample rate unknown", core::display_path(path)));
  // The zero test has to stand apart, since this one only looks for rates that are too high and
  // would let 0 pass.
  if (auto refusal = rate_refusal(core::display_path(path), header->sample_rate)) return fail(std::move(*refusal));
  return OpenWav{std::move(*source), *header};
}

// Absent for float samples, which have no integer word length to compare; word_length_note then
// stays silent.
std::optional<std::uint32_t> wav_bits(const WavHeader& h) {
  if (h.layout.is_float) return std::nullopt;
  return h.layout.bits;
}

// Every frame of an opened WAV into `channels` (of doubles or floats): the
// hash of the bytes read, or the failure sentence.
template <class T>
core::Result<std::uint64_t> read_wav_whole(const std::filesystem::path& path, const OpenWav& wav,
                                           std::vector<std::vector<T>>& channels) {
  auto read = read_wav_frames(wav.source, wav.header, 0, wav.header.frames(), channels);
  if (!read) return fail(format("cannot decode {}: {}", core::display_path(path), read.error()));
  // Taken only after the frames have been read, because it covers the bytes read so far.
  return wav.source.read_hash();
}

}  // namespace

// Takes the path already in display form. A rate equal to the highest is accepted.
std::optional<std::string> rate_refusal(std::string_view shown, std::uint64_t rate) {
  if (rate <= highest_sample_rate) return std::nullopt;
  return format("cannot read {}: sample rate {} Hz is above {} Hz, the highest rate audio is recorded at", shown, rate,
                highest_sample_rate);
}

core::Result<std::uint64_t> region_bounds(const std::filesystem::path& path, std::uint64_t total,
                                          std::uint64_t start, std::uint64_t end) {
  // Gives the region's end cut to the file's length. With 1000 frames, [900, 1200) ends at 1000,
  // while a start of 1000 is refused because no frame is left to give. An empty file therefore
  // refuses any start.
  if (start < total) return std::min(total, end);
  return fail(format("cannot read {} from frame {}: it holds {} frames", core::display_path(path), start, total));
}

core::Result<Decoded> read_wav_with_format(const std::filesystem::path& path) {
  auto wav = open_wav(path);
  if (!wav) return fail(wav.error());
  Decoded out;
  out.buffer.sample_rate = static_cast<double>(wav->header.sample_rate);
  out.source_bits = wav_bits(wav->header);
  auto hash = read_wav_whole(path, *wav, out.buffer.channels);
  if (!hash) return fail(std::move(hash.error()));
  out.read_hash = *hash;
  return out;
}

core::Result<std::optional<DecodedFloats>> read_wav_as_floats(const std::filesystem::path& path) {
  auto wav = open_wav(path);
  if (!wav) return fail(wav.error());
  // An absent value here is a success, not a failure: the header shows that floats cannot hold
  // these samples, and this is settled before any frame is read.
  if (!wav_floats_hold(wav->header)) return std::optional<DecodedFloats>{};
  DecodedFloats out{core::FloatSource{{}, static_cast<double>(wav->header.sample_rate)}, wav_bits(wav->header), {}};
  auto hash = read_wav_whole(path, *wav, out.source.channels);
  if (!hash) return fail(std::move(hash.error()));
  out.read_hash = *hash;
  return std::optional<DecodedFloats>{std::move(out)};
}

core::Result<Decoded> read_wav_region(const std::filesystem::path& path, std::uint64_t start, std::uint64_t end) {
  auto wav = open_wav(path);
  if (!wav) return fail(wav.error());
  auto bound = region_bounds(path, wav->header.frames(), start, end);
  if (!bound) return fail(bound.error());
  // Relies on start < end, which read_audio_region checks before it calls this. The bound is then
  // above start, so the unsigned difference is at least 1.
  const std::uint64_t want = *bound - start;
  Decoded out;
  out.buffer.sample_rate = static_cast<double>(wav->header.sample_rate);
  out.source_bits = wav_bits(wav->header);
  auto read = read_wav_frames(wav->source, wav->header, start, want, out.buffer.channels);
  if (!read) return fail(format("cannot decode {}: {}", core::display_path(path), read.error()));
  for (const auto& ch : out.buffer.channels) {
    // A region must be complete, so the length of every channel is checked even though the read
    // reported no error. If [900, 1000) yields 60 frames, the call fails and does not hand back a
    // short buffer. The whole-file reads make no such check.
    if (ch.size() != want) {
      return fail(format("cannot read {} frames [{}, {}) of {}: the audio is not all there (truncated?)", want,
                         start, *bound, core::display_path(path)));
    }
  }
  return out;
}

core::Result<Decoded> read_audio_with_format(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path);
  switch (reader_for(ext)) {
    // The WAV reader works the extension out no further, while the demuxer is also given it.
    case Reader::wav: return read_wav_with_format(path);
    case Reader::demuxer: return read_with_demuxer(path, ext);
    case Reader::none: break;
  }
  return not_a_format(path, ext);
}

core::Result<std::optional<DecodedFloats>> read_audio_as_floats(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path);
  switch (reader_for(ext)) {
    case Reader::wav: return read_wav_as_floats(path);
    case Reader::demuxer: return read_demuxer_as_floats(path);
    case Reader::none: break;
  }
  return not_a_format(path, ext);
}

core::Result<Decoded> read_audio_region(const std::filesystem::path& path, std::uint64_t start, std::uint64_t end) {
  // Catches both equal and reversed bounds, such as [500, 500) and [500, 400). It comes before the
  // extension is looked at, so a bad region is reported even for a file of another format.
  if (!(start < end)) {
    return fail(format("cannot read {}: an empty region [{}, {})", core::display_path(path), start, end));
  }
  const std::string ext = lower_extension(path);
  switch (reader_for(ext)) {
    case Reader::wav: return read_wav_region(path, start, end);
    case Reader::demuxer: return read_demuxer_region(path, ext, start, end);
    case Reader::none: break;
  }
  return not_a_format(path, ext);
}

// For a WAV this needs only the header and the file size; no frame is decoded.
core::Result<Shape> read_audio_shape(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path);
  switch (reader_for(ext)) {
    case Reader::wav: {
      auto wav = open_wav(path);
      if (!wav) return fail(wav.error());
      const WavHeader& h = wav->header;
      const std::uint64_t size = wav->source.size();
      // Whole frames that really lie after the header. With data at byte 44, blocks of 6 bytes and
      // a file of 6044 bytes this is 1000, so a header claiming 1200 frames is reported as 1000.
      // The comparison first keeps the unsigned subtraction from wrapping when the file ends
      // before its data.
      const std::uint64_t present = size > h.data_offset ? (size - h.data_offset) / h.block_align() : 0;
      // The bits are given for float samples too, with the flag beside them, unlike in wav_bits.
      return Shape{h.channels, h.sample_rate, std::min(h.frames(), present), h.layout.bits, h.layout.is_float};
    }
    case Reader::demuxer: return read_demuxer_shape(path);
    case Reader::none: break;
  }
  return not_a_format(path, ext);
}

std::optional<std::string> word_length_note(std::optional<std::uint32_t> source_bits,
                                            std::optional<std::uint32_t> target_bits) {
  // Without both word lengths there is nothing to compare, as with a float source.
  if (!target_bits || !source_bits) return std::nullopt;
  // Only a deeper target earns the warning, which also keeps the subtraction below positive:
  // 24-bit from 16-bit reports 8 extra bits, while 16-bit from 24-bit gives no note.
  if (*source_bits >= *target_bits) return std::nullopt;
  return format(
      "warning: writing {}-bit from a {}-bit source: the extra {} bits carry nothing the input had; written as "
      "asked (a distributor may require the depth), but the file claims more than its origin",
      *target_bits, *source_bits, *target_bits - *source_bits);
}

}  // namespace tarvik::io::decode
