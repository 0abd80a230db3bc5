/*
 * Checks that a stretch of a track rendered for preview agrees with the master made from the whole
 * track. One generated track is analysed once and shared read-only by the tests; the analysis
 * gives both the reference master and the plan that previews are rendered from. A changed target
 * goes through replan to a new plan, which release renders and verify compares with its export.
 * The analysed plan must match exactly, sample for sample, while re-planned ones may differ by
 * less than 1e-3.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "signals.hpp"
#include "tarvik/app/engine/interleave.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace {

using namespace tarvik;
using core::chain::PreviewError;
namespace chain = core::chain::preview;

// The source, the master made from it and the analysis behind that master. They belong together:
// exact comparisons hold only between parts of one analyse call.
struct Track {
  app::engine::Loaded loaded;
  core::AudioBuffer master;
  chain::Analysis analysis;
};

const Track& track() {
  // A function-local static is built at the first call and kept, so the costly analysis runs once
  // per process. It is const because a test that changed it would change the others' results.
  static const Track t = [] {
    Track t;
    core::chain::Target target;
    target.lufs_i = -12.0;
    target.ceiling_dbtp = -1.0;
    // Has to be set: SelectionsFromStartToEnd dereferences the band shares to shift one of them.
    target.band_share_db = std::array<double, 3>{-4.0, -3.0, -9.0};
    target.shave_peaks = true;
    // The tests select as far as 26 s in, and the random start divides by the length less 22 s, so
    // a shorter track would break them.
    t.loaded.buffer = test::music_like(48000, 30, 0.3, 21);
    t.loaded.sample_rate = 48000;
    t.loaded.channels = 2;
    t.loaded.total_frames = t.loaded.buffer.len();
    auto [master, analysis] = app::engine::analyse(t.loaded.buffer, target);
    t.master = std::move(master);
    t.analysis = std::move(analysis);
    return t;
  }();
  return t;
}

// The held audio of frames [from, to) only.
app::engine::Loaded region(const app::engine::Loaded& whole, std::size_t from, std::size_t to) {
  // Copying the whole keeps total_frames at the full file's length, while region_start tells where
  // the held frames begin. Needs from <= to <= the buffer's length.
  app::engine::Loaded r = whole;
  r.region_start = from;
  for (auto& c : r.buffer.channels) c = std::vector<double>(c.begin() + from, c.begin() + to);
  return r;
}

TEST(EnginePreview, AnalysisUsesTheProgramLookahead) {
  EXPECT_EQ(track().analysis.lookahead_ms, 3.0);
  EXPECT_EQ(track().analysis.plan.lookahead_ms, 3.0);
}

TEST(EnginePreview, PcmOfTheAnalysedPlanIsTheMaster) {
  const Track& t = track();
  // The odd 17 frames keep the start off round positions: the selection runs from 240017 to
  // 336017.
  const std::size_t start = 5 * 48000 + 17, end = start + 2 * 48000;
  const auto pcm = app::engine::preview_pcm(t.loaded, t.analysis, t.analysis.plan, start, end, false, std::nullopt);
  ASSERT_TRUE(pcm) << pcm.error().message();
  EXPECT_EQ(pcm->master, app::engine::interleave_f32(t.master.channels, start, end));
  EXPECT_EQ(pcm->source, app::engine::interleave_f32(t.loaded.buffer.channels, start, end));
  EXPECT_EQ(pcm->frames, end - start);
  EXPECT_EQ(pcm->channels, 2u);
  EXPECT_EQ(pcm->sample_rate, 48000);
  EXPECT_EQ(pcm->master_gain_db, 0.0);
  EXPECT_EQ(pcm->source_gain_db, 0.0);

  // The same from a region holding exactly the render window.
  const auto [from, to] = chain::preview_window(t.analysis, t.analysis.plan, start, end);
  // What must be held is the render window, which is computed from the plan, and not merely the
  // selection.
  const auto part = app::engine::preview_pcm(region(t.loaded, from, to), t.analysis, t.analysis.plan, start, end,
                                             false, std::nullopt);
  ASSERT_TRUE(part) << part.error().message();
  EXPECT_EQ(part->master, pcm->master);
  EXPECT_EQ(part->source, pcm->source);

  // A region one frame short of the window.
  const auto short_region = app::engine::preview_pcm(region(t.loaded, from, to - 1), t.analysis, t.analysis.plan,
                                                     start, end, false, std::nullopt);
  ASSERT_FALSE(short_region);
  // The error carries the needed window first and the held region second.
  EXPECT_EQ(short_region.error(), (PreviewError{PreviewError::WrongRegion{{from, to}, {from, to - 1}}}));
}

TEST(EnginePreview, LevelMatchingFromTheMasterLoudness) {
  const Track& t = track();
  ASSERT_TRUE(t.analysis.input_lufs);
  const double input = *t.analysis.input_lufs;
  const auto pcm = app::engine::preview_pcm(t.loaded, t.analysis, t.analysis.plan, 0, 4800, true, input + 8.0);
  ASSERT_TRUE(pcm);
  // The expected gain repeats the subtraction instead of saying -8.0, because rounding in input +
  // 8.0 could make the two differ in the last bits. An input of -20 against a master of -12 gives
  // -8 dB, applied to the master alone.
  EXPECT_EQ(pcm->master_gain_db, input - (input + 8.0));
  EXPECT_EQ(pcm->source_gain_db, 0.0);
  const auto off = app::engine::preview_pcm(t.loaded, t.analysis, t.analysis.plan, 0, 4800, false, input + 8.0);
  EXPECT_EQ(off->master_gain_db, 0.0);
}

TEST(EnginePreview, ReleaseRendersTheReplan) {
  const Track& t = track();
  core::chain::Target n = t.analysis.target;
  n.lufs_i -= 2.0;
  auto r = chain::replan(t.analysis, n);
  ASSERT_TRUE(r);
  // The plan and the prediction are copied out here because the re-plan itself is moved into
  // release below.
  const core::chain::Plan plan = r->plan;
  const double predicted = r->predicted_lufs;
  const std::size_t start = 25 * 48000, end = start + 48000;
  const auto released = app::engine::release(t.loaded, t.analysis, std::move(*r), start, end, true, 0.25);
  ASSERT_TRUE(released) << released.error().message();
  const auto direct = app::engine::preview_pcm(t.loaded, t.analysis, plan, start, end, true, predicted);
  ASSERT_TRUE(direct);
  EXPECT_EQ(released->pcm.master, direct->master);
  EXPECT_EQ(released->pcm.master_gain_db, direct->master_gain_db);
  EXPECT_EQ(released->pcm.source_gain_db, direct->source_gain_db);
  EXPECT_EQ(released->replan.plan, plan);
  EXPECT_EQ(released->replan_s, 0.25);
  // The 0.25 s passed in as re-planning time counts towards the total; 1e-9 allows for rounding in
  // the sum.
  EXPECT_GE(released->total_s, 0.25 + released->render_s + released->interleave_s - 1e-9);

  // A NaN prediction gives no level matching.
  auto nan_replan = *chain::replan(t.analysis, n);
  nan_replan.predicted_lufs = NAN;
  const auto unmatched = app::engine::release(t.loaded, t.analysis, nan_replan, start, end, true, 0.0);
  ASSERT_TRUE(unmatched);
  EXPECT_EQ(unmatched->pcm.master_gain_db, 0.0);
  EXPECT_EQ(unmatched->pcm.source_gain_db, 0.0);
}

TEST(EngineVerify, AnalysedAndReplannedPlans) {
  const Track& t = track();
  const auto same = app::engine::verify(t.loaded.buffer, t.analysis, t.analysis.plan, 10 * 48000 + 5, 14 * 48000);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->identical);
  EXPECT_EQ(same->max_abs_diff, 0.0);
  // A difference of exactly 0 has no finite level in decibels, so negative infinity is the right
  // value here.
  EXPECT_EQ(same->diff_db, -INFINITY);
  EXPECT_EQ(same->frames, 4 * 48000 - 5u);

  core::chain::Target n = t.analysis.target;
  n.lufs_i -= 1.0;
  const auto r = chain::replan(t.analysis, n);
  ASSERT_TRUE(r);
  const auto other = app::engine::verify(t.loaded.buffer, t.analysis, r->plan, 22 * 48000, 24 * 48000);
  ASSERT_TRUE(other);
  std::printf("re-planned preview against its export: largest difference %.3e (%.1f dB)\n", other->max_abs_diff,
              other->diff_db);
  // As an amplitude, 1e-3 is -60 dB.
  EXPECT_LT(other->max_abs_diff, 1e-3);

  const auto empty = app::engine::verify(t.loaded.buffer, t.analysis, t.analysis.plan, 0, 0);
  ASSERT_FALSE(empty);
  // An empty selection is refused with its bounds, not reported as identical.
  EXPECT_EQ(empty.error(), (PreviewError{PreviewError::EmptySelection{0, 0}}));
}

// The check over selections that include the file's first and last frames
// and random ones: the analysed plan is identical, difference 0; plans that
// re-plan the loudness or the band balance are reported with their largest
// difference from their export (they start 20 s ahead from fresh stages).
TEST(EngineVerify, SelectionsFromStartToEnd) {
  const Track& t = track();
  const std::size_t n = t.analysis.frames;
  std::mt19937_64 random(17);
  // The start falls from 21 s up to 1 s before the end, so the 20 s lead of a re-planned render
  // lies wholly inside the file. The fixed seed repeats the same selection on each run.
  const std::size_t start = 21 * 48000 + random() % (n - 22 * 48000);
  const std::vector<std::pair<std::size_t, std::size_t>> selections{
      {0, 48000}, {n - 48000, n}, {n - 1, n}, {start, std::min(n, start + 1 + random() % (3 * 48000))}};
  core::chain::Target louder = t.analysis.target;
  louder.lufs_i += 0.5;
  core::chain::Target rebalanced = t.analysis.target;
  (*rebalanced.band_share_db)[0] += 2.0;
  // The order matters: index 0 must be the analysed plan, the one held to exact equality below,
  // and the printed labels follow the same order.
  const core::chain::Plan plans[] = {t.analysis.plan, chain::replan(t.analysis, louder)->plan,
                                     chain::replan(t.analysis, rebalanced)->plan};
  for (std::size_t k = 0; k < std::size(plans); ++k) {
    double largest = 0.0;
    for (const auto& [start, end] : selections) {
      const auto v = app::engine::verify(t.loaded.buffer, t.analysis, plans[k], start, end);
      ASSERT_TRUE(v) << v.error().message();
      EXPECT_EQ(v->frames, end - start);
      if (k == 0) {
        EXPECT_TRUE(v->identical) << start << ".." << end;
        EXPECT_EQ(v->max_abs_diff, 0.0);
      }
      largest = std::fmax(largest, v->max_abs_diff);
    }
    std::printf("verify, %s: largest difference %.3e\n",
                k == 0 ? "analysed plan" : (k == 1 ? "re-planned loudness" : "re-planned band balance"), largest);
    EXPECT_LT(largest, 1e-3);
  }
}

}  // namespace
