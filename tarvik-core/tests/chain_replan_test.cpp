/*
 * Re-plans a finished analysis for a changed target and checks the result against figures worked
 * out separately, against rendered masters and against a second loudness meter. A change that the
 * analysis cannot answer must be refused with the name of the field, in a fixed order when several
 * have changed. Accepted plans carry flags telling whether the cached trace still fits and whether
 * the figures are provisional. The last tests hand such plans to refine, which renders the master
 * and returns a new analysis for it. Most cases share fixture analyses that are only read, so each
 * one changes its own copy of the target.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <thread>

#include "chain_fixture.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/render_report.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace {

using namespace tarvik::core;
using namespace tarvik::core::chain::preview;
using chain::Plan;
using chain::PreviewError;
using chain::Target;
using tarvik::test::chain_fixture;
using tarvik::test::chain_fixture_without_clipper;

// Turns a result into text, so one comparison covers both outcomes and a failure prints the
// reason. An accepted plan reads "ok", which matches no refusal.
std::string refusal(const std::expected<Replan, PreviewError>& r) { return r ? "ok" : r.error().message(); }
// The expected text is produced by the error type itself. The tests therefore pin which field is
// named, and the wording of the message can change without touching them.
std::string needs(const char* field) { return PreviewError{PreviewError::NeedsAnalysis{field}}.message(); }

// A short analysis of its own target, for the cases the shared fixture
// cannot show.
struct Small {
  AudioBuffer source;
  Analysis analysis;
};
// analyse returns the master along with the analysis; the master is dropped here and the source
// kept, because refining needs the source again.
Small small(const AudioBuffer& source, const Target& target) {
  auto made = analyse(source, target, 3.0);
  return {source, std::move(made.second)};
}

// Sets loudness and ceiling alone. With no band shares in the target, the plan made from it has no
// multiband stage, which BandSharesNeedAMultibandStage relies on.
Target plain_target(double lufs) {
  Target t;
  t.lufs_i = lufs;
  t.ceiling_dbtp = -1.0;
  return t;
}

// Every figure is compared exactly, without a margin: an unchanged target has to give back the
// analysed plan, not a recomputed one that comes close.
TEST(Replan, SameTargetGivesTheAnalysedFigures) {
  const Analysis& a = chain_fixture().analysis;
  const auto r = replan(a, a.target);
  ASSERT_TRUE(r) << refusal(r);
  EXPECT_EQ(r->plan, a.plan);
  EXPECT_EQ(r->candidates, a.report.candidates);
  EXPECT_EQ(r->matching, a.matching);
  EXPECT_EQ(r->open_loop_gain_db, a.report.gain_db);
  EXPECT_EQ(r->predicted_lufs, *a.report.lufs);
  EXPECT_EQ(r->reached, a.report.reached);
  EXPECT_FALSE(r->provisional);
  EXPECT_FALSE(r->trace_stale);
}

TEST(Replan, UnmeasurableAnalysis) {
  // Three seconds of digital silence have no measurable loudness, so the analysis ends up without
  // a trace. Repeating its own target still succeeds, with NaN as the prediction, while a new
  // loudness is refused for want of that trace.
  const Small s = small(tarvik::test::same_in_all(std::vector<double>(44100 * 3, 0.0), 2, 44100), plain_target(-14));
  ASSERT_FALSE(s.analysis.trace);
  const auto same = replan(s.analysis, s.analysis.target);
  ASSERT_TRUE(same) << refusal(same);
  EXPECT_TRUE(std::isnan(same->predicted_lufs));
  EXPECT_EQ(same->plan, s.analysis.plan);
  EXPECT_EQ(refusal(replan(s.analysis, plain_target(-12))), needs("lufs_i"));
}

TEST(Replan, RefusalsInTheirOrder) {
  const Analysis& a = chain_fixture().analysis;
  const Target t = a.target;
  struct Case {
    const char* field;
    void (*change)(Target&);
  };
  // A row with two changes expects the field that comes first in the order: with a new ceiling and
  // a new loudness, the ceiling is named. Several changes write through optionals, so the
  // fixture's target must have a match reference and a low band width.
  const Case cases[] = {
      {"match_reference", [](Target& n) { n.match_reference->shares_db[4] += 0.5; }},
      {"match_reference", [](Target& n) { n.match_reference->loud_s += 1.0; }},
      {"match_reference", [](Target& n) { n.match_reference.reset(); }},
      {"match_reference", [](Target& n) { n.match_reference->shares_db[0] += 1; n.ceiling_dbtp = -2; }},
      {"match_limit_scale", [](Target& n) { n.match_limit_scale = 0.5; }},
      {"share_estimator",
       [](Target& n) {
         n.share_estimator = n.share_estimator == chain::ShareEstimator::Welch ? chain::ShareEstimator::DropPowerSum
                                                                               : chain::ShareEstimator::Welch;
       }},
      {"ceiling_dbtp", [](Target& n) { n.ceiling_dbtp = -2.0; n.lufs_i = -12; }},
      {"shave_peaks", [](Target& n) { n.shave_peaks = false; }},
      {"clip_peaks", [](Target& n) { n.clip_peaks = false; }},
      {"low_band_width_db", [](Target& n) { n.low_band_width_db.reset(); }},
      {"low_band_width_db", [](Target& n) { *n.low_band_width_db += 1; n.top_ratio_db.reset(); }},
      {"top_ratio_db", [](Target& n) { n.top_ratio_db = -29.0; }},
      {"clip_when_needed", [](Target& n) { n.clip_when_needed = true; }},
      {"band_share_db", [](Target& n) { n.band_share_db.reset(); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row keeps the changes from piling up, which would make an earlier
    // field hide the one under examination.
    Target n = t;
    c.change(n);
    EXPECT_EQ(refusal(replan(a, n)), needs(c.field)) << c.field;
  }
  // A NaN never equals anything, even itself.
  Target nan_ceiling = t;
  nan_ceiling.ceiling_dbtp = NAN;
  EXPECT_EQ(refusal(replan(a, nan_ceiling)), needs("ceiling_dbtp"));
}

// The fixed order in full: each field changed on top of every later one is
// the one named.
TEST(Replan, EachRefusalComesBeforeEveryLaterOne) {
  const Analysis& a = chain_fixture().analysis;
  struct Step {
    const char* field;
    void (*change)(Target&);
  };
  // The rows stand in the order of refusal, and the loop below depends on it. A new field that
  // leads to a refusal belongs at its place in that order, not at the end.
  const Step steps[] = {
      {"match_reference", [](Target& n) { n.match_reference->shares_db[4] += 0.5; }},
      {"match_limit_scale", [](Target& n) { n.match_limit_scale = 0.5; }},
      {"share_estimator",
       [](Target& n) {
         n.share_estimator = n.share_estimator == chain::ShareEstimator::Welch ? chain::ShareEstimator::DropPowerSum
                                                                               : chain::ShareEstimator::Welch;
       }},
      {"ceiling_dbtp", [](Target& n) { n.ceiling_dbtp = -2.0; }},
      {"shave_peaks", [](Target& n) { n.shave_peaks = !n.shave_peaks; }},
      {"clip_peaks", [](Target& n) { n.clip_peaks = !n.clip_peaks; }},
      {"low_band_width_db", [](Target& n) { *n.low_band_width_db += 1.0; }},
      {"top_ratio_db", [](Target& n) { *n.top_ratio_db += 1.0; }},
      {"clip_when_needed", [](Target& n) { n.clip_when_needed = !n.clip_when_needed; }},
      {"band_share_db", [](Target& n) { n.band_share_db.reset(); }},
  };
  // Several steps write through these optionals, and resetting band shares that were already
  // absent would change nothing and so cause no refusal.
  ASSERT_TRUE(a.target.match_reference && a.target.low_band_width_db && a.target.top_ratio_db &&
              a.target.band_share_db && !a.target.clip_when_needed);
  Target n = a.target;
  n.lufs_i -= 1.0;  // a re-plannable change under all of them
  // Runs from the last row to the first without undoing anything. The first round has only the
  // band shares changed, and by the last all ten fields differ and match_reference must be named.
  // The test i-- > 0 lets the unsigned index reach 0 without wrapping inside the loop.
  for (std::size_t i = std::size(steps); i-- > 0;) {
    steps[i].change(n);
    EXPECT_EQ(refusal(replan(a, n)), needs(steps[i].field)) << steps[i].field;
  }

  // "lufs_i" (no trace cache, whichever field changed) between
  // "clip_when_needed" and "band_share_db".
  const Small s = small(tarvik::test::same_in_all(std::vector<double>(44100 * 3, 0.0), 2, 44100), plain_target(-14));
  Target m = s.analysis.target;
  // The band shares are the field that changes, yet lufs_i is named, because the absent trace is
  // noticed first. Changing clip_when_needed as well then moves the refusal to that field.
  m.band_share_db = std::array<double, 3>{-1.0, -9.0, -13.0};
  EXPECT_EQ(refusal(replan(s.analysis, m)), needs("lufs_i"));
  m.clip_when_needed = true;
  EXPECT_EQ(refusal(replan(s.analysis, m)), needs("clip_when_needed"));
}

TEST(Replan, BandSharesNeedAMultibandStage) {
  Target t = plain_target(-14);
  const Small s = small(tarvik::test::music_like(44100, 12, 0.5, 4), t);
  // The new shares would need band gains, and a plan without a multiband stage has nowhere to put
  // them. The assertion makes sure the refusal has that cause.
  ASSERT_FALSE(s.analysis.plan.multiband);
  Target n = t;
  n.band_share_db = std::array<double, 3>{-3.0, -4.0, -9.0};
  EXPECT_EQ(refusal(replan(s.analysis, n)), needs("band_share_db"));
}

TEST(Replan, MatchAmountAloneReplansTheCurve) {
  const Analysis& a = chain_fixture().analysis;
  Target n = a.target;
  n.match_amount = 0.8;
  const auto r = replan(a, n);
  ASSERT_TRUE(r) << refusal(r);
  // The cached trace was recorded with the old curve, so a changed curve makes it stale and the
  // predicted figures provisional.
  EXPECT_TRUE(r->trace_stale);
  EXPECT_TRUE(r->provisional);
  ASSERT_TRUE(r->matching);
  EXPECT_EQ(r->matching->amount, 0.8);
  EXPECT_NE(r->plan.match_gains_db, a.plan.match_gains_db);
  EXPECT_EQ(r->plan.multiband, a.plan.multiband);
  // Band shift 0: the first candidate is the measured point itself.
  EXPECT_EQ(r->candidates.front(), a.trace->measured);
}

TEST(Replan, NewBandSharesShiftTheGain) {
  const Analysis& a = chain_fixture().analysis;
  Target n = a.target;
  (*n.band_share_db)[0] += 2.0;
  (*n.band_share_db)[2] -= 1.0;
  const auto r = replan(a, n);
  ASSERT_TRUE(r) << refusal(r);
  EXPECT_TRUE(r->trace_stale);
  EXPECT_TRUE(r->provisional);
  // The gains are planned again directly from the measured shares and the new wanted ones. The 3.0
  // has to agree with the limit the fixture was analysed with, or the exact comparison below
  // fails.
  const auto gains = chain::plan_band_gains_with(a.bands->share_db, *n.band_share_db, 3.0);
  ASSERT_TRUE(r->plan.multiband);
  EXPECT_EQ(r->plan.multiband->gains_db, gains);
  EXPECT_EQ(r->plan.multiband->edges, a.plan.multiband->edges);
  ASSERT_TRUE(r->plan.multiband->shaver);
  EXPECT_EQ(r->plan.multiband->shaver->threshold_db, a.plan.multiband->shaver->threshold_db);
  EXPECT_EQ(r->plan.multiband->shaver->lookahead_ms, 1.5);
  // The shift: the loudness the new gains add to the cache's band energies.
  const auto& e = a.trace->band_energy;
  double after = 0;
  // Each band's energy is scaled by the change in its gain; 3 dB more is a factor of about 2. With
  // three equal bands and one raised by 3 dB, the sum grows from 3 to about 4, a shift of about
  // 1.24 dB.
  for (int b = 0; b < 3; ++b) after += e[b] * std::pow(10.0, (gains[b] - a.plan.multiband->gains_db[b]) / 10.0);
  const double shift = 10 * std::log10(after / (e[0] + e[1] + e[2]));
  // The first candidate takes the shift off the measured gain: shaping that is 1.24 dB louder
  // needs 1.24 dB less gain to meet the limiter at the same level. Its loudness therefore stays
  // the measured one.
  EXPECT_NEAR(r->candidates.front().gain_db, a.trace->measured.gain_db - shift, 1e-12);
  EXPECT_EQ(r->candidates.front().lufs, a.trace->measured.lufs);
  EXPECT_NE(r->plan.match_gains_db, a.plan.match_gains_db);  // the shifted spectrum moves the curve
}

// The person's tone offsets re-plan the band gains on top of the analysed
// correction, whatever the tilt limit did to it; returning them to 0 gives
// the analysed gains back to the bit.
TEST(Replan, ToneOffsetsMoveTheBandGains) {
  const Analysis& a = chain_fixture().analysis;
  ASSERT_TRUE(a.plan.multiband && a.bands && a.target.band_share_db);
  const auto& analysed = a.plan.multiband->gains_db;
  struct Case {
    std::array<double, 3> offsets;
    std::size_t band;
  };
  for (const Case& c : {Case{{3, 0, 0}, 0}, Case{{0, -3, 0}, 1}, Case{{0, 0, 2.5}, 2}}) {
    Target n = a.target;
    n.tone_offset_db = c.offsets;
    const auto r = replan(a, n);
    ASSERT_TRUE(r) << refusal(r);
    EXPECT_TRUE(r->trace_stale);
    EXPECT_TRUE(r->provisional);
    ASSERT_TRUE(r->plan.multiband);
    const auto& g = r->plan.multiband->gains_db;
    // Exact agreement with the planner comes first; the loop below then works out the same gains
    // in another way, from the analysed ones.
    EXPECT_EQ(g, chain::plan_band_gains_with(a.bands->share_db, *n.band_share_db, 3.0, c.offsets));
    // The asked band moves against the other two by the asked amount, each
    // band held within ±6 dB (the fixture's plan already reaches the limit
    // in a band).
    const double mean = (c.offsets[0] + c.offsets[1] + c.offsets[2]) / 3.0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Taking off the mean keeps the three moves summing to 0. Offsets of 3, 0 and 0 have a mean
      // of 1 and move the bands by +2, -1 and -1, so the first still gains 3 dB on the others. A
      // band that would pass 6 dB either way stops there.
      EXPECT_NEAR(g[k], std::clamp(analysed[k] + c.offsets[k] - mean, -6.0, 6.0), 1e-9)
          << "band " << k << " under offsets on band " << c.band << "; analysed " << analysed[0] << " / "
          << analysed[1] << " / " << analysed[2];
    }
  }
  Target rest = a.target;
  rest.tone_offset_db = {0.0, 0.0, 0.0};
  const auto r = replan(a, rest);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->plan, a.plan);
}

// The prediction against the master rendered under the re-plan, measured by
// our meter and by libebur128.
// The re-plan's plan but for its gain, without the gain search: the same
// plan once the gain is put in, so the same preview window; the same
// refusals; before the search, the same flags.
TEST(ReplanShaping, IsTheReplansPlanButForItsGain) {
  const Analysis& a = chain_fixture().analysis;
  struct Case {
    const char* what;
    void (*change)(Target&);
  };
  const Case cases[] = {
      {"the analysed target", [](Target&) {}},
      {"2 dB quieter", [](Target& n) { n.lufs_i -= 2.0; }},
      {"1 dB louder", [](Target& n) { n.lufs_i += 1.0; }},
      {"match amount", [](Target& n) { n.match_amount = 0.8; }},
      {"band shares", [](Target& n) { (*n.band_share_db)[0] += 2.0; }},
      {"tone offsets and quieter", [](Target& n) { n.tone_offset_db = {0.0, -3.0, 0.0}; n.lufs_i -= 1.0; }},
      {"a new ceiling (refused)", [](Target& n) { n.ceiling_dbtp -= 0.5; }},
  };
  const std::size_t second = static_cast<std::size_t>(a.sample_rate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Target n = a.target;
    c.change(n);
    const auto full = replan(a, n);
    const auto shaping = replan_shaping(a, n);
    const auto before = replan_before_gain(a, n);
    // All three functions must agree on whether the target is accepted before any of the results
    // is dereferenced.
    ASSERT_EQ(full.has_value(), shaping.has_value());
    ASSERT_EQ(full.has_value(), before.has_value());
    if (!full) {
      EXPECT_EQ(shaping.error().message(), full.error().message());
      EXPECT_EQ(before.error().message(), full.error().message());
      continue;
    }
    // Putting the searched gain into the shaping plan must give the full plan, so the gain is the
    // one field in which the two may differ.
    Plan gained = *shaping;
    gained.gain_db = full->plan.gain_db;
    EXPECT_EQ(gained, full->plan);
    // Before the gain search: the same plan, and the flags and matching
    // the search does not touch.
    EXPECT_EQ(before->plan, *shaping);
    EXPECT_EQ(before->provisional, full->provisional);
    EXPECT_EQ(before->trace_stale, full->trace_stale);
    EXPECT_EQ(before->matching, full->matching);
    // One window at the start, from 0 to 5 seconds, and one further in, from 25 to 31. Both plans
    // must give the same window, so a caller can work it out before the gain is known.
    for (const auto& [start, end] : {std::pair{std::size_t{0}, 5 * second}, std::pair{25 * second, 31 * second}}) {
      EXPECT_EQ(preview_window(a, *shaping, start, end), preview_window(a, full->plan, start, end)) << start;
    }
  }
}

TEST(Replan, NewLoudnessPredictsTheMaster) {
  const auto& f = chain_fixture_without_clipper();
  const Analysis& a = f.analysis;
  ASSERT_TRUE(a.trace);
  // Loudness changes alone leave the shaping as it was, so the trace stays valid and the
  // prediction is not provisional, unlike after a change of curve or band gains.
  for (double lufs : {a.target.lufs_i - 3.0, a.target.lufs_i - 1.0, a.target.lufs_i + 0.5}) {
    Target n = a.target;
    n.lufs_i = lufs;
    const auto r = replan(a, n);
    ASSERT_TRUE(r) << refusal(r);
    EXPECT_FALSE(r->trace_stale);
    EXPECT_FALSE(r->provisional);
    if (lufs < a.target.lufs_i) {
      EXPECT_TRUE(r->reached) << lufs;  // louder may be out of the limiter's reach
    }
    EXPECT_EQ(r->plan.target, n);
    // The open loop gain moves by as many dB as the target: 3 dB quieter asks for 3 dB less gain,
    // before any correction for what the limiter does.
    EXPECT_EQ(r->open_loop_gain_db, a.trace->measured.gain_db + (lufs - a.target.lufs_i));
    const AudioBuffer master = export_master(f.source, r->plan);
    const auto ours = analysis::integrated_loudness(master.channels, master.sample_rate);
    const auto referee = tarvik::test::ebur128_measure(master).integrated_lufs;
    ASSERT_TRUE(ours && referee);
    // The prediction comes from the cache and the master from a real render, so they are allowed
    // to differ by 0.05. The second meter guards against an error that the prediction and our own
    // meter might share.
    EXPECT_NEAR(*ours, r->predicted_lufs, 0.05) << lufs;
    EXPECT_NEAR(*referee, r->predicted_lufs, 0.05) << lufs;
  }
}

TEST(Replan, UnreachableWithoutClipperTakesTheOpenLoopGain) {
  const Analysis& a = chain_fixture_without_clipper().analysis;
  Target n = a.target;
  n.lufs_i = 0.0;  // far beyond what a -1 dBTP limiter gives
  const auto r = replan(a, n);
  ASSERT_TRUE(r) << refusal(r);
  EXPECT_FALSE(r->reached);
  // When no gain reaches the target, the plan falls back to the open loop gain. That gain must
  // also be the last candidate tried, so that the predicted loudness belongs to the gain in the
  // plan.
  EXPECT_EQ(r->plan.gain_db, r->open_loop_gain_db);
  EXPECT_EQ(r->candidates.back().gain_db, r->open_loop_gain_db);
  EXPECT_EQ(r->predicted_lufs, r->candidates.back().lufs);
}

TEST(Replan, UnreachableWithClipperTakesTheNearestCandidate) {
  const Analysis& a = chain_fixture().analysis;
  Target n = a.target;
  n.lufs_i = 0.0;
  const auto r = replan(a, n);
  ASSERT_TRUE(r) << refusal(r);
  EXPECT_FALSE(r->reached);
  EXPECT_TRUE(r->provisional);
  double best = INFINITY;
  // The target is 0, so the absolute loudness of a candidate is its distance from the target. The
  // smallest distance must be that of the prediction, whichever side of the target it lies on.
  for (const auto& c : r->candidates) best = std::fmin(best, std::fabs(c.lufs));
  EXPECT_EQ(std::fabs(r->predicted_lufs), best);
}

// The release scan re-plans one shared analysis from several threads.
TEST(Replan, SeveralThreadsAtOnce) {
  const Analysis& a = chain_fixture_without_clipper().analysis;
  const double levels[] = {-16.0, -14.5, -13.0, -12.0};
  std::vector<Replan> serial;
  for (double l : levels) {
    Target n = a.target;
    n.lufs_i = l;
    serial.push_back(*replan(a, n));
  }
  // Sized before the threads start, so each one writes to an element of its own and the vector
  // never reallocates under them. The shared analysis is only read.
  std::vector<Replan> parallel(std::size(levels));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(levels); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // The rest is captured by reference and outlives the threads, which are joined before the
    // comparison.
    threads.emplace_back([&, i] {
      Target n = a.target;
      n.lufs_i = levels[i];
      parallel[i] = *replan(a, n);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < serial.size(); ++i) {
    EXPECT_EQ(parallel[i].plan, serial[i].plan);
    EXPECT_EQ(parallel[i].candidates, serial[i].candidates);
    EXPECT_EQ(parallel[i].predicted_lufs, serial[i].predicted_lufs);
  }
}

TEST(Refine, WrongFile) {
  const auto& f = chain_fixture_without_clipper();
  AudioBuffer shorter = f.source;
  for (auto& c : shorter.channels) c.pop_back();
  const auto r = refine(f.analysis, shorter, f.analysis.plan);
  ASSERT_FALSE(r);
  // The error reports the length and rate of the file that was handed in, not those of the
  // analysis. The outer parentheses are needed because the macro would otherwise split its
  // arguments at the comma inside the braces.
  EXPECT_EQ(r.error(), (PreviewError{PreviewError::WrongFile{f.analysis.frames - 1, 44100}}));
}

TEST(Refine, RendersTheReplannedMaster) {
  const auto& f = chain_fixture_without_clipper();
  const Analysis& a = f.analysis;
  Target n = a.target;
  n.lufs_i = a.target.lufs_i - 2.0;
  const auto r = replan(a, n);
  ASSERT_TRUE(r);
  const auto refined = refine(a, f.source, r->plan);
  ASSERT_TRUE(refined) << refined.error().message();
  const auto& [master, b] = *refined;
  // This is the gain of the plan that was handed in, kept for reference; the refined analysis may
  // settle on another one for its own master.
  EXPECT_EQ(b.refined_gain_db, r->plan.gain_db);
  EXPECT_EQ(b.target, n);
  ASSERT_TRUE(b.bands && a.bands);
  // Figures measured on the source carry over unchanged, since a new target does not alter the
  // source.
  EXPECT_EQ(b.bands->share_db, a.bands->share_db);
  EXPECT_EQ(b.input_lufs, a.input_lufs);
  EXPECT_EQ(b.selection, a.selection);
  // The refined analysis searches its own gain on the re-shaped signal, so
  // it lands within reach of the new target, not necessarily on the
  // prediction; its report is the loudness of the master it returns.
  ASSERT_TRUE(b.report.lufs);
  EXPECT_TRUE(b.report.reached);
  EXPECT_NEAR(*b.report.lufs, n.lufs_i, chain::reach_tolerance_lu);
  // Exact, because the report must describe the very samples returned; libebur128 below is a
  // separate implementation and gets a margin.
  EXPECT_EQ(*b.report.lufs, *analysis::integrated_loudness(master.channels, master.sample_rate));
  const auto referee = tarvik::test::ebur128_measure(master).integrated_lufs;
  ASSERT_TRUE(referee);
  EXPECT_NEAR(*referee, *b.report.lufs, 0.05);
  EXPECT_EQ(master.sample_rate, f.source.sample_rate);
  // The refined analysis serves previews of its own master.
  const auto p = preview_plan(b, f.source, b.plan, 300000, 400000);
  ASSERT_TRUE(p);
  for (std::size_t c = 0; c < master.channels.size(); ++c) {
    // The preview starts at frame 300000, so it is held against the master from that frame on, and
    // every sample must be equal. The comparison runs for the length of the preview.
    EXPECT_TRUE(std::equal(p->channels[c].begin(), p->channels[c].end(), master.channels[c].begin() + 300000));
  }
}

TEST(Refine, ClipperWhenNeededIsDecidedAgain) {
  const AudioBuffer source = tarvik::test::music_like(44100, 12, 0.5, 8);
  Target t = plain_target(-14.0);
  t.clip_when_needed = true;
  const Small s = small(source, t);
  ASSERT_FALSE(s.analysis.target.clip_peaks);
  // With the clipper when needed on both sides, clip_peaks follows the
  // analysis: this is the analysed target itself.
  Target clipping = s.analysis.target;
  clipping.clip_peaks = true;
  const auto same = replan(s.analysis, clipping);
  ASSERT_TRUE(same) << refusal(same);
  EXPECT_EQ(same->plan, s.analysis.plan);
  EXPECT_FALSE(same->provisional);
  // From one analysis, -14.5 must come out without the clipper and -3 with it. The decision is
  // made anew for each target while refining, which is why the re-plan before it counts as
  // provisional.
  for (const auto& [lufs, clips] : {std::pair{-14.5, false}, std::pair{-3.0, true}}) {
    Target n = s.analysis.target;
    n.lufs_i = lufs;
    const auto r = replan(s.analysis, n);
    ASSERT_TRUE(r) << refusal(r);
    EXPECT_TRUE(r->provisional);
    const auto refined = refine(s.analysis, source, r->plan);
    ASSERT_TRUE(refined);
    EXPECT_EQ(refined->second.target.clip_peaks, clips) << lufs;
    EXPECT_EQ(refined->second.refined_gain_db, r->plan.gain_db);
  }
}

}  // namespace
