// Plan equality and "same shaping".
#include <gtest/gtest.h>

#include <cmath>

#include "tarvik/core/chain/plan.hpp"

using namespace tarvik::core;
using namespace tarvik::core::chain;

namespace {

// Engages every optional stage, because the tests below edit nested values through -> and *
// without checking that a stage is present.
Plan full_plan() {
  Plan p;
  p.target.lufs_i = -14.0;
  p.target.ceiling_dbtp = -1.0;
  p.shelf = dsp::ShelfParams{6000.0, 0.7071067811865476, -1.5};
  p.multiband = dsp::MultibandParams{dsp::ShaverParams{-13.0, 1.5, 50.0, 10.0, 5.0}, {250.0, 2000.0}, {1.0, 0.0, -1.0}};
  std::array<double, 30> gains{};
  gains[20] = 2.0;
  p.match_gains_db = gains;
  p.width = dsp::WidthParams{150.0, -25.0, 220.0, 880.0};
  p.clipper = dsp::ClipperParams{-3.0, 2.0};
  p.lookahead_ms = 3.0;
  p.gain_db = 4.5;
  return p;
}

}  // namespace

// Plan equality covers every value, while same_shaping ignores the gain, lookahead and loudness
// target. An edit to one of those three must therefore break the first and leave the second true.
TEST(PlanEquality, EveryFieldCounts) {
  const Plan a = full_plan();
  EXPECT_EQ(a, a);
  EXPECT_TRUE(a.same_shaping(a));
  EXPECT_EQ(Plan{}, Plan{});

  // Outside the shaping: unequal, same shaping.
  Plan b = a;
  b.gain_db = 4.0;
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.same_shaping(b));
  b = a;
  b.lookahead_ms = 1.5;
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.same_shaping(b));
  b = a;
  b.target.lufs_i = -13.0;
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.same_shaping(b));

  // Each shaping stage: changed, or absent on one side.
  using Edit = void (*)(Plan&);
  // Lambdas that capture nothing convert to plain function pointers, so one array can hold all the
  // edits. The loop applies each to a fresh copy of a, so changes never pile up, and asks
  // same_shaping both ways because a stage may be missing on either side.
  const Edit edits[] = {
      [](Plan& p) { p.shelf->gain_db = -1.0; },
      [](Plan& p) { p.shelf.reset(); },
      [](Plan& p) { p.multiband->gains_db[2] = -2.0; },
      [](Plan& p) { p.multiband->shaver.reset(); },
      [](Plan& p) { p.multiband->shaver->release_high_ms = 6.0; },
      [](Plan& p) { p.multiband.reset(); },
      [](Plan& p) { (*p.match_gains_db)[0] = 0.5; },
      [](Plan& p) { p.match_gains_db.reset(); },
      [](Plan& p) { p.width->fall_ms = 800.0; },
      [](Plan& p) { p.width.reset(); },
      [](Plan& p) { p.clipper->knee_db = 1.0; },
      [](Plan& p) { p.clipper.reset(); },
  };
  for (const Edit edit : edits) {
    Plan c = a;
    edit(c);
    EXPECT_NE(a, c);
    EXPECT_FALSE(a.same_shaping(c));
    EXPECT_FALSE(c.same_shaping(a));
  }
}

TEST(PlanEquality, NaNNeverEqualAndSignedZerosEqual) {
  Plan a = full_plan();
  // The threshold belongs to the shaping, so a NaN here fails both comparisons, even of a plan
  // with itself.
  a.clipper->threshold_db = std::nan("");
  EXPECT_NE(a, a);
  EXPECT_FALSE(a.same_shaping(a));
  a = full_plan();
  // The gain lies outside the shaping, so its NaN breaks only equality.
  a.gain_db = std::nan("");
  EXPECT_NE(a, a);
  EXPECT_TRUE(a.same_shaping(a));
  Plan z = full_plan();
  Plan m = z;
  // 0.0 and -0.0 differ in their bits but compare equal as doubles; a bytewise comparison would
  // fail here.
  z.shelf->gain_db = 0.0;
  m.shelf->gain_db = -0.0;
  EXPECT_EQ(z, m);
}
