// The release level scan over fake tracks whose landings follow simple rules
// (a ceiling that stops a track at a fixed loudness, a track that cannot be
// planned, non-finite predictions).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tarvik/app/release/scan.hpp"

namespace tarvik::app::release {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();

// A track whose landing at a level is given by a rule; it remembers every
// level it was asked at.
class Fake final : public Landings {
 public:
  using Rule = std::function<std::optional<Landing>(double)>;
  explicit Fake(Rule rule) : rule_(std::move(rule)) {}
  std::optional<Landing> landing(double level) const override {
    // Recorded before the rule runs, so a call that yields no landing is counted too.
    asked.push_back(level);
    return rule_(level);
  }
  // Mutable because landing() is const. Repeated levels are kept, in call order, which lets tests
  // count evaluations and see a level asked twice.
  mutable std::vector<double> asked;

 private:
  Rule rule_;
};

// Lands exactly where asked.
Fake follows() {
  return Fake([](double level) { return std::optional<Landing>(Landing{level, false}); });
}
// Lands where asked, but never louder than `cap` (a ceiling stops it).
Fake capped(double cap, bool provisional = false) {
  // The cap and the flag are captured by value because the rule outlives this call.
  return Fake([=](double level) { return std::optional<Landing>(Landing{std::fmin(level, cap), provisional}); });
}
// Always lands at the same value.
Fake fixed(double value) {
  return Fake([=](double) { return std::optional<Landing>(Landing{value, false}); });
}
// Cannot be planned at any level.
Fake never() {
  // An empty result counts as missing, which is different from a landing with an unusable number.
  return Fake([](double) { return std::optional<Landing>(); });
}

// Must use the same arithmetic as the scan, since results are compared for exact equality. A
// literal such as -14.4 could be a neighbouring double of the computed value.
double tried(double asked, int i) { return asked + static_cast<double>(i) * -0.1; }

struct Case {
  const char* name;
  std::vector<Fake> fakes;
  double asked;
  // expected
  double level;
  // Both this and failed are false when the scan settles on a lower level; failed is true only
  // when none of the tried levels holds.
  bool at_first;
  bool failed;
  std::optional<double> spread;
  std::optional<double> mean;
  // Counts of tracks: landings more than 0.3 dB from the level, tracks with no landing, and
  // landings marked provisional.
  std::size_t off, missing, provisional;
  std::string sentence;
};

// The tracks refer to the fakes and do not copy them, so the vector passed in must outlive the
// result and must not grow while it is in use.
std::vector<ScanTrack> tracks_of(const std::vector<Fake>& fakes) {
  std::vector<ScanTrack> tracks;
  for (const Fake& f : fakes) tracks.push_back(ScanTrack{f, 0.0});
  return tracks;
}

TEST(ReleaseScan, Cases) {
  const double big = std::nextafter(-15.0, -infinity);  // just below -15: spread just above 1.0
  std::vector<Case> cases;
  // The second track is 0.5 dB from the level and counts as off, but the mean is only 0.25 dB
  // away, so the sentence does not name it.
  cases.push_back({"all within 1 dB at the asked level, mean 0.25 dB away",
                   {follows(), capped(-14.5)}, -14.0,
                   -14.0, true, false, 0.5, -14.25, 1, 0, 0,
                   "The album is set at -14.0 LUFS."});
  // Holding depends on the tracks agreeing with each other, not on reaching the level: a lone
  // track has spread 0 and holds although it lands 2 dB short.
  cases.push_back({"one track stopped 2 dB short: spread 0, mean named",
                   {capped(-16.0, true)}, -14.0,
                   -14.0, true, false, 0.0, -16.0, 1, 0, 1,
                   "The album is set at -14.0 LUFS; the tracks land near -16.0 LUFS."});
  cases.push_back({"spread of exactly 1.0 dB holds",
                   {follows(), capped(-15.0)}, -14.0,
                   -14.0, true, false, 1.0, -14.5, 1, 0, 0,
                   "The album is set at -14.0 LUFS; the tracks land near -14.5 LUFS."});
  // One step down, the first track lands at -14.1 while the second stays just below -15, so the
  // spread falls to about 0.9 dB.
  cases.push_back({"spread just above 1.0 dB does not; one step down does",
                   {follows(), capped(big)}, -14.0,
                   tried(-14.0, 1), false, false, tried(-14.0, 1) - big, (tried(-14.0, 1) + big) / 2, 1, 0, 0,
                   "The album is set at -14.1 LUFS (you asked for -14.0); the tracks land near -14.6 LUFS."});
  // At -14.3 the spread is still 1.05 dB; at -14.4 it is 0.95 dB, so the fourth step is the first
  // that holds.
  cases.push_back({"first holds 0.4 dB down",
                   {follows(), capped(-15.35)}, -14.0,
                   tried(-14.0, 4), false, false, tried(-14.0, 4) + 15.35, (tried(-14.0, 4) + -15.35) / 2, 1, 0,
                   0, "The album is set at -14.4 LUFS (you asked for -14.0); the tracks land near -14.9 LUFS."});
  // The thirtieth step reaches -17.0, where the spread is 0.95 dB; one step earlier, at -16.9, it
  // is 1.05 dB.
  cases.push_back({"holds only at the last try (3.0 dB down)",
                   {follows(), capped(-17.95)}, -14.0,
                   tried(-14.0, 30), false, false, tried(-14.0, 30) + 17.95, (tried(-14.0, 30) + -17.95) / 2, 1,
                   0, 0, "The album is set at -17.0 LUFS (you asked for -14.0); the tracks land near -17.5 LUFS."});
  // At -17.0 the spread is still 1.05 dB. The result then goes back to the asked level, so its
  // spread is 4.05 dB and its mean -16.025, not the figures of the last try.
  cases.push_back({"not even the last try holds: failed, describes the asked level",
                   {follows(), capped(-18.05)}, -14.0,
                   -14.0, false, true, -14.0 + 18.05, (-14.0 + -18.05) / 2, 1, 0, 0,
                   "No level within 3 dB of the -14.0 LUFS you asked for holds this album together; the tracks "
                   "land near -16.0 LUFS."});
  cases.push_back({"one track never lands",
                   {never()}, -14.0,
                   -14.0, false, true, std::nullopt, std::nullopt, 0, 1, 0,
                   "No level within 3 dB of the -14.0 LUFS you asked for holds this album together."});
  // A track without a landing is left out of the spread and the mean, so these look perfect at 0.0
  // and -9.0; the missing count is what must keep the level from holding.
  cases.push_back({"one of two tracks never lands: the other's spread alone does not hold",
                   {follows(), never()}, -9.0,
                   -9.0, false, true, 0.0, -9.0, 0, 1, 0,
                   "No level within 3 dB of the -9.0 LUFS you asked for holds this album together."});
  // The mean is present but NaN, and the sentence must leave it out. NaN is not counted as off,
  // because a comparison with NaN is false.
  cases.push_back({"a NaN landing keeps every level from holding",
                   {follows(), fixed(quiet_nan)}, -14.0,
                   -14.0, false, true, std::nullopt, quiet_nan, 0, 0, 0,
                   "No level within 3 dB of the -14.0 LUFS you asked for holds this album together."});
  // Unlike NaN, minus infinity is farther than 0.3 dB from the level, so this track counts as off.
  cases.push_back({"an infinite landing keeps every level from holding; an infinite mean is not named",
                   {follows(), fixed(-infinity)}, -14.0,
                   -14.0, false, true, std::nullopt, -infinity, 1, 0, 0,
                   "No level within 3 dB of the -14.0 LUFS you asked for holds this album together."});
  // With no tracks there is nothing to disagree, yet this must count as a failure and not as a
  // level that holds.
  cases.push_back({"an empty list holds at no level",
                   {}, -14.0,
                   -14.0, false, true, std::nullopt, std::nullopt, 0, 0, 0,
                   "No level within 3 dB of the -14.0 LUFS you asked for holds this album together."});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ScanTrack> tracks = tracks_of(c.fakes);
    const Scan s = scan_release_target(tracks, c.asked);
    // Levels are compared bit for bit: the scan must compute them the same way.
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(s.asked, c.asked);
    EXPECT_EQ(s.at_first, c.at_first);
    EXPECT_EQ(s.failed, c.failed);
    // Stops the test on a mismatch, so the dereference below cannot read an empty optional.
    ASSERT_EQ(s.spread.has_value(), c.spread.has_value());
    if (c.spread) {
      EXPECT_EQ(*s.spread, *c.spread);
    }
    ASSERT_EQ(s.mean.has_value(), c.mean.has_value());
    if (c.mean) {
      // NaN is not equal to itself, so EXPECT_EQ would fail even when both sides are NaN.
      if (std::isnan(*c.mean)) {
        EXPECT_TRUE(std::isnan(*s.mean));
      } else {
        EXPECT_EQ(*s.mean, *c.mean);
      }
    }
    EXPECT_EQ(s.off, c.off);
    EXPECT_EQ(s.missing, c.missing);
    EXPECT_EQ(s.provisional, c.provisional);
    EXPECT_EQ(s.sentence(), c.sentence);
  }
}

// The tried levels are asked + i × (−0.1), each computed afresh; summing
// −0.1 thirty times would drift to other doubles.
TEST(ReleaseScan, LevelsAskedAreMultiplesOfTheStep) {
  const double asked = -14.0;
  // Precondition of this test: the two ways of stepping really differ here.
  double summed = asked;
  bool differ = false;
  for (int i = 1; i <= 30; ++i) {
    summed += -0.1;
    differ = differ || summed != tried(asked, i);
  }
  ASSERT_TRUE(differ);

  // A track that never lands makes each level fail, so the scan has to go through all its steps.
  // The second track shows that a missing landing does not cut the evaluation of a level short.
  const Fake a = never();
  const Fake b = follows();
  const std::vector<ScanTrack> tracks{{a, 0.0}, {b, 0.0}};
  const Scan s = scan_release_target(tracks, asked);
  EXPECT_TRUE(s.failed);
  // 31 tries and one more evaluation at the asked level, per track, in order.
  ASSERT_EQ(a.asked.size(), 32u);
  ASSERT_EQ(b.asked.size(), 32u);
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(a.asked[i], tried(asked, i)) << i;
    EXPECT_EQ(b.asked[i], tried(asked, i)) << i;
  }
  // Index 31 is the extra evaluation after the failure, which supplies the figures for the asked
  // level.
  EXPECT_EQ(a.asked[31], asked);
}

TEST(ReleaseScan, StopsAtTheFirstLevelThatHolds) {
  const Fake a = follows();
  const Fake b = capped(-15.35);
  const std::vector<ScanTrack> tracks{{a, 0.0}, {b, 0.0}};
  scan_release_target(tracks, -14.0);
  // The levels asked are -14.0 to -14.4 in steps of 0.1, five in all; a level that holds is not
  // evaluated a second time.
  EXPECT_EQ(a.asked.size(), 5u);
  EXPECT_EQ(b.asked.size(), 5u);
}

// Remembered tracks reach the real landing once per distinct level: the
// failed scan's second look at the asked level and the predictions at the
// chosen level come from what the scan already asked, with the same answers.
TEST(ReleaseScan, RememberedTracksAreAskedOncePerLevel) {
  const Fake a = never();
  const Fake b = follows();
  // The wrapper is itself a source of landings, so it can stand in a ScanTrack while the fake
  // behind it counts the calls that get through.
  const Remembered ra(a), rb(b);
  const std::vector<ScanTrack> failing{{ra, 0.0}, {rb, 0.0}};
  const Scan s = scan_release_target(failing, -14.0);
  EXPECT_TRUE(s.failed);
  EXPECT_EQ(s.missing, 1u);
  EXPECT_EQ(s.mean, -14.0);
  // One fewer than the 32 calls of a plain track. This also shows that an absent landing is
  // remembered and not asked for again.
  EXPECT_EQ(a.asked.size(), 31u);
  EXPECT_EQ(b.asked.size(), 31u);
  EXPECT_EQ(failing[0].predict(s.level), std::nullopt);
  EXPECT_EQ(failing[1].predict(s.level), -14.0);
  EXPECT_EQ(b.asked.size(), 31u);

  const Fake c = follows();
  const Fake d = capped(-15.35, true);
  const Remembered rc(c), rd(d);
  const std::vector<ScanTrack> holding{{rc, 0.0}, {rd, 0.0}};
  const Scan h = scan_release_target(holding, -14.0);
  EXPECT_EQ(h.level, tried(-14.0, 4));
  EXPECT_EQ(h.provisional, 1u);
  EXPECT_EQ(holding[1].predict(h.level), -15.35);
  // The wrapper must give back the whole landing with its provisional flag, not just the loudness.
  EXPECT_EQ(rd.landing(h.level)->provisional, true);
  EXPECT_EQ(c.asked.size(), 5u);
  EXPECT_EQ(d.asked.size(), 5u);
  // A level never asked reaches the track.
  EXPECT_EQ(holding[0].predict(-20.0), -20.0);
  EXPECT_EQ(c.asked.size(), 6u);
}

TEST(ReleaseScan, OffsetIsAddedToTheLevel) {
  const Fake a = follows();
  const ScanTrack t{a, -2.0};
  EXPECT_EQ(t.predict(-14.0), -16.0);
  const std::vector<ScanTrack> tracks{t};
  // The track is asked at -14 + -2 = -16 and lands there. Being off is judged against the level of
  // -14.0 without the offset, so the track counts as 2 dB away.
  const Scan s = evaluate(tracks, -14.0);
  EXPECT_EQ(s.mean, -16.0);
  EXPECT_EQ(s.off, 1u);
  const Fake n = never();
  EXPECT_EQ(ScanTrack{n}.predict(-14.0), std::nullopt);
  EXPECT_EQ(n.predict(-14.0), std::nullopt);
}

// "off" counts landings strictly more than 0.3 dB from the level. Level 0.0
// makes 0.3 dB away exactly representable.
TEST(ReleaseScan, OffIsStrict) {
  struct Row {
    double value;
    std::size_t off;
  };
  // The nextafter rows are the closest doubles beyond 0.3 on either side, so a tolerance or a
  // non-strict comparison would fail here.
  const Row rows[] = {
      {-0.3, 0}, {0.3, 0}, {std::nextafter(-0.3, -infinity), 1}, {std::nextafter(0.3, infinity), 1}, {0.0, 0}, {quiet_nan, 0},
  };
  for (const Row& r : rows) {
    const Fake f = fixed(r.value);
    const std::vector<ScanTrack> tracks{{f, 0.0}};
    EXPECT_EQ(evaluate(tracks, 0.0).off, r.off) << r.value;
  }
}

TEST(ReleaseScan, Spread) {
  struct Row {
    std::vector<double> values;
    std::optional<double> expected;
  };
  // NaN is tried in both positions because a plain minimum or maximum can keep or lose it
  // depending on the order. A lone infinity must give no spread, although a lone finite value
  // gives 0.
  const Row rows[] = {
      {{}, std::nullopt},
      {{-14.0}, 0.0},
      {{-14.0, -15.0, -14.5}, 1.0},
      {{-14.0, quiet_nan}, std::nullopt},
      {{quiet_nan, -14.0}, std::nullopt},
      {{-14.0, infinity}, std::nullopt},
      {{-infinity}, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(spread(r.values), r.expected);
}

// Adding -0.0 to +0.0 gives +0.0, while -0.0 plus -0.0 keeps its sign, so the sign of the mean
// reveals the starting value of the sum. signbit is needed because the two zeros compare equal.
TEST(ReleaseScan, MeanSumsInListOrderFromNegativeZero) {
  const Fake a = fixed(-0.0);
  const std::vector<ScanTrack> tracks{{a, 0.0}};
  const Scan s = evaluate(tracks, 0.0);
  ASSERT_TRUE(s.mean);
  EXPECT_TRUE(std::signbit(*s.mean));
}

TEST(ReleaseScan, Sentences) {
  struct Row {
    std::string got, expected;
  };
  // The arguments are the asked level, the chosen level, the mean, whether the level moved, and
  // whether the scan failed. The distance of the mean is taken from the chosen level: -14.5 is 0.1
  // dB from -14.4 and goes unnamed, though it is 0.5 dB from the asked -14.0.
  const Row rows[] = {
      {sentence(-14.0, -14.0, -14.2, false, false), "The album is set at -14.0 LUFS."},
      {sentence(-14.0, -14.0, std::nullopt, false, false), "The album is set at -14.0 LUFS."},
      {sentence(-14.0, -14.4, -14.875, true, false),
       "The album is set at -14.4 LUFS (you asked for -14.0); the tracks land near -14.9 LUFS."},
      {sentence(-14.0, -14.4, -14.5, true, false), "The album is set at -14.4 LUFS (you asked for -14.0)."},
      // The ending needs the mean strictly more than 0.3 dB away.
      {sentence(0.0, 0.0, -0.3, false, false), "The album is set at 0.0 LUFS."},
      {sentence(0.0, 0.0, std::nextafter(-0.3, -infinity), false, false),
       "The album is set at 0.0 LUFS; the tracks land near -0.3 LUFS."},
      {sentence(-14.0, -14.0, -16.0, false, true),
       "No level within 3 dB of the -14.0 LUFS you asked for holds this album together; the tracks land near "
       "-16.0 LUFS."},
      {sentence(-14.0, -14.0, std::nullopt, false, true),
       "No level within 3 dB of the -14.0 LUFS you asked for holds this album together."},
      // failed wins over moved
      {sentence(-14.0, -15.0, std::nullopt, true, true),
       "No level within 3 dB of the -14.0 LUFS you asked for holds this album together."},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.expected);
}

TEST(ReleaseScan, ScanSentenceMovedBeyond005) {
  Scan s;
  s.asked = -14.0;
  s.mean = -14.0;
  // A shift of 0.04 dB prints as the same -14.0, so it must not count as moved, or the sentence
  // would give one number as both set and asked. At 0.06 dB the printed level becomes -14.1 and
  // the asked level is named.
  s.level = -14.04;
  EXPECT_EQ(s.sentence(), "The album is set at -14.0 LUFS.");
  s.level = -14.06;
  EXPECT_EQ(s.sentence(), "The album is set at -14.1 LUFS (you asked for -14.0).");
  s.level = tried(-14.0, 1);
  EXPECT_EQ(s.sentence(), "The album is set at -14.1 LUFS (you asked for -14.0).");
  s.level = -14.0;
  s.failed = true;
  EXPECT_EQ(s.sentence(), "No level within 3 dB of the -14.0 LUFS you asked for holds this album together.");
}

}  // namespace
}  // namespace tarvik::app::release
