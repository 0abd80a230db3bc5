// Profiles, target modes, controls, the fader and same_request.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tarvik/app/engine/targets.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/analysis/loudness.hpp"

using namespace tarvik::app::engine;
using tarvik::core::chain::MatchReference;
using tarvik::core::chain::ShareEstimator;
using tarvik::core::chain::Target;

namespace {

// Checks how a request is put together: names are parsed into profiles and modes, compose_target
// merges a profile with a measured reference, and controls_target applies the user's offsets to
// the result. The fader, same_request and reachability checks then work on such a finished Target.
// Many expectations compare whole Targets, so a field that changes unasked fails too. This helper
// works on its own copy and attaches an empty match reference, which is enough for the match
// amount to take effect.
Target with_match(Target t, double amount) {
  t.match_reference = MatchReference{};
  t.match_amount = amount;
  return t;
}

}  // namespace

TEST(Profile, ParseExactLowerCaseNames) {
  EXPECT_EQ(Profile::parse("streaming").value(), Profile{Profile::streaming});
  EXPECT_EQ(Profile::parse("club").value(), Profile{Profile::club});
  EXPECT_EQ(Profile::parse("vinyl").value(), Profile{Profile::vinyl});
  // The table's names (their words are the choice tables' test's), and
  // near misses of them: exact, lower case, nothing around.
  for (const char* bad : {"Club", "", " club", "none"}) {
    // The refusal must be the one profile_refusal builds from the same input and table.
    EXPECT_EQ(Profile::parse(bad).error(), profile_refusal(bad, profile_table()));
  }
  // Walks the table itself, so a newly added entry is checked for its round trip from name to
  // profile and back without editing this test.
  for (const ProfileEntry& entry : profile_table()) EXPECT_EQ(Profile::parse(entry.name)->name(), entry.name);
}

TEST(TargetMode, ParseExactNames) {
  for (const char* name : {"profile", "reference", "profile+reference"}) {
    EXPECT_EQ(TargetMode::parse(name)->name(), name);
  }
  // The loop above compares only names; this pins the combined name to its enumerator.
  EXPECT_EQ(TargetMode::parse("profile+reference")->value, TargetMode::profile_reference);
  EXPECT_EQ(TargetMode::parse("Reference").error(),
            "target mode: expected profile, reference or profile+reference, got `Reference`");
}

TEST(Profile, PresetsExact) {
  struct Case {
    Profile profile;
    double lufs, ceiling;
    std::optional<double> width;
    bool shave, clip;
    double fader_limit;
  };
  // The last column is the fader limit, which is separate from the preset's loudness. Club's limit
  // of -10.0 lies below its own -9.0 target, while streaming and vinyl have their limits above
  // their targets. The Fader test relies on that difference.
  const Case cases[] = {
      {{Profile::streaming}, -14.0, -1.0, std::nullopt, true, false, -12.5},
      {{Profile::club}, -9.0, -0.8, std::nullopt, true, true, -10.0},
      {{Profile::vinyl}, -13.7, -1.0, -25.0, false, false, -12.7},
  };
  for (const Case& c : cases) {
    // Whole targets are compared, so a field not assigned here, such as tone_offset_db, must still
    // hold its default in the preset.
    Target want;
    want.lufs_i = c.lufs;
    want.ceiling_dbtp = c.ceiling;
    want.band_share_db = std::array<double, 3>{-0.79, -9.53, -12.64};
    want.low_band_width_db = c.width;
    want.top_ratio_db = std::nullopt;
    want.match_reference = std::nullopt;
    want.match_amount = 0.5;
    want.match_limit_scale = 1.0;
    want.shave_peaks = c.shave;
    want.clip_peaks = c.clip;
    want.clip_when_needed = false;
    want.share_estimator = ShareEstimator::Welch;
    EXPECT_EQ(c.profile.preset(), want) << c.profile.name();
    EXPECT_EQ(c.profile.fader_limit_lufs(), c.fader_limit);
  }
}

TEST(Controls, AtRestAndMoved) {
  EXPECT_FALSE(Controls::at_rest().moved());
  EXPECT_EQ(Controls::at_rest().describe(), "");
  // One control off zero is enough to count as moved, in either direction and however small. The
  // two cases try the last field, the match amount, and the first, the loudness.
  EXPECT_TRUE((Controls{0, 0, 0, 0, 0.01}).moved());
  EXPECT_TRUE((Controls{-0.1, 0, 0, 0, 0}).moved());
}

TEST(Controls, DescribeInWords) {
  struct Case {
    Controls c;
    bool tone;
    const char* words;
  };
  // The fields run loudness, low, mid, high, match. Controls at zero are left out, the others
  // carry a sign, and the match fraction is shown in percent, so 0.1 reads +10 %. When the flag is
  // false the note is added to the match part only; the mid control reads the same either way.
  const Case cases[] = {
      {{1.0, -2.0, 0.0, 0.5, 0.1}, true, "loudness +1.0 dB, low -2.0 dB, high +0.5 dB, match +10 %"},
      {{0, 0, 3.0, 0, 0}, false, "mid +3.0 dB"},
      {{0, 0, 0, 0, 0.25}, false, "match +25 % (kept, not used by this target: it has no reference tone to match)"},
      {{0, 0, 0, 0, -0.25}, true, "match -25 %"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.c.describe_for(c.tone), c.words);
}

TEST(ControlsTarget, ToneClampsLoudnessAndAmount) {
  const Target base = Profile{Profile::streaming}.preset();
  // Loudness is added to the target's own: -14.0 + 1.5 = -12.5.
  Target t = controls_target(base, Controls{1.5, 5.0, -1.0, -7.0, 0.3});
  EXPECT_EQ(t.lufs_i, -12.5);
  // The tone controls ride beside the shares, clamped to ±3 dB (low 5 gives
  // 3, high -7 gives -3); the shares stay the profile's.
  EXPECT_EQ(t.band_share_db, base.band_share_db);
  EXPECT_EQ(t.tone_offset_db, (std::array<double, 3>{3.0, -1.0, -3.0}));
  EXPECT_EQ(t.match_amount, 0.5) << "no reference spectrum: the amount is ignored";

  // Without band shares the tone controls have nothing to ride on. They are dropped whole, and no
  // offset is stored, so the target stays equal to its input.
  Target shareless = base;
  shareless.band_share_db.reset();
  EXPECT_EQ(controls_target(shareless, Controls{0, 2, 2, 2, 0}), shareless);
  EXPECT_EQ(controls_target(base, Controls::at_rest()), base);
  // A tone control moved makes a different request than the preset.
  EXPECT_NE(controls_target(base, Controls{0, 0, 0.5, 0, 0}), base);
}

TEST(ControlsTarget, AmountRoundsWholePercentHalvesAwayFromZero) {
  struct Case {
    double amount, want;
  };
  // The offset is added to 0.5, rounded to whole percent and kept within 0 to 1. So 0.6 gives 1.1
  // and stops at 1.0, and 0.004 gives 50.4 % and returns to 0.5. The two eighths land exactly on
  // halves: 62.5 goes to 63, where rounding halves to even would give 62, and 37.5 goes to 38.
  const Case cases[] = {{0.6, 1.0}, {-0.7, 0.0}, {0.004, 0.5}, {0.125, 0.63}, {0.0, 0.5}, {-0.125, 0.38}};
  const Target base = with_match(Profile{Profile::streaming}.preset(), 0.5);
  for (const Case& c : cases) {
    EXPECT_EQ(controls_target(base, Controls{0, 0, 0, 0, c.amount}).match_amount, c.want) << c.amount;
  }
}

TEST(Fader, RangeAndReach) {
  const Target stream = Profile{Profile::streaming}.preset();
  const Profile s{Profile::streaming};
  // The range starts 3 dB below the target and ends at the profile's limit: -14.0 - 3 = -17.0, up
  // to -12.5.
  EXPECT_EQ(fader_range(stream, s), std::make_pair(-17.0, -12.5));
  EXPECT_EQ(fader_reach_lufs(stream, s), std::nullopt);

  // Above the limit the top of the range follows the target, -11.0, so the fader can still show
  // it. The reach then reports the limit that was passed, -12.5.
  Target loud = stream;
  loud.lufs_i = -11.0;
  EXPECT_EQ(fader_range(loud, s), std::make_pair(-14.0, -11.0));
  EXPECT_EQ(fader_reach_lufs(loud, s), -12.5);

  // A tone offset does not cut the target's tie to its profile: range and reach are the same as
  // for the untouched preset.
  Target toned = controls_target(stream, Controls{0, 1.0, 0, 0, 0});
  EXPECT_EQ(fader_range(toned, s), std::make_pair(-17.0, -12.5));
  EXPECT_EQ(fader_reach_lufs(toned, s), std::nullopt);

  EXPECT_EQ(fader_range(stream, std::nullopt), std::make_pair(-17.0, -12.5));
  // A profile counts only if the target fits its preset. Otherwise club's limit would end this
  // range at -10.0.
  EXPECT_EQ(fader_range(stream, Profile{Profile::club}), std::make_pair(-17.0, -12.5)) << "not club's preset";
  EXPECT_EQ(fader_reach_lufs(loud, std::nullopt), std::nullopt);

  const Target club = Profile{Profile::club}.preset();  // -9.0, above its -10.0 limit
  EXPECT_EQ(fader_range(club, Profile{Profile::club}), std::make_pair(-12.0, -9.0));
  EXPECT_EQ(fader_reach_lufs(club, Profile{Profile::club}), -10.0);
  Target at_limit = club;
  at_limit.lufs_i = -10.0;
  EXPECT_EQ(fader_reach_lufs(at_limit, Profile{Profile::club}), std::nullopt) << "strictly above only";
}

TEST(SameRequest, ClipPeaksIgnoredOnlyWhenBothClipWhenNeeded) {
  // Only clip_peaks differs between a and b. With clip_when_needed set on both it has no say, and
  // the answer must not depend on the argument order. The loudness change below shows that the
  // other fields still count.
  Target a = Profile{Profile::streaming}.preset();
  a.clip_when_needed = true;
  Target b = a;
  b.clip_peaks = true;
  EXPECT_TRUE(same_request(a, b));
  EXPECT_TRUE(same_request(b, a));
  b.lufs_i = -13.0;
  EXPECT_FALSE(same_request(a, b));

  // Without clip_when_needed the same difference in clip_peaks makes two separate requests.
  Target p = Profile{Profile::streaming}.preset();
  Target q = p;
  q.clip_peaks = true;
  EXPECT_FALSE(same_request(p, q));
  EXPECT_TRUE(same_request(p, p));

  // NaN is unequal to itself, so such a target does not even match itself. A shortcut that
  // returned true for identical addresses would break this.
  Target nan_target = p;
  nan_target.lufs_i = std::nan("");
  EXPECT_FALSE(same_request(nan_target, nan_target));
}

namespace {

// Stands in for an analysed track, with loudness and true peak chosen by the caller and a fixed
// tone. The 30 shares fall evenly from -14.0 to -16.9 dB, so no two bands are alike and a mixed-up
// order would show.
tarvik::core::analysis::Measurements measured_reference(double lufs, double true_peak) {
  tarvik::core::analysis::Measurements m;
  m.lufs_i = lufs;
  m.true_peak_dbtp = true_peak;
  m.band_share_db = std::array<double, 3>{-1.5, -8.5, -12.0};
  tarvik::core::analysis::Spectrum30 s;
  for (std::size_t i = 0; i < 30; ++i) s.shares_db[i] = -14.0 - 0.1 * static_cast<double>(i);
  s.selected_s = 33.0;
  s.active_s = 60.0;
  s.mode = 0;
  m.spectrum = s;
  return m;
}

}  // namespace

// The result is the bare preset whether a measurement is passed or the pointer is null, so profile
// mode must not require or read a reference.
TEST(ComposeTarget, ProfileModeIgnoresTheReference) {
  const auto m = measured_reference(-8.0, 0.5);
  for (Profile p : {Profile{Profile::streaming}, Profile{Profile::club}, Profile{Profile::vinyl}}) {
    EXPECT_EQ(compose_target(TargetMode{TargetMode::profile}, p, &m).value(), p.preset());
    EXPECT_EQ(compose_target(TargetMode{TargetMode::profile}, p, nullptr).value(), p.preset());
  }
}

TEST(ComposeTarget, ReferenceModeIsTheReferenceReproduced) {
  const auto m = measured_reference(-9.0, 1.2);
  // The profile is optional in this mode and has no effect: club's ceiling and clipping must not
  // leak into the target.
  for (std::optional<Profile> p : {std::optional<Profile>{}, std::optional<Profile>{Profile{Profile::club}}}) {
    const Target t = compose_target(TargetMode{TargetMode::reference}, p, &m).value();
    EXPECT_EQ(t, Target::reference_mode(m).value());
    EXPECT_EQ(t.ceiling_dbtp, 0.0);
    // The reference peaks 1.2 dB over the 0.0 ceiling, and its loudness is lowered by that excess:
    // -9.0 - 1.2 = -10.2. The tolerance absorbs the rounding of the subtraction.
    EXPECT_NEAR(t.lufs_i, -10.2, 1e-12);
  }
}

TEST(ComposeTarget, ProfileAndReferenceTakesEachPartFromItsSource) {
  const auto m = measured_reference(-9.0, 1.2);
  const Profile vinyl{Profile::vinyl};
  const Target t = compose_target(TargetMode{TargetMode::profile_reference}, vinyl, &m).value();
  // The ceiling handed over is vinyl's, because the loudness taken from the reference depends on
  // it. The excess is 1.2 + 1.0 = 2.2 dB, so -9.0 becomes -11.2, not the -10.2 of reference mode.
  const Target from = Target::from_reference(m, -1.0).value();
  Target want;
  want.band_share_db = from.band_share_db;
  want.match_reference = from.match_reference;
  want.lufs_i = from.lufs_i;  // −9.0 − (1.2 − (−1.0))
  want.match_amount = 0.5;
  // The estimator goes with the reference's shares; the plain presets use Welch. From the next
  // line on, the values are vinyl's or the neutral defaults.
  want.share_estimator = ShareEstimator::DropPowerSum;
  want.low_band_width_db = -25.0;
  want.ceiling_dbtp = -1.0;
  want.shave_peaks = false;
  want.clip_peaks = false;
  want.top_ratio_db = std::nullopt;
  want.match_limit_scale = 1.0;
  want.clip_when_needed = false;
  EXPECT_EQ(t, want);
  EXPECT_NEAR(t.lufs_i, -11.2, 1e-12);
  // The same reference with another profile shows which parts belong to the profile: ceiling,
  // shaving, clipping and width all change to club's.
  const Target club = compose_target(TargetMode{TargetMode::profile_reference}, Profile{Profile::club}, &m).value();
  EXPECT_EQ(club.ceiling_dbtp, -0.8);
  EXPECT_TRUE(club.shave_peaks);
  EXPECT_TRUE(club.clip_peaks);
  EXPECT_FALSE(club.clip_when_needed);
  EXPECT_EQ(club.low_band_width_db, std::nullopt);
}

TEST(ComposeTarget, Errors) {
  // Removing the loudness leaves a reference that exists but cannot be used. It must get a
  // different sentence from a null pointer, which asks the user to choose a track.
  auto silent = measured_reference(-9.0, -200.0);
  silent.lufs_i.reset();
  struct Case {
    TargetMode mode;
    std::optional<Profile> profile;
    // Borrowed, not owned: it points at the local above, which outlives the table.
    const tarvik::core::analysis::Measurements* reference;
    const char* sentence;
  };
  const Case cases[] = {
      {TargetMode{TargetMode::reference}, std::nullopt, nullptr, "choose a reference track for this target"},
      {TargetMode{TargetMode::profile_reference}, Profile{Profile::club}, nullptr,
       "choose a reference track for this target"},
      {TargetMode{TargetMode::reference}, std::nullopt, &silent,
       "reference: the reference has no measurable loudness (silent, or shorter than one gating block)"},
      {TargetMode{TargetMode::profile_reference}, Profile{Profile::club}, &silent,
       "reference: the reference has no measurable loudness (silent, or shorter than one gating block)"},
      {TargetMode{TargetMode::profile}, std::nullopt, nullptr, "choose a profile for this target"},
  };
  for (const Case& c : cases) EXPECT_EQ(compose_target(c.mode, c.profile, c.reference).error(), c.sentence);
}

// The loudest reachable loudness must stand above anything a master under its
// ceiling can measure (else a reachable target is refused) and not far above
// (else a hopeless one is chased). The loudest signal for its peak is the
// half-rate square: every sample at the ceiling, alternating, where the
// K-weighting's gain is highest (its true peak is its sample peak). It must
// measure under the bound, by less than 1.5 dB.
TEST(ReachableLoudness, BoundsTheLoudestSignalUnderTheCeiling) {
  struct Case {
    double rate;
    std::size_t channels;
  };
  // The bound is computed from the ceiling and the channel count, not from the rate, so one value
  // has to hold from 44.1 to 192 kHz.
  for (const Case c : {Case{44100, 2}, Case{48000, 2}, Case{48000, 1}, Case{96000, 6}, Case{192000, 2}}) {
    const double ceiling_dbtp = -1.0;
    // Turns dB into linear amplitude: 10^(-1/20) is about 0.891.
    const double peak = std::pow(10.0, ceiling_dbtp / 20.0);
    const std::size_t frames = static_cast<std::size_t>(c.rate * 3);
    std::vector<double> square(frames);
    for (std::size_t i = 0; i < frames; ++i) square[i] = i % 2 == 0 ? peak : -peak;
    // Each channel carries the same signal, so the measured loudness grows with the number of
    // channels and the bound has to grow with it.
    const std::vector<std::vector<double>> channels(c.channels, square);
    const auto lufs = tarvik::core::analysis::integrated_loudness(channels, c.rate);
    // Stops the test here if nothing was measured, since the lines below dereference the result.
    ASSERT_TRUE(lufs.has_value());
    const double bound = loudest_reachable_lufs(ceiling_dbtp, c.channels);
    EXPECT_LT(*lufs, bound) << c.rate << " Hz, " << c.channels << " channels";
    EXPECT_GT(*lufs, bound - 1.5) << c.rate << " Hz, " << c.channels << " channels";
  }
}

TEST(ReachableLoudness, RefusesTargetsAboveTheBoundWithOneSentence) {
  Target t = Profile{Profile::streaming}.preset();
  EXPECT_EQ(unreachable_target(t, 2), std::nullopt);
  // The comparison must let equality through; only a loudness beyond the bound is refused.
  t.lufs_i = loudest_reachable_lufs(t.ceiling_dbtp, 2);
  EXPECT_EQ(unreachable_target(t, 2), std::nullopt) << "the bound itself is allowed";
  t.lufs_i = 175.0;
  EXPECT_EQ(unreachable_target(t, 2),
            "the target of 175.00 LUFS cannot be reached: no master of 2 channel(s) under the -1.0 dBTP ceiling "
            "measures more than 5.82 LUFS");
  // Comparisons with NaN are false, so a check written as "loudness greater than bound" would let
  // it pass. The condition has to be one that NaN fails, such as requiring the loudness to be at
  // or below the bound.
  t.lufs_i = NAN;
  EXPECT_NE(unreachable_target(t, 2), std::nullopt) << "a NaN target is refused too";
}
