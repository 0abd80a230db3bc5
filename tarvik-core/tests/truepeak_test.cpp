// The true-peak meter on the EBU Tech 3341 true-peak signals and its own edge
// cases.
#include "tarvik/core/analysis/truepeak.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <numbers>

#include "referee.hpp"
#include "signals.hpp"

namespace tarvik::core::analysis {
namespace {

constexpr double pi = std::numbers::pi;

// The meter given a channel a piece at a time reads the whole channel's
// true peak, to the bit: at rates with 4, 2 and no phases, lengths around
// the 48 taps and the 64-point blocks, pieces of one sample, odd sizes and
// the whole; a NaN is ignored and an infinity reaches +∞ either way.
TEST(TruePeak, MeterGivenPiecesReadsTheWhole) {
  std::vector<double> loud = test::white_noise(0.9, 1000, 3);
  std::vector<double> odd = loud;
  odd[300] = NAN;
  std::vector<double> infinite = loud;
  infinite[700] = INFINITY;
  for (const double rate : {44100.0, 96000.0, 192000.0}) {
    for (const std::size_t length : {0u, 1u, 47u, 48u, 65u, 130u, 1000u}) {
      for (const auto* channel : {&loud, &odd, &infinite}) {
        const std::span<const double> x(channel->data(), length);
        const double whole = true_peak_linear(x, rate);
        for (const std::size_t piece : {1u, 7u, 64u, 333u, 1000u}) {
          TruePeakMeter meter(rate, length);
          for (std::size_t at = 0; at < length; at += piece) meter.add(x.subspan(at, std::min(piece, length - at)));
          EXPECT_EQ(std::bit_cast<std::uint64_t>(meter.linear()), std::bit_cast<std::uint64_t>(whole))
              << rate << " Hz, " << length << " samples in pieces of " << piece;
        }
      }
    }
  }
  TruePeakMeter full(44100.0, 2);
  full.add(std::vector<double>{0.1, 0.2});
  EXPECT_THROW(full.add(std::vector<double>{0.3}), std::logic_error);
}

// The meters of several channels given pieces read `true_peak_dbtp` of the
// whole, to the bit: no channel, a silent pair (−200), one channel, and a
// pair whose louder channel is the second.
TEST(TruePeak, MetersGivenPiecesReadTheWholeFile) {
  const std::vector<double> quiet = test::white_noise(0.2, 500, 5);
  const std::vector<double> loud = test::white_noise(0.9, 500, 6);
  const std::vector<double> silent(500, 0.0);
  const std::vector<std::vector<std::vector<double>>> files = {{}, {silent, silent}, {loud}, {quiet, loud}};
  for (const double rate : {44100.0, 96000.0}) {
    for (const auto& file : files) {
      const double whole = true_peak_dbtp(file, rate);
      for (const std::size_t piece : {1u, 77u, 500u}) {
        TruePeakMeters meters(file.size(), rate, 500);
        for (std::size_t at = 0; at < 500; at += piece) {
          std::vector<std::vector<double>> part;
          for (const auto& c : file) part.emplace_back(c.begin() + at, c.begin() + std::min<std::size_t>(at + piece, 500));
          meters.add(part);
        }
        EXPECT_EQ(std::bit_cast<std::uint64_t>(meters.dbtp()), std::bit_cast<std::uint64_t>(whole))
            << rate << " Hz, " << file.size() << " channels in pieces of " << piece;
      }
    }
  }
}

TEST(TruePeak, Tech3341Signals) {
  struct Row {
    const char* name;
    double freq_fraction, phase_deg, amplitude, expected_dbtp;
  };
  const Row rows[] = {
      {"fs/4 at 0", 0.25, 0.0, 0.5, -6.0},   {"fs/4 at 45", 0.25, 45.0, 0.5, -6.0},
      {"fs/6 at 60", 1.0 / 6, 60.0, 0.5, -6.0}, {"fs/8 at 67.5", 0.125, 67.5, 0.5, -6.0},
      {"fs/4 at 45, 1.41", 0.25, 45.0, 1.41, 3.0},
  };
  for (const auto& r : rows) {
    // One second of tone, ramped in and out over 20 ms so that the meter
    // reads the steady tone, not the step a hard cut would add at the ends.
    auto s = test::sine(48000.0 * r.freq_fraction, r.amplitude, r.phase_deg * pi / 180.0, 48000.0, 48000);
    const std::size_t ramp = 960;
    for (std::size_t i = 0; i < ramp; ++i) {
      const double g = 0.5 - 0.5 * std::cos(pi * static_cast<double>(i) / ramp);
      s[i] *= g;
      s[s.size() - 1 - i] *= g;
    }
    const double tp = true_peak_dbtp(std::vector<std::vector<double>>{s, s}, 48000.0);
    // Tech 3341 allows +0.2 / −0.4 dB.
    EXPECT_LE(tp, r.expected_dbtp + 0.2) << r.name;
    EXPECT_GE(tp, r.expected_dbtp - 0.4) << r.name;
  }
}

TEST(TruePeak, PhasesByRate) {
  EXPECT_EQ(meter_phases(44100), 4u);
  EXPECT_EQ(meter_phases(48000), 4u);
  EXPECT_EQ(meter_phases(48001), 2u);
  EXPECT_EQ(meter_phases(96000), 2u);
  EXPECT_EQ(meter_phases(96001), 0u);
  EXPECT_EQ(meter_phases(192000), 0u);
  EXPECT_EQ(meter_phases(NAN), 0u);
}

TEST(TruePeak, KernelsHaveUnityGainAndPhaseZeroIsTheIdentity) {
  const auto k = polyphase_kernel(4);
  ASSERT_EQ(k.size(), 4u);
  for (const auto& kernel : k) {
    ASSERT_EQ(kernel.size(), 48u);
    double sum = 0.0;
    for (const double t : kernel) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
  for (std::size_t t = 0; t < 48; ++t) EXPECT_NEAR(k[0][t], t == 23 ? 1.0 : 0.0, 1e-12);
}

TEST(TruePeak, EdgeCases) {
  EXPECT_EQ(true_peak_linear({}, 44100), 0.0);
  EXPECT_EQ(true_peak_dbtp({}, 44100), -200.0);
  const std::vector<std::vector<double>> silence{std::vector<double>(1000, 0.0)};
  EXPECT_EQ(true_peak_dbtp(silence, 44100), -200.0);

  // A quarter-rate sine at 45°: samples at ±0.7071, the wave peaks at 1.0.
  const auto sample_peak = [](const std::vector<double>& x) {
    double p = 0.0;
    for (const double v : x) p = std::fmax(p, std::fabs(v));
    return p;
  };
  const auto s47 = test::sine(11025, 1.0, pi / 4, 44100, 47);
  EXPECT_EQ(true_peak_linear(s47, 44100), sample_peak(s47));  // under 48 samples: the sample peak
  const auto s48 = test::sine(11025, 1.0, pi / 4, 44100, 48);
  EXPECT_GT(true_peak_linear(s48, 44100), 0.9);

  const auto s400 = test::sine(48000, 1.0, pi / 4, 192000, 400);
  EXPECT_EQ(true_peak_linear(s400, 192000), sample_peak(s400));  // no interpolation above 96 kHz

  // Away from the ends the half-way points read 1.0; near the ends, where taps
  // fall outside, they overshoot to about 1.011, which is the peak.
  const auto q = test::sine(11025, 1.0, pi / 4, 44100, 400);
  EXPECT_NEAR(20 * std::log10(std::fabs(q[100])), -3.01, 0.005);
  const auto per_hop = true_peak_per_hop(q, 100, 44100);
  ASSERT_EQ(per_hop.size(), 4u);
  EXPECT_NEAR(per_hop[1], 1.0, 1e-3);
  EXPECT_NEAR(per_hop[2], 1.0, 1e-3);
  const double tp = true_peak_linear(q, 44100);
  EXPECT_NEAR(tp, 1.011, 0.003);
  EXPECT_NEAR(20 * std::log10(tp), 0.09, 0.03);

  // One full-scale sample among zeros: its neighbours stay below it.
  std::vector<double> click(1000, 0.0);
  click[500] = 1.0;
  EXPECT_EQ(true_peak_linear(click, 44100), 1.0);

  // NaN samples are ignored by the sample peak.
  std::vector<double> with_nan(10, 0.25);
  with_nan[3] = NAN;
  EXPECT_EQ(true_peak_linear(with_nan, 44100), 0.25);
}

// Bad input never crashes and gives the documented value: rates that are no
// rates still meter (4 phases at or below 48 kHz, none for NaN or infinity),
// NaN samples are ignored, an infinite sample reads +∞.
TEST(TruePeak, AbsurdRatesAndNonFiniteSamples) {
  const auto tone = test::sine(1000, 0.5, 0.3, 44100, 2000);
  const double at_44k = true_peak_linear(tone, 44100);
  double sample_peak = 0.0;
  for (const double v : tone) sample_peak = std::fmax(sample_peak, std::fabs(v));
  ASSERT_GT(at_44k, sample_peak);  // the rows below can tell the two apart
  struct Row {
    double rate;
    bool interpolates;
  };
  for (const Row r : {Row{0.0, true}, Row{-48000.0, true}, Row{-INFINITY, true}, Row{0.5, true}, Row{NAN, false},
                      Row{INFINITY, false}, Row{1e300, false}}) {
    SCOPED_TRACE(r.rate);
    EXPECT_EQ(true_peak_linear(tone, r.rate), r.interpolates ? at_44k : sample_peak);
    EXPECT_EQ(true_peak_per_hop(tone, 500, r.rate).size(), 4u);
    EXPECT_EQ(true_peak_dbtp(std::vector<std::vector<double>>{}, r.rate), -200.0);
  }

  auto poisoned = tone;
  for (std::size_t i = 100; i < 2000; i += 97) poisoned[i] = NAN;
  const double with_nan = true_peak_linear(poisoned, 44100);
  EXPECT_FALSE(std::isnan(with_nan));
  EXPECT_GE(with_nan, 0.0);
  const auto per_hop = true_peak_per_hop(poisoned, 500, 44100);
  for (const double v : per_hop) EXPECT_FALSE(std::isnan(v));
  EXPECT_EQ(true_peak_dbtp(std::vector<std::vector<double>>{std::vector<double>(100, NAN)}, 44100), -200.0);

  auto blown = tone;
  blown[700] = -INFINITY;
  EXPECT_EQ(true_peak_linear(blown, 44100), INFINITY);
  EXPECT_EQ(true_peak_dbtp(std::vector<std::vector<double>>{tone, blown}, 44100), INFINITY);
  EXPECT_EQ(true_peak_per_hop(blown, 500, 44100)[1], INFINITY);
}

TEST(TruePeak, PerHopEntriesAndTheirPeaks) {
  EXPECT_EQ(true_peak_per_hop(std::vector<double>(10, 0.1), 4, 44100).size(), 3u);
  EXPECT_TRUE(true_peak_per_hop(std::vector<double>(10, 0.1), 0, 44100).empty());
  EXPECT_TRUE(true_peak_per_hop({}, 4, 44100).empty());
  // The per-hop maximum is the whole channel's true peak.
  const auto buf = test::music_like(44100, 3, 0.8, 4, 1);
  const auto per_hop = true_peak_per_hop(buf.channels[0], 4410, 44100);
  ASSERT_EQ(per_hop.size(), 30u);
  double largest = 0.0;
  for (const double v : per_hop) largest = std::fmax(largest, v);
  EXPECT_EQ(largest, true_peak_linear(buf.channels[0], 44100));
}

// ffmpeg's ebur128 filter oversamples to 192 kHz with its own resampler: an
// independent estimate. (libebur128's interpolator damps the top octave and
// reads music with bright transients up to 0.3 dB lower than both.)
TEST(TruePeak, AgreesWithFfmpegOnMusic) {
  test::TempDir dir;
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    const auto buf = test::music_like(rate, 10, 0.9, 21);
    const auto file = dir.path / "music.wav";
    test::write_float_wav(file, buf);
    const auto ref = test::ffmpeg_ebur128(file);
    ASSERT_TRUE(ref.true_peak_dbtp.has_value());
    // The float file rounds samples to 32 bits; ffmpeg prints one decimal.
    EXPECT_NEAR(true_peak_dbtp(buf.channels, rate), *ref.true_peak_dbtp, 0.2) << rate;
  }
}

}  // namespace
}  // namespace tarvik::core::analysis

namespace tarvik::core::analysis {
namespace {

// The meter skips blocks that cannot hold a new peak and sums many points side
// by side; neither may change a bit against the plain formula.
double direct_point(const std::vector<double>& x, const std::vector<double>& taps, std::size_t j) {
  double v = 0.0;
  for (std::size_t t = 0; t < 48; ++t) {
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(j) - 23 + static_cast<std::ptrdiff_t>(t);
    if (i >= 0 && i < static_cast<std::ptrdiff_t>(x.size())) v += taps[t] * x[static_cast<std::size_t>(i)];
  }
  return std::fabs(v);
}

TEST(TruePeak, EqualsThePlainFormulaBitForBit) {
  for (const double rate : {44100.0, 88200.0}) {
    auto buf = test::music_like(rate, 2.0, 0.7, 8, 1);
    auto& x = buf.channels[0];
    x.resize(x.size() - 37);  // a last block that is not full
    const std::size_t phases = meter_phases(rate);
    const auto kernels = polyphase_kernel(phases);
    const std::uint64_t hop = 4410;
    std::vector<double> per_hop((x.size() + hop - 1) / hop, 0.0);
    double peak = 0.0;
    for (std::size_t j = 0; j < x.size(); ++j) {
      per_hop[j / hop] = std::fmax(per_hop[j / hop], std::fabs(x[j]));
      for (std::size_t p = 1; p < phases; ++p) per_hop[j / hop] = std::fmax(per_hop[j / hop], direct_point(x, kernels[p], j));
    }
    for (const double v : per_hop) peak = std::fmax(peak, v);
    EXPECT_EQ(true_peak_linear(x, rate), peak) << rate;
    EXPECT_EQ(true_peak_per_hop(x, hop, rate), per_hop) << rate;
  }
}

}  // namespace
}  // namespace tarvik::core::analysis
