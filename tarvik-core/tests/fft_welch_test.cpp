// The FFT against the direct DFT and Parseval's identity, the direct DFT
// against the angle formula evaluated term by term, and the Welch spectrum's
// segmentation, one-sided sums and band summaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "signals.hpp"
#include "tarvik/core/analysis/fft.hpp"
#include "tarvik/core/analysis/welch.hpp"

namespace tarvik::core::analysis {
namespace {

std::vector<double> gaussian(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> d;
  std::vector<double> v(n);
  for (double& x : v) x = d(rng);
  return v;
}

// max |a − b| over max |b|, both complex sequences.
double relative_error(const std::vector<double>& ar, const std::vector<double>& ai, const std::vector<double>& br,
                      const std::vector<double>& bi) {
  double err = 0.0, peak = 0.0;
  for (std::size_t k = 0; k < br.size(); ++k) {
    err = std::fmax(err, std::hypot(ar[k] - br[k], ai[k] - bi[k]));
    peak = std::fmax(peak, std::hypot(br[k], bi[k]));
  }
  return err / peak;
}

TEST(Fft, AgreesWithTheDirectDft) {
  for (const std::size_t n : {2, 4, 8, 64, 512, 4096}) {
    auto re = gaussian(n, n), im = gaussian(n, n + 1);
    const auto [dr, di] = dft_direct(re, im);
    fft_radix2(re, im, Twiddles(n));
    EXPECT_LT(relative_error(re, im, dr, di), 1e-9) << n;
  }
}

TEST(Fft, KeepsParsevalsIdentity) {
  for (const std::size_t n : {16, 1024, 32768, 65536}) {
    auto re = gaussian(n, 7), im = gaussian(n, 8);
    double time = 0.0, freq = 0.0;
    for (std::size_t i = 0; i < n; ++i) time += re[i] * re[i] + im[i] * im[i];
    fft_radix2(re, im, Twiddles(n));
    for (std::size_t i = 0; i < n; ++i) freq += re[i] * re[i] + im[i] * im[i];
    EXPECT_NEAR(freq / static_cast<double>(n) / time, 1.0, 1e-12) << n;
  }
}

TEST(Fft, ImpulseGivesAFlatSpectrum) {
  std::vector<double> re{1, 0, 0, 0, 0, 0, 0, 0}, im(8, 0.0);
  fft_radix2(re, im, Twiddles(8));
  EXPECT_EQ(re, std::vector<double>(8, 1.0));
  EXPECT_EQ(im, std::vector<double>(8, 0.0));
}

TEST(Fft, ACosineAtABinLandsInItAndItsMirror) {
  const std::size_t n = 256;
  std::vector<double> re(n), im(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) re[i] = std::cos(2.0 * M_PI * 10.0 * static_cast<double>(i) / n);
  fft_radix2(re, im, Twiddles(n));
  for (std::size_t k = 0; k < n; ++k) {
    const double expected = (k == 10 || k == n - 10) ? n / 2.0 : 0.0;
    EXPECT_NEAR(re[k], expected, 1e-11) << k;
    EXPECT_NEAR(im[k], 0.0, 1e-11) << k;
  }
}

TEST(Fft, LengthsZeroAndOneStayAndMisuseIsAFault) {
  std::vector<double> one{3.5}, one_im{-1.0};
  fft_radix2(one, one_im, Twiddles(1));
  EXPECT_EQ(one[0], 3.5);
  EXPECT_EQ(one_im[0], -1.0);
  std::vector<double> none;
  fft_radix2(none, none, Twiddles(0));
  std::vector<double> six(6), eight(8);
  EXPECT_THROW(fft_radix2(six, six, Twiddles(6)), std::invalid_argument);
  EXPECT_THROW(fft_radix2(eight, six, Twiddles(8)), std::invalid_argument);
  EXPECT_THROW(fft_radix2(eight, eight, Twiddles(16)), std::invalid_argument);
}

// The angle of each term computed as the product j·k × (−2π)/m (the naive
// form); the table reduces j·k mod m first, which moves only the last bits.
TEST(Dft, MatchesTheTermByTermAngleFormula) {
  for (const std::size_t m : {3, 5, 100, 1001}) {
    const auto re = gaussian(m, 1), im = gaussian(m, 2);
    std::vector<double> nr(m), ni(m);
    for (std::size_t k = 0; k < m; ++k)
      for (std::size_t j = 0; j < m; ++j) {
        const double a = static_cast<double>(j * k) * -6.283185307179586 / static_cast<double>(m);
        nr[k] += re[j] * std::cos(a) - im[j] * std::sin(a);
        ni[k] += re[j] * std::sin(a) + im[j] * std::cos(a);
      }
    const auto [dr, di] = dft_direct(re, im);
    EXPECT_LT(relative_error(dr, di, nr, ni), 1e-12) << m;
  }
}

TEST(Dft, ShortOrEmptyImaginaryInput) {
  const std::vector<double> re{1, 2, 3, 4, 5};
  const auto [zr, zi] = dft_direct(re, std::vector<double>{});
  EXPECT_EQ(zr, std::vector<double>(5, 0.0));
  EXPECT_EQ(zi, std::vector<double>(5, 0.0));
  // Only the first two inputs count: X[k] = 1 + 2·e^(−2πik/5).
  const auto [r, i] = dft_direct(re, std::vector<double>{0, 0});
  ASSERT_EQ(r.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_NEAR(r[k], 1 + 2 * std::cos(-2 * M_PI * k / 5), 1e-14);
    EXPECT_NEAR(i[k], 2 * std::sin(-2 * M_PI * k / 5), 1e-14);
  }
}

// Σ psd over the one-sided bins equals n·Σ(window·x)²/S² (Parseval): the
// doubled bins and the single DC and Nyquist bins must be counted right.
double windowed_energy_over_s2(const std::vector<double>& x) {
  const std::size_t n = x.size();
  double mean = 0.0;
  for (const double v : x) mean += v;
  mean /= n;
  double e = 0.0, s = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
    s += w;
    e += std::pow((x[i] - mean) * w, 2);
  }
  return n * e / (s * s);
}

TEST(Welch, OneSegmentKeepsParseval) {
  // Even, odd, power of two and not; noise plus a Nyquist tone.
  for (const std::size_t n : {5000, 4999, 4096, 2, 3}) {
    auto x = gaussian(n, n);
    for (std::size_t i = 0; i < n; ++i) x[i] += (i % 2 ? -3.0 : 3.0);
    const auto w = welch_psd(x, 8192, 44100);
    ASSERT_EQ(w.psd.size(), n / 2 + 1);
    double sum = 0.0;
    for (const double p : w.psd) sum += p;
    EXPECT_NEAR(sum / windowed_energy_over_s2(x), 1.0, 1e-10) << n;
  }
}

TEST(Welch, SegmentCountsFollowTheLength) {
  // (length, segments): the average of the segments' own spectra, bit for bit.
  const auto x = gaussian(12288, 3);
  const auto whole = [&](std::size_t len) { return welch_psd(std::span(x).first(len), 8192, 48000).psd; };
  const auto first = welch_psd(std::span(x).first(8192), 8192, 48000).psd;
  const auto second = welch_psd(std::span(x).subspan(4096, 8192), 8192, 48000).psd;
  EXPECT_EQ(whole(8192), first);     // 1 segment
  EXPECT_EQ(whole(12287), first);    // still 1: the second would end past the signal
  std::vector<double> two(first.size());
  for (std::size_t b = 0; b < two.size(); ++b) two[b] = (first[b] + second[b]) / 2.0;
  EXPECT_EQ(whole(12288), two);      // 2 segments, hop 4096
}

// A signal handed over a piece at a time gives the spectrum of the whole
// one bit for bit, and only the samples the segments cover are asked for.
TEST(Welch, StreamedIsTheWholeSignalsSpectrum) {
  const auto x = gaussian(100001, 8);
  for (const std::size_t segment : {std::size_t{8192}, std::size_t{7}, std::size_t{100}}) {
    for (const std::size_t len : {0, 1, 5, 8191, 8192, 8193, 12287, 12288, 100001}) {
      const auto signal = std::span(x).first(len);
      std::size_t asked = 0;
      const WelchSpectrum streamed = welch_psd_streamed(len, segment, 44100.0, [&](std::span<double> into) {
        ASSERT_LE(asked + into.size(), len);
        std::copy(signal.begin() + static_cast<std::ptrdiff_t>(asked),
                  signal.begin() + static_cast<std::ptrdiff_t>(asked + into.size()), into.begin());
        asked += into.size();
      });
      const WelchSpectrum whole = welch_psd(signal, segment, 44100.0);
      EXPECT_EQ(streamed.psd, whole.psd) << len << " samples, segment " << segment;
      EXPECT_EQ(streamed.freqs, whole.freqs) << len << " samples, segment " << segment;
    }
  }
}

// Signals streamed side by side give each its own spectrum, bit for bit.
TEST(Welch, SignalsStreamedSideBySideGiveEachItsOwnSpectrum) {
  const std::vector<std::vector<double>> x = {gaussian(30001, 4), gaussian(30001, 5), gaussian(30001, 6)};
  for (const std::size_t len : {0, 100, 8192, 30001}) {
    std::size_t asked = 0;
    const auto streamed = welch_psd_streamed(len, welch_segment, 48000.0, x.size(),
                                             [&](std::span<const std::span<double>> into) {
                                               for (std::size_t c = 0; c < x.size(); ++c) {
                                                 ASSERT_EQ(into[c].size(), into[0].size());
                                                 std::copy_n(x[c].begin() + static_cast<std::ptrdiff_t>(asked),
                                                             into[c].size(), into[c].begin());
                                               }
                                               asked += into[0].size();
                                             });
    ASSERT_EQ(streamed.size(), x.size());
    for (std::size_t c = 0; c < x.size(); ++c) {
      const WelchSpectrum alone = welch_psd(std::span(x[c]).first(len), welch_segment, 48000.0);
      EXPECT_EQ(streamed[c].psd, alone.psd) << len << " samples, signal " << c;
      EXPECT_EQ(streamed[c].freqs, alone.freqs) << len << " samples, signal " << c;
    }
  }
}

// The mono mix made a segment at a time gives, bit for bit, what the whole
// mix gives: its spectrum, its band shares and its top-end ratio.
TEST(Welch, MixMadeInPiecesIsTheWholeMixsSpectrum) {
  for (const std::size_t channels : {1, 2, 3}) {
    for (const std::size_t len : {0, 1, 100, 8193, 12288, 70001}) {
      AudioBuffer buffer{{}, 96000.0};
      for (std::size_t c = 0; c < channels; ++c) buffer.channels.push_back(gaussian(len, 20 + c));
      const std::vector<double> mono = buffer.to_mono();
      const WelchSpectrum whole = welch_psd(mono, welch_segment, buffer.sample_rate);
      const WelchSpectrum pieces = welch_psd_of_mix(buffer, welch_segment);
      const std::string where = std::to_string(channels) + " channels, " + std::to_string(len) + " frames";
      EXPECT_EQ(pieces.psd, whole.psd) << where;
      EXPECT_EQ(pieces.freqs, whole.freqs) << where;
      if (len == 0) continue;
      EXPECT_EQ(welch_share_db_of_mix(buffer, 250.0, 2000.0), welch_share_db(mono, 250.0, 2000.0, 96000.0)) << where;
      EXPECT_EQ(top_ratio_db(buffer), top_ratio_db_of_mono(mono, 96000.0)) << where;
    }
  }
}

TEST(Welch, FrequenciesAndTheSmallestSignals) {
  const auto w = welch_psd(std::vector<double>(5000, 0.25), 8192, 44100);
  ASSERT_EQ(w.freqs.size(), 2501u);
  EXPECT_EQ(w.freqs[2500], 22050.0);
  EXPECT_EQ(w.freqs[1], 44100.0 / 5000.0);
  const auto single = welch_psd(std::vector<double>{0.7}, 8192, 44100);
  EXPECT_EQ(single.freqs, std::vector<double>{0.0});
  EXPECT_EQ(single.psd, std::vector<double>{0.0});
  EXPECT_TRUE(welch_psd(std::vector<double>{}, 8192, 44100).psd.empty());
}

TEST(Welch, BandShares) {
  const double fs = 44100;
  const auto tone = test::sine(1000, 0.5, 0, fs, 44100 * 3);
  const auto s = welch_share_db(tone, 250, 2000, fs);
  // Removing each segment's mean (a part of a period) leaves a little
  // window-shaped power at DC: about −58 dB in the low band.
  EXPECT_NEAR(s[1], 0.0, 1e-4);
  EXPECT_LT(s[0], -50.0);
  EXPECT_LT(s[2], -100.0);
  // White noise: shares in proportion to the bands' widths of 0 … 22050 Hz.
  const auto noise = test::white_noise(0.5, 44100 * 30, 11);
  const auto n = welch_share_db(noise, 2205, 11025, fs);
  EXPECT_NEAR(n[0], 10 * std::log10(0.1), 0.1);
  EXPECT_NEAR(n[1], 10 * std::log10(0.4), 0.1);
  EXPECT_NEAR(n[2], 10 * std::log10(0.5), 0.1);
  const std::array<double, 3> none{-200.0, -200.0, -200.0};
  EXPECT_EQ(welch_share_db(std::vector<double>(20000, 0.0), 250, 2000, fs), none);
  EXPECT_EQ(welch_share_db(std::vector<double>{}, 250, 2000, fs), none);
}

TEST(Welch, TopRatio) {
  const double fs = 44100;
  // White noise: 14 kHz of top over 4 kHz of upper mid.
  const AudioBuffer noise{{test::white_noise(0.5, 44100 * 30, 12), test::white_noise(0.5, 44100 * 30, 13)}, fs};
  EXPECT_NEAR(*top_ratio_db(noise), 10 * std::log10(14000.0 / 4000.0), 0.1);
  EXPECT_FALSE(top_ratio_db(AudioBuffer{{std::vector<double>(50000, 0.0)}, fs}));
  // A constant has no power left once each segment's mean is removed (0.25
  // so that the mean is exact).
  EXPECT_FALSE(top_ratio_db(AudioBuffer{{std::vector<double>(50000, 0.25)}, fs}));
  EXPECT_FALSE(top_ratio_db(AudioBuffer{{}, fs}));
  EXPECT_FALSE(top_ratio_db(AudioBuffer{{std::vector<double>{}}, fs}));
}

}  // namespace
}  // namespace tarvik::core::analysis

namespace tarvik::core::analysis {
namespace {

// A textbook iterative radix-2 FFT with the same butterfly arithmetic, one
// butterfly at a time: the vectorised stages must give the same bits.
void reference_fft(std::vector<double>& re, std::vector<double>& im) {
  const std::size_t n = re.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (std::size_t size = 2; size <= n; size <<= 1) {
    for (std::size_t s = 0; s < n; s += size) {
      for (std::size_t k = 0; k < size / 2; ++k) {
        const double angle = static_cast<double>(k * (n / size)) * -6.283185307179586 / static_cast<double>(n);
        const double wr = std::cos(angle), wi = std::sin(angle);
        const std::size_t a = s + k, b = a + size / 2;
        const double tr = wr * re[b] - wi * im[b];
        const double ti = wi * re[b] + wr * im[b];
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] = tr + re[a];
        im[a] = ti + im[a];
      }
    }
  }
}

TEST(Fft, SameBitsAsOneButterflyAtATime) {
  for (const std::size_t n : {2u, 4u, 8u, 16u, 64u, 1024u, 8192u}) {
    auto re = test::white_noise(1.0, n, n), im = test::white_noise(1.0, n, n + 1);
    auto ref_re = re, ref_im = im;
    fft_radix2(re, im, Twiddles(n));
    reference_fft(ref_re, ref_im);
    EXPECT_EQ(re, ref_re) << n;
    EXPECT_EQ(im, ref_im) << n;
  }
}

}  // namespace
}  // namespace tarvik::core::analysis
