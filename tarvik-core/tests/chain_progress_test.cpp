// The analysis progress word: its bit layout, labels and saturation.
#include "tarvik/core/chain/progress.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>

namespace tarvik::core::chain::preview {
namespace {

// The array index is the stage code, so the order of the labels is part of the check. Codes past 9
// fall back to the last label.
TEST(AnalysisProgress, LabelsOfEveryCode) {
  const char* labels[] = {"starting",       "measuring the file", "corrective shelf",  "multiband",
                          "low-band width", "clipper",            "limiter",           "choosing the gain",
                          "matching the reference", "waveform"};
  for (std::uint8_t code = 0; code < 10; ++code) {
    EXPECT_EQ(AnalysisProgress::decode(code).stage, labels[code]) << int(code);
  }
  EXPECT_EQ(AnalysisProgress::decode(10).stage, "waveform");
  EXPECT_EQ(AnalysisProgress::decode(200).stage, "waveform");
}

// An absent fraction is distinct from a fraction of 0, which is why the word needs a flag for it.
TEST(AnalysisProgress, ReadOfWordZero) {
  const AnalysisProgress p;
  const auto r = p.read();
  EXPECT_EQ(r.stage, "starting");
  EXPECT_EQ(r.passes, 0);
  EXPECT_FALSE(r.fraction.has_value());
}

TEST(AnalysisProgress, BitLayout) {
  AnalysisProgress p;
  p.set_stage(ProgressStage::Measuring);
  EXPECT_EQ(p.word.load(), 1u);
  // One call sets the limiter stage, adds a pass and turns on the fraction flag.
  p.start_limiter_pass();
  // Code 6, one pass in bits 8–23, the fraction flag in bit 24, fraction 0.
  EXPECT_EQ(p.word.load(), 6u | (1u << 8) | (1u << 24));
  p.set_fraction(0.5);
  EXPECT_EQ(p.word.load() >> 32, 2147483648u);  // 0.5 × 4294967295 = 2147483647.5, rounded up
  EXPECT_EQ(p.word.load() & 0xffffffffu, 6u | (1u << 8) | (1u << 24));
  p.set_fraction(1.0);
  EXPECT_EQ(p.word.load() >> 32, 4294967295u);
  // The full 32-bit value divided by 4294967295 gives exactly 1.0, so no tolerance is needed.
  EXPECT_EQ(p.read().fraction, 1.0);
  // A stage write keeps the passes and clears the fraction.
  p.set_stage(ProgressStage::ChoosingGain);
  // 7 + 256 = 263: the flag and the upper half are gone, but the pass count survives, so the next
  // pass reads as 2.
  EXPECT_EQ(p.word.load(), 7u | (1u << 8));
  const auto r = p.read();
  EXPECT_EQ(r.stage, "choosing the gain");
  EXPECT_EQ(r.passes, 1);
  EXPECT_FALSE(r.fraction.has_value());
  p.start_limiter_pass();
  EXPECT_EQ(p.read().passes, 2);
  p.reset();
  EXPECT_EQ(p.word.load(), 0u);
}

TEST(AnalysisProgress, FractionLimitedAndRead) {
  AnalysisProgress p;
  p.start_limiter_pass();
  // Values outside 0 to 1 are clamped and NaN reads as 0. 0.25 is stored as 1073741824 and reads
  // back about 6e-11 too high, hence the tolerance.
  const std::pair<double, double> rows[] = {{-1.0, 0.0}, {2.0, 1.0}, {NAN, 0.0}, {0.25, 0.25}};
  for (const auto& [in, out] : rows) {
    p.set_fraction(in);
    ASSERT_TRUE(p.read().fraction.has_value());
    EXPECT_NEAR(*p.read().fraction, out, 1e-9) << in;
  }
}

TEST(AnalysisProgress, PassCountSaturates) {
  AnalysisProgress p;
  // Writes the count directly, one below the 16-bit maximum, instead of starting 65534 passes.
  p.word = std::uint64_t{65534} << 8;
  p.start_limiter_pass();
  EXPECT_EQ(p.read().passes, 65535);
  p.start_limiter_pass();
  EXPECT_EQ(p.read().passes, 65535);
  // Adding to a full count would carry into the fraction flag in bit 24 and from there could spill
  // into these bits.
  EXPECT_EQ((p.word.load() >> 25) & 0x7f, 0u);  // bits 25–31 stay 0
}

}  // namespace
}  // namespace tarvik::core::chain::preview
