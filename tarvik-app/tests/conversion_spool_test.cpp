// A conversion kept on disk: every value read back to the bit, in pieces no
// larger than a pipe takes, from a file that has no name.
#include "tarvik/app/engine/conversion_spool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "referee.hpp"

namespace tarvik::app::engine {
namespace {

TEST(ConversionSpool, KeepsEveryValueToTheBitAndLeavesNoName) {
  const test::TempDir dir;
  auto spool = ConversionSpool::open(dir.path, 2);
  ASSERT_TRUE(spool);
  // Pieces of sizes around the spool's own, values of every kind a
  // conversion can make (and a few it cannot).
  std::vector<std::vector<double>> kept(2);
  std::uint64_t state = 3;
  for (const std::size_t n : {1u, 16384u, 16385u, 7u, 40000u}) {
    std::vector<std::vector<double>> piece(2, std::vector<double>(n + 5));
    for (auto& channel : piece) {
      for (double& v : channel) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        v = static_cast<double>(static_cast<std::int64_t>(state)) * 0x1p-63;
      }
    }
    piece[0][0] = -0.0;
    piece[1][0] = std::numeric_limits<double>::denorm_min();
    spool->add(piece, n);
    for (std::size_t c = 0; c < 2; ++c) kept[c].insert(kept[c].end(), piece[c].begin(), piece[c].begin() + n);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "the spool has a name";
  std::vector<std::vector<double>> read(2);
  std::size_t largest = 0;
  ASSERT_TRUE(spool->replay([&](core::Channels piece, std::size_t n) {
    largest = std::max(largest, n);
    for (std::size_t c = 0; c < 2; ++c) read[c].insert(read[c].end(), piece[c].begin(), piece[c].begin() + n);
  }));
  EXPECT_LE(largest, 16384u);
  ASSERT_EQ(read[0].size(), kept[0].size());
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < kept[c].size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(read[c][i]), std::bit_cast<std::uint64_t>(kept[c][i]))
          << "channel " << c << " frame " << i;
    }
  }
  EXPECT_TRUE(spool->good());
}

TEST(ConversionSpool, NoneWhereItCannotBeKept) {
  const test::TempDir dir;
  EXPECT_FALSE(ConversionSpool::open(dir.path / "missing", 2));
  EXPECT_FALSE(ConversionSpool::open(dir.path, 0));
  // Room for the spools and the files twice over, or no spool.
  struct Case {
    std::uint64_t available, spool_bytes, file_bytes;
    bool room;
  };
  const Case cases[] = {
      {100, 30, 20, true},
      {99, 30, 20, false},
      {0, 0, 0, true},
      {1000, std::numeric_limits<std::uint64_t>::max(), 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(room_for_spools(c.available, c.spool_bytes, c.file_bytes), c.room)
        << c.available << " free, " << c.spool_bytes << " spooled, " << c.file_bytes << " in files";
  }
}

}  // namespace
}  // namespace tarvik::app::engine
