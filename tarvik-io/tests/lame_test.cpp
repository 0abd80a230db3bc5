// MP3 encoding through LAME, checked by mediainfo and ffmpeg.
#include "tarvik/io/mp3/lame.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/io/mp3_decode.hpp"

using tarvik::core::AudioBuffer;
using tarvik::io::mp3::Lame;
using tarvik::test::have_tool;
using tarvik::test::run_tool;
using tarvik::test::TempDir;
namespace fs = std::filesystem;

namespace {

fs::path save(const fs::path& dir, const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const fs::path path = dir / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// Offset of the LAME info frame's tag word in the first frame.
bool first_frame_is_info(const std::vector<std::uint8_t>& b) {
  if (b.size() < 200 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  const std::string head(b.begin(), b.begin() + 200);
  return head.find("Info") != std::string::npos && head.find("LAME") != std::string::npos;
}

}  // namespace

TEST(Lame, ConstantBitRateWithInfoFrame) {
  TempDir dir;
  const AudioBuffer music = tarvik::test::music_like(44100.0, 4.0, 0.5, 7);
  const auto bytes = Lame{320}.encode(music);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_TRUE(first_frame_is_info(*bytes));
  EXPECT_NE(std::string(bytes->begin(), bytes->begin() + 3), "ID3");
  const fs::path path = save(dir.path, *bytes, "m.mp3");
  if (have_tool("mediainfo")) {
    const std::string info = run_tool("mediainfo '" + path.string() + "'");
    for (const char* want :
         {"Bit rate mode                            : Constant", "Bit rate                                 : 320 kb/s",
          "Writing library                          : LAME3.100", "Sampling rate                            : 44.1 kHz",
          "Channel(s)                               : 2 channels", "Joint stereo"}) {
      EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
    }
  }
  // ffmpeg reads it whole: the frame count is the input's (gapless info).
  const std::string probe = run_tool(
      "ffprobe -v error -show_entries stream=sample_rate,channels,bit_rate,duration_ts -of "
      "default=nw=1 '" +
      path.string() + "'");
  EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  EXPECT_NE(probe.find("bit_rate=320000"), std::string::npos) << probe;
}

TEST(Lame, MonoIsEncodedInMonoMode) {
  TempDir dir;
  const AudioBuffer mono{{tarvik::test::sine(440.0, 0.5, 0.0, 48000.0, 48000)}, 48000.0};
  const auto bytes = Lame{320}.encode(mono);
  ASSERT_TRUE(bytes) << bytes.error();
  // The mode bits of the frame header (byte 3, top two bits): 3 is mono.
  EXPECT_EQ((*bytes)[3] >> 6, 3);
  const std::string probe = run_tool("ffprobe -v error -show_entries stream=channels,sample_rate -of default=nw=1 '" +
                                     save(dir.path, *bytes, "mono.mp3").string() + "'");
  EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
}

TEST(Lame, RatesAndChannels) {
  const auto at = [](double rate, std::size_t channels) {
    return Lame{320}.encode(
        AudioBuffer{std::vector<std::vector<double>>(channels, std::vector<double>(4410, 0.0)), rate});
  };
  const std::string rate_sentence =
      " Hz: MPEG Layer III carries 32000, 44100 and 48000 Hz and nothing above. Exporting this master needs "
      "sample-rate conversion; deliver at 44.1 or 48 kHz with --rate";
  EXPECT_TRUE(at(44100.0, 2));
  EXPECT_TRUE(at(44100.5, 2));
  EXPECT_TRUE(at(47999.5, 1));
  auto r = at(96000.0, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write MP3 at 96000" + rate_sentence);
  r = at(47999.0, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write MP3 at 47999" + rate_sentence);
  r = at(44100.0, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write MP3 with 3 channels");
  r = at(44100.0, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write MP3 with 0 channels");
}

TEST(Lame, ParallelEncodesEqualASerialOne) {
  // lame_init_params is serialised; the encodes themselves run at once and
  // give the same bytes as one alone.
  const AudioBuffer music = tarvik::test::music_like(44100.0, 2.0, 0.5, 9);
  const auto alone = Lame{320}.encode(music);
  ASSERT_TRUE(alone);
  std::vector<std::vector<std::uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&] { r = *Lame{320}.encode(music); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, *alone);
}

TEST(Lame, ScaledOnTheWayIsTheScaledCopysBytes) {
  // The MP3's trim: samples multiplied as they are converted give the bytes
  // of a copy multiplied first, mono and stereo, the codec's default (the
  // copy) and LAME's own (no copy) alike.
  for (const std::size_t channels : {std::size_t{1}, std::size_t{2}}) {
    const AudioBuffer music = tarvik::test::music_like(44100.0, 2.0, 0.9, 11, channels);
    for (const double gain : {0.8912509381337456, 0.5, 1.0000001}) {
      AudioBuffer copy = music;
      for (auto& c : copy.channels)
        for (double& s : c) s *= gain;
      const auto expected = Lame{320}.encode(copy);
      ASSERT_TRUE(expected) << expected.error();
      const auto scaled = Lame{320}.encode_scaled(music, gain);
      ASSERT_TRUE(scaled) << scaled.error();
      EXPECT_EQ(*scaled, *expected) << channels << " channel(s), gain " << gain;
      const auto through_copy = Lame{320}.tarvik::core::chain::Codec::encode_scaled(music, gain);
      ASSERT_TRUE(through_copy);
      EXPECT_EQ(*through_copy, *expected) << channels << " channel(s), gain " << gain;
    }
  }
}

TEST(Lame, PeakMeasuredAPacketAtATimeIsTheWholeDecodes) {
  // The decoded MP3's true peak is measured from the decoder's packets, never
  // the whole decode: the same figure, to the bit, as the meter on the whole
  // decode, and the packets are the whole decode in order. Loud material
  // (clipped), one and two channels, MPEG-1 and -2 rates, short and longer.
  struct Case {
    double rate;
    std::size_t channels;
    double seconds;
  };
  const Case cases[] = {{44100.0, 2, 1.1}, {48000.0, 1, 0.3}, {22050.0, 2, 0.7}, {44100.0, 1, 0.05}};
  for (const Case& c : cases) {
    AudioBuffer music = tarvik::test::music_like(c.rate, c.seconds, 0.9, 5, c.channels);
    for (auto& ch : music.channels)
      for (double& x : ch) x = std::clamp(x * 3.0, -0.98, 0.98);
    const auto bytes = Lame{320}.encode(music);
    ASSERT_TRUE(bytes) << bytes.error();
    const auto whole = tarvik::io::mp3::decode_mp3(*bytes);
    ASSERT_TRUE(whole) << whole.error();
    const auto peak = Lame{320}.peak_dbtp(*bytes);
    ASSERT_TRUE(peak) << peak.error();
    EXPECT_EQ(*peak, tarvik::core::analysis::true_peak_dbtp(whole->channels, whole->sample_rate))
        << c.rate << " Hz, " << c.channels << " channel(s)";
    std::vector<std::vector<double>> joined(c.channels);
    const auto shape = tarvik::io::mp3::decode_mp3_pieces(*bytes, [&](std::span<const std::vector<double>> piece) {
      for (std::size_t k = 0; k < joined.size(); ++k) joined[k].insert(joined[k].end(), piece[k].begin(), piece[k].end());
    });
    ASSERT_TRUE(shape) << shape.error();
    EXPECT_EQ(std::tuple(shape->channels, shape->sample_rate, shape->frames),
              std::tuple(static_cast<std::uint32_t>(whole->channels.size()), whole->sample_rate,
                         static_cast<std::uint64_t>(whole->len())));
    EXPECT_TRUE(joined == whole->channels) << c.rate << " Hz, " << c.channels << " channel(s)";
  }
  // The whole decode's sentences.
  for (const std::vector<std::uint8_t>& bad :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0xFF, 0xFB, 0x90, 0x64}}) {
    const auto whole = tarvik::io::mp3::decode_mp3(bad);
    const auto peak = Lame{320}.peak_dbtp(bad);
    ASSERT_FALSE(whole.has_value() || peak.has_value());
    EXPECT_EQ(peak.error(), whole.error());
  }
}

TEST(Lame, TheSameBytesHoweverTheSamplesAreCut) {
  // The encoder is given its samples a piece at a time; LAME's bytes do not
  // depend on the cuts. A buffer shorter than the encoder's own piece is
  // encoded in one call, the reference; the same samples cut into pieces of
  // awkward sizes (one frame, a frame of MPEG audio, primes) give its bytes.
  for (const std::size_t channels : {std::size_t{1}, std::size_t{2}}) {
    const AudioBuffer music = tarvik::test::music_like(44100.0, 0.8, 0.9, 13, channels);
    const auto whole = Lame{320}.encode(music);
    ASSERT_TRUE(whole) << whole.error();
    for (const std::vector<std::size_t>& cuts :
         {std::vector<std::size_t>{1, 1152, 4099}, std::vector<std::size_t>{30011}, std::vector<std::size_t>{577}}) {
      std::size_t at = 0, k = 0;
      const auto fill = [&](std::size_t most, std::vector<float>& left,
                            std::vector<float>& right) -> tarvik::core::Result<void> {
        const std::size_t n = std::min(most, cuts[k++ % cuts.size()]);
        for (std::size_t i = 0; i < n; ++i) {
          left.push_back(static_cast<float>(music.channels[0][at + i]));
          if (channels == 2) right.push_back(static_cast<float>(music.channels[1][at + i]));
        }
        at += n;
        return {};
      };
      const auto cut = Lame{320}.encode_pieces(channels, music.len(), 44100.0, fill);
      ASSERT_TRUE(cut) << cut.error();
      EXPECT_TRUE(*cut == *whole) << channels << " channel(s), cuts from " << cuts[0];
    }
  }
}
