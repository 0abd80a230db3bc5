// The three-band stage: flat sum, band gains on sines, the shaver inside the
// stage, snapshots, flushing and parameter equality.
#include "tarvik/core/dsp/multiband.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "alloc_count.hpp"
#include "signals.hpp"

namespace tarvik::core::dsp {
namespace {

using Block = std::vector<std::vector<double>>;
constexpr double pi = std::numbers::pi;
const ShaverParams shaver{-6.0, 1.5, 40.0, 20.0, 10.0};

// Covers the half-open range from `from` up to but not including `to`. The range must be
// non-empty, since an empty one divides zero by zero, and must lie within x.
double rms(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += x[i] * x[i];
  return std::sqrt(s / static_cast<double>(to - from));
}

TEST(Multiband, GainsAreClamped) {
  MultibandParams p{std::nullopt, {250, 2000}, {9, -2, -7}};
  const Multiband m(2, p, 44100);
  // 9 is cut to 6 and -7 raised to -6, while -2 is in range and passes through.
  EXPECT_EQ(m.params().gains_db, (std::array<double, 3>{6, -2, -6}));
  // The linear factor comes from the clamped 6 dB, about 1.995, not from the requested 9 dB, which
  // would be about 2.818.
  EXPECT_DOUBLE_EQ(m.gains()[0], std::pow(10.0, 6.0 / 20.0));
}

TEST(Multiband, ZeroGainsWithoutShaverAreFlat) {
  // The impulse response's magnitude at a spread of frequencies: an all-pass
  // sum, flat, yet not the impulse itself.
  MultibandParams p{std::nullopt, {250, 2000}, {0, 0, 0}};
  Multiband m(1, p, 44100);
  Block b{std::vector<double>(44100, 0.0)};
  b[0][0] = 1.0;
  m.process_block(b);
  // Guards against a stage that skips its filters when the gains are zero: that would pass the
  // magnitude check below just as well.
  EXPECT_NE(b[0][0], 1.0);
  for (const double f : {20.0, 50.0, 250.0, 700.0, 2000.0, 5000.0, 15000.0, 21000.0}) {
    std::complex<double> h = 0;
    // One term of the Fourier sum at f. The impulse has height 1, so the size of the finished sum
    // is the stage's gain at f.
    for (std::size_t n = 0; n < b[0].size(); ++n) h += b[0][n] * std::polar(1.0, -2 * pi * f * n / 44100);
    EXPECT_NEAR(std::abs(h), 1.0, 1e-6) << f;
  }
  EXPECT_EQ(m.latency(), 0u);
  // Nothing is delayed without a shaver, yet flush still returns one vector per channel, here an
  // empty one.
  const auto tail = m.flush();
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_TRUE(tail[0].empty());
}

TEST(Multiband, LowBandGainMovesOnlyTheLowBand) {
  struct Row {
    double freq, expected_db;
  };
  // 50 Hz lies well below the 250 Hz split and takes the full 6 dB; 5000 Hz lies above both splits
  // and must stay at 0 dB.
  const Row rows[] = {{50, 6.0}, {5000, 0.0}};
  for (const auto& r : rows) {
    MultibandParams p{std::nullopt, {250, 2000}, {6, 0, 0}};
    Multiband m(2, p, 44100);
    const auto s = test::sine(r.freq, 0.25, 0, 44100, 88200);
    // process_block overwrites its argument, so s is kept apart as the reference level.
    Block b{s, s};
    m.process_block(b);
    // After a half-second settle, level ratio of output to input.
    const double db = 20 * std::log10(rms(b[0], 22050, 88200) / rms(s, 22050, 88200));
    EXPECT_NEAR(db, r.expected_db, 0.05) << r.freq;
  }
}

TEST(Multiband, SnapshotContinuesBitIdentically) {
  MultibandParams p{shaver, {250, 2000}, {3, -1, 2}};
  Multiband m(2, p, 44100);
  const auto buf = test::music_like(44100, 3.0, 2.0, 5);
  Block first(2), second(2);
  for (std::size_t c = 0; c < 2; ++c) {
    first[c].assign(buf.channels[c].begin(), buf.channels[c].begin() + 44100);
    second[c].assign(buf.channels[c].begin() + 44100, buf.channels[c].end());
  }
  // The snapshot is taken after a second of signal, so it has running state to carry over; one of
  // a fresh stage would prove little.
  m.process_block(first);
  Multiband snap = m.snapshot();
  // No band scratch: one band of one channel of the block would be more.
  EXPECT_LT(snap.bytes_held(), 44100 * sizeof(double));
  EXPECT_TRUE(snap.same_state(m));
  Block a = second, b = second;
  m.process_block(a);
  snap.process_block(b);
  EXPECT_EQ(a, b);
  // The frames the shaver still holds back are part of the state too, so the tails must also
  // match.
  EXPECT_EQ(m.flush(), snap.flush());
}

TEST(Multiband, ShaverDelaysTheStageAndHoldsItsCap) {
  MultibandParams p{shaver, {250, 2000}, {6, 0, 0}};
  Multiband m(2, p, 44100);
  EXPECT_EQ(m.latency(), 66u);
  const auto buf = test::music_like(44100, 4.0, 2.0, 6);
  // Stepping by whole seconds works because the signal is exactly four seconds long; a remainder
  // would make the last assign read past the end.
  for (std::size_t at = 0; at < buf.len(); at += 44100) {
    Block b(2);
    for (std::size_t c = 0; c < 2; ++c) b[c].assign(buf.channels[c].begin() + at, buf.channels[c].begin() + at + 44100);
    m.process_block(b);
    for (const double e : m.shaver()->envelopes()) EXPECT_LE(e, 6.0);
  }
  // Without this, the envelope limit above could hold merely because the shaver never ran.
  EXPECT_GT(m.shaver()->frames(), 0u);
  const auto tail = m.flush();
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].size(), 66u);

  // A quiet signal goes through the stage delayed by L and otherwise as the
  // stage without a shaver gives it.
  MultibandParams plain{std::nullopt, {250, 2000}, {0, 0, 0}}, shaved{shaver, {250, 2000}, {0, 0, 0}};
  Multiband without(2, plain, 44100), with(2, shaved, 44100);
  const auto quiet = test::music_like(44100, 1.0, 0.1, 6);
  Block x = quiet.channels, y = quiet.channels;
  without.process_block(x);
  with.process_block(y);
  // Output frame 66 is input frame 0. The last 66 frames of x are still inside the stage and are
  // not compared.
  for (std::size_t i = 66; i < quiet.len(); ++i) ASSERT_EQ(y[0][i], x[0][i - 66]) << i;

  // After a flush the stage is as new.
  Block again = quiet.channels, fresh_out = quiet.channels;
  // Called for its reset, so the tail is dropped. Otherwise the next block would begin with the 66
  // frames held from the previous one.
  with.flush();
  with.process_block(again);
  Multiband fresh(2, shaved, 44100);
  fresh.process_block(fresh_out);
  EXPECT_EQ(again, fresh_out);
}

TEST(Multiband, WrongChannelCountIsLeftUnchanged) {
  MultibandParams p{shaver, {250, 2000}, {6, 0, 0}};
  Multiband m(2, p, 44100);
  Block mono{std::vector<double>(100, 0.5)};
  m.process_block(mono);
  // The low band is set to +6 dB, so a constant 0.5 would not survive if the block were processed.
  EXPECT_EQ(mono[0], std::vector<double>(100, 0.5));
  Block none;
  m.process_block(none);
  EXPECT_EQ(m.shaver()->frames(), 0u);
}

TEST(Multiband, BlocksAllocateNothingOnceTheBandsHaveGrown) {
  MultibandParams p{shaver, {250, 2000}, {2, 0, -2}};
  Multiband m(2, p, 44100);
  const auto buf = test::music_like(44100, 1.0, 2.0, 6);
  // Both copies are made before the count is read, and they have equal length, so the second block
  // fits the scratch grown by the first.
  Block a = buf.channels, b = buf.channels;
  m.process_block(a);
  const auto before = test::allocations();
  m.process_block(b);
  EXPECT_EQ(test::allocations(), before);
}

TEST(Multiband, ParameterEquality) {
  const MultibandParams base{shaver, {250, 2000}, {1, 0, -1}};
  MultibandParams other_release = base;
  other_release.shaver->release_mid_ms = 21.0;
  EXPECT_NE(base, other_release);
  EXPECT_EQ((MultibandParams{std::nullopt, {250, 2000}, {1, 0, -1}}),
            (MultibandParams{std::nullopt, {250, 2000}, {1, 0, -1}}));
  EXPECT_NE((MultibandParams{std::nullopt, {250, 2000}, {1, 0, -1}}), base);
  // Gains compare by value, not by bits, so the sign of a zero makes no difference.
  EXPECT_EQ((MultibandParams{std::nullopt, {250, 2000}, {-0.0, 0, 0}}),
            (MultibandParams{std::nullopt, {250, 2000}, {0.0, 0, 0}}));
  const MultibandParams with_nan{std::nullopt, {NAN, 2000}, {0, 0, 0}};
  // A NaN is unequal to itself, so parameters holding one never equal even their own copy.
  EXPECT_NE(with_nan, with_nan);
}

}  // namespace
}  // namespace tarvik::core::dsp
