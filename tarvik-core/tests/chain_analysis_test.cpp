// The analysis toward a target: music-like mixes land on the streaming
// target under its ceiling (checked on libebur128), the search's fixed
// facts, the retry with the clipper, and what an analysis keeps.
#include "tarvik/core/chain/analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <atomic>
#include <cstdio>
#include <thread>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/progress.hpp"

namespace tarvik::core::chain::preview {
namespace {

// The streaming profile's target: −14 LUFS under −1 dBTP, band balance
// toward the profile's shares, the shaver on.
Target streaming() {
  Target t;
  t.lufs_i = -14.0;
  t.ceiling_dbtp = -1.0;
  t.band_share_db = std::array<double, 3>{-0.79, -9.53, -12.64};
  t.match_amount = 0.5;
  t.shave_peaks = true;
  return t;
}

template <class T>
std::size_t room(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

struct Mix {
  const char* name;
  double rate;
  std::size_t channels;
  double gain;
};

// Must land within the reach tolerance of −14 LUFS and at or under −1 dBTP
// on an independent meter, with at most two limiter passes.
TEST(Analysis, StreamingTargetOnMusicLikeMixes) {
  const Mix mixes[] = {
      {"quiet stereo 44.1", 44100.0, 2, 0.05}, {"loud stereo 48", 48000.0, 2, 1.0},
      {"dynamic mono 44.1", 44100.0, 1, 0.3},  {"quiet mono 48", 48000.0, 1, 0.08},
      {"loud mono 44.1", 44100.0, 1, 0.9},     {"dynamic stereo 48", 48000.0, 2, 0.3},
  };
  for (const auto& m : mixes) {
    SCOPED_TRACE(m.name);
    const AudioBuffer mix = test::music_like(m.rate, 25.0, m.gain, 4, m.channels);
    AnalysisProgress progress;
    const auto [master, a] = analyse_with_progress(mix, streaming(), &progress, 3.0);
    ASSERT_EQ(master.len(), mix.len());
    EXPECT_EQ(master.sample_rate, m.rate);
    ASSERT_TRUE(a.report.lufs.has_value());
    EXPECT_TRUE(a.report.reached) << *a.report.lufs;
    EXPECT_LE(std::fabs(*a.report.lufs + 14.0), reach_tolerance_lu);
    // Where the search stopped on its 0.1 LU rule the master is that close
    // (the prediction meets the render within 0.01 LU).
    if (std::fabs(a.report.candidates.back().lufs + 14.0) <= 0.1) {
      EXPECT_LE(std::fabs(*a.report.lufs + 14.0), 0.11);
    }
    EXPECT_EQ(*a.report.lufs, *analysis::integrated_loudness(master.channels, m.rate));
    // Loudness on libebur128: the same figure as ours to rounding (these
    // masters agree within 1e-4 LU), so it too lands within the reach
    // tolerance. The ceiling on ffmpeg's meter (4× oversampling as BS.1770
    // describes); libebur128's own interpolator reads up to 0.4 dB higher on
    // these band-boosted masters, so it is no referee for the ceiling.
    const auto referee = test::ebur128_measure(master);
    ASSERT_TRUE(referee.integrated_lufs.has_value());
    EXPECT_NEAR(*referee.integrated_lufs, *a.report.lufs, 0.005);
    EXPECT_LE(std::fabs(*referee.integrated_lufs + 14.0), reach_tolerance_lu + 0.005);
    EXPECT_LE(analysis::true_peak_dbtp(master.channels, m.rate), -1.3 + 0.001);  // the limiter's aim
    if (test::have_tool("ffmpeg")) {
      test::TempDir dir;
      test::write_float_wav(dir.path / "master.wav", master);
      const auto ff = test::ffmpeg_ebur128(dir.path / "master.wav");
      ASSERT_TRUE(ff.integrated_lufs.has_value());
      EXPECT_NEAR(*ff.integrated_lufs, *a.report.lufs, 0.05 + 0.005);  // printed with one decimal
      // Its frame figures carry three decimals of the linear peak: the
      // printed value plus that rounding must still be under the ceiling.
      const auto peak = test::ffmpeg_true_peak_dbtp(dir.path / "master.wav");
      ASSERT_TRUE(peak.has_value());
      EXPECT_LE(std::pow(10.0, *peak / 20.0) + 0.0005, std::pow(10.0, -1.0 / 20.0)) << *peak;
    }

    const auto r = progress.read();
    EXPECT_EQ(r.stage, "waveform");
    EXPECT_EQ(r.passes, a.report.gain_choice);
    EXPECT_LE(r.passes, 2);
    EXPECT_EQ(a.plan.gain_db, a.report.gain_db);
    EXPECT_TRUE(a.has_multiband);
    EXPECT_EQ(a.has_width, false);
    EXPECT_TRUE(a.plan.multiband->shaver.has_value());
    EXPECT_EQ(a.latency_pre, static_cast<std::size_t>(std::round(m.rate * 0.0015)));
    EXPECT_EQ(a.limiter_latency, static_cast<std::size_t>(std::round(m.rate * 0.003)) + 24);
    EXPECT_EQ(a.hop, static_cast<std::size_t>(m.rate));
    EXPECT_EQ(a.frames, mix.len());
    const std::size_t seconds = (mix.len() + a.hop - 1) / a.hop;
    EXPECT_EQ(a.checkpoints.multiband_states.size(), seconds);
    EXPECT_EQ(a.checkpoints.limiter_states.size(), seconds);
    EXPECT_TRUE(a.checkpoints.shelf_states.empty());
    ASSERT_TRUE(a.trace.has_value());
    EXPECT_EQ(a.cache_bytes(), 4 * (m.channels * a.frames + a.frames + a.limiter_latency));
    // The gain the master was rendered with predicts its loudness.
    const auto predicted = a.trace->predict(-1.0, 3.0, m.rate, a.report.gain_db);
    ASSERT_TRUE(predicted.has_value());
    EXPECT_NEAR(*predicted, *a.report.lufs, 0.01);
  }
}

TEST(Analysis, SilentInput) {
  const AudioBuffer silent{{std::vector<double>(44100 * 3, 0.0), std::vector<double>(44100 * 3, 0.0)}, 44100.0};
  AnalysisProgress progress;
  const auto [master, a] = analyse_with_progress(silent, streaming(), &progress, 3.0);
  EXPECT_EQ(master.channels, silent.channels);
  EXPECT_FALSE(a.report.lufs.has_value());
  EXPECT_TRUE(a.report.candidates.empty());
  EXPECT_EQ(a.report.gain_choice, 1u);
  EXPECT_FALSE(a.report.reached);
  EXPECT_FALSE(a.trace.has_value());
  EXPECT_EQ(a.cache_bytes(), 0u);
  EXPECT_FALSE(a.input_lufs.has_value());
  EXPECT_EQ(a.plan.gain_db, 0.0);
  EXPECT_EQ(progress.read().passes, 1);
}

// Degenerate inputs analyse without fault: no channels, no frames, shorter
// than one gating block.
TEST(Analysis, DegenerateInputs) {
  const AudioBuffer inputs[] = {
      {{}, 44100.0},
      {{{}, {}}, 44100.0},
      {{std::vector<double>(100, 0.5), std::vector<double>(100, -0.5)}, 48000.0},
  };
  for (const auto& in : inputs) {
    Target t = streaming();
    t.clip_peaks = true;
    t.low_band_width_db = -20.0;
    t.top_ratio_db = -30.0;
    const auto [master, a] = analyse(in, t, 3.0);
    EXPECT_EQ(master.channels.size(), in.channels.size());
    EXPECT_EQ(master.len(), in.len());
    EXPECT_FALSE(a.report.lufs.has_value());
    EXPECT_EQ(a.cache_bytes(), 0u);
    EXPECT_EQ(a.frames, in.len());
  }
}

TEST(Analysis, RetriesWithTheClipperWhenNeeded) {
  // −6 LUFS under −1 dBTP: out of the limiter's reach for a dynamic mix.
  const AudioBuffer mix = test::music_like(44100.0, 20.0, 0.3, 9);
  Target t = streaming();
  t.lufs_i = -6.0;
  t.clip_when_needed = true;
  AnalysisProgress progress;
  const auto [master, a] = analyse_with_progress(mix, t, &progress, 3.0);
  EXPECT_TRUE(a.target.clip_peaks);
  EXPECT_TRUE(a.target.clip_when_needed);
  EXPECT_EQ(a.plan.target, a.target);
  EXPECT_TRUE(a.has_clipper);
  EXPECT_TRUE(a.report.clipper_threshold_db.has_value());
  // The retry starts its count again.
  EXPECT_EQ(progress.read().passes, a.report.gain_choice);
  const auto referee = test::ebur128_measure(master);
  EXPECT_LE(referee.true_peak_dbtp, -1.0);

  // Without the switch the miss is reported, never an error.
  t.clip_when_needed = false;
  const auto [plain, b] = analyse(mix, t, 3.0);
  EXPECT_FALSE(b.report.reached);
  EXPECT_FALSE(b.has_clipper);
  EXPECT_EQ(b.report.gain_choice, 1u);
}

TEST(Analysis, RecordsWhatLaterWorkNeeds) {
  const AudioBuffer mix = test::music_like(48000.0, 6.0, 0.3, 2);
  Target t = streaming();
  t.low_band_width_db = -20.0;
  t.top_ratio_db = -30.0;
  const auto [master, a] = analyse(mix, t, 3.0);
  EXPECT_EQ(a.hop, 48000u);
  EXPECT_EQ(a.selection, analysis::default_selection(mix));
  EXPECT_EQ(a.input_lufs, analysis::integrated_loudness(mix.channels, 48000.0));
  EXPECT_EQ(a.waveform.frames_per_bin, 480u);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_TRUE(a.has_width);
  EXPECT_EQ(a.checkpoints.width_states.size(), 6u);
  EXPECT_EQ(a.plan.width->freq_hz, 150.0);
  EXPECT_FALSE(a.refined_gain_db.has_value());
  EXPECT_TRUE(a.bands.has_value());
  EXPECT_EQ(a.report.band_gains_db, a.plan.multiband->gains_db);
}

// The analysed plan applied again, stage by stage, renders the same master
// bit for bit; re-planning on the same signal plans the same stages.
TEST(Analysis, ShapingUnderItsPlanRendersTheSameMaster) {
  const AudioBuffer mix = test::music_like(44100.0, 8.0, 0.5, 12);
  Target t = streaming();
  t.low_band_width_db = -18.0;
  t.top_ratio_db = -40.0;
  t.clip_peaks = true;
  const auto [master, a] = analyse(mix, t, 3.0);
  ASSERT_TRUE(a.has_shelf && a.has_multiband && a.has_width && a.has_clipper);
  for (const bool replan : {false, true}) {
    Recorder recorder;
    const ShapeUnder under = shape_under_with(mix, a.plan, replan, &recorder);
    EXPECT_EQ(under.clipper->threshold_db, a.plan.clipper->threshold_db);
    EXPECT_EQ(under.shaped.clipper_touched_frames, a.report.clipper_touched_frames);
    EXPECT_EQ(recorder.multiband_states.size(), a.checkpoints.multiband_states.size());
    EXPECT_EQ(recorder.width_states.size(), 8u);
    const auto render =
        limiter_pass(under.shaped.audio(), false, nullptr, nullptr, -1.0, a.plan.gain_db, a.plan.lookahead_ms);
    EXPECT_EQ(render.channels, master.channels) << "replan " << replan;
  }
}

// An analysis given its source to let go is the same analysis: the master,
// the plan, the report, the cache and the input's facts, bit for bit. The
// cases: every stage built (the source released after shaping), no stage at
// all (the source is the shaped signal and stays), and a target that may
// analyse again with the clipper (here it does): a source 32-bit floats
// cannot hold stays whole for it, one of 24-bit samples is given up and
// comes back from its floats; each with the cache and without it. With the cache (the window's make) a
// progress word is given too and ends where analyse_with_progress's does:
// the same passes counted, the same last stage.
TEST(Analysis, GivingUpTheSourceChangesNothing) {
  const auto spectrum = analysis::spectrum30_with(test::music_like(44100.0, 40.0, 0.5, 14), false);
  ASSERT_TRUE(spectrum.has_value());
  Target all = streaming();
  all.low_band_width_db = -18.0;
  all.top_ratio_db = -40.0;
  all.clip_peaks = true;
  MatchReference ref;
  ref.shares_db = spectrum->shares_db;
  all.match_reference = ref;
  Target none;
  none.lufs_i = -14.0;
  none.ceiling_dbtp = -1.0;
  Target retry = streaming();
  retry.lufs_i = -6.0;
  retry.clip_when_needed = true;
  const struct {
    const char* name;
    Target target;
    double rate;
    bool whole_24_bit = false;
  } cases[] = {{"every stage", all, 44100.0},
               {"no stage", none, 48000.0},
               {"clipper retry", retry, 44100.0},
               {"clipper retry, 24-bit", retry, 44100.0, true}};
  // Without a cache the given-up source is also rendered over: once more for
  // the "no stage" case, whose shaped signal is the source itself.
  for (const bool keep_cache : {true, false})
  for (const auto& c : cases) {
    AudioBuffer mix = test::music_like(c.rate, 9.5, 0.3, 4);
    if (c.whole_24_bit) {
      for (auto& ch : mix.channels)
        for (double& x : ch) x = std::round(x * 8388608.0) / 8388608.0;
    }
    AnalysisProgress kept_word, given_word;
    const auto [master, a] = analyse_with_progress(mix, c.target, &kept_word, 3.0);
    const auto [given_master, b] =
        analyse_consuming(AudioBuffer(mix), c.target, 3.0, keep_cache, keep_cache ? &given_word : nullptr);
    if (keep_cache) {
      const ProgressReading kept = kept_word.read(), given = given_word.read();
      EXPECT_GT(kept.passes, 0u) << c.name;
      EXPECT_EQ(std::tuple(given.stage, given.passes), std::tuple(kept.stage, kept.passes)) << c.name;
    }
    if (c.target == all) {
      ASSERT_TRUE(a.has_shelf && a.has_multiband && a.has_match && a.has_width && a.has_clipper);
    }
    EXPECT_EQ(given_master.channels, master.channels) << c.name;
    EXPECT_EQ(given_master.sample_rate, master.sample_rate) << c.name;
    EXPECT_TRUE(b.plan == a.plan) << c.name;
    EXPECT_EQ(b.target, a.target) << c.name;
    EXPECT_EQ(b.report, a.report) << c.name;
    EXPECT_EQ(b.input_lufs, a.input_lufs) << c.name;
    EXPECT_EQ(b.selection, a.selection) << c.name;
    EXPECT_EQ(b.waveform.peaks, a.waveform.peaks) << c.name;
    EXPECT_EQ(b.frames, a.frames) << c.name;
    EXPECT_EQ(b.channels, a.channels) << c.name;
    ASSERT_EQ(b.checkpoints.limiter_states.size(), a.checkpoints.limiter_states.size()) << c.name;
    for (std::size_t k = 0; k < a.checkpoints.limiter_states.size(); ++k) {
      const dsp::Limiter &x = a.checkpoints.limiter_states[k], &y = b.checkpoints.limiter_states[k];
      EXPECT_EQ(std::tuple(y.frames(), y.fast_frames(), y.exact_frames()),
                std::tuple(x.frames(), x.fast_frames(), x.exact_frames()))
          << c.name << ", checkpoint " << k;
    }
    EXPECT_EQ(b.checkpoints.multiband_states.size(), a.checkpoints.multiband_states.size()) << c.name;
    ASSERT_EQ(b.trace.has_value(), keep_cache && a.trace.has_value()) << c.name;
    if (b.trace) {
      EXPECT_EQ(b.trace->channels, a.trace->channels) << c.name;
      EXPECT_EQ(b.trace->trace, a.trace->trace) << c.name;
      EXPECT_EQ(b.trace->band_energy, a.trace->band_energy) << c.name;
      EXPECT_EQ(b.trace->measured, a.trace->measured) << c.name;
    }
  }
}

// The progress word as another thread sees it: the stage codes it shows come
// in the analysis' order (a reader may miss some, never see them out of
// order), the limiter's fraction only rises within a pass, and the count
// ends at the passes made.
TEST(Analysis, ProgressSeenFromAnotherThread) {
  const AudioBuffer mix = test::music_like(44100.0, 40.0, 0.5, 13);
  const AudioBuffer other = test::music_like(44100.0, 40.0, 0.5, 14);
  const auto spectrum = analysis::spectrum30_with(other, false);
  ASSERT_TRUE(spectrum.has_value());
  Target t = streaming();
  t.top_ratio_db = -40.0;
  t.low_band_width_db = -18.0;
  t.clip_peaks = true;
  MatchReference ref;
  ref.shares_db = spectrum->shares_db;
  t.match_reference = ref;

  AnalysisProgress progress;
  progress.word = 0xdeadbeef;  // a word reused from an earlier analysis
  std::atomic<bool> done{false};
  std::vector<std::uint64_t> seen;
  std::thread reader([&] {
    std::uint64_t last = ~std::uint64_t{0};
    while (!done.load()) {
      const std::uint64_t w = progress.word.load(std::memory_order_relaxed);
      if (w != last) seen.push_back(w), last = w;
    }
  });
  const auto [master, a] = analyse_with_progress(mix, t, &progress, 3.0);
  done = true;
  reader.join();
  ASSERT_TRUE(a.has_shelf && a.has_multiband && a.has_match && a.has_width && a.has_clipper);

  std::vector<int> expected = {0, 1, 2, 1, 3, 1, 8, 4, 1, 5, 1, 6, 7};
  if (a.report.gain_choice == 2) expected.push_back(6);
  expected.push_back(9);
  std::size_t at = 0;
  double fraction = -1.0;
  for (const std::uint64_t w : seen) {
    if (w == 0xdeadbeef) continue;  // read before the analysis began
    const int code = static_cast<int>(w & 0xff);
    EXPECT_EQ((w >> 25) & 0x7f, 0u);
    if (at < expected.size() && code == expected[at]) {
      // Still in the same stage: a limiter pass's fraction only rises.
      if (code == 6) {
        const double f = static_cast<double>(w >> 32) / 4294967295.0;
        EXPECT_GE(f, fraction);
        fraction = f;
      }
      continue;
    }
    while (at + 1 < expected.size() && expected[at + 1] != code) ++at;
    ASSERT_LT(at + 1, expected.size()) << "code " << code << " out of order";
    ++at;
    fraction = -1.0;
    if (code == 6) fraction = static_cast<double>(w >> 32) / 4294967295.0;
  }
  const auto r = progress.read();
  EXPECT_EQ(r.stage, "waveform");
  EXPECT_EQ(r.passes, a.report.gain_choice);
  EXPECT_FALSE(r.fraction.has_value());
}

// A checkpoint costs far less than the audio it stands for, per second of
// audio whatever the length (one checkpoint a second): multiband snapshots
// hold no band scratch.
TEST(Analysis, CheckpointsAreSmall) {
  const AudioBuffer mix = test::music_like(44100.0, 60.0, 0.3, 6);
  const auto [master, a] = analyse(mix, streaming(), 3.0);
  ASSERT_EQ(a.checkpoints.multiband_states.size(), 60u);
  std::size_t bytes = 0;
  for (const auto& m : a.checkpoints.multiband_states) bytes += m.bytes_held();
  EXPECT_LT(bytes / 60, 16u * 1024) << "multiband bytes per second of audio";
  // Every list together, per second of audio (the audio itself is 705600
  // bytes per second): the limiter copies dominate.
  for (const auto& l : a.checkpoints.limiter_states) bytes += l.bytes_held();
  for (const auto& m : a.checkpoints.match_states) bytes += m.bytes_held();
  std::printf("checkpoint bytes per second of audio: %zu\n", bytes / 60);
  EXPECT_LT(bytes / 60, 128u * 1024);
}

}  // namespace
}  // namespace tarvik::core::chain::preview
