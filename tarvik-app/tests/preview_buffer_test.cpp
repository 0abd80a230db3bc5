// The preview's byte block, read back with the test's own byte arithmetic
// (little-endian by shifts, whatever the host).
#include "tarvik/app/commands/preview_buffer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "bytes.hpp"

namespace tarvik::app {
using commands::pack_preview;
namespace {

using tarvik::test::le_u32_at;
// The four bytes are reassembled as an integer and their bits taken over as a float, so no numeric
// conversion can hide a wrongly written byte.
float f32_at(const std::vector<std::uint8_t>& b, std::size_t at) { return std::bit_cast<float>(le_u32_at(b, at)); }

// The sizes follow from a 32-byte header and 4 bytes a sample: 2 channels × 3 frames make 24
// bytes, so one block gives 56 and two give 80.
TEST(PackPreview, HeaderAndBlocksAsATable) {
  const std::vector<float> input{0.5f, -0.25f, 0.125f, -1.0f, 1.0f, 3e-8f};  // 2 ch × 3 frames
  const std::vector<float> master{-0.5f, 0.75f, 0.0f, -0.0f, 0.9f, -0.9f};
  const std::vector<float> none;
  struct Row {
    const char* what;
    // Absent and empty are different cases: nullopt writes flag 0, an empty span writes flag 1,
    // and both give 56 bytes, so only the flag tells them apart.
    std::optional<std::span<const float>> master;
    std::uint64_t start;
    std::size_t bytes;
    std::uint32_t flag;
    std::uint32_t start_written;
  };
  const Row rows[] = {
      {"with a master block", std::span<const float>(master), 44100, 80, 1, 44100},
      {"without", std::nullopt, 0, 56, 0, 0},
      {"an empty master block is still a master", std::span<const float>(none), 7, 56, 1, 7},
      {"a start beyond 32 bits saturates", std::span<const float>(master), 5'000'000'000ull, 80, 1, 0xFFFFFFFFu},
      {"the largest start written as it is", std::nullopt, 0xFFFFFFFEull, 56, 0, 0xFFFFFFFEu},
      {"0xFFFFFFFF itself", std::nullopt, 0xFFFFFFFFull, 56, 0, 0xFFFFFFFFu},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<std::uint8_t> b = pack_preview(2, 3, 44100.0, -2.5, -5.0, input, row.master, row.start);
    ASSERT_EQ(b.size(), row.bytes);
    EXPECT_EQ(b.capacity(), b.size());  // one allocation of exactly the size
    EXPECT_EQ((std::vector<std::uint8_t>(b.begin(), b.begin() + 4)),
              (std::vector<std::uint8_t>{0x56, 0x52, 0x41, 0x54}));
    // The same four bytes read as one little-endian word: 0x56 comes first and is therefore the
    // lowest byte.
    EXPECT_EQ(le_u32_at(b, 0), 0x54415256u);
    EXPECT_EQ(le_u32_at(b, 4), 2u);
    EXPECT_EQ(le_u32_at(b, 8), 3u);
    EXPECT_EQ(f32_at(b, 12), 44100.0f);
    EXPECT_EQ(f32_at(b, 16), -2.5f);
    EXPECT_EQ(f32_at(b, 20), -5.0f);
    EXPECT_EQ(le_u32_at(b, 24), row.flag);
    EXPECT_EQ(le_u32_at(b, 28), row.start_written);
    // Samples are compared as bit patterns, because a float comparison would take the -0.0f in the
    // master block for 0.0f.
    for (std::size_t i = 0; i < input.size(); ++i)
      EXPECT_EQ(le_u32_at(b, 32 + 4 * i), std::bit_cast<std::uint32_t>(input[i])) << i;
    if (row.master) {
      for (std::size_t i = 0; i < row.master->size(); ++i)
        EXPECT_EQ(le_u32_at(b, 56 + 4 * i), std::bit_cast<std::uint32_t>((*row.master)[i])) << i;
    }
  }
}

// The header claims 2^32 + 9 frames while one sample is passed. The size is 32 + 4 = 36, so it
// follows the span, and the frame field keeps only the 9.
TEST(PackPreview, CountsAreNotCheckedAndKeepTheirLow32Bits) {
  const std::vector<float> one{0.25f};
  const auto b = pack_preview(1, (1ull << 32) + 9, 48000.0, 0.0, 0.0, one, std::nullopt, 0);
  ASSERT_EQ(b.size(), 36u);
  EXPECT_EQ(le_u32_at(b, 8), 9u);
  EXPECT_EQ(f32_at(b, 32), 0.25f);
  // A gain rounds to f32 like every sample.
  const auto g = pack_preview(1, 1, 44100.0, 0.1, -1.0 / 3.0, one, std::nullopt, 0);
  EXPECT_EQ(f32_at(g, 16), 0.1f);
  EXPECT_EQ(f32_at(g, 20), static_cast<float>(-1.0 / 3.0));
}

}  // namespace
}  // namespace tarvik::app
