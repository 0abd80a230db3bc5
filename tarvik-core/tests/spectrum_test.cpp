// The third-octave spectrum: its bands, frame geometry, loud-region
// selection, band shares of tones and noise, group shifts, and equality with
// the straightforward method that keeps every frame's spectrum.
#include "tarvik/core/analysis/spectrum.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "signals.hpp"
#include "tarvik/core/analysis/fft.hpp"

namespace tarvik::core::analysis {
namespace {

constexpr double fs = 44100.0;

AudioBuffer stereo(const std::vector<double>& samples, double rate = fs) { return test::same_in_all(samples, 2, rate); }

std::vector<double> tone(double seconds, double dbfs, double rate = fs) {
  return test::sine(1000.0, test::from_db(dbfs), 0.0, rate, static_cast<std::size_t>(seconds * rate));
}

TEST(Spectrum, BandsAreTheTableValues) {
  const std::array<double, 30> centres{
      19.68626640460739,  24.803141437003124, 31.25,  39.37253280921478,  49.60628287400625,  62.5,
      78.74506561842958,  99.21256574801247,  125.0,  157.49013123685916, 198.42513149602493, 250.0,
      314.9802624737183,  396.8502629920499,  500.0,  629.9605249474366,  793.7005259840998,  1000.0,
      1259.9210498948732, 1587.4010519681995, 2000.0, 2519.8420997897465, 3174.8021039363994, 4000.0,
      5039.684199579493,  6349.604207872798,  8000.0, 10079.368399158986, 12699.208415745596, 16000.0};
  EXPECT_EQ(centres_hz(), centres);
  const auto edges = edges_hz();
  EXPECT_EQ(edges[30], 17959.39277294997);
  for (std::size_t k = 0; k < 30; ++k) {
    EXPECT_NEAR(edges[k] / (centres[k] * std::pow(2.0, -1.0 / 6.0)), 1.0, 1e-15) << k;
    EXPECT_LT(edges[k], centres[k]);
    EXPECT_GT(edges[k + 1], centres[k]);
  }
  EXPECT_EQ(band_group(10), 0u);  // 198 Hz
  EXPECT_EQ(band_group(11), 1u);  // 250 Hz is mid
  EXPECT_EQ(band_group(19), 1u);
  EXPECT_EQ(band_group(20), 2u);  // 2000 Hz is high
}

TEST(Spectrum, Percentile) {
  EXPECT_NEAR(percentile(std::vector<double>{4, 1, 3, 2}, 95), 3.85, 1e-12);
  EXPECT_EQ(percentile(std::vector<double>{-12.5}, 95), -12.5);
  EXPECT_EQ(percentile(std::vector<double>{1, 2, 3, 4}, 0), 1.0);
  EXPECT_EQ(percentile(std::vector<double>{1, 2, 3, 4}, 100), 4.0);
  EXPECT_EQ(percentile(std::vector<double>{1, 2, 3}, 50), 2.0);
  EXPECT_TRUE(std::isnan(percentile(std::vector<double>{}, 95)));
  // NaN is no valid level; it must not upset the sort (it sorts last).
  std::vector<double> with_nan(40, 1.0);
  for (std::size_t i = 0; i < with_nan.size(); i += 3) with_nan[i] = NAN;
  with_nan[1] = -5.0;
  EXPECT_EQ(percentile(with_nan, 0), -5.0);
}

TEST(Spectrum, ShortTracksAreSelectedWhole) {
  // 4 × 32768 = 131072 frames at 44.1 kHz is the first length that is not short.
  struct Case {
    std::size_t frames;
    bool is_short;
    std::uint64_t fft_size, analysis_frames;
  };
  for (const Case c : {Case{131071, true, 32768, 6}, Case{131072, false, 32768, 7}, Case{20000, true, 16384, 1},
                       Case{3, true, 2, 2}, Case{1, true, 2, 1}}) {
    const auto s = spectrum30_with(stereo(test::white_noise(0.5, c.frames, 1)), false);
    ASSERT_TRUE(s) << c.frames;
    EXPECT_EQ(s->short_, c.is_short) << c.frames;
    EXPECT_EQ(s->fft_size, c.fft_size) << c.frames;
    EXPECT_EQ(s->frames, c.analysis_frames) << c.frames;
    EXPECT_EQ(s->bins.size(), c.fft_size / 2 + 1);
    if (c.is_short) {
      EXPECT_EQ(s->mode, 2);
      EXPECT_FALSE(s->fell_back);
    }
  }
  // 96 kHz frames are 65536 points.
  EXPECT_EQ(spectrum30_with(stereo(test::white_noise(0.5, 300000, 1), 96000), false)->fft_size, 65536u);
}

TEST(Spectrum, TenSecondsOfConstantLevelFallBack) {
  const auto s = spectrum30_with(stereo(tone(10, -20)), false);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->short_);
  EXPECT_EQ(s->frames, 25u);
  EXPECT_EQ(s->active_frames, 25u);
  EXPECT_NEAR(s->loud_s, 25 * 16384 / fs, 1e-12);  // about 9.3 s
  EXPECT_EQ(s->mode, 2);
  EXPECT_TRUE(s->fell_back);
  EXPECT_EQ(s->selected_s, s->active_s);
}

TEST(Spectrum, SixtySecondsOfConstantLevelTakeTheLoudFrames) {
  const auto s = spectrum30_with(stereo(tone(60, -20)), false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->frames, 160u);
  EXPECT_EQ(s->mode, 0);
  EXPECT_FALSE(s->fell_back);
  EXPECT_NEAR(s->loud_s, 59.44, 0.01);
  EXPECT_EQ(s->selected_s, s->loud_s);
  EXPECT_EQ(s->active_s, s->loud_s);
  // A full-scale-relative stereo sine at −20 dBFS: frame power = 2·a²/2.
  EXPECT_NEAR(s->p95_db, 10 * std::log10(2 * std::pow(test::from_db(-20), 2) / 2), 0.01);
}

TEST(Spectrum, SelectionWidensToNineDecibelsThenToEverything) {
  // 15 s loud, then quieter: the 6 dB region is too short.
  const auto loud = tone(15, -10);
  const auto s9 = spectrum30_with(stereo(test::concat({loud, tone(45, -17)})), false);
  ASSERT_TRUE(s9);
  EXPECT_EQ(s9->mode, 1);
  EXPECT_FALSE(s9->fell_back);
  EXPECT_LT(s9->loud_s, 20.0);
  EXPECT_NEAR(s9->selected_s, s9->active_s, 0.5);
  // 12 dB quieter: outside both, so every active frame.
  const auto s12 = spectrum30_with(stereo(test::concat({loud, tone(45, -22)})), false);
  EXPECT_EQ(s12->mode, 2);
  EXPECT_TRUE(s12->fell_back);
  // Below −70 dB frames are not active at all.
  const auto s_quiet = spectrum30_with(stereo(test::concat({tone(30, -10), tone(30, -90)})), false);
  EXPECT_EQ(s_quiet->mode, 0);
  EXPECT_LT(s_quiet->active_s, 31.0);
  // `whole` takes every active frame without falling back.
  const auto w = spectrum30_with(stereo(test::concat({loud, tone(45, -22)})), true);
  EXPECT_EQ(w->mode, 2);
  EXPECT_FALSE(w->fell_back);
  EXPECT_EQ(w->selected_s, w->active_s);
}

TEST(Spectrum, NothingToMeasureIsAbsent) {
  EXPECT_FALSE(spectrum30_with(stereo(std::vector<double>(200000, 0.0)), false));
  EXPECT_FALSE(spectrum30_with(stereo(test::white_noise(test::from_db(-80), 200000, 2)), false));
  EXPECT_FALSE(spectrum30_with(AudioBuffer{{}, fs}, false));
  EXPECT_FALSE(spectrum30_with(AudioBuffer{{{}, {}}, fs}, false));
  // A channel shorter than channel 0, and rates that are no rates.
  const auto noise = test::white_noise(0.5, 50000, 3);
  EXPECT_FALSE(spectrum30_with(AudioBuffer{{noise, std::vector<double>(noise.begin(), noise.end() - 1)}, fs}, false));
  for (const double rate : {0.0, -44100.0, double(NAN), double(INFINITY), 1e300})
    EXPECT_FALSE(spectrum30_with(AudioBuffer{{noise}, rate}, false)) << rate;
}

TEST(Spectrum, AThousandHertzToneFillsItsBand) {
  const auto s = spectrum30_with(stereo(tone(30, -6)), false);
  ASSERT_TRUE(s);
  EXPECT_GT(s->shares_db[17], -0.1);
  EXPECT_GT(s->group_db[1], -0.01);
  EXPECT_LT(s->group_db[0], -60.0);
  EXPECT_LT(s->group_db[2], -60.0);
  for (std::size_t k = 0; k < 30; ++k) {
    if (k < 16 || k > 18) {
      EXPECT_LT(s->shares_db[k], -40.0) << k;
    }
  }
}

TEST(Spectrum, WhiteNoiseSharesFollowTheBandWidths) {
  const auto buf = AudioBuffer{{test::white_noise(0.5, 44100 * 60, 21), test::white_noise(0.5, 44100 * 60, 22)}, fs};
  const auto s = spectrum30_with(buf, false);
  ASSERT_TRUE(s);
  const auto edges = edges_hz();
  const double span = edges[30] - edges[0];
  // The narrow low bands hold only a few FFT bins (1.35 Hz apart), so only
  // bands from 5 up are held to ±0.5 dB.
  for (std::size_t k = 5; k < 30; ++k)
    EXPECT_NEAR(s->shares_db[k], 10 * std::log10((edges[k + 1] - edges[k]) / span), 0.5) << k;
  for (std::size_t k = 0; k < 5; ++k)
    EXPECT_NEAR(s->shares_db[k], 10 * std::log10((edges[k + 1] - edges[k]) / span), 2.0) << k;
}

TEST(Spectrum, SharesOfNothing) {
  Spectrum30 s;
  s.finish_shares();
  for (const double v : s.shares_db) EXPECT_EQ(v, -200.0);
  for (const double v : s.group_db) EXPECT_EQ(v, -200.0);
  s.powers[3] = 1.0;  // low only
  s.finish_shares();
  EXPECT_EQ(s.shares_db[3], 0.0);
  EXPECT_EQ(s.shares_db[4], -200.0);
  EXPECT_EQ(s.group_db, (std::array<double, 3>{0.0, -200.0, -200.0}));
}

TEST(Spectrum, GroupShifts) {
  const auto s = *spectrum30_with(test::noise_like(fs, 30, 0.3, 5), false);
  EXPECT_EQ(s.shifted_by_group({0, 0, 0}), s);
  const auto up = s.shifted_by_group({3, 0, 0});
  EXPECT_GT(up.group_db[0], s.group_db[0]);
  EXPECT_LT(up.group_db[1], s.group_db[1]);
  EXPECT_LT(up.group_db[2], s.group_db[2]);
  // Every mid and high band falls by the same amount, every low band rises
  // by 3 dB less than that amount.
  const double fall = s.shares_db[11] - up.shares_db[11];
  EXPECT_GT(fall, 0.0);
  for (std::size_t k = 11; k < 30; ++k) EXPECT_NEAR(s.shares_db[k] - up.shares_db[k], fall, 1e-9) << k;
  for (std::size_t k = 0; k < 11; ++k) EXPECT_NEAR(up.shares_db[k] - s.shares_db[k], 3.0 - fall, 1e-9) << k;
  // Bins in the band range move with their group; the others stay.
  const auto edges = edges_hz();
  const double factor = std::pow(10.0, 0.3);
  for (std::size_t b = 0; b < s.bins.size(); ++b) {
    const double f = fs * static_cast<double>(b) / static_cast<double>(s.fft_size);
    const bool low = f >= edges[0] && f < edges[11];
    EXPECT_EQ(up.bins[b], low ? s.bins[b] * factor : s.bins[b]) << b;
  }
  EXPECT_EQ(up.p95_db, s.p95_db);
  EXPECT_EQ(up.frames, s.frames);
}

// The straightforward method: every frame's spectrum kept, the selection
// applied afterwards. The measured spectrum must equal it bit for bit.
std::vector<double> straightforward_bins(const AudioBuffer& buf, std::size_t n, double low_db) {
  const std::size_t hop = n / 2, len = buf.len(), frames = (len - n) / hop + 1;
  std::vector<double> w(n);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = 0.5 - 0.5 * std::cos(static_cast<double>(i) * 6.283185307179586 / static_cast<double>(n));
    s1 += w[i];
    s2 += w[i] * w[i];
  }
  const double scale = 1.0 / (s1 * s1);
  const Twiddles tw(n);
  std::vector<std::vector<double>> spectra;
  std::vector<double> levels;
  for (std::size_t j = 0; j < frames; ++j) {
    std::vector<double> spec(n / 2 + 1, 0.0);
    double power = 0;
    for (const auto& ch : buf.channels) {
      double m = 0;
      for (std::size_t i = 0; i < n; ++i) m += ch[j * hop + i];
      m /= static_cast<double>(n);
      std::vector<double> re(n), im(n, 0.0);
      double e = 0;
      for (std::size_t i = 0; i < n; ++i) {
        re[i] = (ch[j * hop + i] - m) * w[i];
        e += re[i] * re[i];
      }
      power += e / s2;
      fft_radix2(re, im, tw);
      for (std::size_t b = 0; b <= n / 2; ++b) {
        const double p = scale * (re[b] * re[b] + im[b] * im[b]);
        spec[b] += (b == 0 || b == n / 2) ? p : 2 * p;
      }
    }
    spectra.push_back(spec);
    levels.push_back(power > 0 ? 10 * std::log10(power) : -INFINITY);
  }
  std::vector<double> sum(n / 2 + 1, 0.0);
  std::size_t count = 0;
  for (std::size_t j = 0; j < frames; ++j)
    if (levels[j] >= -70 && levels[j] >= low_db) {
      for (std::size_t b = 0; b < sum.size(); ++b) sum[b] += spectra[j][b];
      ++count;
    }
  for (double& v : sum) v = v / static_cast<double>(count);
  return sum;
}

TEST(Spectrum, EqualsKeepingEveryFrame) {
  // Three channels of a mix with a quiet verse and a loud chorus, long enough
  // for a loud selection; a 4-channel short one selected whole.
  const auto mix = test::music_like(fs, 70, 0.8, 31, 3);
  const auto s = *spectrum30_with(mix, false);
  ASSERT_NE(s.mode, 2);
  const double floor = s.p95_db - (s.mode == 0 ? 6.0 : 9.0);
  EXPECT_EQ(s.bins, straightforward_bins(mix, s.fft_size, floor));
  const auto short_mix = test::music_like(fs, 2, 0.8, 32, 4);
  const auto w = *spectrum30_with(short_mix, false);
  EXPECT_EQ(w.bins, straightforward_bins(short_mix, w.fft_size, -70));
  // Band powers are the bins summed within the edges, in bin order.
  std::array<double, 30> powers{};
  const auto edges = edges_hz();
  for (std::size_t b = 0; b < s.bins.size(); ++b) {
    const double f = fs * static_cast<double>(b) / static_cast<double>(s.fft_size);
    for (std::size_t k = 0; k < 30; ++k)
      if (f >= edges[k] && f < edges[k + 1]) powers[k] += s.bins[b];
  }
  EXPECT_EQ(s.powers, powers);
}

}  // namespace
}  // namespace tarvik::core::analysis
