// Delivery through the real back-ends: a master limited 0.3 dB under a
// −1 dBTP ceiling at 48 kHz, delivered at 44.1 kHz with codes and an MP3;
// when the report says converged, independent meters agree the decoded MP3
// stays at or under −1.0 dBTP.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/chain/delivery.hpp"
#include "tarvik/io/mp3/lame.hpp"
#include "tarvik/io/mp3_decode.hpp"
#include "tarvik/io/resample.hpp"
#include "tarvik/io/tags.hpp"

using namespace tarvik;
using tarvik::test::run_tool;
using tarvik::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A loud mix brought to the true peak a limiter under a −1 dBTP ceiling
// aims at (−1.3 dBTP), with the crest of a mastered track.
core::AudioBuffer mastered(double rate, double seconds) {
  core::AudioBuffer b = test::music_like(rate, seconds, 1.0, 11);
  for (auto& ch : b.channels) {
    for (double& s : ch) s = std::fmax(-1.0, std::fmin(1.0, 6.0 * s));
  }
  const double peak = core::analysis::true_peak_dbtp(b.channels, rate);
  const double gain = std::pow(10.0, (-1.3 - peak) / 20.0);
  for (auto& ch : b.channels) {
    for (double& s : ch) s *= gain;
  }
  return b;
}

}  // namespace

TEST(DeliveryMp3, ConvergedMp3StaysUnderTheCeilingOnIndependentMeters) {
  // The first case is the export's: converted to 44.1 kHz under a −1 dBTP
  // ceiling. The second delivers the same master at its own rate under a
  // ceiling 0.3 dB below its plain MP3's peak, which forces the trim loop.
  struct Case {
    std::optional<double> rate;
    double ceiling;
    double delivered_rate;
    bool trims;
  };
  const core::AudioBuffer master = mastered(48000.0, 10.0);
  const auto plain = io::mp3::Lame{320}.encode(master);
  ASSERT_TRUE(plain);
  const auto plain_peak = io::mp3::Lame{320}.peak_dbtp(*plain);
  ASSERT_TRUE(plain_peak);
  const Case cases[] = {{44100.0, -1.0, 44100.0, false}, {std::nullopt, *plain_peak - 0.3, 48000.0, true}};
  for (const auto& c : cases) {
    TempDir dir;
    const io::mp3::Lame lame{320};
    const io::resample::FftResampler resampler;
    const auto d =
        core::chain::deliver(master, core::chain::DeliverOptions{c.rate, false, true}, resampler, &lame, c.ceiling);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->audio.sample_rate, c.delivered_rate);
    EXPECT_EQ(d->audio.len(), static_cast<std::size_t>(10.0 * c.delivered_rate));
    ASSERT_TRUE(d->mp3 && d->mp3->has_value()) << d->mp3->error();
    const auto& report = (*d->mp3)->report;
    std::cout << "ceiling " << c.ceiling << ": encodes " << report.encodes << ", first " << report.first_dbtp
              << " dBTP, trim " << report.trim_db << " dB, final " << report.final_dbtp << " dBTP\n";
    EXPECT_EQ(report.encodes > 1, c.trims);
    if (!c.rate) {
      EXPECT_EQ(report.first_dbtp, *plain_peak);  // LAME is deterministic
    }
    ASSERT_TRUE(report.converged);
    EXPECT_LE(report.final_dbtp, c.ceiling);

    // libebur128 on the bytes decoded by our decoder.
    const auto decoded = io::mp3::decode_mp3((*d->mp3)->bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_LE(test::ebur128_measure(*decoded).true_peak_dbtp, c.ceiling);

    // ffmpeg decodes and meters the file on its own.
    const fs::path path = dir.path / "m.mp3";
    const auto& bytes = (*d->mp3)->bytes;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto ff = test::ffmpeg_ebur128(path);
    ASSERT_TRUE(ff.true_peak_dbtp);
    EXPECT_LE(*ff.true_peak_dbtp, c.ceiling);
    // The summary above prints one decimal; ffmpeg's decoder with libebur128
    // shares nothing with ours and reads the peak to full precision.
    const double independent = test::ebur128_measure(test::ffmpeg_decode(path)).true_peak_dbtp;
    std::cout << "  ffmpeg decoder + libebur128: " << independent << " dBTP\n";
    EXPECT_LE(independent, c.ceiling);
  }
}

TEST(DeliveryMp3, TaggedMp3ReadByMutagenAndMediainfo) {
  if (std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0) GTEST_SKIP() << "python3-mutagen missing";
  TempDir dir;
  const auto bytes = io::mp3::Lame{320}.encode(test::music_like(44100.0, 2.0, 0.5, 3));
  ASSERT_TRUE(bytes);
  io::tags::Tags t;
  t.title = "Song";
  t.artist = "Band";
  t.track = io::tags::TrackPosition{1, 2};
  t.catalogue = "C-9";
  t.cover = io::tags::Cover{"image/jpeg", {0xFF, 0xD8, 0xFF, 0xD9}};
  const auto tagged = io::tags::with_id3(*bytes, t);
  const fs::path path = dir.path / "t.mp3";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(tagged.data()), tagged.size());
  const std::string out = run_tool(
      "/usr/bin/python3 -c \"import sys; from mutagen.mp3 import MP3; m = MP3(sys.argv[1]); "
      "print(m.tags.version, sorted(k.split(':')[0] for k in m.tags.keys()), m.info.bitrate, m.info.sample_rate, "
      "m.info.bitrate_mode)\" '" +
      path.string() + "'");
  EXPECT_EQ(out, "(2, 4, 0) ['APIC', 'TIT2', 'TPE1', 'TRCK', 'TXXX'] 320000 44100 BitrateMode.CBR\n");
  if (tarvik::test::have_tool("mediainfo")) {
    const std::string info = run_tool("mediainfo '" + path.string() + "'");
    EXPECT_NE(info.find("Track name                               : Song"), std::string::npos) << info;
    EXPECT_NE(info.find("Bit rate mode                            : Constant"), std::string::npos) << info;
  }
}

TEST(DeliveryMp3, PeakOfUndecodableBytesIsTheDecoderSentence) {
  const io::mp3::Lame lame;
  const auto empty = lame.peak_dbtp({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "cannot decode MP3: no data");
  const std::vector<std::uint8_t> junk(1000, 0x41);
  const auto peak = lame.peak_dbtp(junk);
  ASSERT_FALSE(peak);
  EXPECT_EQ(peak.error(), io::mp3::decode_mp3(junk).error());
  EXPECT_EQ(peak.error().rfind("cannot read MP3: ", 0), 0u) << peak.error();
}
