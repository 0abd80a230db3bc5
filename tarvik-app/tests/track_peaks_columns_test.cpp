// A waveform cut down to a page's columns: the step, the last short run, no
// bins, and NaN ignored.
#include "tarvik/app/commands/waveforms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvik::app::commands {
using model::WaveformJson;
namespace {

// Builds the input for the count and extremes tests: bin b of channel c is the pair (−b/1000,
// b/1000 + c). Both extremes of a run therefore sit in its last bin, and the offset c in the
// maximum alone shows which channel a column came from.
core::analysis::Waveform ramp(std::size_t bins, std::size_t channels) {
  core::analysis::Waveform w;
  w.frames_per_bin = 480;
  w.sample_rate = 48000;
  w.peaks.assign(channels, {});
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t b = 0; b < bins; ++b)
      w.peaks[c].emplace_back(-static_cast<float>(b) / 1000.0f, static_cast<float>(b) / 1000.0f + static_cast<float>(c));
  return w;
}

TEST(TrackPeaksColumns, StepsAndCounts) {
  struct Case {
    std::size_t bins;
    std::uint64_t step;
    std::uint64_t columns;
  };
  // The step is bins ÷ 600 rounded up, and the columns are bins ÷ step rounded up. 6001 bins need
  // step 11, since step 10 would give 601 columns, and 6001 ÷ 11 rounds up to 546. With no bins
  // the step is still 1, so frames_per_bin stays 480.
  for (const Case c : {Case{1200, 2, 600}, Case{601, 2, 301}, Case{600, 1, 600}, Case{1, 1, 1}, Case{0, 1, 0},
                       Case{6000, 10, 600}, Case{6001, 11, 546}}) {
    const WaveformJson out = waveform_columns(ramp(c.bins, 2), 123456, 600);
    EXPECT_EQ(out.bins, c.columns) << c.bins;
    EXPECT_EQ(out.frames_per_bin, 480 * c.step) << c.bins;
    EXPECT_EQ(out.frames, 123456u);
    ASSERT_EQ(out.channels.size(), 2u);
    EXPECT_EQ(out.channels[1].size(), c.columns);
  }
}

TEST(TrackPeaksColumns, ColumnsAreTheExtremesOfTheirRun) {
  const WaveformJson out = waveform_columns(ramp(601, 2), 0, 600);
  ASSERT_EQ(out.channels[0].size(), 301u);
  EXPECT_EQ(out.channels[0][0], std::pair(-0.001f, 0.001f));  // bins 0 and 1
  EXPECT_EQ(out.channels[1][0], std::pair(-0.001f, 1.001f));
  EXPECT_EQ(out.channels[0][300], std::pair(-0.6f, 0.6f)) << "the last column holds bin 600 alone";
}

TEST(TrackPeaksColumns, NaNIsIgnoredAndARunOfNaNAloneIsEmpty) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  core::analysis::Waveform w;
  w.frames_per_bin = 1;
  // Four bins at a limit of 2 make runs of two. In the first, the minimum comes from the second
  // bin and the maximum from the first, so a NaN drops its own half of a pair, not the whole bin.
  w.peaks = {{{nan, 0.5f}, {-0.25f, nan}, {nan, nan}, {nan, nan}}};
  const WaveformJson out = waveform_columns(w, 4, 2);
  ASSERT_EQ(out.channels[0].size(), 2u);
  EXPECT_EQ(out.channels[0][0], std::pair(-0.25f, 0.5f));
  // With no number to compare, the pair stays inverted, minimum above maximum, which tells it
  // apart from silence at (0, 0).
  EXPECT_EQ(out.channels[0][1].first, std::numeric_limits<float>::infinity());
  EXPECT_EQ(out.channels[0][1].second, -std::numeric_limits<float>::infinity());
}

TEST(TrackPeaksColumns, NoChannels) {
  const WaveformJson out = waveform_columns(core::analysis::Waveform{}, 0, 600);
  EXPECT_EQ(out.bins, 0u);
  EXPECT_TRUE(out.channels.empty());
  EXPECT_EQ(out.frames_per_bin, 1u);
}

}  // namespace
}  // namespace tarvik::app::commands
