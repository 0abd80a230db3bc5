#include "tarvik/core/analysis/bands.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "signals.hpp"
#include "tarvik/core/analysis/width.hpp"

namespace tarvik::core::analysis {
namespace {

TEST(BandAnalysis, ToneLandsInItsBand) {
  // Each tone sits where both fourth-order edges of its band pass it within
  // 0.02 dB; the spectrum's groups (250 / 2000 Hz) hold it too.
  struct Case {
    double freq, edge1, edge2;
    std::size_t band;
  };
  for (const Case c : {Case{40, 250, 2000, 0}, Case{1000, 100, 10000, 1}, Case{7001, 250, 1500, 2}}) {
    SCOPED_TRACE(c.freq);
    // 0.5 amplitude: RMS −9.03 dBFS, peak −6.02 dBFS. A
    // 100 ms fade-in keeps the filters' onset ringing out of the peak.
    auto tone = test::sine(c.freq, 0.5, 0, 48000, 48000 * 4);
    for (std::size_t i = 0; i < 4800; ++i) tone[i] *= static_cast<double>(i) / 4800.0;
    const auto buffer = test::same_in_all(tone, 2, 48000);
    // The fade takes a third of 0.1 s of the tone's 4 s of power away.
    const double rms_db = -9.0309 + 10.0 * std::log10(1.0 - 0.1 * (2.0 / 3.0) / 4.0);
    for (const bool use_spectrum : {false, true}) {
      const BandAnalysis b = band_analysis_with(buffer, c.edge1, c.edge2, use_spectrum);
      EXPECT_NEAR(b.share_db[c.band], 0.0, 0.1);
      for (std::size_t other = 0; other < 3; ++other) {
        if (other == c.band) continue;
        EXPECT_LT(b.share_db[other], -20.0);
        EXPECT_LT(b.rms_db[other], b.rms_db[c.band] - 12.0);
      }
      // A crossover band passes the tone well inside it at unit gain.
      EXPECT_NEAR(b.rms_db[c.band], rms_db, 0.03);
      EXPECT_NEAR(b.peak_db[c.band], -6.02, 0.03);
      EXPECT_NEAR(b.crest_db, -6.02 - rms_db, 0.01);
    }
  }
}

TEST(BandAnalysis, SilenceGivesFloorLevels) {
  const BandAnalysis b = band_analysis(AudioBuffer{{std::vector<double>(1000, 0.0)}, 44100}, 250, 2000);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b.share_db[i], -200.0);
    EXPECT_EQ(b.rms_db[i], -200.0);
    EXPECT_EQ(b.peak_db[i], -200.0);
  }
  EXPECT_EQ(b.crest_db, 0.0);
}

}  // namespace
}  // namespace tarvik::core::analysis
