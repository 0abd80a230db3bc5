#pragma once
// Delivery: a rendered master turned into what one delivery row needs — the
// audio at the row's rate with its true peak held under the ceiling again,
// 16- or 24-bit integer codes with TPDF dither, and optionally an MP3 whose
// decoded true peak is held under the ceiling by at most three encodes.
// MP3 encoding and rate conversion are reached only through `Codec` and
// `Resampler`, which the caller owns and hands in.
#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvik/core/buffer.hpp"
#include "tarvik/core/dsp/dither.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::core::chain {

using Mp3Bytes = std::vector<std::uint8_t>;

// The compressed-format encoder.
class Codec {
 public:
  virtual ~Codec() = default;
  // The audio as MP3 bytes.
  virtual Result<Mp3Bytes> encode(const AudioBuffer& audio) const = 0;
  // The audio with every sample multiplied by `gain` (linear) as MP3 bytes:
  // by default through a scaled copy; an encoder that converts the samples
  // anyway scales them on the way, to the same bytes, without the copy.
  virtual Result<Mp3Bytes> encode_scaled(const AudioBuffer& audio, double gain) const;
  // True peak in dBTP of the bytes decoded.
  virtual Result<double> peak_dbtp(std::span<const std::uint8_t> bytes) const = 0;
  // The bytes decoded (delivery itself does not decode).
  virtual Result<AudioBuffer> decode(std::span<const std::uint8_t> bytes) const = 0;
};

// The sample-rate converter.
class Resampler {
 public:
  virtual ~Resampler() = default;
  // The audio at `rate` Hz.
  virtual Result<AudioBuffer> resample(const AudioBuffer& audio, double rate) const = 0;
};

struct DeliverOptions {
  std::optional<double> rate;  // Hz; absent keeps the master's rate
  std::optional<bool> hi;      // codes: true 24-bit, false 16-bit; absent no codes
  bool mp3 = false;            // also make an MP3
};

struct EncodeReport {
  unsigned encodes = 0;     // 1 to 3
  double first_dbtp = 0.0;  // decoded true peak of the first encode, dBTP
  double trim_db = 0.0;     // total gain before the last encode, dB
  double final_dbtp = 0.0;  // decoded true peak of the last encode, dBTP
  bool converged = false;   // final_dbtp ≤ the ceiling
};

struct Mp3Delivery {
  Mp3Bytes bytes;
  EncodeReport report;
};

using Timing = std::pair<std::string_view, std::chrono::nanoseconds>;

struct Delivered {
  // The master, or its conversion with the ceiling held (never MP3-trimmed).
  AudioBuffer audio;
  // One entry per step done, in order: "resample", "hold ceiling",
  // "quantise", "mp3".
  std::vector<Timing> timings;
  // The codes, one sequence per channel, when `hi` was given.
  std::optional<std::vector<std::vector<std::int32_t>>> pcm;
  // When an MP3 was asked: the bytes with their report, or why it failed.
  std::optional<Result<Mp3Delivery>> mp3;
  // Gain in dB the ceiling hold applied after conversion; 0 when none.
  double hold_gain_db = 0.0;
  // True peak of the conversion as held, dBTP (measured for the hold, so
  // without a second pass); none when the rate stays the master's.
  std::optional<double> converted_peak_dbtp;
};

// The highest rate a master is converted to, Hz: the ceiling after a
// conversion is held with a true-peak meter that needs at least 176.4 kHz
// effective, which its ×4 gives up to here. A conversion above it fails.
inline constexpr double highest_conversion_rate = 48000.0;

// Why a master cannot be converted to `rate` Hz (a rate above
// `highest_conversion_rate`); none when it can.
std::optional<std::string> conversion_refusal(double rate);

// Whether delivering `master` at `rate` Hz converts it: false at the
// master's own rate and where the delivery refuses (an empty master, a rate
// above `highest_conversion_rate`), which `deliver_from` words.
bool delivery_converts(const AudioBuffer& master, double rate);

// Seed of the delivery dither.
inline constexpr std::uint64_t delivery_dither_seed = 0x5eedd1748e120f0d;

// The quantiser of delivery's 16-bit (`hi` false) or 24-bit codes of
// `audio` (a master, or a conversion as delivered): the codes `deliver`
// gives, a piece at a time. `audio` must outlive it.
dsp::Quantiser delivery_quantiser(const AudioBuffer& audio, bool hi);

// The same codes for audio of `channels` × `frames` at `sample_rate` Hz given
// a piece at a time (`dsp::Quantiser::next` with a piece).
dsp::Quantiser delivery_quantiser(std::size_t channels, std::size_t frames, double sample_rate, bool hi);

// The gain (dB) that holds a conversion whose true peak is `peak_dbtp`
// under `ceiling_dbtp` with delivery's margin; none when it is not over.
std::optional<double> ceiling_hold_db(double peak_dbtp, double ceiling_dbtp);

// The linear gain of such a hold, none when there is nothing to apply (no
// hold, or one of 0 dB), so that a writer can leave its samples untouched.
std::optional<double> ceiling_hold_gain(std::optional<double> hold_db);

// The MP3 of a delivery: `encode_trimmed(trim_db)` encodes the audio with
// every sample multiplied by the total trim (dB; 0 leaves it untouched) and
// gives the bytes with their decoded true peak (dBTP). Encoded again, up to
// three times in all, until the peak is under `ceiling_dbtp`; the first
// failure is the result.
Result<Mp3Delivery> deliver_mp3_with(const std::function<Result<std::pair<Mp3Bytes, double>>(double)>& encode_trimmed,
                                     double ceiling_dbtp);

// Delivers `master` at the ceiling `ceiling_dbtp` (dBTP). Fails on an empty
// master, an MP3 asked without a codec, a conversion above
// `highest_conversion_rate`, and with the resampler's own sentence; MP3
// failures are reported inside the result.
Result<Delivered> deliver(AudioBuffer master, const DeliverOptions& options, const Resampler& resampler,
                          const Codec* codec, double ceiling_dbtp);

// The same delivery from a master the caller keeps and may share between
// threads: nothing of it is copied, and `audio` of the result holds only a
// conversion (empty when the rate stays). Same failures as `deliver`.
Result<Delivered> deliver_from(const AudioBuffer& master, const DeliverOptions& options, const Resampler& resampler,
                               const Codec* codec, double ceiling_dbtp);

}  // namespace tarvik::core::chain
