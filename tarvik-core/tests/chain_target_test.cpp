// The target record: its one-line description, the region words and
// equality that never equals a NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarvik/core/chain/preview_error.hpp"
#include "tarvik/core/chain/target.hpp"

using namespace tarvik::core::chain;

namespace {

// A quiet NaN compares unequal to everything, itself included. The equality tests below rely on
// that, and the description test checks how such a value is printed.
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The baseline that the description and equality tests alter one field at a time. It sets a match
// amount and a limit scale but no match reference, and without a reference the description has no
// match part at all.
Target streaming_like() {
  Target t;
  t.lufs_i = -14.0;
  t.ceiling_dbtp = -1.0;
  t.band_share_db = std::array<double, 3>{-0.79, -9.53, -12.64};
  t.match_amount = 0.5;
  t.match_limit_scale = 1.0;
  t.shave_peaks = true;
  return t;
}

MatchReference ramp_reference() {
  MatchReference m;
  // The shares step down by 0.5 dB, from -10.00 at index 0 to -24.50 at index 29. All thirty
  // differ, so a missing or swapped band would change the printed list.
  for (std::size_t i = 0; i < 30; ++i) m.shares_db[i] = -10.0 - 0.5 * static_cast<double>(i);
  m.p95_db = -12.0;
  m.loud_s = 42.3;
  m.selected_s = 42.3;
  m.active_s = 180.0;
  m.region = SpectrumRegion::Drop;
  return m;
}

}  // namespace

TEST(TargetDescribe, ProfileTargetWithoutMatch) {
  // describe() puts the word "profile" before the name in the brackets, while describe_as() prints
  // its label unchanged.
  EXPECT_EQ(streaming_like().describe("streaming"),
            "target: -14.0 LUFS, ceiling -1.0 dBTP, bands -0.79 / -9.53 / -12.64, shave on, clip off, "
            "width none, top none  [profile streaming]");
  // Cuts the text at the two spaces before the bracket, so only the closing label is compared. If
  // that separator were absent, find would return npos and substr would throw.
  EXPECT_EQ(streaming_like().describe(std::nullopt).substr(streaming_like().describe(std::nullopt).find("  [")),
            "  [no profile: flags only]");
}

TEST(TargetDescribe, WidthTopAndClipWords) {
  struct Case {
    bool clip, needed;
    const char* words;
  };
  // The comma in "clip on," proves that no "(needed)" follows. With clip_peaks set,
  // clip_when_needed only adds that suffix; with it unset, the flag chooses between "when needed"
  // and "off".
  for (const Case& c : {Case{true, true, "clip on (needed)"}, Case{true, false, "clip on,"},
                        Case{false, true, "clip when needed"}, Case{false, false, "clip off"}}) {
    Target t = streaming_like();
    t.clip_peaks = c.clip;
    t.clip_when_needed = c.needed;
    EXPECT_NE(t.describe_as("x").find(c.words), std::string::npos) << c.words;
  }
  // Width and top ratio take two decimals and a unit once set. The top ratio carries an explicit
  // plus, so 1.25 becomes "+1.25 dB".
  Target t = streaming_like();
  t.low_band_width_db = -25.0;
  t.top_ratio_db = 1.25;
  t.shave_peaks = false;
  EXPECT_EQ(t.describe_as("label"),
            "target: -14.0 LUFS, ceiling -1.0 dBTP, bands -0.79 / -9.53 / -12.64, shave off, clip off, "
            "width -25.00 dB, top +1.25 dB  [label]");
}

TEST(TargetDescribe, PowerSumWithoutShares) {
  Target t = streaming_like();
  t.band_share_db.reset();
  t.share_estimator = ShareEstimator::DropPowerSum;
  // A dash stands in for the three absent shares, yet the estimator is still named. Ending the
  // searched text with "shave" shows that nothing else is printed in between.
  EXPECT_NE(t.describe_as("x").find("bands \u2014 (power sum, drop), shave"), std::string::npos);
  t.band_share_db = std::array<double, 3>{1.0, 0.0, -2.5};
  // Shares are signed even at zero: 0.0 prints as "+0.00".
  EXPECT_NE(t.describe_as("x").find("bands +1.00 / +0.00 / -2.50 (power sum, drop), shave"), std::string::npos);
}

TEST(TargetDescribe, ToneOffsetsBesideTheShares) {
  Target t = streaming_like();
  t.tone_offset_db = {3.0, 0.0, -1.5};
  // Offsets take one decimal where shares take two, so 3.0 reads "+3.0" beside "-0.79".
  EXPECT_NE(t.describe_as("x").find("bands -0.79 / -9.53 / -12.64, tone +3.0 / +0.0 / -1.5 dB, shave"),
            std::string::npos)
      << t.describe_as("x");
  // The estimator note belongs to the shares, so it comes before the tone part.
  t.share_estimator = ShareEstimator::DropPowerSum;
  EXPECT_NE(t.describe_as("x").find("(power sum, drop), tone +3.0 / +0.0 / -1.5 dB, shave"), std::string::npos);
  // Without shares the offsets steer nothing and are not shown.
  t.band_share_db.reset();
  EXPECT_NE(t.describe_as("x").find("bands \u2014 (power sum, drop), shave"), std::string::npos);
}

TEST(TargetDescribe, MatchTextAndLimits) {
  Target t = streaming_like();
  t.match_reference = ramp_reference();
  t.match_amount = 0.625;
  std::string shares;
  for (std::size_t i = 0; i < 30; ++i) {
    if (i) shares += ' ';
    // Repeats the formula of ramp_reference(); the two must change together or the expected list
    // no longer matches.
    const double v = -10.0 - 0.5 * static_cast<double>(i);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    shares += buf;
  }
  // The text up to the limits and the label. An amount of 0.625 prints as "62.5 %", and the
  // baseline's limit scale of 1.0 adds no words.
  const std::string base = "target: -14.0 LUFS, ceiling -1.0 dBTP, bands -0.79 / -9.53 / -12.64, shave on, clip off, "
                           "width none, top none, match 62.5 % of the reference's spectrum [" +
                           shares + "] measured on drop 42.3 s";
  EXPECT_EQ(t.describe_as("L"), base + "  [L]");
  t.match_limit_scale = 0.5;
  EXPECT_EQ(t.describe_as("L"), base + ", limits \u00d70.50  [L]");
  // NaN is not equal to 1.0, so the limits part appears, spelled "NaN" rather than printf's "nan".
  t.match_limit_scale = not_a_number;
  EXPECT_EQ(t.describe_as("L"), base + ", limits \u00d7NaN  [L]");
}

TEST(RegionWords, Table) {
  struct Case {
    SpectrumRegion region;
    bool fell_back, short_;
    const char* words;
  };
  // The two flags matter only for the whole region, where short_ wins over fell_back. The last row
  // holds a value outside the named regions and reads as whole.
  const Case cases[] = {
      {SpectrumRegion::Drop, true, true, "drop 31.5 s"},
      {SpectrumRegion::DropWidened, false, false, "drop widened to 9 dB 31.5 s"},
      {SpectrumRegion::Whole, false, true, "whole 100.0 s (short)"},
      {SpectrumRegion::Whole, true, true, "whole 100.0 s (short)"},
      {SpectrumRegion::Whole, true, false, "whole 100.0 s (drop 12.3 s, under 20)"},
      {SpectrumRegion::Whole, false, false, "whole 100.0 s"},
      {static_cast<SpectrumRegion>(7), false, false, "whole 100.0 s"},
  };
  for (const Case& c : cases) {
    // The three lengths differ, so the words reveal which was used: 31.5 for a drop, 100.0 for the
    // whole, and 12.34 rounded to 12.3 in the fallback reason.
    RegionFields r{-10.0, 12.34, 31.5, 100.0, c.region, c.fell_back, c.short_};
    EXPECT_EQ(region_words(r), c.words);
  }
}

TEST(TargetEquality, FieldByFieldAndNaNNeverEqual) {
  const Target a = streaming_like();
  EXPECT_EQ(a, a);
  Target b = a;
  b.share_estimator = ShareEstimator::DropPowerSum;
  EXPECT_NE(a, b);
  b = a;
  b.lufs_i = not_a_number;
  // Comparing an object with itself shows that equality looks at the fields and takes no shortcut
  // on identity.
  EXPECT_NE(b, b);
  b = a;
  b.band_share_db = std::array<double, 3>{not_a_number, 0.0, 0.0};
  EXPECT_NE(b, b);
  b = a;
  b.tone_offset_db = {0.0, 0.0, 0.5};
  EXPECT_NE(a, b);
  b = a;
  b.match_reference = ramp_reference();
  EXPECT_NE(a, b);
  // Self-equality has to hold here first, so that the NaN put into the last share is the sole
  // cause of the inequality that follows.
  EXPECT_EQ(b, b);
  b.match_reference->shares_db[29] = not_a_number;
  EXPECT_NE(b, b);
  Target c = b;
  // Replaces the whole reference, which drops the NaN copied from b; otherwise c and d would
  // differ whatever their p95_db.
  c.match_reference = ramp_reference();
  c.match_reference->p95_db = -11.0;  // kept and compared though never printed
  Target d = c;
  d.match_reference->p95_db = -12.0;
  EXPECT_NE(c, d);
  EXPECT_EQ(c.describe_as("x"), d.describe_as("x"));
}

TEST(ReferenceError, Sentence) {
  EXPECT_EQ(ReferenceError{}.message(),
            "the reference has no measurable loudness (silent, or shorter than one gating block)");
}

TEST(PreviewErrorText, SentencesAndDebugForms) {
  struct Case {
    PreviewError error;
    const char* message;
    const char* debug;
  };
  // Rates differ between the two forms: a whole rate reads 44100 in the message but 44100.0 in the
  // debug text, while 22050.5 is the same in both.
  const Case cases[] = {
      {{PreviewError::EmptySelection{5, 5}}, "empty selection [5, 5)", "EmptySelection { start: 5, end: 5 }"},
      {{PreviewError::OutOfRange{1000, 900}}, "selection ends at frame 1000 of a 900-frame file",
       "OutOfRange { end: 1000, frames: 900 }"},
      {{PreviewError::WrongFile{44100, 44100.0}}, "the analysis is of a different file (44100 frames at 44100 Hz)",
       "WrongFile { frames: 44100, sample_rate: 44100.0 }"},
      {{PreviewError::WrongFile{7, 22050.5}}, "the analysis is of a different file (7 frames at 22050.5 Hz)",
       "WrongFile { frames: 7, sample_rate: 22050.5 }"},
      {{PreviewError::WrongChannels{2, 1}}, "the analysis is of a 2-channel file and this buffer has 1",
       "WrongChannels { want: 2, got: 1 }"},
      {{PreviewError::WrongRegion{{100, 900}, {0, 500}}},
       "the region [0, 500) is not the window [100, 900) this preview needs",
       "WrongRegion { want: (100, 900), got: (0, 500) }"},
      {{PreviewError::NeedsAnalysis{"lufs_i"}}, "`lufs_i` is not a replan input: changing it needs a new analysis",
       "NeedsAnalysis { field: \"lufs_i\" }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error, c.error);
  }
  // The first comparison changes one field within the same kind of error. The second keeps both
  // numbers and changes the kind, so equality must check the kind as well as the values.
  const PreviewError one_one{PreviewError::EmptySelection{1, 1}};
  EXPECT_NE(one_one, (PreviewError{PreviewError::EmptySelection{1, 0}}));
  EXPECT_NE(one_one, (PreviewError{PreviewError::OutOfRange{1, 1}}));
}
