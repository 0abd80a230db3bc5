// The overview bins and the default preview selection.
#include "tarvik/core/analysis/waveform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "signals.hpp"

namespace tarvik::core::analysis {
namespace {

TEST(Waveform, BinsOfTenMilliseconds) {
  struct Row {
    double rate;
    std::uint64_t per_bin;
  };
  for (const Row r : {Row{44100, 441}, Row{48000, 480}, Row{22050, 221}, Row{50, 1}, Row{0, 1}}) {
    EXPECT_EQ(waveform(AudioBuffer{{{0.0}}, r.rate}).frames_per_bin, r.per_bin) << r.rate;
  }
  AudioBuffer buf{{std::vector<double>(1000, 0.0), std::vector<double>(1000, 0.0)}, 44100};
  buf.channels[0][0] = -0.5;
  buf.channels[0][999] = 0.25;  // in the last, short bin
  buf.channels[1][500] = NAN;
  const auto w = waveform(buf);
  ASSERT_EQ(w.bins(), 3u);  // 441 + 441 + 118
  EXPECT_EQ(w.peaks[0][0], std::make_pair(-0.5f, 0.0f));
  EXPECT_EQ(w.peaks[0][2], std::make_pair(0.0f, 0.25f));
  EXPECT_EQ(w.peaks[1][1], std::make_pair(0.0f, 0.0f));  // NaN ignored

  const AudioBuffer nans{{std::vector<double>(10, NAN)}, 44100};
  const auto wn = waveform(nans);
  EXPECT_TRUE(std::isinf(wn.peaks[0][0].first) && wn.peaks[0][0].first > 0);
  EXPECT_TRUE(std::isinf(wn.peaks[0][0].second) && wn.peaks[0][0].second < 0);

  EXPECT_EQ(waveform(AudioBuffer{{}, 44100}).bins(), 0u);
  EXPECT_EQ(waveform(AudioBuffer{{{}}, 44100}).bins(), 0u);
}

using Range = std::pair<std::uint64_t, std::uint64_t>;

// Fed in blocks of any size, the builder gives the whole buffer's waveform
// to the bit: bins cut across blocks, the short last bin, NaN and signed
// zeros.
TEST(WaveformBuilder, BlocksOfAnySizeGiveTheWholeBuffersBits) {
  AudioBuffer buf = test::music_like(44100, 2.3, 0.5, 3);
  buf.channels[0][100] = NAN;
  for (std::size_t i = 441; i < 882; ++i) buf.channels[1][i] = NAN;  // an all-NaN bin
  buf.channels[0][1000] = -0.0;
  buf.channels[1][1001] = 0.0;
  const Waveform whole = waveform(buf);
  // Blocks given as their own lists, or as a stretch of the whole lists
  // (frames [skip, skip + count) of each, as a render hands its master on).
  for (const bool in_place : {false, true}) {
    for (const std::size_t block : {std::size_t{1}, std::size_t{440}, std::size_t{441}, std::size_t{1000},
                                    std::size_t{44100}, buf.len()}) {
      SCOPED_TRACE(testing::Message() << block << (in_place ? " in place" : ""));
      WaveformBuilder b(2, buf.sample_rate, buf.len());
      for (std::size_t at = 0; at < buf.len(); at += block) {
        const std::size_t to = std::min(buf.len(), at + block);
        if (in_place) {
          b.push(buf.channels, at, to - at);
          continue;
        }
        std::vector<std::vector<double>> part;
        for (const auto& ch : buf.channels) part.emplace_back(ch.begin() + at, ch.begin() + to);
        b.push(part);
      }
      const Waveform w = b.finish();
      EXPECT_EQ(w.sample_rate, whole.sample_rate);
      EXPECT_EQ(w.frames_per_bin, whole.frames_per_bin);
      ASSERT_EQ(w.peaks.size(), whole.peaks.size());
      for (std::size_t c = 0; c < w.peaks.size(); ++c) {
        ASSERT_EQ(w.peaks[c].size(), whole.peaks[c].size());
        EXPECT_EQ(std::memcmp(w.peaks[c].data(), whole.peaks[c].data(), w.peaks[c].size() * sizeof(w.peaks[c][0])), 0)
            << "channel " << c;
      }
    }
  }
  EXPECT_EQ(WaveformBuilder(2, 44100).finish().bins(), 0u);
}

TEST(DefaultSelection, WholeShortFilesAndNoChannels) {
  EXPECT_EQ(default_selection(AudioBuffer{{}, 44100}), Range(0, 0));
  const auto short_mix = test::same_in_all(test::sine(440, 0.3, 0, 44100, 15 * 44100), 2, 44100);
  EXPECT_EQ(default_selection(short_mix), Range(0, 15 * 44100));
}

TEST(DefaultSelection, FindsTheLoudestStretch) {
  // 60 s: quiet except 20 loud seconds from second 30.
  const double rate = 44100;
  auto tone = test::sine(220, 0.05, 0, rate, 60 * 44100);
  for (std::size_t i = 30 * 44100; i < 50 * 44100; ++i) tone[i] *= 10.0;
  const auto buf = test::same_in_all(tone, 2, rate);
  const auto [start, end] = default_selection(buf);
  EXPECT_EQ(start, 1323000u);
  EXPECT_EQ(end, 1323000u + 20 * 44100);
}

TEST(DefaultSelection, EqualScoresKeepTheFirst) {
  const auto steady = test::same_in_all(test::sine(220, 0.2, 0, 48000, 40 * 48000), 1, 48000);
  EXPECT_EQ(default_selection(steady).first, 0u);
}

}  // namespace
}  // namespace tarvik::core::analysis
