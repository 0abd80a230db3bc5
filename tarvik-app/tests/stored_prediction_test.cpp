// A made track's prediction cache moved to a file without a name: every
// re-plan the window's controls ask for is the same to the bit, nothing is
// left in the folder, and where the folder cannot take it the cache stays
// in memory as it was.
#include "tarvik/app/engine/stored_prediction.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace tarvik::app::engine {
namespace {

namespace chain = core::chain::preview;

const chain::Analysis& made() {
  static const chain::Analysis analysis = [] {
    core::chain::Target target;
    target.lufs_i = -12.0;
    target.ceiling_dbtp = -1.0;
    target.band_share_db = std::array<double, 3>{-4.0, -3.0, -9.0};
    target.shave_peaks = true;
    return analyse(test::music_like(44100, 8, 0.3, 23), target).second;
  }();
  return analysis;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(StoredPrediction, ReplansTheSameAndLeavesNoName) {
  const test::TempDir dir;
  auto stored = std::make_shared<chain::Analysis>(made());
  ASSERT_TRUE(stored->trace && stored->trace->bytes() > 0);
  ASSERT_TRUE(store_prediction_cache(*stored, dir.path));
  EXPECT_TRUE(stored->trace->stored);
  EXPECT_EQ(stored->trace->bytes(), 0u) << "the cache is still held";
  EXPECT_EQ(stored->trace->trace.capacity(), 0u) << "the trace's memory is still held";
  EXPECT_EQ(stored->trace->channels.capacity(), 0u) << "the signal's memory is still held";
  EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "the cache has a name";
  EXPECT_FALSE(store_prediction_cache(*stored, dir.path)) << "a stored cache stored again";
  // A copy of the analysis reads the same file after the first has gone.
  const chain::Analysis copy = *stored;
  stored.reset();
  // Louder, quieter, and bands moved (whose re-plan also predicts on the
  // cache, from the same trace).
  for (const double lufs : {-9.0, -12.0, -16.5}) {
    for (const bool bands : {false, true}) {
      core::chain::Target toward = made().target;
      toward.lufs_i = lufs;
      if (bands) toward.band_share_db = std::array<double, 3>{-3.0, -3.5, -8.0};
      const auto a = chain::replan(made(), toward);
      const auto b = chain::replan(copy, toward);
      ASSERT_TRUE(a && b) << lufs;
      EXPECT_EQ(bits(a->plan.gain_db), bits(b->plan.gain_db)) << lufs << " " << bands;
      EXPECT_EQ(bits(a->predicted_lufs), bits(b->predicted_lufs)) << lufs << " " << bands;
      ASSERT_EQ(a->candidates.size(), b->candidates.size()) << lufs << " " << bands;
      for (std::size_t i = 0; i < a->candidates.size(); ++i) {
        EXPECT_EQ(bits(a->candidates[i].lufs), bits(b->candidates[i].lufs)) << lufs << " " << bands << " " << i;
      }
    }
  }
}

TEST(StoredPrediction, StaysInMemoryWhereTheFolderCannotTakeIt) {
  const test::TempDir dir;
  for (const std::filesystem::path& folder : {std::filesystem::path(), dir.path / "missing"}) {
    chain::Analysis held = made();
    EXPECT_FALSE(store_prediction_cache(held, folder)) << folder;
    EXPECT_FALSE(held.trace->stored) << folder;
    EXPECT_EQ(held.trace->bytes(), made().trace->bytes()) << folder;
  }
  // An analysis without a cache has nothing to move.
  chain::Analysis bare = made();
  bare.trace.reset();
  EXPECT_FALSE(store_prediction_cache(bare, dir.path));
}

}  // namespace
}  // namespace tarvik::app::engine
