/*
 * Turns the chunks of an AIFF or AIFF-C file into planar samples, packet by packet. The opening
 * step walks the chunks and settles what later calls rely on: the byte layout, the offset of frame
 * 0 and the most frames that may be read. Reading then takes whole frames at the current position,
 * asks the sink which to keep and converts those straight into the sink's storage, while seeking
 * only moves the position. The stream keeps a pointer to the source it was opened on, so that
 * source must outlive it and stay in place.
 */
#include "aiff.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "tarvik/core/text.hpp"

namespace tarvik::io::decode {

namespace {

using core::text::format;

constexpr const char* header_short = "unexpected end of file";

// Each byte is widened to 32 unsigned bits before its shift, since a top byte of 0x80 or more
// shifted as an int would overflow. Bytes 00 00 AC 44 give 44100.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The COMM chunk's 80-bit extended sample rate, truncated to whole hertz.
// Absent for 0 Hz; an error for a negative, non-finite or huge rate.
std::expected<std::optional<std::uint32_t>, std::string> extended_rate(const std::uint8_t* p) {
  // The sign is the top bit of the first byte, the exponent the next 15 bits, and the mantissa the
  // last 8 bytes with its integer bit stored. For 44100 Hz the exponent is 16398 and the mantissa
  // 0xAC44 followed by 48 zero bits: the shift comes to −48 and leaves 0xAC44, which is 44100.
  const bool negative = (p[0] & 0x80) != 0;
  const int exponent = ((p[0] & 0x7F) << 8) | p[1];
  std::uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | p[2 + i];
  // Tested before the sign, so a negative zero also counts as no rate and not as an error.
  if (mantissa == 0) return std::optional<std::uint32_t>{};
  if (negative || exponent == 0x7FFF) return std::unexpected(std::string("malformed stream: aiff: invalid sample rate"));
  // value = mantissa · 2^(exponent − 16383 − 63)
  const int shift = exponent - 16383 - 63;
  if (shift >= 0) return std::unexpected(std::string("malformed stream: aiff: invalid sample rate"));
  // Shifting a 64-bit value by 64 or more is undefined in C++, so such tiny rates are set to 0
  // here and end up absent below.
  const std::uint64_t whole = shift <= -64 ? 0 : mantissa >> -shift;
  if (whole > 0xFFFFFFFFu) return std::unexpected(std::string("malformed stream: aiff: invalid sample rate"));
  if (whole == 0) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(whole)};
}

// The tag comes straight from the file and goes into an error sentence, so a byte outside
// printable ASCII is shown as a question mark.
std::string shown_tag(const std::uint8_t* p) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(p[i]);
    out += (p[i] >= 0x20 && p[i] < 0x7F) ? c : '?';
  }
  return out;
}

}  // namespace

std::expected<AiffStream, std::string> AiffStream::open(const ByteSource& source, std::uint64_t base) {
  std::array<std::uint8_t, 12> form;
  auto got = source.read_at(base, form.data(), form.size());
  if (!got) return std::unexpected(got.error());
  if (*got < form.size()) return std::unexpected(std::string(header_short));
  // Any other form type is read as plain AIFF, whose COMM chunk has no compression tag.
  const bool aifc = std::memcmp(form.data() + 8, "AIFC", 4) == 0;

  // Walk every chunk (any order, so a second COMM after the sound is seen
  // too); each step moves on by at least 8 bytes and the walk stops at the
  // file's end.
  std::optional<std::array<std::uint8_t, 64>> comm;
  std::uint32_t comm_len = 0;
  std::optional<std::uint64_t> ssnd_at;
  std::uint32_t ssnd_len = 0;
  std::uint64_t at = base + 12;
  while (at + 8 <= source.size()) {
    std::array<std::uint8_t, 8> head;
    auto h = source.read_at(at, head.data(), head.size());
    if (!h) return std::unexpected(h.error());
    if (*h < head.size()) break;
    const std::uint32_t len = be32(head.data() + 4);
    const std::uint64_t body = at + 8;
    if (std::memcmp(head.data(), "COMM", 4) == 0) {
      // A file has one COMM: with two, which rate and length the sound has
      // is anyone's guess, and readers guess differently.
      if (comm) return std::unexpected(std::string("malformed stream: aiff: more than one COMM chunk"));
      // Only the start of COMM is kept, with zeros after a shorter chunk. The true length is held
      // apart in comm_len, so the check after the walk can tell stored fields from filler.
      std::array<std::uint8_t, 64> b{};
      const std::size_t take = std::min<std::size_t>(len, b.size());
      auto c = source.read_at(body, b.data(), take);
      if (!c) return std::unexpected(c.error());
      if (*c < take) return std::unexpected(std::string(header_short));
      comm = b;
      comm_len = len;
    } else if (std::memcmp(head.data(), "SSND", 4) == 0 && !ssnd_at) {
      // The first SSND wins; later ones are stepped over.
      ssnd_at = body;
      ssnd_len = len;
    }
    // Chunks start at even distances, so an odd length is followed by one pad byte that the length
    // leaves out: a body of 5 bytes moves the walk on by 6. The sum is made in 64 bits, so a
    // length near 2^32 cannot wrap and send the walk backwards.
    at = body + len + (len & 1u);
  }
  if (!comm) {
    // A walk that did not end exactly at the file's end was cut short.
    if (at != source.size()) return std::unexpected(std::string(header_short));
    return std::unexpected(std::string("malformed stream: aiff: no COMM chunk"));
  }
  const std::uint8_t* c = comm->data();
  // The common fields take 18 bytes: channels 2, frames 4, sample size 2, rate 10. AIFF-C adds the
  // 4-byte compression tag that is read at offset 18.
  if (comm_len < (aifc ? 22u : 18u)) return std::unexpected(std::string("malformed stream: aiff: COMM chunk too short"));
  const auto channels = static_cast<std::int16_t>(be16(c));
  const std::uint32_t frames = be32(c + 2);
  const auto sample_size = static_cast<std::int16_t>(be16(c + 6));
  auto rate = extended_rate(c + 8);
  if (!rate) return std::unexpected(rate.error());
  if (channels < 0) return std::unexpected(std::string("malformed stream: aiff: negative channel count"));

  AiffStream s;
  s.source_ = &source;
  PcmLayout& l = s.layout_;
  l.big_endian = true;
  const std::uint8_t* kind = c + 18;
  const auto is = [&](const char* tag) { return std::memcmp(kind, tag, 4) == 0; };
  if (!aifc || is("NONE") || is("sowt")) {
    if (sample_size <= 0) return std::unexpected(std::string("malformed stream: aiff: sample size of 0 bits"));
    if (sample_size > 32) {
      return std::unexpected(format("unsupported feature: aiff: samples of {} bits", sample_size));
    }
    // Rounds up to whole bytes: 20-bit samples sit in 3 bytes and are read as 24-bit words, while
    // declared_bits still says 20. The checks above keep the size within 1 to 32, so the table
    // index below stays within 0 to 3.
    l.container_bytes = (static_cast<unsigned>(sample_size) + 7) / 8;
    // The whole container counts, as the stored word is read at its width.
    l.bits = 8 * l.container_bytes;
    l.big_endian = !(aifc && is("sowt"));
    static constexpr std::array<SampleType, 4> types = {SampleType::s8, SampleType::s16, SampleType::s24,
                                                        SampleType::s32};
    s.info_.type = types[l.container_bytes - 1];
    s.info_.declared_bits = static_cast<std::uint32_t>(sample_size);
  } else if (is("fl32") || is("FL32")) {
    l.is_float = true;
    l.container_bytes = 4;
    l.bits = 32;
    s.info_.type = SampleType::f32;
  } else if (is("fl64") || is("FL64")) {
    l.is_float = true;
    l.container_bytes = 8;
    l.bits = 64;
    s.info_.type = SampleType::f64;
  } else {
    return std::unexpected(format("unsupported feature: aiff: compression \"{}\"", shown_tag(kind)));
  }

  s.info_.channels = static_cast<std::uint32_t>(channels);
  s.info_.sample_rate = *rate;
  s.info_.frames = frames;
  // Must come before the divisions below, as zero channels make a block of zero bytes.
  if (channels == 0) return s;

  const std::uint64_t block = std::uint64_t{s.info_.channels} * l.container_bytes;
  std::uint64_t declared_bytes = 0;
  if (ssnd_at) {
    std::array<std::uint8_t, 8> sh;
    auto h = source.read_at(*ssnd_at, sh.data(), sh.size());
    if (!h) return std::unexpected(h.error());
    if (*h < sh.size()) return std::unexpected(std::string(header_short));
    const std::uint64_t offset = be32(sh.data());
    // Compared in 64 bits before subtracting, so a huge offset can neither wrap the sum nor drive
    // declared_bytes below zero.
    if (std::uint64_t{ssnd_len} < 8 + offset) {
      return std::unexpected(std::string("malformed stream: aiff: SSND offset beyond the chunk"));
    }
    s.data_ = *ssnd_at + 8 + offset;
    declared_bytes = ssnd_len - 8 - offset;
  }
  // The smaller of COMM's count and the whole frames SSND declares; without an SSND it is 0 and
  // the stream is empty. The reserve is also held to what the file really contains, so a header
  // that claims too much does not inflate it.
  s.limit_ = std::min<std::uint64_t>(frames, declared_bytes / block);
  const std::uint64_t present = source.size() > s.data_ ? (source.size() - s.data_) / block : 0;
  s.info_.reserve = std::min(s.limit_, present);
  // Stereo 24-bit has blocks of 6 bytes, giving 10922 frames in 65532 bytes. A block above 64 KiB
  // would give 0, hence the minimum of one frame.
  const std::size_t packet = std::max<std::size_t>(1, 65536 / block);
  s.bytes_.resize(packet * block);
  return s;
}

std::expected<void, Failure> AiffStream::seek(std::uint64_t frame, Sink&) {
  // A position equal to the limit is accepted: the next read then reports the end.
  if (frame > limit_) {
    return std::unexpected(Failure{"read", "seek error: requested seek timestamp is out-of-range for stream", true});
  }
  at_ = frame;
  return {};
}

std::expected<bool, Failure> AiffStream::next(Sink& sink) {
  if (ended_ || at_ >= limit_ || info_.channels == 0) return false;
  const std::uint64_t block = std::uint64_t{info_.channels} * layout_.container_bytes;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(bytes_.size() / block, limit_ - at_));
  auto got = source_->read_at(data_ + at_ * block, bytes_.data(), want * block);
  if (!got) return std::unexpected(Failure{"read", got.error()});
  // Drops a partial frame at the end of a cut file, so the channels stay equally long.
  const std::size_t frames = *got / static_cast<std::size_t>(block);
  if (frames < want) ended_ = true;  // the file ends before the data it declares
  if (frames == 0) return false;
  // The sink may refuse the sample type, and is asked before it is given a position or any
  // samples.
  if (auto refused = sink.admit(info_.type, info_.declared_bits)) return std::unexpected(Failure{"decode", *refused});
  const auto span = sink.place(static_cast<std::int64_t>(at_), frames);
  if (span.keep > 0) {
    sink.append(span.keep, [&](auto tail) {
      // The pointer type that tail returns, double or float, picks the matching list in dst_, so
      // one body serves both kinds of sink.
      auto& dst = std::get<std::vector<decltype(tail(0))>>(dst_);
      dst.resize(info_.channels);
      for (std::uint32_t c = 0; c < info_.channels; ++c) dst[c] = tail(c);
      // Conversion starts past the frames the sink skips: skipping 100 frames of 6 bytes begins at
      // byte 600 of the packet.
      pcm_to_planar(layout_, bytes_.data() + span.skip * block, span.keep, info_.channels, dst.data());
    });
  }
  // Moves on by the frames read, not those kept, because the position counts frames in the file.
  at_ += frames;
  return true;
}

}  // namespace tarvik::io::decode
