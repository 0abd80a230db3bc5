/*
 * Parses RIFF/WAVE headers and turns the sample data into one vector per channel. read_wav_header
 * walks the chunks with a Cursor, has read_fmt check the format, and stops at the data chunk with
 * a WavHeader. read_wav_frames then takes that header, reads the data in blocks and passes each to
 * pcm_to_planar. Some layouts parse but cannot be decoded, and wav_samples_readable refuses those
 * when samples are first asked for.
 */
#include "wav.hpp"

#include "room.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace tarvik::io::decode {

namespace {

constexpr const char* ill_formed = "Ill-formed WAVE file: ";
constexpr const char* unsupported = "The wave format of the file is not supported.";
constexpr const char* too_wide = "The sample has more bits than the destination type.";
constexpr const char* wav_header_short = "failed to fill whole buffer";
constexpr const char* data_short = "Failed to read enough bytes.";

// The GUIDs of the extensible form's two sub-formats we read.
constexpr std::array<std::uint8_t, 16> subtype_pcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::array<std::uint8_t, 16> subtype_float = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::unexpected<std::string> ill(const char* problem) { return std::unexpected(std::string(ill_formed) + problem); }

// Sequential header reads; a header that ends early is "failed to fill whole buffer".
struct Cursor {
  // Held by reference, so the source must outlive the cursor.
  const ByteSource& source;
  std::uint64_t at = 0;

  // The position moves only when all n bytes arrived; after a failure `dst` may be partly written.
  std::expected<void, std::string> bytes(void* dst, std::size_t n) {
    auto got = source.read_at(at, dst, n);
    if (!got) return std::unexpected(got.error());
    if (*got < n) return std::unexpected(std::string(wav_header_short));
    at += n;
    return {};
  }
  std::expected<std::uint16_t, std::string> u16() {
    std::array<std::uint8_t, 2> b;
    if (auto r = bytes(b.data(), 2); !r) return std::unexpected(r.error());
    // Little-endian: bytes 0x10, 0x02 give 0x0210, which is 528.
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  std::expected<std::uint32_t, std::string> u32() {
    std::array<std::uint8_t, 4> b;
    if (auto r = bytes(b.data(), 4); !r) return std::unexpected(r.error());
    // Each byte is widened first, since shifting a promoted int left by 24 could reach its sign
    // bit.
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
           (std::uint32_t{b[3]} << 24);
  }
};

// Binds the value of a header read, or returns its failure.
#define TRY(var, expr)                                              \
  auto var##_r = (expr);                                            \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  const auto var = *var##_r

struct Format {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  PcmLayout layout;
};

// Reads the 16 common bytes, then whatever extension the tag calls for. The cursor may stop short
// of the chunk's end, because the caller sets the next position from `len` itself.
std::expected<Format, std::string> read_fmt(Cursor& cur, std::uint32_t len) {
  if (len < 16) return ill("invalid fmt chunk size");
  TRY(tag, cur.u16());
  TRY(channels, cur.u16());
  TRY(rate, cur.u32());
  TRY(byte_rate, cur.u32());
  TRY(block_align, cur.u16());
  TRY(bits, cur.u16());
  if (channels == 0) return ill("file contains zero channels");
  // Bytes per sample: a block of 4 with 2 channels gives 2.
  const unsigned container = block_align / channels;
  // A container of 0 passes here only with 0 bits, which is refused below. An accepted format thus
  // has at least one byte per sample, and later divisions by container_bytes rely on that.
  if (bits > container * 8) return ill("sample bits exceeds size of sample");
  // The product is taken in 64 bits so that a large rate cannot wrap into a match. For 16-bit
  // stereo at 44100 Hz it is 4 · 44100 = 176400.
  if (std::uint64_t{block_align} * rate != byte_rate) return ill("inconsistent fmt chunk");
  if (bits % 8 != 0) return ill("bits per sample is not a multiple of 8");
  if (bits == 0) return ill("bits per sample is 0");

  Format f;
  f.channels = channels;
  f.sample_rate = rate;
  f.layout.container_bytes = container;
  f.layout.bits = bits;
  f.layout.offset_binary = container == 1;  // 8-bit WAV samples are unsigned
  switch (tag) {
    case 0x0001: {  // PCM
      // A length of 16 has no extension and 18 has a whole cbSize; 17 would cut that field in
      // half.
      if (len == 17) return ill("unexpected fmt chunk size");
      if (len >= 18) {
        // cbSize is meaningless for PCM and nonzero values occur in the wild.
        TRY(cb_size, cur.u16());
        (void)cb_size;
        // Applies only when the extension is present. A bare 16-byte chunk may give another
        // multiple of 8, such as 40, and is then refused by wav_samples_readable.
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return ill("bits per sample is not 8 or 16");
      }
      break;
    }
    case 0x0003: {  // IEEE float
      if (len != 16 && len != 18) return ill("unexpected fmt chunk size");
      if (len == 18) {
        TRY(cb_size, cur.u16());
        if (cb_size != 0) return ill("unexpected WAVEFORMATEX size");
      }
      // This fixes the valid bits, not the container: 32 bits in an 8-byte container pass here and
      // are refused by wav_samples_readable.
      if (bits != 32) return ill("bits per sample is not 32");
      f.layout.is_float = true;
      break;
    }
    case 0xFFFE: {  // extensible
      if (len < 40) return ill("unexpected fmt chunk size");
      TRY(cb_size, cur.u16());
      // 22 bytes are the valid bits (2), the channel mask (4) and the GUID (16) read next.
      if (cb_size < 22) return ill("unexpected WAVEFORMATEXTENSIBLE size");
      TRY(valid_bits, cur.u16());
      TRY(channel_mask, cur.u32());
      (void)channel_mask;
      std::array<std::uint8_t, 16> guid;
      if (auto r = cur.bytes(guid.data(), guid.size()); !r) return std::unexpected(r.error());
      if (guid == subtype_pcm) {
        f.layout.is_float = false;
      } else if (guid == subtype_float) {
        f.layout.is_float = true;
      } else {
        return std::unexpected(std::string(unsupported));
      }
      // A zero is taken as "all bits valid", as writers in the wild leave it.
      if (valid_bits > 0) f.layout.bits = valid_bits;
      // Checked again because valid_bits may have replaced the value tested above: 20 in a 3-byte
      // container is fine, 28 is not.
      if (f.layout.bits > container * 8) return ill("sample bits exceeds size of sample");
      if (f.layout.is_float && f.layout.bits != 32) return ill("bits per sample is not 32");
      break;
    }
    default: return std::unexpected(std::string(unsupported));
  }
  return f;
}

}  // namespace

// The fmt chunk has to come before the data chunk, and nothing after the start of the data is
// read. Chunks of other kinds are stepped over.
std::expected<WavHeader, std::string> read_wav_header(const ByteSource& source) {
  Cursor cur{source};
  std::array<char, 4> tag;
  if (auto r = cur.bytes(tag.data(), 4); !r) return std::unexpected(r.error());
  if (std::memcmp(tag.data(), "RIFF", 4) != 0) return ill("no RIFF tag found");
  // Read only to move past it; the walk is bounded by the source, not by this length.
  TRY(riff_len, cur.u32());
  (void)riff_len;
  if (auto r = cur.bytes(tag.data(), 4); !r) return std::unexpected(r.error());
  if (std::memcmp(tag.data(), "WAVE", 4) != 0) return ill("no WAVE tag found");

  std::optional<Format> format;
  // Every pass moves at least 8 bytes on, and reading past the end fails, so
  // the walk ends on any input.
  for (;;) {
    if (auto r = cur.bytes(tag.data(), 4); !r) return std::unexpected(r.error());
    TRY(len, cur.u32());
    // Kept because read_fmt moves the cursor by an amount that depends on the format. The next
    // chunk is found from here: a body of 5 bytes puts it 6 bytes on.
    const std::uint64_t body = cur.at;
    if (std::memcmp(tag.data(), "fmt ", 4) == 0) {
      // A file has one fmt: with two, which rate and layout the data has is
      // anyone's guess, and readers guess differently.
      if (format) return ill("more than one fmt chunk");
      auto f = read_fmt(cur, len);
      if (!f) return std::unexpected(f.error());
      format = *f;
    } else if (std::memcmp(tag.data(), "data", 4) == 0) {
      if (!format) return ill("missing fmt chunk");
      WavHeader h;
      h.channels = format->channels;
      h.sample_rate = format->sample_rate;
      h.layout = format->layout;
      h.data_offset = body;
      const std::uint32_t per_sample = h.layout.container_bytes;
      const std::uint32_t samples = len / per_sample;
      // The division rounds down, so a remainder shows up here: 7 bytes of 2-byte samples give 3 ·
      // 2 = 6.
      if (samples * per_sample != len) return ill("data chunk length is not a multiple of sample size");
      // A trailing partial frame would leave the channels of unequal length.
      if (samples % h.channels != 0) return ill("invalid data chunk length");
      // This is the declared count, not compared with the size of the source; read_wav_frames
      // reports a shortage when it meets one.
      h.samples = samples;
      return h;
    }
    // Chunks are padded to an even length.
    cur.at = body + len + (len & 1u);
  }
}

std::expected<void, std::string> wav_samples_readable(const WavHeader& header) {
  const auto& l = header.layout;
  if (l.is_float) {
    if (l.container_bytes != 4) return std::unexpected(std::string(unsupported));
    return {};
  }
  if (l.container_bytes > 4) return std::unexpected(std::string(too_wide));
  return {};
}

bool wav_floats_hold(const WavHeader& header) {
  const auto& l = header.layout;
  // A float has a 24-bit significand, so 2^24 + 1 is the first whole number it cannot hold. Valid
  // bits count, not container size: 24 valid bits in 4 bytes still qualify.
  const bool narrow = l.is_float ? l.container_bytes == 4 : l.bits <= 24;
  return narrow || !wav_samples_readable(header);
}

// Each pass reads one chunk, grows the channels, converts and advances `done`. The caller keeps
// `first` and `count` within header.frames(), as the only end noticed here is that of the source.
template <class T>
std::expected<void, std::string> read_wav_frames(const ByteSource& source, const WavHeader& header,
                                                 std::uint64_t first, std::uint64_t count,
                                                 std::vector<std::vector<T>>& channels) {
  const std::size_t n_ch = header.channels;
  channels.assign(n_ch, {});
  // Asking for no frames succeeds with empty channels, even for a layout that cannot be decoded.
  if (count == 0) return {};
  if (auto r = wav_samples_readable(header); !r) return r;

  const std::uint64_t block = header.block_align();
  const std::uint64_t from = header.data_offset + first * block;
  // Reserve only for the frames whose bytes are really there: a header may
  // declare gigabytes that the file does not hold.
  const std::uint64_t present = source.size() > from ? (source.size() - from) / block : 0;
  // If 1000000 frames of 4 bytes are asked for but 4000 bytes are there, room is made for 1000.
  const std::uint64_t room = std::min(count, present);
  for (auto& ch : channels) reserve_samples(ch, static_cast<std::size_t>(room));

  constexpr std::size_t chunk_bytes = 65536;
  // A block of 6 bytes gives 10922 frames per chunk. With very many channels one block can exceed
  // 65536 bytes, and the minimum of 1 keeps the loop moving.
  const std::size_t chunk_frames = std::max<std::size_t>(1, chunk_bytes / block);
  std::vector<std::uint8_t> bytes(chunk_frames * block);
  std::vector<T*> dst(n_ch);
  std::uint64_t done = 0;
  while (done < count) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_frames, count - done));
    auto got = source.read_at(from + done * block, bytes.data(), want * block);
    if (!got) return std::unexpected(got.error());
    // Bytes of an incomplete last frame are dropped: 10 bytes with a block of 4 are 2 frames.
    const std::size_t frames = *got / block;
    // Grown chunk by chunk, so each stretch is written while it is in cache
    // (and a file that grew since it was opened is kept up with).
    for (auto& ch : channels) {
      if (done + frames > ch.capacity()) reserve_samples(ch, std::max<std::size_t>(done + frames, 2 * ch.capacity()));
      ch.resize(done + frames);
    }
    // Taken afresh for each chunk, since the resize above may have moved the samples.
    for (std::size_t c = 0; c < n_ch; ++c) dst[c] = channels[c].data() + done;
    pcm_to_planar(header.layout, bytes.data(), frames, n_ch, dst.data());
    done += frames;
    // Tested after the conversion, so on this failure the whole frames that were found remain in
    // `channels`.
    if (frames < want) return std::unexpected(std::string(data_short));
  }
  return {};
}

// The template's body is only in this source file, so callers elsewhere can link against just
// these two sample types.
template std::expected<void, std::string> read_wav_frames<double>(const ByteSource&, const WavHeader&, std::uint64_t,
                                                                  std::uint64_t, std::vector<std::vector<double>>&);
template std::expected<void, std::string> read_wav_frames<float>(const ByteSource&, const WavHeader&, std::uint64_t,
                                                                 std::uint64_t, std::vector<std::vector<float>>&);

#undef TRY

}  // namespace tarvik::io::decode
