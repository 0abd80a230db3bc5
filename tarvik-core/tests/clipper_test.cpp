// The soft-knee clipper: its value table, hard clipping and counters.
#include "tarvik/core/dsp/clipper.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "alloc_count.hpp"

namespace tarvik::core::dsp {
namespace {

using Block = std::vector<std::vector<double>>;

TEST(Clipper, KneeAndCeilingFromTheParameters) {
  const Clipper soft(2, {-1.0, 2.0});
  EXPECT_DOUBLE_EQ(soft.ceiling(), 0.8912509381337456);
  EXPECT_DOUBLE_EQ(soft.knee(), 0.7079457843841379);
  EXPECT_DOUBLE_EQ(soft.knee() / soft.ceiling(), 0.7943282347242815);
  for (const double knee_db : {0.0, -3.0, double(NAN)}) {
    const Clipper hard(2, {-1.0, knee_db});
    EXPECT_EQ(hard.knee(), hard.ceiling()) << knee_db;
  }
}

TEST(Clipper, ValueTable) {
  struct Row {
    double threshold_db, knee_db, in, out, tolerance;
    bool touched, reached;
  };
  const double h = 0.8912509381337456;
  const Row rows[] = {
      {-1, 2, 0.8, 0.78844, 5e-6, true, false},  // on the knee's curve
      {-1, 2, 1.2, h, 0, true, true},            // past 2h − knee: the ceiling exactly
      {-1, 2, -1.2, -h, 0, true, true},
      {-1, 2, 0.7, 0.7, 0, false, false},        // below the knee: untouched, not counted
      {-1, 2, 0.7079457843841379, 0.7079457843841379, 0, false, false},  // at the knee
      {-1, 2, 2 * h - 0.7079457843841379, h, 1e-15, true, true},          // where the curve meets the ceiling
      {-1, 0, 0.95, h, 0, true, true},    // hard
      {-1, 0, h, h, 0, false, false},     // exactly at the ceiling: neither changed nor counted
      {-1, -2, -0.9, -h, 0, true, true},  // a negative knee is a hard clip too
      {-1, 0, 0.5, 0.5, 0, false, false},
  };
  for (const auto& r : rows) {
    Clipper clip(1, {r.threshold_db, r.knee_db});
    Block b{{r.in}};
    clip.process_block(b);
    EXPECT_NEAR(b[0][0], r.out, r.tolerance) << r.in << " knee " << r.knee_db;
    EXPECT_EQ(clip.touched_frames(), r.touched ? 1u : 0u) << r.in;
    EXPECT_EQ(clip.ceiling_frames(), r.reached ? 1u : 0u) << r.in;
  }
}

TEST(Clipper, CurveIsSmoothAndMonotonic) {
  Clipper clip(1, {-1.0, 2.0});
  Block b{std::vector<double>(2001)};
  for (std::size_t i = 0; i < b[0].size(); ++i) b[0][i] = 0.6 + 0.0005 * static_cast<double>(i);
  const auto in = b[0];
  clip.process_block(b);
  for (std::size_t i = 1; i < b[0].size(); ++i) {
    EXPECT_GE(b[0][i], b[0][i - 1]) << i;
    EXPECT_LE(b[0][i], clip.ceiling());
    // Slope between 0 and 1 everywhere: no kink steeper than the line.
    EXPECT_LE(b[0][i] - b[0][i - 1], in[i] - in[i - 1] + 1e-12) << i;
  }
}

TEST(Clipper, CountsFramesAndProcessesOnlyItsChannels) {
  Clipper clip(2, {-1.0, 2.0});
  Block b{{0.1, 0.8, 1.5, -0.8, 0.0}, {0.1, 0.1, 0.9, 1.5, 0.0}, {5.0, 5.0, 5.0, 5.0, 5.0}};
  clip.process_block(b);
  EXPECT_EQ(b[2], std::vector<double>(5, 5.0));  // a third channel is left alone
  EXPECT_EQ(clip.touched_frames(), 3u);  // frames 1, 2, 3
  EXPECT_EQ(clip.ceiling_frames(), 2u);  // frames 2, 3
  clip.process_block(b);               // counters only grow
  EXPECT_EQ(clip.touched_frames(), 6u);
}

TEST(Clipper, ZeroCeilingChangesNothingButStillCounts) {
  Clipper clip(1, {-INFINITY, 2.0});
  EXPECT_EQ(clip.ceiling(), 0.0);
  Block b{{0.0, 0.5, -0.5}};
  clip.process_block(b);
  EXPECT_EQ(b[0], (std::vector<double>{0.0, 0.5, -0.5}));
  EXPECT_EQ(clip.touched_frames(), 2u);
  EXPECT_EQ(clip.ceiling_frames(), 2u);
}

TEST(Clipper, BlocksAllocateNothing) {
  Clipper clip(2, {-1.0, 2.0});
  Block b(2, std::vector<double>(4096, 0.95));
  const auto before = test::allocations();
  clip.process_block(b);
  EXPECT_EQ(test::allocations(), before);
}

}  // namespace
}  // namespace tarvik::core::dsp
