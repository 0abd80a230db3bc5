/*
 * Decodes MPEG layer III audio through libmpg123's feed interface, one decoded block per call.
 * Opening checks the first frame header, sets up a handle that may only output floats, and takes
 * the stream's channel count and rate from that header. Each later step asks the library for a
 * block, feeds it more source bytes whenever it runs short, and spreads the interleaved result
 * over the sink's channels. The state keeps a pointer to the source, so the source must outlive
 * the stream and stay at its address.
 */
#include "mpeg.hpp"

#include <mpg123.h>

#include <array>
#include <mutex>
#include <vector>

#include "sniff.hpp"

namespace tarvik::io::decode {

struct MpegStream::State {
  mpg123_handle* handle = nullptr;
  const ByteSource* source = nullptr;
  std::uint64_t fed = 0;  // next byte to feed
  StreamInfo info;
  std::int64_t produced = 0;  // frames decoded so far: the next block's time stamp
  std::vector<unsigned char> chunk;

  // Early returns in open, once the handle exists, rely on this to free it.
  ~State() {
    if (handle != nullptr) mpg123_delete(handle);
  }
};

namespace {

void init_library() {
  // Older libmpg123 needs one global initialisation before any handle.
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

std::string mpg_words(mpg123_handle* h) { return std::string("malformed stream: mpeg: ") + mpg123_strerror(h); }

}  // namespace

MpegStream::MpegStream(MpegStream&&) noexcept = default;
MpegStream& MpegStream::operator=(MpegStream&&) noexcept = default;
MpegStream::~MpegStream() = default;

const StreamInfo& MpegStream::info() const { return s_->info; }

std::expected<MpegStream, std::string> MpegStream::open(const ByteSource& source, std::uint64_t offset) {
  std::array<std::uint8_t, 4> head{};
  auto got = source.read_at(offset, head.data(), head.size());
  if (!got) return std::unexpected(got.error());
  // Fewer than four bytes at the offset count as no header, so a tiny file gets the same refusal
  // as an unrecognised one.
  const auto header = *got == head.size() ? mpeg_layer3_header(head.data()) : std::nullopt;
  if (!header) return std::unexpected(std::string("unsupported feature: core (probe): no suitable format reader found"));

  init_library();
  MpegStream m;
  m.s_ = std::make_unique<State>();
  State& s = *m.s_;
  s.source = &source;
  s.fed = offset;
  s.chunk.resize(65536);
  int err = MPG123_OK;
  s.handle = mpg123_new(nullptr, &err);
  if (s.handle == nullptr) {
    return std::unexpected(std::string("unsupported feature: mpeg: ") + mpg123_plain_strerror(err));
  }
  mpg123_param(s.handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(s.handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clears the accepted output formats, so that the loop below leaves float as the only encoding;
  // next reads the output as floats on the strength of this.
  mpg123_format_none(s.handle);
  const long* rates = nullptr;
  std::size_t n_rates = 0;
  mpg123_rates(&rates, &n_rates);
  for (std::size_t i = 0; i < n_rates; ++i) {
    mpg123_format(s.handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  if (mpg123_open_feed(s.handle) != MPG123_OK) return std::unexpected(mpg_words(s.handle));
  // The frame count stays unset, so callers cannot check the decoded length against a declared
  // one.
  s.info.channels = header->channels;
  s.info.sample_rate = header->sample_rate;
  s.info.type = SampleType::f32;
  return m;
}

// Nothing is repositioned, so the result is right only before the first call to next.
std::expected<void, Failure> MpegStream::seek(std::uint64_t, Sink&) { return {}; }

std::expected<bool, Failure> MpegStream::next(Sink& sink) {
  State& s = *s_;
  for (;;) {
    off_t number = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int r = mpg123_decode_frame(s.handle, &number, &audio, &bytes);
    // A format notice carries no samples; after the channel check the loop asks again for the
    // audio.
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0;
      int encoding = 0;
      mpg123_getformat(s.handle, &rate, &channels, &encoding);
      if (channels < 0 || static_cast<std::uint32_t>(channels) != s.info.channels) {
        return std::unexpected(Failure{"decode", "channel count changed mid-stream"});
      }
      continue;
    }
    if (r == MPG123_NEED_MORE) {
      auto got = s.source->read_at(s.fed, s.chunk.data(), s.chunk.size());
      if (!got) return std::unexpected(Failure{"read", got.error()});
      if (*got == 0) return false;  // a partial last frame is not audio
      // Advances by what was really read, so a short read skips nothing.
      s.fed += *got;
      if (mpg123_feed(s.handle, s.chunk.data(), *got) != MPG123_OK) {
        return std::unexpected(Failure{"read", mpg_words(s.handle)});
      }
      continue;
    }
    if (r == MPG123_DONE) return false;
    if (r != MPG123_OK) return std::unexpected(Failure{"decode", mpg_words(s.handle)});
    // For stereo a frame takes 8 bytes, so a block of 9216 bytes holds 1152 frames.
    const std::size_t per_frame = sizeof(float) * s.info.channels;
    const std::size_t frames = bytes / per_frame;
    if (frames == 0) continue;
    if (auto refused = sink.admit(SampleType::f32, std::nullopt)) {
      return std::unexpected(Failure{"decode", *refused});
    }
    const auto span = sink.place(s.produced, frames);
    if (span.keep > 0) {
      // Samples are interleaved: skipping 100 stereo frames moves 200 floats on.
      const auto* in = reinterpret_cast<const float*>(audio) + span.skip * s.info.channels;
      sink.append(span.keep, [&](auto tail) {
        for (std::uint32_t c = 0; c < s.info.channels; ++c) {
          auto* out = tail(c);
          for (std::size_t i = 0; i < span.keep; ++i) out[i] = in[i * s.info.channels + c];
        }
      });
    }
    // Counts the whole block even when the sink kept none of it, or later time stamps would fall
    // behind.
    s.produced += static_cast<std::int64_t>(frames);
    return true;
  }
}

}  // namespace tarvik::io::decode
