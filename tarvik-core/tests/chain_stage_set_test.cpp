// Range renders through every stage at once: alignment with the input,
// agreement with the stage-by-stage passes, the flush rule, and restarts from
// an analysis' checkpoints that continue bit for bit.
#include "tarvik/core/chain/stage_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "chain_fixture.hpp"
#include "signals.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/stage_pass.hpp"

namespace tarvik::core::chain::preview {
namespace {

using Block = std::vector<std::vector<double>>;

// Every shaping stage, a shaver of 1.5 ms and a limiter of 3 ms.
Plan full_plan_with_gain(double gain_db) { return test::every_stage_plan(gain_db); }

Block slice(const Block& b, std::size_t from, std::size_t to) {
  Block out;
  for (const auto& c : b) out.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(from), c.begin() + static_cast<std::ptrdiff_t>(to));
  return out;
}

TEST(StageSet, NoShapingAtZeroGainIsTheLimiter) {
  const AudioBuffer mix = test::music_like(44100.0, 3.0, 0.8, 1);
  Plan p;
  p.target.ceiling_dbtp = -1.0;
  p.lookahead_ms = 3.0;
  StageSet set = StageSet::from_plan(p, 2, 44100.0);
  const Block out = set.run(mix.channels, 0, mix.len(), mix.len(), 0, mix.len());
  const auto pass = limiter_pass(mix, false, nullptr, nullptr, -1.0, 0.0, 3.0);
  EXPECT_EQ(out, pass.channels);
}

// An impulse through the whole chain comes out at its own frame: nothing
// before it (every stage is causal once its delay is removed), something at
// it.
TEST(StageSet, ImpulseStaysInPlace) {
  for (const double rate : {44100.0, 48000.0}) {
    const std::size_t n = 20000, at = 12345;
    std::vector<double> x(n, 0.0);
    x[at] = 0.5;
    const AudioBuffer imp = test::same_in_all(x, 2, rate);
    StageSet set = StageSet::from_plan(full_plan_with_gain(0.0), 2, rate);
    const Block out = set.run(imp.channels, 0, n, n, 0, n);
    ASSERT_EQ(out[0].size(), n);
    for (std::size_t k = 0; k < at; ++k) ASSERT_EQ(out[0][k], 0.0) << rate << " frame " << k;
    EXPECT_GT(std::fabs(out[0][at]), 0.1) << rate;

    // The stage-by-stage passes agree.
    const ShapeUnder shaped = shape_under_with(imp, full_plan_with_gain(0.0), false, nullptr);
    const auto pass = limiter_pass(shaped.shaped.audio(), false, nullptr, nullptr, -1.0, 0.0, 3.0);
    EXPECT_EQ(out, pass.channels) << rate;
  }
}

TEST(StageSet, RangeRenderEqualsTheWholeRender) {
  const AudioBuffer mix = test::music_like(44100.0, 8.0, 0.5, 3);
  const std::size_t n = mix.len();
  const Plan plan = full_plan_with_gain(6.0);
  const ShapeUnder shaped = shape_under_with(mix, plan, false, nullptr);
  const Block whole = limiter_pass(shaped.shaped.audio(), false, nullptr, nullptr, -1.0, 6.0, 3.0).channels;
  StageSet fresh = StageSet::from_plan(plan, 2, 44100.0);
  EXPECT_EQ(fresh.run(mix.channels, 0, n, n, 0, n), whole);

  // Without a flush the delays are not pushed out: [f, e + L + E) gives e − f
  // frames, the last being the master's frame e − 1 (from a fresh start the
  // first frames match the whole render too).
  const std::size_t l = 66, e_lim = 156, end = 100000;
  StageSet set = StageSet::from_plan(plan, 2, 44100.0);
  const Block part = set.run(mix.channels, 0, end + l + e_lim, end, 0, n);
  ASSERT_EQ(part[0].size(), end);
  EXPECT_EQ(part, slice(whole, 0, end));

  // A region of the file: offsets count from the region's first frame; the
  // range reaching the file's end is flushed.
  const std::size_t offset = 200000;
  AudioBuffer region{slice(mix.channels, offset, n), 44100.0};
  StageSet tail = StageSet::from_plan(plan, 2, 44100.0);
  const Block rest = tail.run(region.channels, 0, n - offset, n - offset, offset, n);
  EXPECT_EQ(rest[0].size(), n - offset);
}

TEST(StageSet, CheckpointsContinueBitForBit) {
  const AudioBuffer mix = test::music_like(44100.0, 7.5, 0.4, 5, 2);
  Target t;
  t.lufs_i = -12.0;
  t.ceiling_dbtp = -1.0;
  t.band_share_db = std::array<double, 3>{-0.79, -9.53, -12.64};
  t.shave_peaks = true;
  t.low_band_width_db = -18.0;
  t.top_ratio_db = -40.0;
  const auto [master, a] = analyse(mix, t, 3.0);
  const std::size_t n = mix.len();
  for (const std::size_t k : {1u, 4u, 7u}) {
    const std::size_t from = k * a.hop;
    StageSet set = StageSet::restored(a, 2, k);
    const Block out = set.run(mix.channels, from, n, n, 0, n);
    ASSERT_EQ(out[0].size(), n - from);
    EXPECT_EQ(out, slice(master.channels, from, n)) << "checkpoint " << k;

    // The shaping restored, a fresh limiter at the same gain: the same once
    // the limiter has settled is not promised, but the length and alignment are.
    StageSet shaping = StageSet::restored_shaping(a, a.plan, 2, k);
    EXPECT_EQ(shaping.run(mix.channels, from, n, n, 0, n)[1].size(), n - from);
  }
}


// One set set to checkpoint after checkpoint in place, in any order, shapes
// each stretch as a set restored fresh there does, to the bit; a checkpoint a
// stage's list lacks leaves it unchanged and says so.
TEST(StageSet, ReshapedInPlaceEqualsRestoredFresh) {
  const AudioBuffer mix = test::music_like(44100.0, 6.2, 0.9, 17, 2);
  Plan plan = full_plan_with_gain(0.0);
  Recorder r;
  {
    // The whole-file passes' checkpoints of every shaping stage.
    StageSet whole = StageSet::from_plan(plan, 2, 44100.0);
    const std::size_t hop = checkpoint_hop(44100.0);
    for (std::size_t p = 0; p < mix.len(); p += hop) {
      r.shelf_states.push_back(*whole.shelf);
      r.multiband_states.push_back(whole.multiband->snapshot());
      r.match_states.push_back(*whole.match_eq);
      r.width_states.push_back(*whole.width);
      Block b = slice(mix.channels, p, std::min(p + hop, mix.len()));
      whole.shelf->process_block(b);
      whole.multiband->process_block(b);
      whole.match_eq->process_block(b);
      whole.width->process_block(b);
    }
  }
  const std::size_t hop = checkpoint_hop(44100.0);
  StageSet reused = StageSet::from_plan(plan, 2, 44100.0);
  for (const std::size_t k : {3u, 0u, 5u, 5u, 1u, 6u}) {
    const std::size_t from = k * hop, to = std::min(from + hop + 200, mix.len());
    ASSERT_TRUE(reused.reshape_at(r, k)) << k;
    StageSet fresh = StageSet::restored_shaping(r, 44100.0, plan, 2, k);
    Block a = slice(mix.channels, from, to), b = a;
    reused.shape(a, to == mix.len());
    fresh.shape(b, to == mix.len());
    EXPECT_EQ(a, b) << "checkpoint " << k;
  }
  EXPECT_FALSE(reused.reshape_at(r, r.multiband_states.size()));
  Recorder short_width = r;
  short_width.width_states.erase(short_width.width_states.begin() + 2, short_width.width_states.end());
  EXPECT_FALSE(reused.reshape_at(short_width, 4));
  EXPECT_TRUE(reused.reshape_at(short_width, 1));
}

}  // namespace
}  // namespace tarvik::core::chain::preview
