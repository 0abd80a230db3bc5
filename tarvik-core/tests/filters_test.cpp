// Biquad sections, the crossover, the high shelf and the match EQ: responses
// against sox's equaliser and treble filters (independent implementations of
// the same textbook sections), the analytic facts of the crossover, the
// clamps and guards, and bit-exact streaming.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "alloc_count.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/core/dsp/crossover.hpp"
#include "tarvik/core/dsp/eq.hpp"
#include "tarvik/core/dsp/match_eq.hpp"

namespace tarvik::core::dsp {
namespace {

constexpr double fs = 44100.0;

std::vector<double> impulse(std::size_t n, double amplitude = 1.0) {
  std::vector<double> x(n, 0.0);
  x[0] = amplitude;
  return x;
}

// |Σ h[n]·e^(−iωn)| in dB, summed directly (no FFT: the referee must not
// share code with what it checks).
double response_db(const std::vector<double>& h, double freq_hz, double rate) {
  const double w = 2.0 * std::numbers::pi * freq_hz / rate;
  const std::complex<double> step = std::polar(1.0, -w);
  std::complex<double> sum = 0.0, phasor = 1.0;
  for (std::size_t n = 0; n < h.size(); ++n) {
    // Exact phasors now and then keep the rotation's rounding from drifting.
    phasor = n % 1024 == 0 ? std::polar(1.0, -w * static_cast<double>(n)) : phasor * step;
    sum += h[n] * phasor;
  }
  return 20.0 * std::log10(std::abs(sum));
}

std::vector<double> log_frequencies(double from, double to, int count) {
  std::vector<double> f;
  for (int i = 0; i < count; ++i) f.push_back(from * std::pow(to / from, i / (count - 1.0)));
  return f;
}

// The impulse response of a sox effect chain, read back as raw f64.
std::vector<double> sox_impulse_response(const std::string& effect, std::size_t n, double amplitude) {
  test::TempDir dir;
  const auto in = dir.path / "impulse.wav";
  const auto out = dir.path / "out.f64";
  test::write_float_wav(in, AudioBuffer{{impulse(n, amplitude)}, fs});
  test::run_tool("sox -D '" + in.string() + "' -t f64 '" + out.string() + "' " + effect);
  std::ifstream file(out, std::ios::binary);
  std::vector<double> h(n, 0.0);
  file.read(reinterpret_cast<char*>(h.data()), static_cast<std::streamsize>(n * sizeof(double)));
  for (double& v : h) v /= amplitude;
  return h;
}

std::vector<double> filtered_impulse(const Coefficients& c, std::size_t n) {
  auto h = impulse(n);
  Biquad(c).process(h);
  return h;
}

// ±0.01 dB is the promise; sox's 32-bit integer path limits its own
// precision to about 1e-6 dB here.
TEST(Filters, PeakingBandsMatchSoxEqualiser) {
  if (!test::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  struct Case {
    double freq, gain;
  };
  for (const Case c : {Case{19.68626640460739, 12}, Case{250, -12}, Case{1000, 6}, Case{5039.684199579493, -3},
                       Case{16000, 9}}) {
    // Long enough for the 20 Hz band's slow decay to end.
    const std::size_t n = 1 << 17;
    const auto ours = filtered_impulse(peaking_third_octave(c.freq, c.gain, fs), n);
    const auto sox = sox_impulse_response(
        "equalizer " + std::to_string(c.freq) + " 0.3333333333333333o " + std::to_string(c.gain), n, 0.125);
    for (const double f : log_frequencies(15, 21000, 48))
      EXPECT_NEAR(response_db(ours, f, fs), response_db(sox, f, fs), 0.01) << c.freq << " Hz band at " << f;
    // The centre gets exactly the band's gain.
    EXPECT_NEAR(response_db(ours, c.freq, fs), c.gain, 1e-6) << c.freq;
  }
}

TEST(Filters, HighShelfMatchesSoxTreble) {
  if (!test::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  struct Case {
    double freq, q, gain;
  };
  for (const Case c : {Case{6000, 0.7071067811865476, -6}, Case{3000, 0.5, -2.5}, Case{10000, 1.2, -4}}) {
    const std::size_t n = 1 << 14;
    const auto ours = filtered_impulse(high_shelf(c.freq, c.q, c.gain, fs), n);
    const auto sox = sox_impulse_response("treble " + std::to_string(c.gain) + " " + std::to_string(c.freq) +
                                              " " + std::to_string(c.q) + "q",
                                          n, 0.5);
    for (const double f : log_frequencies(20, 21000, 48))
      EXPECT_NEAR(response_db(ours, f, fs), response_db(sox, f, fs), 0.01) << c.freq << " Hz shelf at " << f;
    // Unity at DC, the full gain at Nyquist.
    EXPECT_NEAR(response_db(ours, 0, fs), 0.0, 1e-9);
    EXPECT_NEAR(response_db(ours, fs / 2, fs), c.gain, 1e-6);
  }
}

struct Split {
  std::vector<double> low, mid, high;
};

Split split_whole(Crossover& x, const std::vector<double>& in) {
  Split s;
  x.split_block(0, in, s.low, s.mid, s.high);
  return s;
}

TEST(Filters, CrossoverSumsToAFlatAllPass) {
  Crossover x(1, 250, 2000, fs);
  const auto s = split_whole(x, impulse(1 << 14));
  std::vector<double> sum(s.low.size());
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = s.low[i] + s.mid[i] + s.high[i];
  for (const double f : log_frequencies(5, 22000, 120)) EXPECT_NEAR(response_db(sum, f, fs), 0.0, 1e-9) << f;
  // Flat in magnitude, but not the impulse itself.
  EXPECT_GT(std::fabs(sum[1]), 1e-3);
}

TEST(Filters, CrossoverBandsAreSixDecibelsDownAtTheirEdges) {
  const double lr4_edge_db = 20.0 * std::log10(0.5);  // −6.0206: two −3.01 dB Butterworth sections
  struct Case {
    double e1, e2, rate;
  };
  for (const Case c : {Case{250, 2000, 44100}, Case{120, 5000, 48000}, Case{300, 3000, 96000}}) {
    Crossover x(1, c.e1, c.e2, c.rate);
    const auto s = split_whole(x, impulse(1 << 15));
    EXPECT_NEAR(response_db(s.low, c.e1, c.rate), lr4_edge_db, 1e-6);
    // The mid and high bands also pass the other edge's sections, which cost
    // them up to two thousandths of a dB (−6.0227 at 250 / 2000 Hz): still
    // −6.02 to two decimals.
    EXPECT_NEAR(response_db(s.high, c.e2, c.rate), lr4_edge_db, 0.005);
    EXPECT_NEAR(response_db(s.mid, c.e1, c.rate), lr4_edge_db, 0.005);
    EXPECT_NEAR(response_db(s.mid, c.e2, c.rate), lr4_edge_db, 0.005);
    // Well inside its band each band passes, well outside it is gone.
    EXPECT_NEAR(response_db(s.low, c.e1 / 8, c.rate), 0.0, 0.01);
    EXPECT_LT(response_db(s.low, c.e1 * 8, c.rate), -70.0);
    EXPECT_NEAR(response_db(s.high, std::fmin(c.e2 * 6, c.rate * 0.45), c.rate), 0.0, 0.02);
  }
}

TEST(Filters, CrossoverEmptyBlockEmptiesTheOutputs) {
  Crossover x(2, 250, 2000, fs);
  std::vector<double> low(5, 1.0), mid(7, 1.0), high(3, 1.0);
  x.split_block(1, std::vector<double>{}, low, mid, high);
  EXPECT_TRUE(low.empty());
  EXPECT_TRUE(mid.empty());
  EXPECT_TRUE(high.empty());
  EXPECT_THROW(x.split_block(2, std::vector<double>{1.0}, low, mid, high), std::out_of_range);
  EXPECT_THROW(x.resume(std::vector<Crossover::ChannelState>(1)), std::invalid_argument);
}

TEST(Filters, ShelfGainIsClamped) {
  struct Case {
    double given, stored;
  };
  for (const Case c : {Case{3, 0}, Case{-9, -6}, Case{-6, -6}, Case{-2.5, -2.5}, Case{0, 0}}) {
    ShelfParams p{6000, 0.7071067811865476, c.given};
    const HighShelf shelf(2, p, fs);
    EXPECT_EQ(shelf.params().gain_db, c.stored) << c.given;
    EXPECT_EQ(shelf.channels(), 2u);
  }
  ShelfParams nan_gain{6000, 0.7, NAN};
  EXPECT_TRUE(std::isnan(HighShelf(1, nan_gain, fs).params().gain_db));
}

TEST(Filters, ZeroDecibelShelfPassesTheSignal) {
  ShelfParams p{6000, 0.7071067811865476, 0};
  HighShelf shelf(1, p, fs);
  const auto noise = test::white_noise(0.9, 44100, 5);
  std::vector<std::vector<double>> block{noise};
  shelf.process_block(block);
  for (std::size_t i = 0; i < noise.size(); ++i) ASSERT_NEAR(block[0][i], noise[i], 1e-14) << i;
}

TEST(Filters, MatchGuardKeepsBandsBelowHalfTheRate) {
  // (rate, band, expected gain for a +6 dB request)
  struct Case {
    double rate;
    std::size_t band;
    double gain;
  };
  for (const Case c : {Case{44100, 29, 6}, Case{44100, 28, 6}, Case{32000, 29, 0}, Case{32000, 28, 6},
                       Case{22050, 27, 0}, Case{22050, 26, 6}, Case{22050, 29, 0}, Case{NAN, 0, 0}})
    EXPECT_EQ(guarded_match_gain(c.band, 6.0, c.rate), c.gain) << c.rate << " band " << c.band;
}

TEST(Filters, MatchGainsAreLimited) {
  MatchGains g{};
  g[0] = 20;
  g[1] = -15;
  g[2] = 12;
  g[3] = -3.5;
  g[4] = NAN;
  g[29] = 5;
  const MatchEq eq(2, g, 32000);
  const MatchGains expected{12, -12, 12, -3.5, 0};  // band 29 is above 16 kHz at 32 kHz: off
  EXPECT_EQ(eq.gains_db(), expected);
  EXPECT_EQ(eq.channels(), 2u);
}

TEST(Filters, FlatMatchEqLeavesSamplesBitIdentical) {
  MatchGains g{};
  MatchEq eq(2, g, fs);
  const auto buf = test::music_like(fs, 3.0, 0.8, 9);
  auto out = buf.channels;
  eq.process_block(out);
  EXPECT_EQ(out, buf.channels);
}

// The EQ's definition: every active band in turn over the whole channel,
// band 0 first. It runs differently (sample by sample, channels in pairs)
// and must give the same bits, also where the state is flushed to zero.
TEST(Filters, MatchEqEqualsBandAfterBand) {
  MatchGains mixed{}, high_only{};
  for (std::size_t k = 0; k < 30; ++k) {
    mixed[k] = (k % 3 == 0) ? 0.0 : (k % 2 ? 7.5 : -11.0);
    high_only[k] = k >= 20 ? mixed[k] : 0.0;
  }
  for (const MatchGains* gains : {&mixed, &high_only})
    for (const std::size_t channels : {1, 2, 3}) {
      AudioBuffer in = test::music_like(fs, 0.2, 0.9, 8, channels);
      for (auto& ch : in.channels) {
        ch.push_back(1e-20);  // a tiny impulse whose tail decays through 1e-30
        ch.resize(ch.size() + 100000, 0.0);
      }
      MatchGains g = *gains;
      MatchEq eq(channels, g, fs);
      auto expected = in.channels;
      for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t k = 0; k < 30; ++k)
          if (g[k] != 0.0) Biquad(peaking_third_octave(analysis::centres_hz()[k], g[k], fs)).process(expected[c]);
      auto got = in.channels;
      eq.process_block(got);
      EXPECT_EQ(got, expected) << channels;
      // With only the high bands the tails reach the flush within the test:
      // every state is zero, so silence after them comes out exactly silent.
      // (The lowest bands decay far more slowly; the 25 Hz one may even
      // settle into a rounding limit cycle near 1e-28, which is inaudible.)
      if (gains == &high_only) {
        std::vector<std::vector<double>> silence(channels, std::vector<double>(16, 0.0));
        eq.process_block(silence);
        EXPECT_EQ(silence, std::vector<std::vector<double>>(channels, std::vector<double>(16, 0.0))) << channels;
      }
    }
}

TEST(Filters, ProcessorsIgnoreBlocksOfAnotherShape) {
  MatchGains g{};
  g.fill(6);
  MatchEq eq(2, g, fs);
  ShelfParams p{6000, 0.7, -6};
  HighShelf shelf(2, p, fs);
  std::vector<std::vector<double>> mono{test::white_noise(0.5, 1000, 1)};
  const auto before = mono;
  eq.process_block(mono);
  shelf.process_block(mono);
  EXPECT_EQ(mono, before);
  std::vector<std::vector<double>> none;
  eq.process_block(none);
  shelf.process_block(none);
}

// Random block lengths, including empty and one-sample blocks.
std::vector<std::size_t> block_sizes(std::size_t total, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::size_t> sizes;
  std::size_t done = 0;
  while (done < total) {
    std::size_t n = std::min<std::size_t>(rng() % 3000, total - done);
    if (rng() % 7 == 0) n = rng() % 2;
    sizes.push_back(n);
    done += n;
  }
  return sizes;
}

template <typename Processor>
std::vector<std::vector<double>> run_in_blocks(Processor p, const AudioBuffer& in, std::uint64_t seed) {
  std::vector<std::vector<double>> out(in.channels.size());
  std::size_t at = 0;
  for (const std::size_t n : block_sizes(in.len(), seed)) {
    std::vector<std::vector<double>> block;
    for (const auto& ch : in.channels) block.emplace_back(ch.begin() + at, ch.begin() + at + n);
    p.process_block(block);
    for (std::size_t c = 0; c < block.size(); ++c) out[c].insert(out[c].end(), block[c].begin(), block[c].end());
    at += n;
  }
  return out;
}

template <typename Processor>
std::vector<std::vector<double>> run_whole(Processor p, const AudioBuffer& in) {
  auto out = in.channels;
  p.process_block(out);
  return out;
}

TEST(Filters, BlocksOfAnySizeGiveTheSameBits) {
  const auto in = test::music_like(fs, 2.0, 0.9, 3);
  MatchGains g{};
  for (std::size_t k = 0; k < g.size(); ++k) g[k] = (k % 2 ? 4.0 : -5.0);
  const MatchEq eq(2, g, fs);
  ShelfParams p{5000, 0.7071067811865476, -4};
  const HighShelf shelf(2, p, fs);
  for (const std::uint64_t seed : {1, 2, 3}) {
    EXPECT_EQ(run_in_blocks(eq, in, seed), run_whole(eq, in));
    EXPECT_EQ(run_in_blocks(shelf, in, seed), run_whole(shelf, in));
  }

  Crossover whole(2, 250, 2000, fs);
  std::vector<Split> expected(2);
  for (std::size_t c = 0; c < 2; ++c) expected[c] = [&] {
      Split s;
      whole.split_block(c, in.channels[c], s.low, s.mid, s.high);
      return s;
    }();
  for (const std::uint64_t seed : {4, 5}) {
    Crossover x(2, 250, 2000, fs);
    std::vector<Split> got(2);
    std::size_t at = 0;
    Split block;
    for (const std::size_t n : block_sizes(in.len(), seed)) {
      for (std::size_t c = 0; c < 2; ++c) {
        x.split_block(c, std::span<const double>(in.channels[c]).subspan(at, n), block.low, block.mid, block.high);
        got[c].low.insert(got[c].low.end(), block.low.begin(), block.low.end());
        got[c].mid.insert(got[c].mid.end(), block.mid.begin(), block.mid.end());
        got[c].high.insert(got[c].high.end(), block.high.begin(), block.high.end());
      }
      at += n;
    }
    for (std::size_t c = 0; c < 2; ++c) {
      EXPECT_EQ(got[c].low, expected[c].low);
      EXPECT_EQ(got[c].mid, expected[c].mid);
      EXPECT_EQ(got[c].high, expected[c].high);
    }
  }
}

// Two channels split side by side, in blocks of any size, are each channel
// split alone, to the bit: the sections' states carried from block to block,
// and flushed to 0 in the tail that decays into a second of silence.
TEST(Filters, CrossoverPairIsEachChannelSplitAlone) {
  AudioBuffer in = test::music_like(fs, 2.0, 0.9, 3);
  in.channels[1] = test::music_like(fs, 2.0, 0.5, 8).channels[0];
  for (auto& channel : in.channels) channel.resize(channel.size() + static_cast<std::size_t>(fs), 0.0);
  for (const std::uint64_t seed : {6, 7}) {
    Crossover alone(2, 250, 2000, fs), paired(2, 250, 2000, fs);
    std::vector<Split> expected(2), got(2);
    std::vector<Split> block(2);
    std::size_t at = 0;
    const auto append = [](Split& to, const Split& from) {
      to.low.insert(to.low.end(), from.low.begin(), from.low.end());
      to.mid.insert(to.mid.end(), from.mid.begin(), from.mid.end());
      to.high.insert(to.high.end(), from.high.begin(), from.high.end());
    };
    for (const std::size_t n : block_sizes(in.len(), seed)) {
      const auto part = [&](std::size_t c) { return std::span<const double>(in.channels[c]).subspan(at, n); };
      for (std::size_t c = 0; c < 2; ++c) {
        alone.split_block(c, part(c), block[c].low, block[c].mid, block[c].high);
        append(expected[c], block[c]);
      }
      paired.split_pair(0, part(0), part(1), {&block[0].low, &block[0].mid, &block[0].high},
                        {&block[1].low, &block[1].mid, &block[1].high});
      for (std::size_t c = 0; c < 2; ++c) append(got[c], block[c]);
      at += n;
    }
    for (std::size_t c = 0; c < 2; ++c) {
      EXPECT_EQ(got[c].low, expected[c].low) << c;
      EXPECT_EQ(got[c].mid, expected[c].mid) << c;
      EXPECT_EQ(got[c].high, expected[c].high) << c;
      EXPECT_EQ(got[c].low.back(), 0.0) << "the low band's tail did not decay to 0";
    }
  }
}

TEST(Filters, ACopyContinuesAsTheOriginal) {
  const auto in = test::music_like(fs, 1.0, 0.9, 4);
  MatchGains g{};
  g[10] = 6;
  g[20] = -6;
  MatchEq eq(2, g, fs);
  auto first = in.channels;
  for (auto& ch : first) ch.resize(20000);
  eq.process_block(first);
  MatchEq copy = eq;
  auto rest_a = in.channels, rest_b = in.channels;
  for (auto* r : {&rest_a, &rest_b})
    for (auto& ch : *r) ch.erase(ch.begin(), ch.begin() + 20000);
  eq.process_block(rest_a);
  copy.process_block(rest_b);
  EXPECT_EQ(rest_a, rest_b);
}

// The chain runs these on every block of a render: once the band outputs
// have grown, a block touches no heap.
TEST(Filters, BlocksAllocateNothing) {
  const auto in = test::music_like(fs, 0.5, 0.9, 6);
  MatchGains g{};
  g.fill(3.0);
  MatchEq eq(2, g, fs);
  ShelfParams p{6000, 0.7071067811865476, -3};
  HighShelf shelf(2, p, fs);
  Crossover x(2, 250, 2000, fs);
  Split bands;
  auto block = in.channels;
  x.split_block(0, block[0], bands.low, bands.mid, bands.high);  // the outputs grow once
  const auto before = test::allocations();
  eq.process_block(block);
  shelf.process_block(block);
  for (std::size_t c = 0; c < 2; ++c) x.split_block(c, block[c], bands.low, bands.mid, bands.high);
  EXPECT_EQ(test::allocations(), before);
}

// A decaying tail is stored as exact zeros once below 1e-30, while the
// output itself is never flushed.
TEST(Filters, RecursionStateIsFlushedBelowTenToTheMinusThirty) {
  Biquad b(low_pass(1000, fs));
  std::vector<double> x = impulse(20000, 1e-25);
  b.process(x);
  EXPECT_EQ(b.y1, 0.0);
  EXPECT_EQ(b.y2, 0.0);
  Biquad c(Coefficients{1.0, 0.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(c.process_sample(1e-31), 1e-31);
  EXPECT_EQ(c.y1, 0.0);
}

}  // namespace
}  // namespace tarvik::core::dsp
