// FLAC masters: libFLAC encodes the frames into memory; the metadata in
// front of them is assembled here, because libFLAC always adds a Vorbis
// comment of its own vendor, and the master's tag blocks carry "TARVIK".
#include <FLAC/stream_encoder.h>

#include <cstring>
#include <memory>

#include "checks.hpp"
#include "file.hpp"
#include "tarvik/io/replace.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/write.hpp"

// Exported by libFLAC beside its public API; turns the fixed-predictor
// subframes off, which buy nothing on 24-bit material but encoding time.
extern "C" FLAC_API FLAC__bool FLAC__stream_encoder_disable_fixed_subframes(FLAC__StreamEncoder* encoder,
                                                                            FLAC__bool value);

namespace tarvik::io::write {

using core::display_path;
using core::text::format;

namespace {

constexpr std::uint32_t block_frames = 4096;
constexpr double flac_rate_limit = 96000.0;
constexpr std::size_t metadata_body_limit = std::size_t{1} << 24;

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

// Where libFLAC's frames go: gathered into a piece of about a megabyte,
// which is handed to the file whenever it fills (its own metadata is
// dropped), and the final STREAMINFO.
struct Sink {
  const Put* put = nullptr;
  std::vector<std::uint8_t> piece;
  bool put_failed = false;
  FLAC__StreamMetadata_StreamInfo info{};
  bool have_info = false;

  static constexpr std::size_t piece_bytes = std::size_t{1} << 20;
  bool flush() {
    if (!put_failed && !piece.empty()) put_failed = !(*put)(Bytes(piece.data(), piece.size()));
    piece.clear();
    return !put_failed;
  }
};

FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                        uint32_t samples, uint32_t, void* client) {
  auto* sink = static_cast<Sink*>(client);
  // Metadata arrives with no samples; only frames are kept.
  if (samples > 0) sink->piece.insert(sink->piece.end(), buffer, buffer + bytes);
  if (sink->piece.size() >= Sink::piece_bytes && !sink->flush()) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

void on_metadata(const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* client) {
  auto* sink = static_cast<Sink*>(client);
  if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
    sink->info = metadata->data.stream_info;
    sink->have_info = true;
  }
}

void append_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void put_block_header(std::vector<std::uint8_t>& out, std::uint8_t type, bool last, std::size_t size) {
  out.push_back(static_cast<std::uint8_t>((last ? 0x80 : 0x00) | type));
  append_be(out, size, 3);
}

// STREAMINFO with the minimum block size forced to the maximum, so that a
// short last frame does not lower it.
void put_streaminfo(std::vector<std::uint8_t>& out, const FLAC__StreamMetadata_StreamInfo& info, bool last) {
  put_block_header(out, 0, last, 34);
  append_be(out, info.max_blocksize, 2);
  append_be(out, info.max_blocksize, 2);
  append_be(out, info.min_framesize, 3);
  append_be(out, info.max_framesize, 3);
  const std::uint64_t packed =
      (static_cast<std::uint64_t>(info.sample_rate) << 44) | (static_cast<std::uint64_t>(info.channels - 1) << 41) |
      (static_cast<std::uint64_t>(info.bits_per_sample - 1) << 36) | (info.total_samples & 0xFFFFFFFFFull);
  append_be(out, packed, 8);
  out.insert(out.end(), info.md5sum, info.md5sum + 16);
}

std::string encoder_state(FLAC__StreamEncoder* encoder) {
  return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder)];
}

}  // namespace

core::Result<void> write_flac_codes_with_blocks(const std::filesystem::path& path, Codes codes, bool hi,
                                                std::span<const tags::FlacBlock> blocks, double rate) {
  const auto opened = detail::open_checks(path, codes, hi, rate);
  if (!opened) return core::fail(opened.error());
  return detail::write_flac(path, *opened, codes.size(), detail::whole_pieces(codes), hi, blocks);
}

core::Result<void> detail::write_flac(const std::filesystem::path& path, const Opened& opened, std::size_t channels,
                                      const NextPiece& next, bool hi, std::span<const tags::FlacBlock> blocks) {
  const std::size_t frames = opened.frames;
  const std::uint32_t whole = opened.rate;
  if (whole > flac_rate_limit) {
    return core::fail(format("cannot write {}: {} Hz is above the {} Hz the FLAC encoder accepts", display_path(path),
                             whole, flac_rate_limit));
  }
  // A block body needs a 24-bit length; a larger one (a cover of 16 MiB or
  // more) would make a corrupt file, so it is refused before encoding.
  for (const auto& block : blocks) {
    if (block.type == 0 || block.type >= 127) {
      return core::fail(format("cannot write {}: metadata block {}: not a block type that can be added",
                               display_path(path), block.type));
    }
    if (block.body.size() >= metadata_body_limit) {
      return core::fail(
          format("cannot write {}: metadata block {}: {} bytes is more than a block's 24-bit length can name",
                 display_path(path), block.type, block.body.size()));
    }
  }

  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
  if (!encoder)
    return core::fail(format("cannot write {}: flac configuration: cannot allocate the encoder", display_path(path)));
  FLAC__StreamEncoder* e = encoder.get();
  bool configured =
      FLAC__stream_encoder_set_channels(e, static_cast<uint32_t>(channels)) &&
      FLAC__stream_encoder_set_bits_per_sample(e, hi ? 24 : 16) && FLAC__stream_encoder_set_sample_rate(e, whole) &&
      FLAC__stream_encoder_set_blocksize(e, block_frames) && FLAC__stream_encoder_set_do_mid_side_stereo(e, true) &&
      FLAC__stream_encoder_set_loose_mid_side_stereo(e, false) &&
      FLAC__stream_encoder_set_apodization(e, "tukey(0.4)") && FLAC__stream_encoder_set_max_lpc_order(e, 10) &&
      FLAC__stream_encoder_set_qlp_coeff_precision(e, 15) &&
      FLAC__stream_encoder_set_do_qlp_coeff_prec_search(e, false) &&
      FLAC__stream_encoder_set_do_exhaustive_model_search(e, false) &&
      FLAC__stream_encoder_set_min_residual_partition_order(e, 0) &&
      FLAC__stream_encoder_set_max_residual_partition_order(e, 5) &&
      FLAC__stream_encoder_set_total_samples_estimate(e, frames) &&
      FLAC__stream_encoder_disable_fixed_subframes(e, hi);
  if (!configured)
    return core::fail(format("cannot write {}: flac configuration: {}", display_path(path), encoder_state(e)));

  Sink sink;
  const FLAC__StreamEncoderInitStatus init =
      FLAC__stream_encoder_init_stream(e, on_write, nullptr, nullptr, on_metadata, &sink);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    const std::string reason = init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR
                                   ? encoder_state(e)
                                   : std::string(FLAC__StreamEncoderInitStatusString[init]);
    return core::fail(format("cannot write {}: flac configuration: {}", display_path(path), reason));
  }

  // The metadata in front of the frames: STREAMINFO is written with the
  // place it will fill once the encode has given it, then the tag blocks.
  std::vector<std::uint8_t> head{'f', 'L', 'a', 'C'};
  put_streaminfo(head, FLAC__StreamMetadata_StreamInfo{}, blocks.empty());
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    put_block_header(head, blocks[k].type, k + 1 == blocks.size(), blocks[k].body.size());
    head.insert(head.end(), blocks[k].body.begin(), blocks[k].body.end());
  }

  bool encoded = true;
  const auto produce = [&](const Put& put) {
    sink.put = &put;
    sink.piece.reserve(Sink::piece_bytes + 65536);
    if (!put(head)) {
      sink.put_failed = true;
      return;
    }
    // Fed in slices, each a whole number of blocks so that every frame but
    // the last stays 4096 long, interleaved one slice at a time into the
    // same buffer.
    constexpr std::size_t slice = std::size_t{block_frames} * 16;
    std::vector<FLAC__int32> interleaved(std::min(slice, frames) * channels);
    for (std::size_t at = 0; encoded && at < frames; at += slice) {
      const std::size_t n = std::min(slice, frames - at);
      const Piece piece = next(n);
      for (std::size_t c = 0; c < channels; ++c) {
        const std::int32_t* in = piece.codes[c].data() + piece.first;
        FLAC__int32* out = interleaved.data() + c;
        for (std::size_t i = 0; i < n; ++i) out[i * channels] = in[i];
      }
      encoded = FLAC__stream_encoder_process_interleaved(e, interleaved.data(), static_cast<uint32_t>(n));
    }
    encoded = encoded && FLAC__stream_encoder_finish(e) && sink.have_info;
    if (encoded) sink.flush();
  };
  const auto patch = [&](const PutAt& put_at) {
    if (!encoded || sink.put_failed) return false;
    std::vector<std::uint8_t> info;
    put_streaminfo(info, sink.info, blocks.empty());
    return put_at(4, info);
  };
  const auto failure = io::replace_file_from(path, produce, patch);
  if (!encoded && !sink.put_failed) {
    return core::fail(format("cannot write {}: flac encode: {}", display_path(path), encoder_state(e)));
  }
  if (failure) return core::fail(detail::cannot_write(path, failure->reason()));
  return {};
}

}  // namespace tarvik::io::write
