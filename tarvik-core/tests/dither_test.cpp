// Silence mask and TPDF quantisation.
#include "tarvik/core/dsp/dither.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

namespace tarvik::core::dsp {
namespace {

using Block = std::vector<std::vector<double>>;
constexpr std::uint64_t delivery_seed = 0x5eedd1748e120f0dULL;

TEST(Dither, SilenceMaskTable) {
  struct Row {
    std::vector<double> samples;
    std::uint64_t min_run;
    std::vector<bool> mask;
  };
  const Row rows[] = {
      {{0, 0, 1, 0, 0, 0}, 3, {false, false, false, true, true, true}},
      {{0, 0}, 3, {true, true}},  // the whole channel is silent
      {{0, 0, 1}, 3, {false, false, false}},
      {{-0.0, 0, 0, 1}, 3, {true, true, true, false}},  // −0.0 is silence
      {{0, NAN, 0, 0}, 2, {false, false, true, true}},  // NaN is not
      {{0, 0, 0}, 0, {false, false, false}},            // min_run 0 marks nothing
      {{}, 3, {}},
      {{1, 0, 0, 2, 0, 0, 0, 0}, 4, {false, false, false, false, true, true, true, true}},
  };
  for (const auto& r : rows) EXPECT_EQ(silence_mask(r.samples, r.min_run), r.mask) << r.samples.size();
}

TEST(Dither, KnownCodes) {
  // Codes worked out independently (Python, exact rational rounding) from the
  // xorshift generator, the per-channel seeds and the rounding rule.
  const std::vector<double> x{0.1, -0.2, 0.3, 0.0, 0.5, -0.7, 1e-5, 0.25};
  const auto c16 = quantise(Block{x, x}, 32768.0, -32768, 32767, delivery_seed, 3);
  EXPECT_EQ(c16[0], (std::vector<std::int32_t>{3276, -6554, 9830, -1, 16384, -22938, 1, 8192}));
  EXPECT_EQ(c16[1], (std::vector<std::int32_t>{3277, -6553, 9830, 1, 16384, -22938, 1, 8192}));
  // Seed 0 on channel 0 would give a zero state: the generator starts from
  // the golden-ratio constant instead.
  const auto c24 = quantise(Block{x}, 8388608.0, -8388608, 8388607, 0, 3);
  EXPECT_EQ(c24[0], (std::vector<std::int32_t>{838861, -1677721, 2516582, 0, 4194304, -5872026, 84, 2097152}));
}

TEST(Dither, LevelsAndBounds) {
  const auto half = quantise(Block{std::vector<double>(5000, 0.5)}, 32768.0, -32768, 32767, delivery_seed, 882);
  const std::set<std::int32_t> seen(half[0].begin(), half[0].end());
  EXPECT_EQ(seen, (std::set<std::int32_t>{16383, 16384, 16385}));
  const auto top = quantise(Block{std::vector<double>(1000, 1.0)}, 32768.0, -32768, 32767, delivery_seed, 882);
  EXPECT_EQ(std::set<std::int32_t>(top[0].begin(), top[0].end()), std::set<std::int32_t>{32767});
  const auto bottom = quantise(Block{std::vector<double>(1000, -1.0)}, 32768.0, -32768, 32767, delivery_seed, 882);
  for (const auto v : bottom[0]) EXPECT_TRUE(v == -32768 || v == -32767) << v;
  const auto odd = quantise(Block{{NAN, INFINITY, -INFINITY, 1e300, -1e300}}, 32768.0, -32768, 32767, 1, 882);
  EXPECT_EQ(odd[0], (std::vector<std::int32_t>{0, 32767, -32768, 32767, -32768}));
}

TEST(Dither, ErrorIsTriangularPlusRounding) {
  // A slow sine at 16 bits: the error code − x·32768 is the dither plus the
  // rounding, independent uniform parts of variances 1/6 and 1/12.
  const double rate = 44100.0;
  std::vector<double> x(441000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5 * std::sin(2 * std::numbers::pi * 3.0 * i / rate);
  const auto codes = quantise(Block{x}, 32768.0, -32768, 32767, delivery_seed, 882);
  double sum = 0, sq = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double e = codes[0][i] - x[i] * 32768.0;
    sum += e;
    sq += e * e;
  }
  const double mean = sum / x.size();
  const double variance = sq / x.size() - mean * mean;
  EXPECT_NEAR(mean, 0.0, 0.005);
  EXPECT_NEAR(variance, 0.25, 0.01);
}

TEST(Dither, SilenceRunsStayZeroAndTheGeneratorKeepsStepping) {
  const std::uint64_t min_run = 882;  // 20 ms at 44.1 kHz
  std::vector<double> tone(3000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3 * std::sin(0.01 * i);
  std::vector<double> with_gap = tone, short_gap = tone, filled = tone;
  for (std::size_t i = 1000; i < 1000 + min_run; ++i) {
    with_gap[i] = 0.0;
    filled[i] = 1e-12;  // not silence: never masked
  }
  for (std::size_t i = 1000; i < 1000 + min_run - 1; ++i) short_gap[i] = 0.0;
  const auto gap = quantise(Block{with_gap}, 32768.0, -32768, 32767, delivery_seed, min_run)[0];
  const auto full = quantise(Block{filled}, 32768.0, -32768, 32767, delivery_seed, min_run)[0];
  const auto shorter = quantise(Block{short_gap}, 32768.0, -32768, 32767, delivery_seed, min_run)[0];
  for (std::size_t i = 1000; i < 1000 + min_run; ++i) ASSERT_EQ(gap[i], 0) << i;
  // The generator advanced through the masked run exactly as through
  // samples: what follows is the same code for code.
  EXPECT_TRUE(std::equal(gap.begin() + 1000 + min_run, gap.end(), full.begin() + 1000 + min_run));
  EXPECT_TRUE(std::equal(gap.begin(), gap.begin() + 1000, full.begin()));
  // One sample short of the minimum: the run is dithered like any signal.
  int nonzero = 0;
  for (std::size_t i = 1000; i < 1000 + min_run - 1; ++i) nonzero += shorter[i] != 0;
  EXPECT_GT(nonzero, 100);  // about a quarter of them
  // An all-zero channel comes out all zero.
  const auto silent = quantise(Block{std::vector<double>(100, 0.0)}, 8388608.0, -8388608, 8388607, 7, min_run);
  EXPECT_EQ(silent[0], std::vector<std::int32_t>(100, 0));
}

// Codes made a piece at a time equal the whole quantisation, whatever the
// split: the zero runs that decide the mask cross the pieces' edges.
TEST(Dither, PiecesGiveTheWholeCodes) {
  // A channel of its own: noise with runs of zeros of 3 (kept, min_run 4),
  // 4 (masked), 9 across a piece's edge, one at the start and one at the end.
  std::vector<double> ramp(40);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::sin(0.7 * static_cast<double>(i)) * 0.9;
  for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 9u, 10u, 11u, 15u, 16u, 17u, 18u, 36u, 37u, 38u, 39u}) ramp[i] = 0.0;
  std::vector<double> runs(40, 0.3);
  for (std::size_t i = 5; i < 14; ++i) runs[i] = 0.0;
  runs[20] = -0.0;
  runs[21] = NAN;
  runs[22] = 2.0;  // beyond full scale: held at the bound
  // A masked run going on past what a piece of one frame holds after it.
  // Its last 14 zeros, alone, would be too short to mask.
  std::vector<double> long_run(40, 0.4);
  for (std::size_t i = 5; i < 35; ++i) long_run[i] = 0.0;
  struct Case {
    const char* what;
    Block channels;
    std::uint64_t min_run;
    std::vector<std::size_t> pieces;
  } const cases[] = {
      {"one piece", {ramp, runs}, 4, {40}},
      {"single frames", {ramp, runs}, 4, std::vector<std::size_t>(40, 1)},
      {"edges inside the runs", {ramp, runs}, 4, {3, 7, 1, 6, 20, 3}},
      {"min_run 0 masks nothing", {ramp, runs}, 0, {10, 30}},
      {"a silent channel shorter than min_run", {std::vector<double>(5, 0.0), std::vector<double>(5, 0.5)}, 8, {2, 3}},
      {"empty pieces", {ramp, runs}, 4, {0, 17, 0, 23, 0}},
      {"a run longer than a piece and what it reads ahead", {long_run, runs}, 16, std::vector<std::size_t>(40, 1)},
  };
  for (const Case& c : cases) {
    for (const bool hi : {false, true}) {
      const double full = hi ? 8388608.0 : 32768.0;
      const auto lo = static_cast<std::int32_t>(-full), top = static_cast<std::int32_t>(full - 1.0);
      const auto whole = quantise(c.channels, full, lo, top, delivery_seed, c.min_run);
      Quantiser pieces(c.channels, full, lo, top, delivery_seed, c.min_run);
      std::vector<std::vector<std::int32_t>> got(c.channels.size()), piece;
      for (const std::size_t n : c.pieces) {
        pieces.next(n, piece);
        for (std::size_t ch = 0; ch < piece.size(); ++ch) got[ch].insert(got[ch].end(), piece[ch].begin(), piece[ch].end());
      }
      EXPECT_EQ(got, whole) << c.what << (hi ? ", 24-bit" : ", 16-bit");
      // Without the channels: each piece given with the frames read ahead
      // of it (just those, or a few more), as a conversion made a piece at a
      // time gives them.
      for (const std::size_t extra : {0u, 5u}) {
        const std::size_t frames = c.channels[0].size();
        Quantiser given(c.channels.size(), frames, full, lo, top, delivery_seed, c.min_run);
        std::vector<std::vector<std::int32_t>> made(c.channels.size());
        std::size_t at = 0;
        for (const std::size_t n : c.pieces) {
          const std::size_t end = std::min<std::size_t>(frames, at + n + given.reads_ahead() + extra);
          Block held;
          for (const auto& ch : c.channels) held.emplace_back(ch.begin() + at, ch.begin() + end);
          given.next(held, n, piece);
          for (std::size_t ch = 0; ch < piece.size(); ++ch) made[ch].insert(made[ch].end(), piece[ch].begin(), piece[ch].end());
          at += n;
        }
        EXPECT_EQ(made, whole) << c.what << (hi ? ", 24-bit" : ", 16-bit") << ", pieces given, " << extra << " more";
      }
    }
  }
  // A piece without the frames read ahead of it is a fault, not other codes.
  {
    Quantiser q(1, 40, 32768.0, -32768, 32767, delivery_seed, 4);
    std::vector<std::vector<std::int32_t>> out;
    EXPECT_THROW(q.next(Block{std::vector<double>(ramp.begin(), ramp.begin() + 12)}, 10, out), std::logic_error);
  }
  // Past the channels' end is a fault, not codes from beyond them.
  const Block one{ramp};
  Quantiser q(one, 32768.0, -32768, 32767, delivery_seed, 4);
  std::vector<std::vector<std::int32_t>> out;
  q.next(39, out);
  EXPECT_THROW(q.next(2, out), std::logic_error);
}

}  // namespace
}  // namespace tarvik::core::dsp
