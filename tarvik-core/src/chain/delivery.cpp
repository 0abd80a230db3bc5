/*
 * Turns a finished master into its deliverables: optionally converted audio, PCM codes and an MP3.
 * deliver_from converts the rate first and pulls the result back under the ceiling if its true
 * peak went over; the codes and the MP3 are then both made from that same audio. The MP3 is
 * encoded, measured after decoding and trimmed again where needed, up to three encodes. deliver
 * wraps this for callers that give the master away.
 */
#include "tarvik/core/chain/delivery.hpp"

#include <algorithm>
#include <cmath>

#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/dsp/dither.hpp"
#include "tarvik/core/numeric.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::core::chain {

namespace {

// The margin under the ceiling shared with the limiter's target.
constexpr double hold_margin_db = 0.3;
// An MP3 is accepted at this much under the ceiling, else trimmed to aim
// the second figure under it.
constexpr double mp3_accept_db = 0.01;
constexpr double mp3_aim_db = 0.15;

using Clock = std::chrono::steady_clock;

void scale_linear(AudioBuffer& audio, double gain) {
  for (auto& channel : audio.channels) {
    for (double& s : channel) s *= gain;
  }
}

void scale(AudioBuffer& audio, double gain_db) { scale_linear(audio, std::pow(10.0, gain_db / 20.0)); }

double peak_dbtp_of(const AudioBuffer& audio) {
  double peak = 0.0;
  for (const auto& channel : audio.channels) {
    peak = std::fmax(peak, analysis::true_peak_linear(channel, audio.sample_rate));
  }
  return amplitude_db(peak);
}

// Encodes a copy of the audio trimmed by `trim_db` (untouched at 0 dB) and
// measures its decoded true peak.
Result<std::pair<Mp3Bytes, double>> encode_trimmed(const Codec& codec, const AudioBuffer& audio, double trim_db) {
  // Without a trim the buffer is encoded directly, which spares the scaled copy.
  Result<Mp3Bytes> bytes =
      trim_db == 0.0 ? codec.encode(audio) : codec.encode_scaled(audio, std::pow(10.0, trim_db / 20.0));
  if (!bytes) return fail(bytes.error());
  auto peak = codec.peak_dbtp(*bytes);
  if (!peak) return fail(peak.error());
  return std::pair{std::move(*bytes), *peak};
}

Result<Mp3Delivery> deliver_mp3(const Codec& codec, const AudioBuffer& audio, double ceiling_dbtp) {
  if (audio.is_empty()) return fail("cannot encode: the buffer is empty, there is no audio to encode");
  return deliver_mp3_with([&](double trim_db) { return encode_trimmed(codec, audio, trim_db); }, ceiling_dbtp);
}

}  // namespace

Result<Mp3Delivery> deliver_mp3_with(const std::function<Result<std::pair<Mp3Bytes, double>>(double)>& encode_trimmed,
                                     double ceiling_dbtp) {
  EncodeReport report;
  auto first = encode_trimmed(0.0);
  if (!first) return fail(first.error());
  report.encodes = 1;
  report.first_dbtp = first->second;
  report.final_dbtp = first->second;
  Mp3Bytes bytes = std::move(first->first);
  double peak = first->second;
  // Up to two more encodes, each from the untrimmed audio with the total
  // trim so far; the third is kept whatever it measures.
  while (!(peak <= ceiling_dbtp - mp3_accept_db) && report.encodes < 3) {
    // The trim accumulates because the peak was measured with the previous trim already applied,
    // while the encoder starts from untrimmed audio again.
    report.trim_db += (ceiling_dbtp - mp3_aim_db) - peak;
    auto again = encode_trimmed(report.trim_db);
    if (!again) return fail(again.error());
    ++report.encodes;
    bytes = std::move(again->first);
    peak = again->second;
  }
  report.final_dbtp = peak;
  // Judged against the ceiling itself, not the stricter acceptance level, so a last encode lying
  // between the two still counts as converged.
  report.converged = peak <= ceiling_dbtp;
  return Mp3Delivery{std::move(bytes), report};
}

namespace {

// The codes' scale and bounds, and the shortest run of zeros kept silent
// (20 ms).
struct QuantiseWords {
  double full_scale;
  std::int32_t min;
  std::int32_t max;
  std::uint64_t min_run;
};
// With hi the codes span 24 bits, otherwise 16: -32768 to 32767. The top code is one below full
// scale because signed integers reach one step further down than up. The run is 960 frames at 48
// kHz, and at least 1 at very low rates.
QuantiseWords quantise_words(double sample_rate, bool hi) {
  const double full_scale = hi ? 8388608.0 : 32768.0;
  return QuantiseWords{full_scale, static_cast<std::int32_t>(-full_scale), static_cast<std::int32_t>(full_scale - 1.0),
                       std::max<std::uint64_t>(round_frames(sample_rate * 0.02), 1)};
}
QuantiseWords quantise_words(const AudioBuffer& audio, bool hi) { return quantise_words(audio.sample_rate, hi); }

}  // namespace

// Uses the same scale, bounds, seed and silent run as the quantise call in deliver_from; keep them
// in step, or the two routes would produce different codes.
dsp::Quantiser delivery_quantiser(const AudioBuffer& audio, bool hi) {
  const QuantiseWords words = quantise_words(audio, hi);
  return dsp::Quantiser(audio.channels, words.full_scale, words.min, words.max, delivery_dither_seed, words.min_run);
}

dsp::Quantiser delivery_quantiser(std::size_t channels, std::size_t frames, double sample_rate, bool hi) {
  const QuantiseWords words = quantise_words(sample_rate, hi);
  return dsp::Quantiser(channels, frames, words.full_scale, words.min, words.max, delivery_dither_seed,
                        words.min_run);
}

// Returns nothing when the peak is at or under the ceiling. Otherwise the gain aims 0.3 dB below
// it: a peak of -0.4 against -1 gives -1.3 + 0.4 = -0.9 dB.
std::optional<double> ceiling_hold_db(double peak_dbtp, double ceiling_dbtp) {
  if (!(peak_dbtp > ceiling_dbtp)) return std::nullopt;
  return (ceiling_dbtp - hold_margin_db) - peak_dbtp;
}

// Linear form of the hold, about 0.902 for -0.9 dB; empty means there is nothing to multiply by.
std::optional<double> ceiling_hold_gain(std::optional<double> hold_db) {
  if (!hold_db || *hold_db == 0.0) return std::nullopt;
  return std::pow(10.0, *hold_db / 20.0);
}

std::optional<std::string> conversion_refusal(double rate) {
  if (!(rate > highest_conversion_rate)) return std::nullopt;
  return text::format(
      "cannot deliver at {:.0} Hz: the ceiling after conversion is held with a true-peak meter that needs at least "
      "176.4 kHz effective, which ×4 gives up to 48 kHz; the deliverable rates are 44.1 and 48 kHz",
      rate);
}

// Mirrors the conditions under which deliver_from converts. A rate equal to the master's needs no
// conversion and so is not refused there, even above the limit.
bool delivery_converts(const AudioBuffer& master, double rate) {
  return rate != master.sample_rate && !master.is_empty() && !(rate > highest_conversion_rate);
}

Result<Mp3Bytes> Codec::encode_scaled(const AudioBuffer& audio, double gain) const {
  // Scales a copy, so the caller's audio stays untrimmed for the next attempt.
  AudioBuffer scaled = audio;
  scale_linear(scaled, gain);
  return encode(scaled);
}

Result<Delivered> deliver_from(const AudioBuffer& master, const DeliverOptions& options, const Resampler& resampler,
                               const Codec* codec, double ceiling_dbtp) {
  // Both checks come before any work, so a bad request fails without the cost of a conversion.
  if (master.is_empty()) return fail("cannot deliver: the master is empty");
  if (options.mp3 && codec == nullptr) return fail("cannot deliver an MP3 without a codec");

  Delivered out;
  // The audio the codes and the MP3 are made from: the caller's master, or
  // its conversion held in `out`.
  const AudioBuffer* audio = &master;
  if (options.rate && *options.rate != master.sample_rate) {
    const double rate = *options.rate;
    if (auto refused = conversion_refusal(rate)) return fail(std::move(*refused));
    auto start = Clock::now();
    auto converted = resampler.resample(master, rate);
    if (!converted) return fail(converted.error());
    out.audio = std::move(*converted);
    // Points into out, so the steps below read the converted audio, including the hold applied to
    // it next.
    audio = &out.audio;
    out.timings.emplace_back("resample", Clock::now() - start);

    start = Clock::now();
    // Resampling can raise the true peak even when the master respected the ceiling, so it is
    // measured again here.
    const double peak_db = peak_dbtp_of(out.audio);
    out.converted_peak_dbtp = peak_db;
    if (const std::optional<double> held = ceiling_hold_db(peak_db, ceiling_dbtp)) {
      const double hold = *held;
      if (hold != 0.0) scale(out.audio, hold);
      out.hold_gain_db = hold;
      // A plain gain shifts the peak by exactly its dB value, so no second measurement is needed.
      out.converted_peak_dbtp = peak_db + hold;
    }
    out.timings.emplace_back("hold ceiling", Clock::now() - start);
  }

  if (options.hi) {
    const auto start = Clock::now();
    // The option's presence asks for codes; its value picks the word size.
    const QuantiseWords words = quantise_words(*audio, *options.hi);
    out.pcm = dsp::quantise(audio->channels, words.full_scale, words.min, words.max, delivery_dither_seed,
                            words.min_run);
    out.timings.emplace_back("quantise", Clock::now() - start);
  }

  if (options.mp3) {
    const auto start = Clock::now();
    // The result is stored whole, error included: a failed MP3 does not discard the codes or the
    // converted audio. The encoder gets the floating-point audio, not the dithered codes.
    out.mp3 = deliver_mp3(*codec, *audio, ceiling_dbtp);
    out.timings.emplace_back("mp3", Clock::now() - start);
  }
  return out;
}

Result<Delivered> deliver(AudioBuffer master, const DeliverOptions& options, const Resampler& resampler,
                          const Codec* codec, double ceiling_dbtp) {
  auto out = deliver_from(master, options, resampler, codec, ceiling_dbtp);
  const bool converted = options.rate && *options.rate != master.sample_rate;
  // The master moves only after deliver_from has finished reading it, and only when no conversion
  // has already filled the audio.
  if (out && !converted) out->audio = std::move(master);
  return out;
}

}  // namespace tarvik::core::chain
