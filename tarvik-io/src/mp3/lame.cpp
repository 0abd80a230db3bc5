#include "tarvik/io/mp3/lame.hpp"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <mutex>

#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/numeric.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/mp3_decode.hpp"

namespace tarvik::io::mp3 {

using core::text::format;

namespace {

constexpr std::array<double, 9> mpeg_rates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// lame_init_params fills tables shared by every handle in the process; two
// threads running it at once race on them.
std::mutex init_params_lock;

struct Handle {
  lame_global_flags* flags = lame_init();
  ~Handle() {
    if (flags != nullptr) lame_close(flags);
  }
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

core::Result<std::vector<std::uint8_t>> encode_with(const core::AudioBuffer& buffer, std::uint32_t kbps,
                                                    std::optional<double> gain);

}  // namespace

std::optional<std::string> channels_refusal(std::size_t channels) {
  if (channels == 1 || channels == 2) return std::nullopt;
  return format("cannot write MP3 with {} channels", channels);
}

core::Result<std::vector<std::uint8_t>> Lame::encode(const core::AudioBuffer& buffer) const {
  return encode_with(buffer, kbps, std::nullopt);
}

core::Result<std::vector<std::uint8_t>> Lame::encode_scaled(const core::AudioBuffer& buffer, double gain) const {
  return encode_with(buffer, kbps, gain);
}

namespace {

// The checks an encode makes before it touches a sample.
std::optional<std::string> encode_refusal(double rate, std::size_t channels, std::size_t frames) {
  bool mpeg = false;
  for (double r : mpeg_rates) mpeg = mpeg || std::fabs(rate - r) < 1.0;
  if (!mpeg) {
    return format("cannot write MP3 at {} Hz: MPEG Layer III carries 32000, 44100 and 48000 Hz and nothing above. "
                  "Exporting this master needs sample-rate conversion; deliver at 44.1 or 48 kHz with --rate",
                  core::trunc_frames(rate));
  }
  if (auto refusal = channels_refusal(channels)) return refusal;
  // LAME counts frames and output bytes in int; a longer buffer (over 13
  // hours at 44.1 kHz) would be cut short, so it is refused whole.
  if (frames > static_cast<std::size_t>(INT_MAX - 7200) / 5 * 4) {
    return format("cannot write MP3 of {} frames: more than the encoder takes in one call", frames);
  }
  return std::nullopt;
}

// Frames the encoder is given at a time.
constexpr std::size_t encode_piece = 65536;

// The samples as the encoder takes them, already checked, given by `fill` a
// piece at a time: LAME gives the same bytes however its input is cut.
core::Result<std::vector<std::uint8_t>> encode_checked(std::size_t channels, std::size_t frames, double rate,
                                                       std::uint32_t kbps, const Lame::Fill& fill) {
  Handle lame;
  if (lame.flags == nullptr) return core::fail("lame_init failed");
  const int hz = static_cast<int>(rate);
  lame_set_in_samplerate(lame.flags, hz);
  lame_set_out_samplerate(lame.flags, hz);
  lame_set_num_channels(lame.flags, static_cast<int>(channels));
  lame_set_mode(lame.flags, channels == 1 ? MONO : JOINT_STEREO);
  lame_set_VBR(lame.flags, vbr_off);
  lame_set_brate(lame.flags, static_cast<int>(kbps));
  lame_set_quality(lame.flags, 0);
  lame_set_findReplayGain(lame.flags, 0);
  lame_set_bWriteVbrTag(lame.flags, 1);
  {
    std::lock_guard guard(init_params_lock);
    if (lame_init_params(lame.flags) < 0) return core::fail("lame_init_params rejected the settings");
  }

  // LAME's worst case: 1.25 bytes per frame plus 7200.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(static_cast<double>(frames) * 1.25) + 7200, 0);
  std::size_t length = 0;
  std::vector<float> left, right;
  for (std::size_t at = 0; at < frames;) {
    const std::size_t most = std::min(encode_piece, frames - at);
    left.clear();
    right.clear();
    if (auto filled = fill(most, left, right); !filled) return core::fail(std::move(filled.error()));
    const std::size_t n = left.size();
    if (n == 0 || n > most || (channels == 2 && right.size() != n))
      return core::fail(std::string("the samples given to the MP3 encoder ended before their length"));
    // One channel: LAME reads the left samples only.
    const int made = lame_encode_buffer_ieee_float(lame.flags, left.data(), channels == 2 ? right.data() : left.data(),
                                                   static_cast<int>(n), out.data() + length,
                                                   static_cast<int>(out.size() - length));
    if (made < 0) return core::fail(format("lame_encode_buffer_ieee_float failed ({})", made));
    length += static_cast<std::size_t>(made);
    at += n;
  }
  const int m = lame_encode_flush(lame.flags, out.data() + length, static_cast<int>(out.size() - length));
  if (m < 0) return core::fail(format("lame_encode_flush failed ({})", m));
  length = std::min(out.size(), length + static_cast<std::size_t>(m));

  std::array<std::uint8_t, 8192> tag{};
  const std::size_t t = lame_get_lametag_frame(lame.flags, tag.data(), tag.size());
  if (t >= 1 && t <= length) std::copy_n(tag.begin(), t, out.begin());
  out.resize(length);
  return out;
}

core::Result<std::vector<std::uint8_t>> encode_with(const core::AudioBuffer& buffer, std::uint32_t kbps,
                                                    std::optional<double> gain) {
  const std::size_t channels = buffer.channels.size();
  const std::size_t frames = buffer.len();
  if (auto refusal = encode_refusal(buffer.sample_rate, channels, frames)) return core::fail(std::move(*refusal));
  // Each sample first multiplied by `gain` when one is given (the product of
  // a scaled copy, without the copy).
  std::size_t at = 0;
  const auto convert = [&](const std::vector<double>& from, std::size_t n, std::vector<float>& to) {
    to.resize(n);
    if (gain) {
      const double g = *gain;
      for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<float>(from[at + i] * g);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<float>(from[at + i]);
    }
  };
  return encode_checked(channels, frames, buffer.sample_rate, kbps,
                        [&](std::size_t most, std::vector<float>& left, std::vector<float>& right) -> core::Result<void> {
                          convert(buffer.channels[0], most, left);
                          if (channels == 2) convert(buffer.channels[1], most, right);
                          at += most;
                          return {};
                        });
}

}  // namespace

core::Result<std::vector<std::uint8_t>> Lame::encode_pieces(std::size_t channels, std::size_t frames,
                                                            double sample_rate, const Fill& fill) const {
  if (auto refusal = encode_refusal(sample_rate, channels, frames)) return core::fail(std::move(*refusal));
  if (frames == 0) return core::fail(std::string("cannot encode: the buffer is empty, there is no audio to encode"));
  return encode_checked(channels, frames, sample_rate, kbps, fill);
}

core::Result<double> Lame::peak_dbtp(std::span<const std::uint8_t> bytes) const {
  // Decoded twice a packet at a time, never held: once for the length the
  // meters need, once into them. The meters read as the whole decode does.
  auto shape = decode_mp3_pieces(bytes, [](std::span<const std::vector<double>>) {});
  if (!shape) return core::fail(std::move(shape.error()));
  core::analysis::TruePeakMeters meters(shape->channels, shape->sample_rate, shape->frames);
  auto again = decode_mp3_pieces(bytes, [&meters](std::span<const std::vector<double>> piece) { meters.add(piece); });
  if (!again) return core::fail(std::move(again.error()));
  return meters.dbtp();
}

core::Result<core::AudioBuffer> Lame::decode(std::span<const std::uint8_t> bytes) const { return decode_mp3(bytes); }

}  // namespace tarvik::io::mp3
