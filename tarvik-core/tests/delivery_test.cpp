// Delivery with a scripted codec and resampler: the order of the steps, the
// ceiling hold, the dither's seed and silence run, the MP3 trim loop and
// the refusals.
#include "tarvik/core/chain/delivery.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/dsp/dither.hpp"

using namespace tarvik::core;
using namespace tarvik::core::chain;

namespace {

// Returns the buffer it was given to return (at the asked rate), or an
// error; counts its calls.
struct FakeResampler final : Resampler {
  // When unset, the input comes back with only its rate relabelled: 1000 frames at 96 kHz stay
  // 1000 frames at 48 kHz.
  std::optional<AudioBuffer> result;
  std::optional<std::string> error;
  mutable int calls = 0;
  Result<AudioBuffer> resample(const AudioBuffer& audio, double rate) const override {
    ++calls;
    // The call is counted before the error is returned, so a zero count proves the converter was
    // never reached.
    if (error) return fail(*error);
    AudioBuffer out = result ? *result : audio;
    // The asked rate replaces the one in a scripted result too, so a result may be built with any
    // rate.
    out.sample_rate = rate;
    return out;
  }
};

// Encodes to one byte per encode; its peaks follow a script; it keeps the
// first sample of every buffer it encoded to show the trim applied.
struct FakeCodec final : Codec {
  // One entry is used up per measurement. The script must be at least as long as the number of
  // measurements, because front() on an empty deque is undefined.
  mutable std::deque<double> peaks;
  mutable std::vector<double> first_samples;
  std::optional<std::string> encode_error;
  std::optional<std::string> peak_error;
  Result<Mp3Bytes> encode(const AudioBuffer& audio) const override {
    // A failing encode returns before recording anything, so first_samples counts only the encodes
    // that succeeded.
    if (encode_error) return fail(*encode_error);
    first_samples.push_back(audio.channels[0][0]);
    // The single byte is the ordinal of the encode, which lets a test tell from the bytes alone
    // which encode was kept.
    return Mp3Bytes{static_cast<std::uint8_t>(first_samples.size())};
  }
  Result<double> peak_dbtp(std::span<const std::uint8_t>) const override {
    if (peak_error) return fail(*peak_error);
    const double p = peaks.front();
    peaks.pop_front();
    return p;
  }
  Result<AudioBuffer> decode(std::span<const std::uint8_t>) const override { return fail("not used"); }
};

// The step per sample is fixed, so the rate is only a label and does not change the samples. The
// phase offsets make the first sample non-zero; at zero it would look the same under every trim.
AudioBuffer tone(double rate, std::size_t frames, double amplitude) {
  AudioBuffer b{{std::vector<double>(frames), std::vector<double>(frames)}, rate};
  for (std::size_t i = 0; i < frames; ++i) {
    b.channels[0][i] = amplitude * std::sin(0.05 * static_cast<double>(i) + 0.3);
    b.channels[1][i] = amplitude * std::sin(0.031 * static_cast<double>(i) + 0.1);
  }
  return b;
}

// Drops the second half of each timing, leaving which steps ran and in what order.
std::vector<std::string_view> labels(const Delivered& d) {
  std::vector<std::string_view> out;
  for (const auto& t : d.timings) out.push_back(t.first);
  return out;
}

}  // namespace

TEST(Deliver, StepsInOrderWithConversion) {
  FakeResampler resampler;
  FakeCodec codec;
  // A single peak is enough: −2.0 is well under the −1.0 ceiling, so the first encode is accepted
  // and no second measurement is made.
  codec.peaks = {-2.0};
  const auto d = deliver(tone(96000, 1000, 0.5), DeliverOptions{48000.0, true, true}, resampler, &codec, -1.0);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(labels(*d), (std::vector<std::string_view>{"resample", "hold ceiling", "quantise", "mp3"}));
  EXPECT_EQ(resampler.calls, 1);
  EXPECT_EQ(d->audio.sample_rate, 48000.0);
  EXPECT_EQ(d->hold_gain_db, 0.0);  // −6 dBTP is under the ceiling
  ASSERT_TRUE(d->pcm);
  EXPECT_EQ(d->pcm->size(), 2u);
  // Two layers: the outer one says an MP3 was asked for, the inner one whether making it
  // succeeded.
  ASSERT_TRUE(d->mp3 && d->mp3->has_value());
}

TEST(Deliver, SameRateConvertsNothing) {
  FakeResampler resampler;
  // An amplitude of 0.99 peaks near −0.09 dB, so a ceiling hold run here by mistake would show in
  // the gain and in the samples.
  const AudioBuffer master = tone(44100, 500, 0.99);
  // No rate at all and the master's own rate must behave alike.
  for (std::optional<double> rate : {std::optional<double>{}, std::optional<double>{44100.0}}) {
    const auto d = deliver(master, DeliverOptions{rate, false, false}, resampler, nullptr, -1.0);
    ASSERT_TRUE(d);
    EXPECT_EQ(labels(*d), (std::vector<std::string_view>{"quantise"}));
    EXPECT_EQ(d->hold_gain_db, 0.0);
    EXPECT_EQ(d->audio.channels, master.channels);  // over the ceiling, but not converted: untouched
    EXPECT_FALSE(d->mp3);
  }
  EXPECT_EQ(resampler.calls, 0);
}

TEST(Deliver, CeilingHoldAfterConversion) {
  // After conversion a true peak of −0.5 dBTP under a −1.0 dBTP ceiling is
  // scaled by (−1.3) − (−0.5) = −0.8 dB.
  FakeResampler resampler;
  const AudioBuffer unit = tone(48000, 4800, 1.0);
  const double unit_db = analysis::true_peak_dbtp(unit.channels, 48000.0);
  // The peak in dB moves one for one with the gain, so measuring the tone at amplitude 1 first
  // gives the exact amplitude that lands it on −0.5 dBTP.
  resampler.result = tone(48000, 4800, std::pow(10.0, (-0.5 - unit_db) / 20.0));
  const double measured = analysis::true_peak_dbtp(resampler.result->channels, 48000.0);
  ASSERT_NEAR(measured, -0.5, 1e-12);
  // The master is about −20 dB and its samples are replaced by the scripted result, so a hold of
  // −0.8 dB can only come from measuring after the conversion.
  const auto d =
      deliver(tone(96000, 9600, 0.1), DeliverOptions{48000.0, std::nullopt, false}, resampler, nullptr, -1.0);
  ASSERT_TRUE(d);
  // The hold aims 0.3 dB below the ceiling, not at it: −1.0 − 0.3 = −1.3.
  EXPECT_DOUBLE_EQ(d->hold_gain_db, -1.3 - measured);
  EXPECT_NEAR(d->hold_gain_db, -0.8, 1e-12);
  const double gain = std::pow(10.0, d->hold_gain_db / 20.0);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 4800; i += 97)
      EXPECT_EQ(d->audio.channels[c][i], resampler.result->channels[c][i] * gain);
  }
  EXPECT_NEAR(analysis::true_peak_dbtp(d->audio.channels, 48000.0), -1.3, 1e-9);
  EXPECT_FALSE(d->pcm);
  EXPECT_EQ(labels(*d), (std::vector<std::string_view>{"resample", "hold ceiling"}));
}

TEST(Deliver, CodesUseTheSeedAndA20msSilenceRun) {
  FakeResampler resampler;
  struct Case {
    double rate;
    // 20 ms in frames: 0.02 × 44100 = 882 and 0.02 × 48000 = 960.
    std::uint64_t min_run;
  };
  for (const Case c : {Case{44100, 882}, Case{48000, 960}}) {
    // A tone, a run of exactly min_run zeros, a tone, a run one shorter.
    AudioBuffer master = tone(c.rate, 4000 + 2 * c.min_run, 0.25);
    // At 48 kHz the runs cover frames 1000 to 1959 and 3000 to 3958 of 5920, so tone surrounds
    // both and neither run can join the other or touch an end.
    for (auto& ch : master.channels) {
      std::fill(ch.begin() + 1000, ch.begin() + 1000 + c.min_run, 0.0);
      std::fill(ch.begin() + 3000, ch.begin() + 3000 + c.min_run - 1, 0.0);
    }
    for (bool hi : {false, true}) {
      const auto d = deliver(master, DeliverOptions{std::nullopt, hi, false}, resampler, nullptr, -1.0);
      ASSERT_TRUE(d);
      const double fs = hi ? 8388608.0 : 32768.0;
      // The reference call spells out the scale, code range, seed and run length, so a change to
      // one of them inside delivery shows up as different codes.
      EXPECT_EQ(*d->pcm, dsp::quantise(master.channels, fs, static_cast<std::int32_t>(-fs),
                                       static_cast<std::int32_t>(fs - 1), 0x5eedd1748e120f0d, c.min_run));
      for (const auto& ch : *d->pcm) {
        EXPECT_TRUE(std::all_of(ch.begin() + 1000, ch.begin() + 1000 + c.min_run, [](int v) { return v == 0; }));
        // One zero short of the minimum, the run is dithered, and a single non-zero code is enough
        // to prove it.
        EXPECT_FALSE(std::all_of(ch.begin() + 3000, ch.begin() + 3000 + c.min_run - 1, [](int v) { return v == 0; }));
      }
    }
  }
}

TEST(Deliver, Mp3Loop) {
  struct Case {
    // A peak at or below c − 0.01 ends the loop; otherwise the trim grows by (c − 0.15) − peak and
    // the audio is encoded again, up to three times. With peaks −0.5 and −0.9 the trim is −0.65,
    // then −0.65 − 0.25 = −0.90 dB. After the third encode, converged asks only whether the peak
    // is at or below c itself, so −1.0 passes and −0.95 does not.
    std::deque<double> peaks;
    unsigned encodes;
    double trim_db;
    double final_dbtp;
    bool converged;
  };
  const double c = -1.0;
  const Case cases[] = {
      {{c - 0.01}, 1, 0.0, c - 0.01, true},             // accepted at exactly 0.01 under
      {{-0.5, -1.2}, 2, (c - 0.15) + 0.5, -1.2, true},  // one trim
      {{-0.5, -0.995, -1.1}, 3, ((c - 0.15) + 0.5) + ((c - 0.15) + 0.995), -1.1, true},
      {{-0.5, -0.9, -0.95}, 3, ((c - 0.15) + 0.5) + ((c - 0.15) + 0.9), -0.95, false},  // never under
      {{-0.5, -0.9, -1.0}, 3, ((c - 0.15) + 0.5) + ((c - 0.15) + 0.9), -1.0, true},     // at the ceiling counts
  };
  FakeResampler resampler;
  const AudioBuffer master = tone(44100, 100, 0.5);
  for (const auto& k : cases) {
    FakeCodec codec;
    // The codec pops from its own copy, so k.peaks.front() is still the first peak when the report
    // is checked.
    codec.peaks = k.peaks;
    const auto d = deliver(master, DeliverOptions{std::nullopt, std::nullopt, true}, resampler, &codec, c);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->mp3 && d->mp3->has_value());
    const EncodeReport& r = (*d->mp3)->report;
    EXPECT_EQ(r.encodes, k.encodes);
    EXPECT_EQ(r.first_dbtp, k.peaks.front());
    EXPECT_DOUBLE_EQ(r.trim_db, k.trim_db);
    EXPECT_EQ(r.final_dbtp, k.final_dbtp);
    EXPECT_EQ(r.converged, k.converged);
    EXPECT_EQ((*d->mp3)->bytes, Mp3Bytes{static_cast<std::uint8_t>(k.encodes)});  // the last encode is kept
    // Every encode starts from the untrimmed audio with the total trim so far.
    ASSERT_EQ(codec.first_samples.size(), k.encodes);
    EXPECT_EQ(codec.first_samples[0], master.channels[0][0]);
    // For the peaks −0.5, −0.9 the third encode carries −0.90 dB in total, a factor of about 0.90
    // on the first sample.
    if (k.encodes == 3) {
      EXPECT_DOUBLE_EQ(codec.first_samples[2], master.channels[0][0] * std::pow(10.0, k.trim_db / 20.0));
    }
    EXPECT_EQ(d->audio.channels, master.channels);  // the delivered audio is never trimmed
    EXPECT_EQ(labels(*d), (std::vector<std::string_view>{"mp3"}));
  }
}

TEST(Deliver, Mp3FailuresStayInsideTheResult) {
  FakeResampler resampler;
  FakeCodec codec;
  codec.encode_error = "lame_init failed";
  auto d = deliver(tone(44100, 100, 0.5), DeliverOptions{std::nullopt, false, true}, resampler, &codec, -1.0);
  // A failed MP3 does not fail the delivery: the PCM made before it is still handed over, and the
  // codec's message sits in the inner result.
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->pcm);
  ASSERT_TRUE(d->mp3 && !d->mp3->has_value());
  EXPECT_EQ(d->mp3->error(), "lame_init failed");
  EXPECT_EQ(labels(*d), (std::vector<std::string_view>{"quantise", "mp3"}));

  FakeCodec no_peak;
  // No peaks are scripted because the error is returned before the script is read.
  no_peak.peak_error = "cannot decode MP3: no data";
  d = deliver(tone(44100, 100, 0.5), DeliverOptions{std::nullopt, std::nullopt, true}, resampler, &no_peak, -1.0);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mp3->error(), "cannot decode MP3: no data");

  // A converter that returns nothing leaves nothing to encode.
  FakeResampler empty;
  empty.result = AudioBuffer{{{}, {}}, 0.0};
  // This codec has neither errors nor peaks, so the message checked below has to come from the
  // delivery itself, before a peak is measured.
  FakeCodec fine;
  d = deliver(tone(96000, 100, 0.5), DeliverOptions{48000.0, std::nullopt, true}, empty, &fine, -1.0);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mp3->error(), "cannot encode: the buffer is empty, there is no audio to encode");
}

TEST(Deliver, Refusals) {
  FakeResampler resampler;
  FakeCodec codec;
  struct Case {
    AudioBuffer master;
    DeliverOptions options;
    const Codec* codec;
    std::string sentence;
  };
  FakeResampler failing;
  failing.error = "cannot build the resampler: no";
  // The last row starts from a 96 kHz master so that 88.2 kHz is a real conversion; the rate is
  // refused for the meter's sake, not for matching the master.
  const std::vector<Case> cases = {
      {AudioBuffer{{}, 44100}, {}, nullptr, "cannot deliver: the master is empty"},
      {AudioBuffer{{{}}, 44100}, {}, nullptr, "cannot deliver: the master is empty"},
      {tone(44100, 10, 0.1), {std::nullopt, true, true}, nullptr, "cannot deliver an MP3 without a codec"},
      {tone(96000, 10, 0.1),
       {88200.0, true, false},
       nullptr,
       "cannot deliver at 88200 Hz: the ceiling after conversion is held with a true-peak meter that needs at least "
       "176.4 kHz effective, which ×4 gives up to 48 kHz; the deliverable rates are 44.1 and 48 kHz"},
  };
  for (const auto& c : cases) {
    const auto d = deliver(c.master, c.options, resampler, c.codec, -1.0);
    ASSERT_FALSE(d) << c.sentence;
    EXPECT_EQ(d.error(), c.sentence);
  }
  // The refusals come before any conversion work, including the one for an unsupported rate.
  EXPECT_EQ(resampler.calls, 0);
  // 44.1 kHz passes the rate check, so this run does reach the converter, whose own message must
  // come through unchanged and fail the whole delivery.
  const auto d = deliver(tone(96000, 10, 0.1), DeliverOptions{44100.0, true, false}, failing, nullptr, -1.0);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "cannot build the resampler: no");
}
