// The content reader: recognise the stream, then decode it packet by packet
// into a sink, checking in one fixed order so that each failure has its one
// sentence.
#include <variant>

#include "aiff.hpp"
#include "flac.hpp"
#include "mpeg.hpp"
#include "sniff.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/decode.hpp"
#include "tarvik/io/mp3_decode.hpp"

namespace tarvik::io::decode {

namespace {

using core::fail;
using core::text::format;

using Stream = std::variant<FlacStream, AiffStream, MpegStream>;

constexpr const char* no_reader = "unsupported feature: core (probe): no suitable format reader found";

std::expected<Stream, std::string> open_stream(const ByteSource& source) {
  auto sniffed = sniff(source);
  if (!sniffed) return std::unexpected(sniffed.error());
  switch (sniffed->kind) {
    case Content::flac: {
      auto s = FlacStream::open(source);
      if (!s) return std::unexpected(s.error());
      return Stream{std::move(*s)};
    }
    case Content::aiff: {
      auto s = AiffStream::open(source, sniffed->offset);
      if (!s) return std::unexpected(s.error());
      return Stream{std::move(*s)};
    }
    case Content::mpeg: {
      auto s = MpegStream::open(source, sniffed->offset);
      if (!s) return std::unexpected(s.error());
      return Stream{std::move(*s)};
    }
    case Content::unknown: break;
  }
  return std::unexpected(std::string(no_reader));
}

const StreamInfo& info_of(const Stream& s) {
  return std::visit([](const auto& x) -> const StreamInfo& { return x.info(); }, s);
}

std::expected<bool, Failure> next_of(Stream& s, Sink& sink) {
  return std::visit([&](auto& x) { return x.next(sink); }, s);
}

// An opened stream whose channel count and rate are known.
struct Opened {
  ByteSource source;
  std::unique_ptr<Stream> stream;  // refers to `source`, whose address must not move
  std::uint32_t channels = 0;
  double rate = 0.0;
};

core::Result<std::unique_ptr<Opened>> open_file(const std::filesystem::path& path) {
  const std::string shown = core::display_path(path);
  auto source = ByteSource::open(path);
  if (!source) return fail(format("cannot read {}: {}", shown, source.error()));
  auto o = std::make_unique<Opened>(Opened{std::move(*source), nullptr, 0, 0.0});
  auto stream = open_stream(o->source);
  if (!stream) return fail(format("cannot read {}: {}", shown, stream.error()));
  o->stream = std::make_unique<Stream>(std::move(*stream));
  const StreamInfo& info = info_of(*o->stream);
  if (info.channels == 0) return fail(format("{} declares zero channels", shown));
  if (!info.sample_rate) return fail(format("cannot read {}: sample rate unknown", shown));
  if (auto refusal = rate_refusal(shown, *info.sample_rate)) return fail(std::move(*refusal));
  o->channels = info.channels;
  o->rate = static_cast<double>(*info.sample_rate);
  return o;
}

std::string failure_sentence(const Failure& f, const std::string& shown) {
  return format("cannot {} {}: {}", f.verb, shown, f.reason);
}

// The whole stream decoded into a sink holding `held`; a stream that
// declares a frame count and ends short of it is refused.
core::Result<Sink> decode_whole(Opened& o, const std::filesystem::path& path, Held held) {
  const std::string shown = core::display_path(path);
  const StreamInfo& info = info_of(*o.stream);
  Sink sink(o.channels, 0, unbounded, info.reserve, held);
  for (;;) {
    auto more = next_of(*o.stream, sink);
    if (!more) return fail(failure_sentence(more.error(), shown));
    if (!*more) break;
  }
  if (info.frames && sink.kept() < *info.frames) {
    return fail(format("cannot read {} whole: {} of the {} frames it declares are present (truncated?)", shown,
                       sink.kept(), *info.frames));
  }
  return sink;
}

// True when a float holds every sample the stream's decoder delivers:
// libFLAC's and the AIFF reader's 32-bit words only when the stream declares
// no more than 24 bits, never 64-bit floats. The types no source has pass,
// to be refused by the decode as always.
bool floats_hold(const StreamInfo& info) {
  switch (info.type) {
    case SampleType::f64: return false;
    case SampleType::s32: return info.declared_bits && *info.declared_bits <= 24;
    default: return true;
  }
}

}  // namespace

core::Result<Decoded> read_with_demuxer(const std::filesystem::path& path, std::string_view) {
  auto opened = open_file(path);
  if (!opened) return fail(opened.error());
  Opened& o = **opened;
  auto sink = decode_whole(o, path, Held::doubles);
  if (!sink) return fail(std::move(sink.error()));
  return Decoded{core::AudioBuffer{std::move(sink->channels), o.rate}, sink->source_bits, o.source.read_hash()};
}

core::Result<std::optional<DecodedFloats>> read_demuxer_as_floats(const std::filesystem::path& path) {
  auto opened = open_file(path);
  if (!opened) return fail(opened.error());
  Opened& o = **opened;
  if (!floats_hold(info_of(*o.stream))) return std::optional<DecodedFloats>{};
  auto sink = decode_whole(o, path, Held::floats);
  if (!sink) return fail(std::move(sink.error()));
  return std::optional<DecodedFloats>{
      DecodedFloats{core::FloatSource{std::move(sink->floats), o.rate}, sink->source_bits, o.source.read_hash()}};
}

core::Result<Shape> read_demuxer_shape(const std::filesystem::path& path) {
  auto opened = open_file(path);
  if (!opened) return fail(opened.error());
  const Opened& o = **opened;
  const StreamInfo& info = info_of(*o.stream);
  Shape shape;
  shape.channels = o.channels;
  shape.sample_rate = static_cast<std::uint32_t>(o.rate);
  shape.is_float = info.type == SampleType::f32 || info.type == SampleType::f64;
  switch (info.type) {
    case SampleType::f64: shape.bits = 64; break;
    case SampleType::f32: shape.bits = 32; break;
    case SampleType::s16: shape.bits = info.declared_bits.value_or(16); break;
    case SampleType::s24: shape.bits = info.declared_bits.value_or(24); break;
    default: shape.bits = info.declared_bits.value_or(32); break;
  }
  // The reservation is the declared length already capped by the bytes.
  shape.frames = info.reserve;
  if (!info.frames) {
    const std::uint64_t plain_frame_bytes = std::uint64_t{o.channels} * ((shape.bits + 7) / 8);
    shape.frames = plain_frame_bytes == 0 ? 0 : 2 * o.source.size() / plain_frame_bytes;
  }
  return shape;
}

core::Result<Decoded> read_demuxer_region(const std::filesystem::path& path, std::string_view, std::uint64_t start,
                                          std::uint64_t end) {
  auto opened = open_file(path);
  if (!opened) return fail(opened.error());
  Opened& o = **opened;
  const std::string shown = core::display_path(path);
  const StreamInfo& info = info_of(*o.stream);
  std::uint64_t bound = end;
  if (info.frames) {
    auto b = region_bounds(path, *info.frames, start, end);
    if (!b) return fail(b.error());
    bound = *b;
  }
  const std::uint64_t want = bound - start;
  Sink sink(o.channels, start, want, info.reserve);
  auto sought = std::visit([&](auto& x) { return x.seek(start, sink); }, *o.stream);
  if (!sought) {
    const Failure& f = sought.error();
    if (f.at_seek) return fail(format("cannot read {} from frame {}: {}", shown, start, f.reason));
    return fail(failure_sentence(f, shown));
  }
  while (!sink.full()) {
    auto more = next_of(*o.stream, sink);
    if (!more) return fail(failure_sentence(more.error(), shown));
    if (!*more) break;
  }
  if (sink.kept() != want) {
    return fail(format("cannot read {} frames [{}, {}) of {}: the audio is not all there (truncated?)", want, start,
                       bound, shown));
  }
  return Decoded{core::AudioBuffer{std::move(sink.channels), o.rate}, sink.source_bits, std::nullopt};
}

}  // namespace tarvik::io::decode

namespace tarvik::io::mp3 {

namespace {

// Decodes `bytes` into a sink that keeps what it is given; after each step
// `step(sink)` may take the samples out of it. The sink's rate and channels.
template <class Step>
core::Result<std::pair<std::uint32_t, double>> decode_steps(std::span<const std::uint8_t> bytes, Step& step) {
  using namespace tarvik::io::decode;
  using core::fail;
  using core::text::format;
  if (bytes.empty()) return fail("cannot decode MP3: no data");
  const ByteSource source = ByteSource::memory(bytes);
  auto stream = open_stream(source);
  if (!stream) return fail(format("cannot read MP3: {}", stream.error()));
  const StreamInfo& info = info_of(*stream);
  // MPEG streams always carry one or two channels; anything else is not one.
  if (info.channels == 0) return fail("cannot read MP3: channel layout unknown");
  if (!info.sample_rate) return fail("cannot read MP3: sample rate unknown");
  Sink sink(info.channels, 0, unbounded, step.reserve(info.reserve));
  sink.floats_only = true;
  for (;;) {
    auto more = next_of(*stream, sink);
    if (!more) return fail(format("cannot {} MP3: {}", more.error().verb, more.error().reason));
    if (!*more) break;
    step(sink);
  }
  if (!step.decoded(sink)) return fail("cannot decode MP3: no audio decoded");
  return std::pair{info.channels, static_cast<double>(*info.sample_rate)};
}

// Keeps every sample in the sink, and takes them at the end.
struct Whole {
  std::vector<std::vector<double>> channels;
  std::uint64_t reserve(std::uint64_t frames) const { return frames; }
  void operator()(decode::Sink&) const {}
  bool decoded(decode::Sink& sink) {
    if (sink.kept() == 0) return false;
    channels = std::move(sink.channels);
    return true;
  }
};

}  // namespace

core::Result<core::AudioBuffer> decode_mp3(std::span<const std::uint8_t> bytes) {
  Whole whole;
  auto made = decode_steps(bytes, whole);
  if (!made) return core::fail(std::move(made.error()));
  return core::AudioBuffer{std::move(whole.channels), made->second};
}

core::Result<Mp3Shape> decode_mp3_pieces(std::span<const std::uint8_t> bytes,
                                         const std::function<void(std::span<const std::vector<double>>)>& each) {
  // The sink is emptied after each step, so it holds one packet's samples.
  struct Pieces {
    const std::function<void(std::span<const std::vector<double>>)>* each;
    std::uint64_t frames = 0;
    std::uint64_t reserve(std::uint64_t) const { return 0; }
    void operator()(decode::Sink& sink) {
      const std::uint64_t kept = sink.kept();
      if (kept == 0) return;
      frames += kept;
      (*each)(sink.channels);
      for (auto& c : sink.channels) c.clear();
    }
    bool decoded(decode::Sink&) const { return frames > 0; }
  } pieces{&each};
  auto made = decode_steps(bytes, pieces);
  if (!made) return core::fail(std::move(made.error()));
  return Mp3Shape{made->first, made->second, pieces.frames};
}

}  // namespace tarvik::io::mp3
