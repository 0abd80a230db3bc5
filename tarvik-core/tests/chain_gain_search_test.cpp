// The loudness-gain search: landing on the target under the ceiling (checked
// on libebur128), its stops and choices, and its prediction against a render.
#include "tarvik/core/chain/gain_search.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/truepeak.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/progress.hpp"
#include "tarvik/core/chain/render_report.hpp"

namespace tarvik::core::chain::preview {
namespace {

GainSearchInput streaming_target() { return {-14.0, -1.0, 3.0, false, {250.0, 2000.0}}; }

TEST(GainSearch, SilenceGoesThroughTheLimiterAtZeroGain) {
  const AudioBuffer silent{{std::vector<double>(44100 * 2, 0.0), std::vector<double>(44100 * 2, 0.0)}, 44100.0};
  AnalysisProgress progress;
  std::vector<dsp::Limiter> states;
  const GainSearch s = search_gain(silent, streaming_target(), &states, &progress);
  EXPECT_FALSE(s.lufs.has_value());
  EXPECT_TRUE(s.candidates.empty());
  EXPECT_EQ(s.gain_db, 0.0);
  EXPECT_EQ(s.gain_choice, 1u);
  EXPECT_FALSE(s.reached);
  EXPECT_FALSE(s.trace.has_value());
  EXPECT_EQ(s.channels, silent.channels);
  EXPECT_EQ(states.size(), 2u);
  EXPECT_EQ(progress.read().passes, 1);
}

TEST(GainSearch, FirstRenderAlreadyOnTarget) {
  // A quiet tone the limiter never touches lands on the target at once.
  const AudioBuffer tone = test::same_in_all(test::sine(440.0, 0.01, 0.0, 48000.0, 48000 * 5), 2, 48000.0);
  GainSearchInput in = streaming_target();
  in.target_lufs = -30.0;
  AnalysisProgress progress;
  const GainSearch s = search_gain(tone, in, nullptr, &progress);
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(s.gain_choice, 1u);
  EXPECT_TRUE(s.reached);
  EXPECT_NEAR(*s.lufs, -30.0, 1e-9);
  EXPECT_EQ(progress.read().stage, "choosing the gain");
  EXPECT_EQ(progress.read().passes, 1);
}

struct SearchMix {
  double rate;
  std::size_t channels;
  double gain;  // quiet, loud or dynamic
  double seconds;
};

// Toward −14 LUFS / −1 dBTP: reached, at most two limiter passes, the master
// under the ceiling on libebur128, and a searched gain's predicted loudness
// equal to its render within 0.01 LU.
TEST(GainSearch, LandsOnTheStreamingTarget) {
  const SearchMix mixes[] = {{44100.0, 2, 0.05, 20.0}, {48000.0, 2, 0.6, 20.0}, {44100.0, 1, 0.25, 20.0},
                       {48000.0, 1, 1.0, 15.0}};
  for (const auto& m : mixes) {
    const AudioBuffer mix = test::music_like(m.rate, m.seconds, m.gain, 21, m.channels);
    AnalysisProgress progress;
    std::vector<dsp::Limiter> states;
    const GainSearch s = search_gain(mix, streaming_target(), &states, &progress);
    ASSERT_TRUE(s.lufs.has_value()) << m.gain;
    EXPECT_TRUE(s.reached) << m.gain << " lufs " << *s.lufs;
    EXPECT_LE(std::fabs(*s.lufs + 14.0), reach_tolerance_lu);
    EXPECT_LE(progress.read().passes, 2);
    EXPECT_EQ(progress.read().passes, s.gain_choice);
    EXPECT_EQ(states.size(), (mix.len() + std::size_t(m.rate) - 1) / std::size_t(m.rate));
    ASSERT_TRUE(s.trace.has_value());
    EXPECT_EQ(s.trace->measured, s.candidates.front());
    if (s.gain_choice == 2) {
      // The chosen candidate was predicted; the render at its gain agrees.
      for (const auto& c : s.candidates) {
        if (c.gain_db == s.gain_db) {
          EXPECT_NEAR(c.lufs, *s.lufs, 0.01) << m.gain;
        }
      }
    }
    const AudioBuffer master{s.channels, m.rate};
    const auto referee = test::ebur128_measure(master);
    EXPECT_NEAR(*referee.integrated_lufs, -14.0, 0.25) << m.gain;
    EXPECT_LE(referee.true_peak_dbtp, -1.0) << m.gain;
  }
}

// Without the prediction cache the search is the same search: the master,
// the gain, the candidates, the checkpoints and the loudness to the bit, on
// one thread and on several, for an open-loop render and for one rendered
// again; only the cache is absent. So is the search that takes the shaped
// signal and renders the master over it.
TEST(GainSearch, NoCacheChangesNothingElse) {
  // The last row's quiet target leaves the limiter idle: the open-loop
  // render is kept.
  const struct {
    SearchMix m;
    double target_lufs;
  } rows[] = {{{44100.0, 2, 0.05, 8.0}, -14.0},
              {{48000.0, 2, 1.0, 8.0}, -14.0},
              {{44100.0, 1, 0.25, 8.0}, -14.0},
              {{44100.0, 2, 0.25, 8.0}, -40.0}};
  bool rendered_again = false, kept_first = false;
  for (const auto& [m, target_lufs] : rows) {
    const AudioBuffer mix = test::music_like(m.rate, m.seconds, m.gain, 21, m.channels);
    for (const unsigned threads : {1u, 3u}) {
      GainSearchInput in = streaming_target();
      in.target_lufs = target_lufs;
      in.threads = threads;
      std::vector<dsp::Limiter> kept_states, bare_states;
      const GainSearch kept = search_gain(mix, in, &kept_states, nullptr);
      in.keep_cache = false;
      const GainSearch bare = search_gain(mix, in, &bare_states, nullptr);
      const std::string what = "gain " + std::to_string(m.gain) + ", threads " + std::to_string(threads);
      ASSERT_TRUE(kept.trace.has_value()) << what;
      EXPECT_FALSE(bare.trace.has_value()) << what;
      EXPECT_EQ(bare.channels, kept.channels) << what;
      EXPECT_EQ(bare.gain_db, kept.gain_db) << what;
      EXPECT_EQ(bare.gain_choice, kept.gain_choice) << what;
      EXPECT_EQ(bare.lufs, kept.lufs) << what;
      EXPECT_EQ(bare.candidates.size(), kept.candidates.size()) << what;
      EXPECT_EQ(bare_states.size(), kept_states.size()) << what;
      // The shaped signal given up: rendered over, the same search.
      std::vector<dsp::Limiter> given_states;
      const GainSearch given = search_gain_consuming(AudioBuffer(mix), in, &given_states, nullptr);
      EXPECT_EQ(given.channels, kept.channels) << what;
      EXPECT_EQ(given.gain_db, kept.gain_db) << what;
      EXPECT_EQ(given.gain_choice, kept.gain_choice) << what;
      EXPECT_EQ(given.lufs, kept.lufs) << what;
      EXPECT_EQ(given.reached, kept.reached) << what;
      EXPECT_EQ(given.candidates, kept.candidates) << what;
      ASSERT_EQ(given_states.size(), kept_states.size()) << what;
      for (std::size_t k = 0; k < kept_states.size(); ++k) {
        const dsp::Limiter &x = kept_states[k], &y = given_states[k];
        EXPECT_EQ(std::tuple(y.frames(), y.fast_frames(), y.exact_frames()),
                  std::tuple(x.frames(), x.fast_frames(), x.exact_frames()))
            << what << ", checkpoint " << k;
      }
      rendered_again = rendered_again || kept.gain_choice == 2;
      kept_first = kept_first || (kept.gain_choice == 1 && threads == 1);
    }
  }
  EXPECT_TRUE(rendered_again) << "no mix took the second render: the table misses that path";
  EXPECT_TRUE(kept_first) << "no mix kept the open-loop render on one thread: the table misses that path";
}

// A cache written out as it is made: the master, the gain and the
// candidates are the held search's, the values written are the held cache's
// to the bit and it predicts the same; the search keeps none of them. A
// writer that fails half way leaves the cache made in memory as without one.
TEST(GainSearch, ACacheWrittenOutIsTheHeldOne) {
  struct Written {
    std::vector<std::vector<float>> signal;
    std::vector<float> trace;
    std::size_t fail_at = std::numeric_limits<std::size_t>::max();  // the signal write that fails
    std::size_t writes = 0;
    std::size_t trace_fail_at = std::numeric_limits<std::size_t>::max();  // the trace write that fails
    std::size_t trace_writes = 0;
  };
  // A writer that takes everything, one whose third signal write fails, and
  // one whose third trace write fails (the trace goes out a block at a time,
  // never held whole).
  enum class Fails { none, signal, trace };
  const AudioBuffer mix = test::music_like(48000.0, 9.0, 0.5, 27, 2);
  for (const unsigned threads : {1u, 3u}) {
    for (const Fails fails : {Fails::none, Fails::signal, Fails::trace}) {
      const bool failing = fails != Fails::none;
      const std::string what = "threads " + std::to_string(threads) + ", fails " + std::to_string(int(fails));
      GainSearchInput in = streaming_target();
      in.threads = threads;
      const GainSearch held = search_gain_consuming(AudioBuffer(mix), in, nullptr, nullptr);
      ASSERT_TRUE(held.trace) << what;
      auto out = std::make_shared<Written>();
      out->signal.assign(2, std::vector<float>(mix.len()));
      if (fails == Fails::signal) out->fail_at = 2;
      if (fails == Fails::trace) out->trace_fail_at = 2;
      std::mutex writing;
      CacheWriter writer;
      writer.signal = [out, &writing](std::size_t c, std::size_t from, std::span<const float> values) {
        const std::scoped_lock hold(writing);
        if (out->writes++ == out->fail_at) return false;
        std::ranges::copy(values, out->signal[c].begin() + static_cast<std::ptrdiff_t>(from));
        return true;
      };
      writer.trace = [out](std::size_t from, std::span<const float> values) {
        if (out->trace_writes++ == out->trace_fail_at) return false;
        out->trace.resize(from + values.size());
        std::ranges::copy(values, out->trace.begin() + static_cast<std::ptrdiff_t>(from));
        return true;
      };
      writer.stored = [out](std::size_t entries) {
        auto stored = std::make_shared<StoredCache>();
        stored->channels = out->signal.size();
        stored->frames = out->signal[0].size();
        stored->entries = entries;
        stored->read_signal = [out](std::size_t c, std::size_t from, std::span<float> into) {
          std::copy_n(out->signal[c].begin() + static_cast<std::ptrdiff_t>(from), into.size(), into.begin());
        };
        stored->read_trace = [out](std::size_t from, std::span<float> into) {
          std::copy_n(out->trace.begin() + static_cast<std::ptrdiff_t>(from), into.size(), into.begin());
        };
        return std::shared_ptr<const StoredCache>(stored);
      };
      in.cache_writer = &writer;
      const GainSearch given = search_gain_consuming(AudioBuffer(mix), in, nullptr, nullptr);
      EXPECT_EQ(given.channels, held.channels) << what;
      EXPECT_EQ(given.gain_db, held.gain_db) << what;
      EXPECT_EQ(given.candidates, held.candidates) << what;
      ASSERT_TRUE(given.trace) << what;
      EXPECT_EQ(given.trace->band_energy, held.trace->band_energy) << what;
      EXPECT_EQ(given.trace->measured, held.trace->measured) << what;
      if (failing) {
        EXPECT_FALSE(given.trace->stored) << what;
        EXPECT_EQ(given.trace->channels, held.trace->channels) << what;
        EXPECT_EQ(given.trace->trace, held.trace->trace) << what;
        continue;
      }
      ASSERT_TRUE(given.trace->stored) << what;
      EXPECT_EQ(given.trace->bytes(), 0u) << what;
      EXPECT_EQ(out->signal, held.trace->channels) << what;
      EXPECT_EQ(out->trace, held.trace->trace) << what;
      EXPECT_GE(out->trace_writes, 9u) << what << ": one write a second of the 9-second signal";
      for (const double g : {held.gain_db - 2.0, held.gain_db + 3.0}) {
        const auto a = held.trace->predict(-1.0, 3.0, 48000.0, g);
        const auto b = given.trace->predict(-1.0, 3.0, 48000.0, g);
        ASSERT_TRUE(a && b) << what;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*a), std::bit_cast<std::uint64_t>(*b)) << what;
      }
    }
  }
}

TEST(GainSearch, UnreachableTargetKeepsTheOpenLoopGainWithoutClipper) {
  // −4 LUFS under −1 dBTP is beyond what the limiter can give dynamic music.
  const AudioBuffer mix = test::music_like(44100.0, 15.0, 0.3, 8);
  GainSearchInput in = streaming_target();
  in.target_lufs = -4.0;
  const double l0 = *analysis::integrated_loudness(mix.channels, 44100.0);
  const GainSearch s = search_gain(mix, in, nullptr, nullptr);
  EXPECT_FALSE(s.reached);
  EXPECT_EQ(s.gain_choice, 1u);
  EXPECT_EQ(s.gain_db, -4.0 - l0);
  EXPECT_GE(s.candidates.size(), 2u);
  EXPECT_EQ(*s.lufs, s.candidates.front().lufs);

  // With a clipper in the plan the nearest candidate is rendered instead.
  in.has_clipper = true;
  AnalysisProgress progress;
  const GainSearch c = search_gain(mix, in, nullptr, &progress);
  double best = INFINITY;
  GainCandidate nearest{};
  for (const auto& k : c.candidates) {
    if (std::fabs(-4.0 - k.lufs) < best) best = std::fabs(-4.0 - k.lufs), nearest = k;
  }
  EXPECT_EQ(c.gain_db, nearest.gain_db);
  EXPECT_EQ(c.gain_choice, nearest.gain_db == c.candidates.front().gain_db ? 1u : 2u);
  EXPECT_EQ(progress.read().passes, c.gain_choice);
}

}  // namespace
}  // namespace tarvik::core::chain::preview
