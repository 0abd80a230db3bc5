#include "tarvik/core/analysis/measure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "referee.hpp"
#include "tarvik/core/numeric.hpp"
#include "signals.hpp"

namespace tarvik::core::analysis {
namespace {

using test::TempDir;

// The first column (the overall or only one) of a `sox … stats` line.
double sox_stat(const std::string& report, const std::string& label) {
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(label, 0) == 0) return std::stod(line.substr(label.size()));
  }
  ADD_FAILURE() << "no `" << label << "` in sox's report:\n" << report;
  return NAN;
}

AudioBuffer with_dc(AudioBuffer buffer, double dc) {
  for (auto& channel : buffer.channels)
    for (double& x : channel) x += dc;
  return buffer;
}

// The left channel at half level, so the peak over all channels is the
// right channel's.
AudioBuffer left_quieter(AudioBuffer buffer) {
  for (double& x : buffer.channels[0]) x *= 0.5;
  return buffer;
}

TEST(Measure, AgreesWithSoxAndFfmpeg) {
  if (!test::have_tool("sox") || !test::have_tool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
  struct Case {
    const char* name;
    AudioBuffer buffer;
  };
  // Every case stays under full scale: sox clips what it reads from a float file.
  const Case cases[] = {
      {"stereo music 44.1k", test::music_like(44100, 30, 0.6, 1)},
      {"mono music 48k with dc", with_dc(test::music_like(48000, 20, 0.5, 2, 1), 0.02)},
      {"stereo noise 96k", test::noise_like(96000, 12, 0.3, 3)},
      {"stereo, peak in the right channel, dc in both", with_dc(left_quieter(test::music_like(44100, 15, 0.5, 6)), -0.03)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path / "signal.wav";
    test::write_float_wav(file, c.buffer);
    const Measurements m = measure(c.buffer);

    const std::string all = test::run_tool("sox '" + file.string() + "' -n stats 2>&1");
    const std::string mono = test::run_tool("sox '" + file.string() + "' -n remix - stats 2>&1");
    // sox prints levels with two decimals and the offset with six.
    EXPECT_NEAR(m.sample_peak_dbfs, sox_stat(all, "Pk lev dB"), 0.006);
    EXPECT_NEAR(m.rms_dbfs, sox_stat(mono, "RMS lev dB"), 0.006);
    EXPECT_NEAR(m.dc_offset, sox_stat(mono, "DC offset"), 1e-6);

    const auto ff = test::ffmpeg_ebur128(file);
    ASSERT_TRUE(ff.integrated_lufs && ff.true_peak_dbtp && m.lufs_i);
    // ffmpeg prints one decimal: 0.1 LU / 0.2 dB plus its rounding.
    EXPECT_NEAR(*m.lufs_i, *ff.integrated_lufs, 0.1 + 0.05);
    EXPECT_NEAR(m.true_peak_dbtp, *ff.true_peak_dbtp, 0.2 + 0.05);
    EXPECT_EQ(m.channels, c.buffer.channels.size());
    EXPECT_DOUBLE_EQ(m.duration_s, static_cast<double>(c.buffer.len()) / c.buffer.sample_rate);
    EXPECT_TRUE(m.spectrum.has_value());
    ASSERT_TRUE(m.band_share_db.has_value());
    EXPECT_EQ(*m.band_share_db, m.spectrum->group_db);
    EXPECT_FALSE(m.non_finite);
  }
}

TEST(Measure, BufferWithoutChannels) {
  const Measurements m = measure(AudioBuffer{{}, 44100});
  EXPECT_FALSE(m.lufs_i || m.lra || m.correlation || m.low_band_width_db || m.top_ratio_db || m.band_share_db ||
               m.spectrum);
  EXPECT_EQ(m.true_peak_dbtp, -200.0);
  EXPECT_EQ(m.sample_peak_dbfs, -200.0);
  EXPECT_EQ(m.rms_dbfs, -200.0);
  EXPECT_EQ(m.crest_db, 0.0);
  EXPECT_EQ(m.duration_s, 0.0);
  EXPECT_EQ(m.channels, 0u);
  EXPECT_EQ(m.near_peak_pct, 0.0);
  EXPECT_FALSE(m.non_finite);
}

// The offset and level of the mono mix, which is summed a block at a time,
// are those of the whole mix summed frame by frame, to the bit: a length
// over two blocks and not a whole block, with three channels.
TEST(Measure, OffsetAndLevelOfTheMixAcrossBlocks) {
  const AudioBuffer buffer = with_dc(test::noise_like(48000.0, 150001.0 / 48000.0, 0.3, 41, 3), 0.01);
  ASSERT_EQ(buffer.len(), 150001u);
  double sum = 0.0, squares = 0.0;
  for (const double x : buffer.to_mono()) {
    sum += x;
    squares += x * x;
  }
  const Measurements m = measure(buffer);
  EXPECT_EQ(m.dc_offset, sum / 150001.0);
  EXPECT_EQ(m.rms_dbfs, amplitude_db(std::sqrt(squares / 150001.0)));
}

TEST(Measure, StereoRelations) {
  const auto tone = test::sine(1000, 0.5, 0, 44100, 44100 * 5);
  std::vector<double> inverted(tone);
  for (double& x : inverted) x = -x;

  const Measurements mono = measure(test::same_in_all(tone, 1, 44100));
  EXPECT_FALSE(mono.correlation);
  EXPECT_FALSE(mono.low_band_width_db);

  const auto music = test::music_like(44100, 10, 0.5, 4, 1).channels[0];
  const Measurements same = measure(test::same_in_all(music, 2, 44100));
  ASSERT_TRUE(same.correlation && same.low_band_width_db);
  EXPECT_NEAR(*same.correlation, 1.0, 1e-12);
  EXPECT_EQ(*same.low_band_width_db, -200.0);

  std::vector<double> negated(music);
  for (double& x : negated) x = -x;
  const Measurements opposite = measure(AudioBuffer{{music, negated}, 44100});
  ASSERT_TRUE(opposite.correlation);
  EXPECT_NEAR(*opposite.correlation, -1.0, 1e-12);
  EXPECT_FALSE(opposite.low_band_width_db) << "no mid signal: width undefined";
}

TEST(Measure, NearPeakAndNonFinite) {
  std::vector<double> square(44100);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 == 0 ? 1.0 : -1.0;
  EXPECT_EQ(measure(test::same_in_all(square, 2, 44100)).near_peak_pct, 100.0);

  // Half the frames reach the peak in one channel only.
  std::vector<double> left(1000, 0.1), right(1000, 0.1);
  for (std::size_t i = 0; i < 500; ++i) (i % 2 == 0 ? left : right)[i * 2 % 1000] = 0.8;
  EXPECT_NEAR(measure(AudioBuffer{{left, right}, 44100}).near_peak_pct, 50.0, 1e-12);

  for (const double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
    auto buffer = test::music_like(44100, 5, 0.5, 5);
    buffer.channels[1][1234] = bad;
    const Measurements m = measure(buffer);
    EXPECT_TRUE(m.non_finite) << bad;
  }
}

}  // namespace
}  // namespace tarvik::core::analysis
