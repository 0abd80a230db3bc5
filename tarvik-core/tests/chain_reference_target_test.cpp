// Targets made from a measured reference: loudness under the ceiling, the
// flags of the two modes, the match reference and the error.
#include <gtest/gtest.h>

#include <cmath>

#include "signals.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/chain/target.hpp"

using namespace tarvik::core;
using namespace tarvik::core::chain;

namespace {

// The levels and times differ from one another, so a copy that mixes up two of these fields fails
// in FieldsOfTheTwoModes. Only the short_ flag is left to the caller, because it decides whether a
// target gets a match reference at all.
analysis::Spectrum30 spectrum(bool short_) {
  analysis::Spectrum30 s;
  // The shares fall by 0.25 dB per entry, from -12.00 in the first to -19.25 in the last. The
  // first two are the figures looked for in the target's description further down.
  for (std::size_t i = 0; i < 30; ++i) s.shares_db[i] = -12.0 - 0.25 * static_cast<double>(i);
  s.p95_db = -17.5;
  s.loud_s = 12.0;
  s.selected_s = 40.0;
  s.active_s = 41.0;
  s.mode = 1;
  s.fell_back = false;
  s.short_ = short_;
  return s;
}

// Fills in loudness, true peak, the three band shares and a spectrum that is not short. A test
// that needs one of them absent resets it on the returned copy.
analysis::Measurements reference(double lufs, double true_peak) {
  analysis::Measurements m;
  m.lufs_i = lufs;
  m.true_peak_dbtp = true_peak;
  m.band_share_db = std::array<double, 3>{-1.0, -8.0, -13.0};
  m.spectrum = spectrum(false);
  return m;
}

}  // namespace

TEST(ReferenceTarget, LoudnessUnderTheCeiling) {
  struct Case {
    double lufs, peak;
    std::optional<double> ceiling;  // absent: reference mode
    double want_lufs, want_ceiling;
  };
  // In the second row the peak of 1.2 stands 2.2 dB above the ceiling of -1, so the loudness goes
  // from -9 to -11.2. In the third the peak of -3 becomes the ceiling itself and nothing comes
  // off.
  const Case cases[] = {
      {-9.0, 1.2, std::nullopt, -10.2, 0.0},  // the part of the peak above 0 dBTP comes off
      {-9.0, 1.2, -1.0, -11.2, -1.0},         // as far below the ceiling as below its peak
      {-9.0, -3.0, std::nullopt, -9.0, -3.0},  // its own peak as the ceiling, loudness kept
      {-9.0, -3.0, -1.0, -9.0, -1.0},          // peak under the ceiling: loudness kept
      {-12.0, std::nan(""), std::nullopt, -12.0, 0.0},  // NaN peak: ceiling 0, nothing off
      {-12.0, std::nan(""), -1.0, -12.0, -1.0},
  };
  for (const Case& c : cases) {
    const auto m = reference(c.lufs, c.peak);
    const auto t = c.ceiling ? Target::from_reference(m, *c.ceiling) : Target::reference_mode(m);
    ASSERT_TRUE(t.has_value());
    // Some rows involve a subtraction, so the loudness has a rounding margin; the ceiling is a
    // value passed through or 0 and is compared exactly.
    EXPECT_NEAR(t->lufs_i, c.want_lufs, 1e-12) << c.lufs << " " << c.peak;
    EXPECT_EQ(t->ceiling_dbtp, c.want_ceiling);
  }
}

TEST(ReferenceTarget, FieldsOfTheTwoModes) {
  const auto m = reference(-9.0, -0.5);
  const Target follow = Target::from_reference(m, -1.0).value();
  const Target reproduce = Target::reference_mode(m).value();
  for (const Target* t : {&follow, &reproduce}) {
    EXPECT_EQ(t->band_share_db, m.band_share_db);
    EXPECT_EQ(t->low_band_width_db, std::nullopt);
    EXPECT_EQ(t->top_ratio_db, std::nullopt);
    EXPECT_EQ(t->match_amount, 0.5);
    EXPECT_EQ(t->match_limit_scale, 1.0);
    EXPECT_FALSE(t->clip_peaks);
    EXPECT_EQ(t->share_estimator, ShareEstimator::DropPowerSum);
    ASSERT_TRUE(t->match_reference.has_value());
    const MatchReference& r = *t->match_reference;
    EXPECT_EQ(r.shares_db, m.spectrum->shares_db);
    EXPECT_EQ(r.p95_db, -17.5);
    EXPECT_EQ(r.loud_s, 12.0);
    EXPECT_EQ(r.selected_s, 40.0);
    EXPECT_EQ(r.active_s, 41.0);
    EXPECT_EQ(r.region, SpectrumRegion::DropWidened);
    EXPECT_FALSE(r.fell_back);
    EXPECT_FALSE(r.short_);
  }
  // The modes part here: a given ceiling leaves both flags off, reference mode turns both on.
  // Neither sets clip_peaks, as the loop above has checked.
  EXPECT_FALSE(follow.shave_peaks);
  EXPECT_FALSE(follow.clip_when_needed);
  EXPECT_TRUE(reproduce.shave_peaks);
  EXPECT_TRUE(reproduce.clip_when_needed);
  EXPECT_NE(reproduce.describe_as("x").find(", match 50.0 % of the reference's spectrum [-12.00 -12.25 "),
            std::string::npos);
}

TEST(ReferenceTarget, ShortOrMissingSpectrumStillGivesATarget) {
  auto m = reference(-9.0, -0.5);
  m.spectrum = spectrum(true);
  // A short spectrum costs the target its match reference, not the target itself, and the
  // description then leaves out the match altogether.
  for (const auto& t : {Target::from_reference(m, -1.0), Target::reference_mode(m)}) {
    ASSERT_TRUE(t.has_value());
    EXPECT_FALSE(t->match_reference.has_value());
    EXPECT_EQ(t->describe_as("x").find("match"), std::string::npos);
  }
  m.spectrum.reset();
  EXPECT_FALSE(Target::reference_mode(m)->match_reference.has_value());
}

TEST(ReferenceTarget, NoLoudnessOrNoSharesIsTheError) {
  auto m = reference(-9.0, -0.5);
  m.lufs_i.reset();
  // Calling error() is valid only on a result without a value, so this line relies on the refusal
  // it checks.
  EXPECT_EQ(Target::from_reference(m, -1.0).error(), ReferenceError{});
  EXPECT_EQ(Target::reference_mode(m).error().message(),
            "the reference has no measurable loudness (silent, or shorter than one gating block)");
  // The measurements are built afresh so that the absent band shares are the one reason left for a
  // refusal.
  m = reference(-9.0, -0.5);
  m.band_share_db.reset();
  EXPECT_FALSE(Target::reference_mode(m).has_value());
  EXPECT_FALSE(Target::from_reference(m, -1.0).has_value());
}

TEST(ReferenceTarget, FromMeasuredAudio) {
  // A real measurement end to end: a 30-second stereo mix.
  const AudioBuffer mix = tarvik::test::music_like(48000.0, 30.0, 0.8, 4);
  const analysis::Measurements m = analysis::measure(mix);
  const Target t = Target::reference_mode(m).value();
  // fmin returns the other operand when one is NaN, which agrees with the ceiling of 0 expected
  // for a NaN peak in the table above.
  EXPECT_EQ(t.ceiling_dbtp, std::fmin(m.true_peak_dbtp, 0.0));
  EXPECT_EQ(t.band_share_db, m.band_share_db);
  ASSERT_TRUE(t.match_reference.has_value());
  EXPECT_EQ(t.match_reference->shares_db, m.spectrum->shares_db);
  const auto silent = analysis::measure(tarvik::test::same_in_all(std::vector<double>(48000, 0.0), 2, 48000.0));
  EXPECT_FALSE(Target::reference_mode(silent).has_value());
}
