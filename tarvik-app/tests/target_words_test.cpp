// The target panel's words, where a target comes from, and where the match
// measured both tracks.
#include <gtest/gtest.h>

#include "tarvik/app/engine/target_words.hpp"

using namespace tarvik::app::engine;
using tarvik::core::chain::MatchReference;
using tarvik::core::chain::RegionFields;
using tarvik::core::chain::SpectrumRegion;
using tarvik::core::chain::Target;

namespace {

// Compares the sentences shown for a target, for its source and for the regions a match used with
// literal text, so a changed space, rounding or line break fails here. The tests start from a
// profile's preset, switch single fields of the Target and read the words again, which ties each
// phrase to the field that causes it. These three modes are constants shared by the tests. The two
// table tests pair inputs with the full sentence, and an empty string there means there is nothing
// to say.
const TargetMode profile_mode{TargetMode::profile};
const TargetMode reference_mode{TargetMode::reference};
const TargetMode both_mode{TargetMode::profile_reference};

}  // namespace

// The bracketed label looks at clip_when_needed before the profile. The last check still passes
// club, yet the label reads reference mode and the clip flag reads "on (needed)".
TEST(DescribeTarget, LabelFollowsClipWhenNeededThenProfile) {
  Target t = Profile{Profile::club}.preset();
  EXPECT_EQ(describe_target(t, Profile{Profile::club}),
            "target: -9.0 LUFS, ceiling -0.8 dBTP, bands -0.79 / -9.53 / -12.64, shave on, clip on, width none, "
            "top none  [profile club]");
  EXPECT_TRUE(describe_target(t, std::nullopt).ends_with("  [no profile: flags only]"));
  t.clip_when_needed = true;
  EXPECT_TRUE(describe_target(t, Profile{Profile::club})
                  .ends_with("clip on (needed), width none, top none  [reference mode]"));
}

// The text is built line by line, with no newline after the last one. Streaming has neither
// clipping nor a width, so it stops after the tone line.
TEST(DescribeTargetWords, ProfileModeLines) {
  EXPECT_EQ(describe_target_words(Profile{Profile::streaming}.preset(), profile_mode, Profile{Profile::streaming},
                                  std::nullopt),
            "Loudness -14.0 LUFS \u00b7 peaks no higher than -1.0 dBTP\n"
            "Tone: the balance of low, mid and high set by the streaming profile");
  // Without a profile the tone line falls back to neutral words, and the reference name passed
  // here leaves no trace, because profile mode takes nothing from a reference.
  EXPECT_EQ(describe_target_words(Profile{Profile::club}.preset(), profile_mode, std::nullopt, "ref.wav"),
            "Loudness -9.0 LUFS \u00b7 peaks no higher than -0.8 dBTP\n"
            "Tone: a set balance of low, mid and high\n"
            "Loud peaks are clipped before the limiter");
  // Vinyl's preset brings the low band width, hence the mono line. Removing the shares turns the
  // tone line into "left as it is", and the ratio is printed to one decimal, so -2.26 reads -2.3.
  Target t = Profile{Profile::vinyl}.preset();
  t.band_share_db.reset();
  t.top_ratio_db = -2.26;
  EXPECT_EQ(describe_target_words(t, profile_mode, Profile{Profile::vinyl}, std::nullopt),
            "Loudness -13.7 LUFS \u00b7 peaks no higher than -1.0 dBTP\n"
            "Tone: left as it is\n"
            "The low end below 150 Hz is narrowed toward mono\n"
            "The top end above 6 kHz is shaped (-2.3 dB)");
}

// In these modes the tone line names what the reference supplies: the peak ceiling is listed in
// reference mode, but not when a profile supplies it.
TEST(DescribeTargetWords, ReferenceModes) {
  Target t = Profile{Profile::streaming}.preset();
  t.lufs_i = -10.2;
  t.ceiling_dbtp = 0.0;
  // Streaming's clip_peaks is false, so the clipping line here comes from clip_when_needed alone.
  t.clip_when_needed = true;
  t.match_reference = MatchReference{};
  // The amount is a fraction and is shown as a whole percent, 0.63 as 63 %. It appears only while
  // match_reference is set; the next check resets that and the bracket disappears.
  t.match_amount = 0.63;
  EXPECT_EQ(describe_target_words(t, reference_mode, std::nullopt, "Ref Song.flac"),
            "Loudness -10.2 LUFS \u00b7 peaks no higher than 0.0 dBTP\n"
            "Tone, loudness and the peak ceiling: from Ref Song.flac (its detailed tone at 63 %)\n"
            "ceiling 0.0 dBTP from the reference; a streaming encode may clip it\n"
            "Loud peaks are clipped only if the limiter cannot reach the loudness");
  t.ceiling_dbtp = -1.0;  // not above -1.0: no streaming warning
  t.match_reference.reset();
  EXPECT_EQ(describe_target_words(t, reference_mode, std::nullopt, std::nullopt),
            "Loudness -10.2 LUFS \u00b7 peaks no higher than -1.0 dBTP\n"
            "Tone, loudness and the peak ceiling: from the reference\n"
            "Loud peaks are clipped only if the limiter cannot reach the loudness");
  // Club's -0.8 ceiling is above -1.0, yet no streaming line is expected, so that warning depends
  // on the mode or the clip flag as well as on the ceiling. The 50 % is the preset's own
  // match_amount of 0.5.
  Target p = Profile{Profile::club}.preset();
  p.match_reference = MatchReference{};
  EXPECT_EQ(describe_target_words(p, both_mode, Profile{Profile::club}, "r.wav"),
            "Loudness -9.0 LUFS \u00b7 peaks no higher than -0.8 dBTP\n"
            "Tone and loudness: from r.wav (its detailed tone at 50 %)\n"
            "Loud peaks are clipped before the limiter");
  p.match_reference.reset();
  EXPECT_EQ(describe_target_words(p, both_mode, Profile{Profile::club}, std::nullopt),
            "Loudness -9.0 LUFS \u00b7 peaks no higher than -0.8 dBTP\n"
            "Tone and loudness: from the reference\nLoud peaks are clipped before the limiter");
}

// The source sentence needs all its parts: reference mode needs a name, and the combined mode
// needs both a name and a profile. If one is absent the result is empty, as it is in profile mode,
// even with a name given.
TEST(DescribeTargetSource, Table) {
  struct Case {
    TargetMode mode;
    std::optional<Profile> profile;
    std::optional<std::string_view> name;
    const char* words;
  };
  const Case cases[] = {
      {profile_mode, Profile{Profile::club}, "r.wav", ""},
      {reference_mode, Profile{Profile::club}, std::nullopt, ""},
      {reference_mode, std::nullopt, "r.wav",
       "From r.wav: its loudness, its tone and its peak ceiling. The master is made loud by the limiter, and by the "
       "clipper only if the limiter cannot reach that loudness."},
      {both_mode, Profile{Profile::vinyl}, "r.wav",
       "From r.wav: its loudness and its tone. From vinyl: the peak ceiling and how the master is made loud."},
      {both_mode, std::nullopt, "r.wav", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_target_source(c.mode, c.profile, c.name), c.words);
}

TEST(MatchRegionWords, Table) {
  // Builds the fields by position, so the argument order must follow RegionFields. The other
  // numbers are the same for all regions here, which leaves the seconds, the region kind and the
  // two flags to account for differences in wording.
  auto region = [](SpectrumRegion r, double selected, bool fell_back, bool short_) {
    return RegionFields{-10.0, 9.3, selected, 100.0, r, fell_back, short_};
  };
  // Seconds are rounded to the nearest whole number, not cut: 42.4 reads as 42 s and 25.6 as 26 s.
  // A widened drop is worded like a plain one, as the loudest part.
  const auto drop = region(SpectrumRegion::Drop, 42.4, false, false);
  const auto widened = region(SpectrumRegion::DropWidened, 25.6, false, false);
  const auto whole = region(SpectrumRegion::Whole, 100.0, false, false);
  const auto fell = region(SpectrumRegion::Whole, 100.0, true, false);
  const auto short_ = region(SpectrumRegion::Whole, 3.0, false, true);
  struct Case {
    RegionFields mix, ref;
    const char* words;
  };
  // Each row gives your mix first, then the reference. Two whole tracks share one sentence: an
  // equal reason is given once with "both", and differing reasons are spelled out per side. With
  // one whole track and one part, each side gets its own clause, and a reason is added only if a
  // flag is set.
  const Case cases[] = {
      {whole, whole, "Matched on the whole track, yours and the reference's"},
      {short_, short_, "Matched on the whole track, yours and the reference's (both are too short to pick a part)"},
      {fell, fell, "Matched on the whole track, yours and the reference's (the loudest part was under 20 s on both)"},
      {short_, fell,
       "Matched on the whole track, yours and the reference's (your mix: the track is too short to pick a part; "
       "the reference: its loudest part was under 20 s)"},
      {whole, fell,
       "Matched on the whole track, yours and the reference's (your mix: the whole track; the reference: its "
       "loudest part was under 20 s)"},
      {fell, drop,
       "Matched on the whole track of your mix (its loudest part was under 20 s), and on the loudest part of the "
       "reference, 42 s"},
      {whole, widened, "Matched on the whole track of your mix, and on the loudest part of the reference, 26 s"},
      {drop, short_,
       "Matched on the loudest part of your mix, 42 s, and on the whole reference track (the track is too short to "
       "pick a part)"},
      {widened, whole, "Matched on the loudest part of your mix, 26 s, and on the whole reference track"},
      {drop, widened, "Matched on the loudest part: your mix 42 s, the reference 26 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(match_region_words(c.mix, c.ref), c.words);
}
