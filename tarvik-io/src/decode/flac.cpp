#include "flac.hpp"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tarvik::io::decode {

struct FlacStream::State {
  FLAC__StreamDecoder* decoder = nullptr;
  const ByteSource* source = nullptr;
  std::uint64_t pos = 0;
  StreamInfo info;
  bool have_info = false;
  std::uint32_t bits = 0;
  double scale = 0.0;
  Sink* sink = nullptr;
  // The first problem a callback met; it ends the read.
  std::optional<Failure> failure;
  // The source has run out: a frame libFLAC then cannot finish is the cut
  // end of a truncated file, which ends the stream like its real end.
  bool hit_eof = false;
  bool cut_short = false;

  ~State() {
    if (decoder != nullptr) FLAC__stream_decoder_delete(decoder);
  }
};

namespace {

using State = FlacStream::State;

std::string error_words(FLAC__StreamDecoderErrorStatus status) {
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "malformed stream: flac: lost frame sync";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "malformed stream: flac: bad frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "malformed stream: flac: frame CRC mismatch";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
      return "unsupported feature: flac: a frame this decoder cannot parse";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA: return "malformed stream: flac: bad metadata block";
    default: return "malformed stream: flac: damaged frame";
  }
}

FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  auto* s = static_cast<State*>(data);
  if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  auto got = s->source->read_at(s->pos, buffer, *bytes);
  if (!got) {
    if (!s->failure) s->failure = Failure{"read", got.error()};
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  *bytes = *got;
  s->pos += *got;
  if (*got == 0) {
    s->hit_eof = true;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus on_seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
  static_cast<State*>(data)->pos = offset;
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus on_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<State*>(data)->pos;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus on_length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data) {
  *length = static_cast<State*>(data)->source->size();
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool on_eof(const FLAC__StreamDecoder*, void* data) {
  const auto* s = static_cast<State*>(data);
  return s->pos >= s->source->size();
}

FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
  auto* s = static_cast<State*>(data);
  if (s->failure || s->sink == nullptr) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  const auto& h = frame->header;
  if (h.channels != s->info.channels) {
    s->failure = Failure{"decode", "channel count changed mid-stream"};
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // A rate in the frames other than STREAMINFO's would master the audio at
  // the wrong speed: refused as the other changes are.
  if (s->info.sample_rate && h.sample_rate != *s->info.sample_rate) {
    s->failure = Failure{"decode", "malformed stream: flac: sample rate changed mid-stream"};
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (h.bits_per_sample != s->bits) {
    s->failure = Failure{"decode", "malformed stream: flac: bits per sample changed mid-stream"};
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // libFLAC widens every sample to 32 bits; the stream's declared width is
  // the word length.
  if (auto refused = s->sink->admit(SampleType::s32, s->bits)) {
    s->failure = Failure{"decode", *refused};
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const std::uint64_t first = h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                  ? h.number.sample_number
                                  : std::uint64_t{h.number.frame_number} * h.blocksize;
  const auto ts = static_cast<std::int64_t>(std::min<std::uint64_t>(first, INT64_MAX));
  const auto span = s->sink->place(ts, h.blocksize);
  if (span.keep == 0) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  // Multiplying by the exact power of two gives the same bits as dividing.
  const double scale = s->scale;
  s->sink->append(span.keep, [&](auto tail) {
    for (std::uint32_t c = 0; c < h.channels; ++c) {
      const FLAC__int32* in = buffer[c] + span.skip;
      auto* out = tail(c);
      using Sample = std::remove_reference_t<decltype(*out)>;
      for (std::size_t i = 0; i < span.keep; ++i) out[i] = static_cast<Sample>(static_cast<double>(in[i]) * scale);
    }
  });
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* meta, void* data) {
  auto* s = static_cast<State*>(data);
  if (meta->type != FLAC__METADATA_TYPE_STREAMINFO || s->have_info) return;
  const auto& si = meta->data.stream_info;
  s->have_info = true;
  s->bits = si.bits_per_sample;
  s->scale = std::ldexp(1.0, -static_cast<int>(si.bits_per_sample) + 1);
  s->info.channels = si.channels;
  if (si.sample_rate > 0) s->info.sample_rate = si.sample_rate;
  s->info.declared_bits = si.bits_per_sample;
  if (si.total_samples > 0) s->info.frames = si.total_samples;
  s->info.type = SampleType::s32;
  // Reserve for the declared length only as far as the bytes could hold it
  // at a generous compression ratio; a longer stream grows as it decodes.
  const std::uint64_t cap = 2 * s->source->size() + 65536;
  s->info.reserve = std::min<std::uint64_t>(si.total_samples, cap);
}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  auto* s = static_cast<State*>(data);
  // Every byte has been read: the frame libFLAC could not finish is the cut
  // end of a truncated file, which leaves the stream short of any declared
  // length. A frame that failed its CRC was there whole: that is damage,
  // at the end as anywhere.
  const bool damaged = status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH;
  if (!damaged && (s->hit_eof || s->pos >= s->source->size())) {
    s->cut_short = true;
    return;
  }
  if (!s->failure) s->failure = Failure{"decode", error_words(status)};
}

std::string state_words(const FLAC__StreamDecoder* decoder) {
  switch (FLAC__stream_decoder_get_state(decoder)) {
    case FLAC__STREAM_DECODER_END_OF_STREAM: return "unexpected end of file";
    case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR: return "limit reached: flac: memory allocation failed";
    case FLAC__STREAM_DECODER_SEEK_ERROR: return "seek error: flac: the decoder could not position itself";
    default: return "malformed stream: flac: the decoder stopped";
  }
}

}  // namespace

FlacStream::FlacStream(FlacStream&&) noexcept = default;
FlacStream& FlacStream::operator=(FlacStream&&) noexcept = default;
FlacStream::~FlacStream() = default;

const StreamInfo& FlacStream::info() const { return s_->info; }

std::expected<FlacStream, std::string> FlacStream::open(const ByteSource& source) {
  FlacStream f;
  f.s_ = std::make_unique<State>();
  State& s = *f.s_;
  s.source = &source;
  s.decoder = FLAC__stream_decoder_new();
  if (s.decoder == nullptr) return std::unexpected(std::string("limit reached: flac: cannot make a decoder"));
  FLAC__stream_decoder_set_md5_checking(s.decoder, false);
  const auto init = FLAC__stream_decoder_init_stream(s.decoder, on_read, on_seek, on_tell, on_length, on_eof,
                                                     on_write, on_metadata, on_error, &s);
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return std::unexpected(std::string("unsupported feature: flac: the decoder cannot start"));
  }
  const bool ok = FLAC__stream_decoder_process_until_end_of_metadata(s.decoder);
  if (s.failure) return std::unexpected(s.failure->reason);
  if (!ok || !s.have_info) return std::unexpected(state_words(s.decoder));
  return f;
}

std::expected<void, Failure> FlacStream::seek(std::uint64_t frame, Sink& sink) {
  State& s = *s_;
  s.sink = &sink;
  const bool ok = FLAC__stream_decoder_seek_absolute(s.decoder, frame);
  if (s.failure) return std::unexpected(*s.failure);
  // Seeking may probe the cut end of a truncated file; that is no damage.
  s.hit_eof = false;
  s.cut_short = false;
  if (!ok) {
    return std::unexpected(Failure{"read", "seek error: flac: cannot position at that frame", true});
  }
  return {};
}

std::expected<bool, Failure> FlacStream::next(Sink& sink) {
  State& s = *s_;
  s.sink = &sink;
  if (s.cut_short || FLAC__stream_decoder_get_state(s.decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) return false;
  const bool ok = FLAC__stream_decoder_process_single(s.decoder);
  if (s.failure) return std::unexpected(*s.failure);
  if (s.cut_short) return false;
  if (!ok) return std::unexpected(Failure{"decode", state_words(s.decoder)});
  return true;
}

}  // namespace tarvik::io::decode
