// The peak shaver on its own band sets: lookahead, the 6 dB cap, release
// per band and exact pass-through below the threshold.
#include "tarvik/core/dsp/shaver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "alloc_count.hpp"
#include "signals.hpp"
#include "tarvik/core/dsp/smoothing.hpp"

namespace tarvik::core::dsp {
namespace {

using Bands = std::vector<std::vector<double>>;

const ShaverParams params{-6.0, 1.5, 40.0, 20.0, 10.0};

TEST(PeakShaver, ConstructionFromTheParameters) {
  const PeakShaver s(2, params, 44100);
  EXPECT_EQ(s.lookahead(), 66u);  // 66.15 frames
  EXPECT_EQ(s.attack_coef(), smoothing_coef(8.25));
  EXPECT_EQ(s.release_coefs()[0], smoothing_coef(44100 * 0.04));
  EXPECT_EQ(s.release_coefs()[2], smoothing_coef(44100 * 0.01));
  EXPECT_DOUBLE_EQ(s.threshold(), 0.5011872336272722);
  EXPECT_EQ(PeakShaver(1, {-6, 0.0, 1, 1, 1}, 44100).lookahead(), 1u);  // at least one frame
  EXPECT_EQ(PeakShaver(1, {-6, 0.01, 1, 1, 1}, 44100).lookahead(), 1u);
}

TEST(PeakShaver, BelowTheThresholdBandsAreOnlyDelayed) {
  PeakShaver s(2, params, 44100);
  const auto buf = test::music_like(44100, 1.0, 0.1, 3);
  Bands low = buf.channels, mid = buf.channels, high = buf.channels;
  for (auto& ch : mid) {
    for (double& v : ch) v *= 0.5;
  }
  const Bands in_low = low, in_mid = mid;
  s.process_block(low, mid, high);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < buf.len(); ++i) {
      ASSERT_EQ(low[c][i], i < 66 ? 0.0 : in_low[c][i - 66]) << i;
      ASSERT_EQ(mid[c][i], i < 66 ? 0.0 : in_mid[c][i - 66]) << i;
    }
  }
  EXPECT_EQ(s.envelopes(), (std::array<double, 3>{0, 0, 0}));
}

TEST(PeakShaver, ReductionIsCappedAtSixDecibelsAndStartsAheadOfThePeak) {
  // A steady tone in the low band 10 dB over the threshold from frame 1000.
  PeakShaver s(1, params, 44100);
  const std::size_t n = 20000, from = 1000;
  const double level = s.threshold() * std::pow(10.0, 10.0 / 20.0);
  Bands low{std::vector<double>(n, 0.0)}, mid{std::vector<double>(n, 0.0)}, high{std::vector<double>(n, 0.0)};
  for (std::size_t i = 0; i < n; ++i) {
    low[0][i] = i < from ? 0.1 : level;
    mid[0][i] = 0.01;  // the summed peak decides; every band gives way
  }
  s.process_block(low, mid, high);
  EXPECT_NEAR(s.envelopes()[0], 6.0, 1e-9);  // not 10
  EXPECT_NEAR(s.envelopes()[1], 6.0, 1e-9);
  EXPECT_LE(s.envelopes()[0], 6.0);
  // The frame before the peak enters is unreduced; from it on the delayed
  // quiet part is already pulled down, L frames before the peak leaves.
  EXPECT_EQ(low[0][from - 1], 0.1);
  EXPECT_LT(low[0][from], 0.1);
  EXPECT_LT(mid[0][from], 0.01);
  EXPECT_EQ(low[0][from + 66 - 1] < 0.1, true);
  EXPECT_NEAR(low[0][n - 1], level * std::pow(10.0, -6.0 / 20.0), 1e-9);
}

TEST(PeakShaver, NeverReducesMoreThanSixDecibels) {
  PeakShaver s(2, {-12.0, 1.5, 60, 30, 15}, 44100);
  const auto buf = test::music_like(44100, 4.0, 3.0, 8);
  Bands low = buf.channels, mid = buf.channels, high = buf.channels;
  for (auto& ch : high) {
    for (double& v : ch) v = -0.3 * v;
  }
  const Bands in_low = low, in_high = high;
  const double floor = std::pow(10.0, -6.0 / 20.0) * (1 - 1e-12);
  double deepest = 1.0;
  for (std::size_t at = 0; at < buf.len(); at += 4410) {
    Bands l(2), m(2), h(2);
    for (std::size_t c = 0; c < 2; ++c) {
      l[c].assign(low[c].begin() + at, low[c].begin() + at + 4410);
      m[c].assign(mid[c].begin() + at, mid[c].begin() + at + 4410);
      h[c].assign(high[c].begin() + at, high[c].begin() + at + 4410);
    }
    s.process_block(l, m, h);
    for (const double e : s.envelopes()) EXPECT_LE(e, 6.0);
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t i = 0; i < 4410; ++i) {
        const std::size_t k = at + i;
        if (k < 66 || std::fabs(in_low[c][k - 66]) < 1e-3) continue;
        const double ratio = l[c][i] / in_low[c][k - 66];
        ASSERT_GE(ratio, floor) << k;
        ASSERT_LE(ratio, 1.0) << k;
        deepest = std::fmin(deepest, ratio);
      }
    }
  }
  EXPECT_LT(deepest, 0.6);  // it did shave, right down to the cap
}

TEST(PeakShaver, BlocksAllocateNothingAndResetStartsAgain) {
  PeakShaver s(2, params, 48000);
  const auto buf = test::music_like(48000, 0.5, 3.0, 2);
  Bands a = buf.channels, b = buf.channels, c = buf.channels;
  const auto before = test::allocations();
  s.process_block(a, b, c);
  EXPECT_EQ(test::allocations(), before);
  s.reset();
  PeakShaver fresh(2, params, 48000);
  Bands a2 = buf.channels, b2 = buf.channels, c2 = buf.channels, a3 = a2, b3 = b2, c3 = c2;
  s.process_block(a2, b2, c2);
  fresh.process_block(a3, b3, c3);
  EXPECT_EQ(a2, a3);
  EXPECT_EQ(c2, c3);
}

// A new shaver resumed where another ran (the other's window, envelopes and
// frame count, its delay lines filled from the bands of the frames before)
// is in the same state and shaves the rest to the same bits: what the
// threaded multiband pass relies on for its checkpoints.
TEST(PeakShaver, ResumedWhereAnotherRanContinuesTheSame) {
  const auto buf = test::music_like(44100, 0.5, 3.0, 5);  // loud: the envelopes move
  Bands mid = buf.channels;
  for (auto& ch : mid) {
    for (double& v : ch) v *= -0.4;
  }
  const Bands bands[3] = {buf.channels, mid, buf.channels};
  const auto part = [&](std::size_t b, std::size_t from, std::size_t to) {
    Bands out(2);
    for (std::size_t c = 0; c < 2; ++c) out[c].assign(bands[b][c].begin() + from, bands[b][c].begin() + to);
    return out;
  };
  // At frame 0, inside the first lookahead, and past it off the delay's cycle.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{30}, std::size_t{10007}}) {
    PeakShaver ran(2, params, 44100);
    Bands l = part(0, 0, cut), m = part(1, 0, cut), h = part(2, 0, cut);
    ran.process_block(l, m, h);
    if (cut > 10000) ASSERT_GT(ran.envelopes()[0], 0.0);  // it was shaving at the cut
    PeakShaver resumed(2, params, 44100);
    resumed.resume(ran.recursion(),
                   [&](std::size_t b, std::size_t c, std::uint64_t frame) { return bands[b][c][frame]; });
    EXPECT_TRUE(resumed.same_state(ran)) << cut;
    Bands l1 = part(0, cut, buf.len()), m1 = part(1, cut, buf.len()), h1 = part(2, cut, buf.len());
    Bands l2 = l1, m2 = m1, h2 = h1;
    ran.process_block(l1, m1, h1);
    resumed.process_block(l2, m2, h2);
    EXPECT_TRUE(l1 == l2 && m1 == m2 && h1 == h2) << cut;
    EXPECT_TRUE(resumed.same_state(ran)) << cut;
  }
}


// The shaver's own steps taken one frame at a time, in the order a frame
// goes through them: the reference its block loop must give to the bit.
struct FrameByFrame {
  const PeakShaver& steps;
  ShaverRecursion state;
  std::array<Bands, 3> lines;  // per band and channel, the last L samples
  std::size_t pos = 0;

  explicit FrameByFrame(const PeakShaver& s) : steps(s), state(s.recursion()) {
    for (auto& band : lines) band.assign(s.channels(), std::vector<double>(s.lookahead(), 0.0));
  }
  void run(Bands& low, Bands& mid, Bands& high) {
    const std::array<Bands*, 3> bands{&low, &mid, &high};
    const std::size_t used = std::min({low.size(), mid.size(), high.size(), steps.channels()});
    std::size_t len = used == 0 ? 0 : low[0].size();
    for (std::size_t c = 0; c < used; ++c) len = std::min({len, low[c].size(), mid[c].size(), high[c].size()});
    for (std::size_t j = 0; j < len; ++j) {
      const double peak = PeakShaver::peak_of(low, mid, high, used, j);
      steps.envelope_step(state.envelopes, steps.level_of(steps.window_step(state.window, state.frames, peak)));
      ++state.frames;
      for (std::size_t b = 0; b < 3; ++b) {
        const double e = state.envelopes[b];
        for (std::size_t c = 0; c < used; ++c) {
          const double d = lines[b][c][pos];
          lines[b][c][pos] = (*bands[b])[c][j];
          (*bands[b])[c][j] = PeakShaver::shaved(d, e, PeakShaver::pull_of(e));
        }
      }
      pos = (pos + 1) % steps.lookahead();
    }
  }
};

bool same_bits(const Bands& a, const Bands& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t c = 0; c < a.size(); ++c) {
    if (a[c].size() != b[c].size()) return false;
    for (std::size_t i = 0; i < a[c].size(); ++i) {
      if (std::bit_cast<std::uint64_t>(a[c][i]) != std::bit_cast<std::uint64_t>(b[c][i])) return false;
    }
  }
  return true;
}

// The block loop against the frame-by-frame steps, bit for bit, over blocks
// shorter than the lookahead, across it and across the loop's rounds, with
// channels of uneven length, a NaN, silence and a signal loud enough that
// every envelope moves and sits at the cap.
TEST(PeakShaver, BlocksGiveTheBitsOfFrameByFrameSteps) {
  struct Case {
    const char* what;
    std::size_t channels;
    ShaverParams params;
    double rate, loudness;
    std::vector<std::size_t> blocks;  // the lengths the signal is cut into
  };
  const Case cases[] = {
      {"stereo, loud, odd blocks", 2, params, 44100, 3.0, {1, 7, 65, 66, 67, 255, 256, 257, 1000, 4410, 40000}},
      {"mono, quiet (no shaving)", 1, params, 48000, 0.05, {513, 3000, 20000}},
      {"three channels, a one-frame lookahead", 3, {-12.0, 0.0, 5, 2, 1}, 44100, 2.0, {300, 1, 2, 9999}},
      {"a lookahead longer than the rounds", 2, {-9.0, 20.0, 80, 40, 20}, 96000, 4.0, {100, 2000, 1919, 30000}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PeakShaver block(k.channels, k.params, k.rate);
    FrameByFrame frames(block);
    std::size_t total = 0;
    for (const std::size_t n : k.blocks) total += n;
    const auto sig = test::music_like(k.rate, static_cast<double>(total) / k.rate + 0.1, k.loudness, 11);
    std::size_t at = 0;
    bool shaved = false;
    for (const std::size_t n : k.blocks) {
      std::array<Bands, 3> in;
      for (std::size_t b = 0; b < 3; ++b) {
        in[b].resize(k.channels);
        for (std::size_t c = 0; c < k.channels; ++c) {
          const auto& src = sig.channels[c % sig.channels.size()];
          for (std::size_t i = 0; i < n; ++i) in[b][c].push_back((b == 1 ? -0.4 : 0.7 + 0.1 * b) * src[at + i]);
        }
      }
      // A NaN in one band, and one channel a frame short in another.
      if (n > 5) in[2][0][n / 2] = NAN;
      if (k.channels > 1 && n > 1) in[1][k.channels - 1].pop_back();
      std::array<Bands, 3> out = in;
      block.process_block(in[0], in[1], in[2]);
      frames.run(out[0], out[1], out[2]);
      for (std::size_t b = 0; b < 3; ++b) ASSERT_TRUE(same_bits(in[b], out[b])) << "band " << b << " at " << at;
      for (std::size_t b = 0; b < 3; ++b) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(block.envelopes()[b]),
                  std::bit_cast<std::uint64_t>(frames.state.envelopes[b]));
        shaved = shaved || block.envelopes()[b] > 0.0;
      }
      ASSERT_EQ(block.frames(), frames.state.frames);
      at += n;
    }
    EXPECT_EQ(shaved, k.loudness > 1.0);  // the loud cases did shave
  }
}

}  // namespace
}  // namespace tarvik::core::dsp
