// The loudness meter against the synthesisable EBU Tech 3341 cases, its own
// edge cases, the streaming accumulator, and libebur128 as an independent
// referee.
#include "tarvik/core/analysis/loudness.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "referee.hpp"
#include "signals.hpp"

namespace tarvik::core::analysis {
namespace {

using test::concat;
using test::from_db;
using test::sine;

constexpr double fs48 = 48000.0;

std::vector<double> tone_1k(double dbfs, double seconds) {
  return sine(1000.0, from_db(dbfs), 0.0, fs48, static_cast<std::size_t>(seconds * fs48));
}

// Tech 3341 asks ±0.1 LU; we hold ourselves to ±0.05.
struct Tech3341Case {
  const char* name;
  std::vector<std::pair<double, double>> parts;  // (dBFS, seconds)
  double expected_lufs;
};

TEST(Loudness, Tech3341Cases) {
  const std::vector<Tech3341Case> cases = {
      {"20 s at -23", {{-23, 20}}, -23.0},
      {"20 s at -33", {{-33, 20}}, -33.0},
      {"-36 / -23 / -36", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
      {"-26 / -20 / -26", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<double>> parts;
    for (const auto& [db, s] : c.parts) parts.push_back(tone_1k(db, s));
    const auto buf = test::same_in_all(concat(parts), 2, fs48);
    const auto l = integrated_loudness(buf.channels, fs48);
    ASSERT_TRUE(l.has_value()) << c.name;
    EXPECT_NEAR(*l, c.expected_lufs, 0.05) << c.name;
  }
}

TEST(Loudness, FullScale997HzBothChannelsAndOne) {
  const auto s = sine(997.0, 1.0, 0.0, fs48, 3 * 48000);
  const auto both = test::same_in_all(s, 2, fs48);
  EXPECT_NEAR(*integrated_loudness(both.channels, fs48), 0.00, 0.005);
  const AudioBuffer one{{s, std::vector<double>(s.size(), 0.0)}, fs48};
  EXPECT_NEAR(*integrated_loudness(one.channels, fs48), -3.01, 0.005);
}

TEST(Loudness, BlockGeometryByRate) {
  struct Row {
    double rate;
    std::uint64_t block, hop;
  };
  for (const Row r : {Row{44100, 17640, 4410}, Row{48000, 19200, 4800}, Row{11025, 4410, 1103}, Row{0, 0, 0},
                      Row{NAN, 0, 0}, Row{-48000, 0, 0}, Row{1e300, 0, 0}}) {
    const auto g = block_geometry(r.rate);
    EXPECT_EQ(g.block, r.block) << r.rate;
    EXPECT_EQ(g.hop, r.hop) << r.rate;
  }
}

TEST(Loudness, ShortestMeasurableSignalIsOneBlock) {
  const auto tone = sine(1000.0, 0.5, 0.0, fs48, 19200);
  const std::vector<std::vector<double>> one_block{tone};
  EXPECT_TRUE(integrated_loudness(one_block, fs48).has_value());
  EXPECT_EQ(block_energies(one_block, fs48)[0].size(), 1u);
  const std::vector<std::vector<double>> short_of_it{std::vector<double>(tone.begin(), tone.end() - 1)};
  EXPECT_FALSE(integrated_loudness(short_of_it, fs48).has_value());
}

TEST(Loudness, AbsentAndEmptyResults) {
  const AudioBuffer none{{}, 44100};
  EXPECT_EQ(none.len(), 0u);
  EXPECT_TRUE(none.is_empty());
  EXPECT_TRUE(none.to_mono().empty());
  EXPECT_FALSE(integrated_loudness(none.channels, 44100).has_value());
  EXPECT_FALSE(loudness_range(none.channels, 44100).has_value());
  EXPECT_TRUE(momentary_loudness(none.channels, 44100).empty());

  const AudioBuffer zero_length{{{}, {}}, 44100};
  EXPECT_TRUE(zero_length.is_empty());

  const auto silence = test::same_in_all(std::vector<double>(44100 * 5, 0.0), 2, 44100);
  EXPECT_FALSE(integrated_loudness(silence.channels, 44100).has_value());
  for (const auto& m : momentary_loudness(silence.channels, 44100)) EXPECT_FALSE(m.has_value());

  // 10 000 frames at 44.1 kHz: 3 hops, none with a whole block behind it.
  const auto short_tone = test::same_in_all(sine(1000, 0.5, 0, 44100, 10000), 1, 44100);
  const auto m = momentary_loudness(short_tone.channels, 44100);
  ASSERT_EQ(m.size(), 3u);
  for (const auto& e : m) EXPECT_FALSE(e.has_value());

  // Unequal channels: the momentary trace cannot pair them.
  const AudioBuffer unequal{{std::vector<double>(50000, 0.1), std::vector<double>(40000, 0.1)}, 44100};
  EXPECT_TRUE(momentary_loudness(unequal.channels, 44100).empty());
}

TEST(Loudness, AbsurdRatesGiveAbsentValuesWithoutCrashing) {
  const auto tone = test::same_in_all(sine(100, 0.5, 0, 1000, 5000), 2, 1000);
  for (const double rate : std::vector<double>{0.0, -1.0, NAN, 0.5, 0.99, INFINITY, 1e300}) {
    EXPECT_FALSE(integrated_loudness(tone.channels, rate).has_value()) << rate;
    EXPECT_FALSE(loudness_range(tone.channels, rate).has_value()) << rate;
    EXPECT_TRUE(momentary_loudness(tone.channels, rate).empty()) << rate;
    BlockEnergies acc(2, rate);
    const double frame[2] = {0.5, 0.5};
    for (int i = 0; i < 100; ++i) acc.push_frame(frame);
    acc.push_frames(tone.channels, 0, tone.len());
    EXPECT_TRUE(acc.energies[0].empty()) << rate;
  }
}

TEST(Loudness, NonFiniteSampleFallsToTheAbsoluteGate) {
  auto tone = sine(1000.0, 0.5, 0.0, 44100, 44100 * 4);
  const auto clean = *integrated_loudness(std::vector<std::vector<double>>{tone}, 44100);
  tone[44100 * 3] = NAN;  // poisons the filter from here on
  const auto poisoned = integrated_loudness(std::vector<std::vector<double>>{tone}, 44100);
  ASSERT_TRUE(poisoned.has_value());
  EXPECT_NEAR(*poisoned, clean, 0.01);
  tone[10] = INFINITY;
  EXPECT_FALSE(integrated_loudness(std::vector<std::vector<double>>{tone}, 44100).has_value());
}

TEST(Loudness, SurroundWeights) {
  const auto tone = sine(1000.0, 0.25, 0.0, fs48, 48000 * 2);
  const std::vector<double> quiet(tone.size(), 0.0);
  auto only = [&](std::size_t index, std::size_t count) {
    std::vector<std::vector<double>> chans(count, quiet);
    chans[index] = tone;
    return *integrated_loudness(chans, fs48);
  };
  const double single = only(0, 6);
  EXPECT_FALSE(integrated_loudness(std::vector<std::vector<double>>{quiet, quiet, quiet, tone, quiet, quiet}, fs48)
                   .has_value());  // the LFE channel counts nothing
  EXPECT_NEAR(only(4, 6) - single, 10.0 * std::log10(1.41), 1e-9);
  EXPECT_NEAR(only(5, 6) - single, 10.0 * std::log10(1.41), 1e-9);
  EXPECT_NEAR(only(4, 5) - single, 10.0 * std::log10(1.41), 1e-9);
  EXPECT_NEAR(only(3, 4) - only(0, 4), 0.0, 1e-12);
}

TEST(Loudness, MomentaryAt11025UsesTheBlockEndingTwoFramesEarly) {
  const double rate = 11025;
  auto tone = sine(440.0, 0.5, 0.0, rate, 20000);
  const std::vector<std::vector<double>> chans{tone};
  const auto m = momentary_loudness(chans, rate);
  const auto e = block_energies(chans, rate);
  ASSERT_EQ(m.size(), (20000 + 1102) / 1103);
  EXPECT_FALSE(m[2].has_value());  // (2+1)·1103 = 3309 < 4410
  ASSERT_EQ(e[0].size(), 15u);
  for (std::size_t i = 3; i < m.size(); ++i) {
    if (i - 3 >= e[0].size()) {
      EXPECT_FALSE(m[i].has_value()) << i;  // no block ends there yet
      continue;
    }
    ASSERT_TRUE(m[i].has_value()) << i;
    EXPECT_EQ(*m[i], 10.0 * std::log10(e[0][i - 3]) - 0.691) << i;
  }
}

TEST(Loudness, RangeWindowsAndGates) {
  // 7 s at 44.1 kHz: windows at 0…4 s, five of them, just enough.
  const auto steady = test::same_in_all(sine(1000, 0.3, 0, 44100, 44100 * 7), 2, 44100);
  const auto lra = loudness_range(steady.channels, 44100);
  ASSERT_TRUE(lra.has_value());
  EXPECT_NEAR(*lra, 0.0, 0.01);
  const auto shorter = test::same_in_all(sine(1000, 0.3, 0, 44100, 44100 * 7 - 1), 2, 44100);
  EXPECT_FALSE(loudness_range(shorter.channels, 44100).has_value());  // only 4 windows

  const auto noise = test::noise_like(44100, 30, 0.2, 3);
  EXPECT_LT(*loudness_range(noise.channels, 44100), 0.5);

  // Two levels 12 dB apart, half the time each: the range spans them.
  const auto steps = test::same_in_all(concat({sine(1000, from_db(-30), 0, 44100, 44100 * 20),
                                               sine(1000, from_db(-18), 0, 44100, 44100 * 20)}),
                                       2, 44100);
  EXPECT_NEAR(*loudness_range(steps.channels, 44100), 12.0, 0.05);
}

// Fed frame by frame, or in blocks of any size (across the rings' wrap and
// the blocks' ends), the accumulator gives the whole-signal block energies
// bit for bit: the chain's loudness prediction relies on it.
TEST(Loudness, StreamingBlockEnergiesEqualWholeBufferBitForBit) {
  struct Row {
    double rate;
    std::size_t channels;
  };
  for (const Row r : {Row{44100, 2}, Row{11025, 2}, Row{48000, 6}, Row{44100, 3}}) {
    const auto buf = test::music_like(r.rate, 6.3, 0.7, 11, r.channels);
    BlockEnergies by_frame(r.channels, r.rate);
    std::vector<double> frame(r.channels);
    for (std::size_t i = 0; i < buf.len(); ++i) {
      for (std::size_t c = 0; c < r.channels; ++c) frame[c] = buf.channels[c][i];
      by_frame.push_frame(frame);
    }
    BlockEnergies by_block(r.channels, r.rate);
    const std::size_t sizes[] = {1, 7, 4410, 17641, 0, 65536, 333};
    for (std::size_t i = 0, k = 0; i < buf.len(); ++k) {
      const std::size_t n = std::min(sizes[k % std::size(sizes)], buf.len() - i);
      by_block.push_frames(buf.channels, i, n);
      i += n;
    }
    const auto whole = block_energies(buf.channels, r.rate);
    for (const BlockEnergies* acc : {&by_frame, &by_block}) {
      const char* fed = acc == &by_frame ? "by frame" : "by block";
      ASSERT_EQ(acc->energies.size(), whole.size()) << fed;
      for (std::size_t c = 0; c < whole.size(); ++c) {
        ASSERT_EQ(acc->energies[c].size(), whole[c].size()) << fed;
        for (std::size_t j = 0; j < whole[c].size(); ++j) {
          ASSERT_EQ(acc->energies[c][j], whole[c][j]) << fed << " " << r.rate << " ch " << c << " block " << j;
        }
      }
      EXPECT_EQ(integrate_block_energies(acc->energies), integrated_loudness(buf.channels, r.rate)) << fed;
    }
  }
}

// The loudness range fed in pieces of any size is the whole signal's, bit
// for bit: the streamed export reports it.
TEST(Loudness, RangeFedInPiecesEqualsWholeBuffer) {
  for (const std::size_t channels : {1u, 2u, 3u}) {
    const auto buf = test::music_like(48000, 9.7, 0.7, 5, channels);
    LoudnessRangeMeter meter(channels, 48000);
    const std::size_t sizes[] = {48000 * 3 + 1, 1, 0, 7, 47999, 96001};
    for (std::size_t i = 0, k = 0; i < buf.len(); ++k) {
      const std::size_t n = std::min(sizes[k % std::size(sizes)], buf.len() - i);
      meter.add(buf.channels, i, n);
      i += n;
    }
    const auto whole = loudness_range(buf.channels, 48000);
    ASSERT_TRUE(whole) << channels;
    EXPECT_EQ(meter.lu(), whole) << channels << " channels";
  }
}

// Channels measured two at a time give the energies each gives measured
// alone, bit for bit: stereo, three channels (one left over), a second
// channel shorter than the first and one shorter than a block (each paired
// only with a channel of its own length).
TEST(Loudness, ChannelsMeasuredTogetherEqualEachMeasuredAlone) {
  const auto cut = [](AudioBuffer b, std::vector<std::size_t> frames) {
    for (std::size_t c = 0; c < b.channels.size(); ++c) b.channels[c].resize(frames[c]);
    return b;
  };
  const AudioBuffer three = test::music_like(44100, 6.3, 0.7, 12, 3);
  const AudioBuffer rows[] = {test::music_like(48000, 6.3, 0.7, 11, 2), three,
                              cut(three, {three.len(), three.len() - 30000, three.len() - 30000}),
                              cut(three, {three.len(), 10000, three.len()})};
  for (const AudioBuffer& buf : rows) {
    const auto together = block_energies(buf.channels, buf.sample_rate);
    ASSERT_EQ(together.size(), buf.channels.size());
    for (std::size_t c = 0; c < buf.channels.size(); ++c) {
      const auto alone = block_energies(std::span(&buf.channels[c], 1), buf.sample_rate);
      EXPECT_EQ(together[c], alone[0]) << buf.channels.size() << " channels, channel " << c;
    }
  }
}

// Read a piece at a time, a signal gives the loudness it gives held whole,
// bit for bit: the clipper's plan measures its clipped signal this way. The
// rows: stereo, six channels, mono at 96 kHz, a length of whole pieces, one
// a frame past them, one block exactly, shorter than a block, silence. The
// pieces are asked for in rising order within each channel's frames.
TEST(Loudness, PiecesGiveTheWholeSignalsLoudness) {
  struct Row {
    double rate;
    std::size_t channels;
    std::size_t frames;
    double amplitude;
  };
  const Row rows[] = {
      {44100, 2, 277830, 0.7}, {48000, 6, 144005, 0.5}, {96000, 1, 200000, 0.9}, {44100, 2, 4096 * 20, 0.7},
      {44100, 2, 4096 * 20 + 1, 0.7}, {44100, 2, 17640, 0.7}, {44100, 2, 17639, 0.7}, {44100, 2, 88200, 0.0},
  };
  for (const Row& r : rows) {
    AudioBuffer buf = test::music_like(r.rate, static_cast<double>(r.frames) / r.rate + 0.1, 0.7, 11, r.channels);
    for (auto& ch : buf.channels) {
      ch.resize(r.frames);
      for (double& x : ch) x *= r.amplitude / 0.7;
    }
    std::vector<std::size_t> next(r.channels, 0);
    std::size_t order_faults = 0;
    const auto pieces = integrated_loudness_of_pieces(
        r.channels, r.frames, r.rate, [&](std::size_t c, std::size_t first, std::span<double> out) {
          order_faults += first < next[c] || first + out.size() > r.frames || out.empty();
          next[c] = first + out.size();
          for (std::size_t i = 0; i < out.size(); ++i) out[i] = buf.channels[c][first + i];
        });
    EXPECT_EQ(pieces, integrated_loudness(buf.channels, r.rate)) << r.rate << " Hz, " << r.frames << " frames";
    EXPECT_EQ(order_faults, 0u) << r.rate << " Hz, " << r.frames << " frames";
  }
}

// libebur128 is an independent implementation of the same standard.
TEST(Loudness, AgreesWithLibebur128) {
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    for (const auto& buf : {test::noise_like(rate, 20, 0.1, 5), test::music_like(rate, 20, 0.5, 9),
                            test::music_like(rate, 20, 0.05, 10)}) {
      const auto ours = integrated_loudness(buf.channels, rate);
      const auto ref = test::ebur128_measure(buf);
      ASSERT_TRUE(ours.has_value());
      ASSERT_TRUE(ref.integrated_lufs.has_value());
      EXPECT_NEAR(*ours, *ref.integrated_lufs, 0.1) << rate;
    }
  }
}

}  // namespace
}  // namespace tarvik::core::analysis

namespace tarvik::core::analysis {
namespace {

TEST(WindowLoudness, EqualsEachWindowMeasuredAlone) {
  struct Case {
    double rate;
    std::size_t channels, len, step, frames;
  };
  for (const Case c : {Case{44100, 2, 132300, 44100, 44100 * 17 + 123}, Case{48000, 1, 144000, 48000, 48000 * 9},
                       Case{11025, 6, 33075, 11025, 11025 * 12}, Case{44100, 2, 20000, 44100, 44100 * 5}}) {
    SCOPED_TRACE(c.rate);
    const auto buffer = test::music_like(c.rate, static_cast<double>(c.frames) / c.rate, 0.5, 11, c.channels);
    const auto levels = window_loudness(buffer.channels, c.rate, c.len, c.step);
    ASSERT_EQ(levels.size(), (buffer.len() - c.len) / c.step + 1);
    for (std::size_t k = 0; k < levels.size(); ++k) {
      std::vector<std::vector<double>> window;
      for (const auto& ch : buffer.channels)
        window.emplace_back(ch.begin() + static_cast<std::ptrdiff_t>(k * c.step),
                            ch.begin() + static_cast<std::ptrdiff_t>(k * c.step + c.len));
      EXPECT_EQ(levels[k], integrated_loudness(window, c.rate)) << "window " << k;  // bit for bit
    }
  }
  EXPECT_TRUE(window_loudness({}, 44100, 100, 10).empty());
  const auto silent = window_loudness(std::vector<std::vector<double>>{std::vector<double>(44100 * 4, 0.0)}, 44100,
                                      132300, 44100);
  ASSERT_EQ(silent.size(), 2u);
  EXPECT_FALSE(silent[0] || silent[1]);
}

}  // namespace
}  // namespace tarvik::core::analysis
