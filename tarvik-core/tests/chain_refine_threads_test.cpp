/*
 * Refines an analysis on one thread and on several, and demands the same master and the same
 * analysis down to the bit. Each case analyses a signal, re-plans it for a changed target, and
 * takes the one-thread refinement as the reference for the others. expect_same then compares the
 * stored figures, the checkpoints, and previews and exports made from them, so a state that
 * differs out of sight still shows in the audio. A second test puts the traced limiter pass
 * through the same comparison on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "signals.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace tarvik::core::chain::preview {
namespace {

// Same bits: doubles compared as bytes, so that −0.0, 0.0 and NaNs are told
// apart as a memcmp of the buffers would.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // The sizes are compared first because memcmp reads as many bytes from b as a holds. Empty
  // vectors skip the call, since their data() may be null and memcmp must not be given a null
  // pointer even for zero bytes.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
template <class T>
bool same_bits(const std::vector<std::vector<T>>& a, const std::vector<std::vector<T>>& b) {
  // Equal outer sizes make b[c] valid in the loop. Each inner vector then goes to the flat
  // overload, which checks its own length, so channels of unequal length also count as different.
  if (a.size() != b.size()) return false;
  for (std::size_t c = 0; c < a.size(); ++c) {
    if (!same_bits(a[c], b[c])) return false;
  }
  return true;
}
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Everything refine sets, and what previews read from it: a preview of the
// refined plan from every checkpoint restores every stage's state there.
void expect_same(const AudioBuffer& source, const std::pair<AudioBuffer, Analysis>& one,
                 const std::pair<AudioBuffer, Analysis>& other, const std::string& what) {
  SCOPED_TRACE(what);
  const auto& [m1, a] = one;
  const auto& [m2, b] = other;
  EXPECT_TRUE(same_bits(m1.channels, m2.channels));
  EXPECT_TRUE(same_bits(m1.sample_rate, m2.sample_rate));
  EXPECT_EQ(a.plan, b.plan);
  EXPECT_EQ(a.target, b.target);
  EXPECT_EQ(a.report, b.report);
  EXPECT_EQ(a.report.candidates, b.report.candidates);
  EXPECT_EQ(a.refined_gain_db, b.refined_gain_db);
  EXPECT_EQ(a.mix_spectrum, b.mix_spectrum);
  EXPECT_EQ(a.matching, b.matching);
  EXPECT_EQ(a.input_lufs, b.input_lufs);
  EXPECT_EQ(a.selection, b.selection);
  EXPECT_EQ(std::tuple(a.frames, a.channels, a.hop, a.latency_pre, a.limiter_latency, a.has_match, a.has_shelf,
                       a.has_multiband, a.has_width, a.has_clipper),
            std::tuple(b.frames, b.channels, b.hop, b.latency_pre, b.limiter_latency, b.has_match, b.has_shelf,
                       b.has_multiband, b.has_width, b.has_clipper));
  // Both analyses must have a trace or both lack one; the assertion stops here otherwise, because
  // the block below dereferences both.
  ASSERT_EQ(a.trace.has_value(), b.trace.has_value());
  if (a.trace) {
    EXPECT_TRUE(same_bits(a.trace->channels, b.trace->channels));
    EXPECT_TRUE(same_bits(a.trace->trace, b.trace->trace));
    EXPECT_TRUE(same_bits(a.trace->gain_db, b.trace->gain_db));
    EXPECT_EQ(a.trace->measured, b.trace->measured);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(a.trace->band_energy[i], b.trace->band_energy[i]));
  }
  const Recorder& r = a.checkpoints;
  const Recorder& s = b.checkpoints;
  // For the shelf, and for match and width below, only the number of checkpoints is compared
  // directly. A difference in their contents has to show in the previews at the end, which start
  // from those states.
  EXPECT_EQ(r.shelf_states.size(), s.shelf_states.size());
  // An assertion rather than an expectation, because the loop indexes both vectors by the length
  // of the first.
  ASSERT_EQ(r.multiband_states.size(), s.multiband_states.size());
  for (std::size_t k = 0; k < r.multiband_states.size(); ++k) {
    EXPECT_TRUE(r.multiband_states[k].same_state(s.multiband_states[k])) << "multiband checkpoint " << k;
  }
  EXPECT_EQ(r.match_states.size(), s.match_states.size());
  EXPECT_EQ(r.width_states.size(), s.width_states.size());
  ASSERT_EQ(r.limiter_states.size(), s.limiter_states.size());
  for (std::size_t k = 0; k < r.limiter_states.size(); ++k) {
    EXPECT_TRUE(r.limiter_states[k].same_state(s.limiter_states[k])) << "limiter checkpoint " << k;
  }
  const std::size_t frames = source.len();
  // One window per hop, a little over a third of a hop long: a hop of 300 frames would give 101.
  // The added 1 keeps the window from being empty with a tiny hop, and min cuts the last one at
  // the end of the source. The loop ends only if the hop is above 0.
  for (std::size_t start = 0; start < frames; start += a.hop) {
    const std::size_t end = std::min(frames, start + a.hop / 3 + 1);
    const auto p = preview_plan(a, source, a.plan, start, end);
    const auto q = preview_plan(b, source, b.plan, start, end);
    ASSERT_EQ(p.has_value(), q.has_value());
    if (p) {
      EXPECT_TRUE(same_bits(p->channels, q->channels)) << "preview from " << start;
    }
  }
  // Both exports run on one thread, so a difference here comes from the plans and not from the
  // rendering.
  EXPECT_TRUE(same_bits(export_master(source, a.plan, 1).channels, export_master(source, b.plan, 1).channels));
}

AudioBuffer mono(AudioBuffer b) {
  b.channels.resize(1);
  return b;
}

// Works on its own copy and cuts every channel to the same length. A count above the present
// length would add silence instead, as resize fills with zeros.
AudioBuffer frames_of(AudioBuffer b, std::size_t frames) {
  for (auto& c : b.channels) c.resize(frames);
  return b;
}

Target shaved_streaming() {
  Target t;
  t.lufs_i = -14.0;
  t.ceiling_dbtp = -1.0;
  t.band_share_db = std::array<double, 3>{-0.79, -9.53, -12.64};
  t.shave_peaks = true;
  return t;
}

// The match reference and the band shares come from measured noise; the loudness it yields is then
// overwritten with -11. Top ratio and low band width are set by hand because from_reference leaves
// them empty, and without them the case would not ask for every stage.
Target with_reference() {
  const AudioBuffer reference = tarvik::test::noise_like(44100, 20, 0.2, 5);
  Target t = Target::from_reference(analysis::measure(reference), -1.0).value();
  t.lufs_i = -11.0;
  t.top_ratio_db = -30.0;
  t.low_band_width_db = -12.0;
  t.shave_peaks = true;
  return t;
}

// Source and target are functions, so a signal is synthesised only when its case is reached and
// skipped cases cost nothing.
struct ThreadCase {
  std::string name;
  std::function<AudioBuffer()> source;
  std::function<Target()> target;
  std::function<void(Target&)> change;  // the re-planned target
};

void low_up(Target& t) { t.tone_offset_db[0] = 2.0; }

// Refined with 1, 2 and 8 threads, and (every other case) from a source
// given up with 1 or 8: the same master and analysis, to the bit.
TEST(RefineThreads, SameBitsWithAnyNumberOfThreads) {
  using tarvik::test::music_like;
  const std::vector<ThreadCase> cases = {
      {"multiband with shaver", [] { return music_like(44100, 12, 0.5, 3); }, shaved_streaming, low_up},
      {"multiband without shaver", [] { return music_like(44100, 12, 0.5, 4); },
       [] {
         Target t = shaved_streaming();
         t.shave_peaks = false;
         return t;
       },
       low_up},
      {"every stage, match amount moved", [] { return music_like(44100, 12, 0.5, 11); }, with_reference,
       [](Target& t) { t.match_amount = 0.3; }},
      {"clipper", [] { return music_like(44100, 12, 0.5, 8); },
       [] {
         Target t = shaved_streaming();
         t.clip_peaks = true;
         t.lufs_i = -8.0;
         return t;
       },
       [](Target& t) { t.lufs_i = -7.0; }},
      {"clipper when needed", [] { return music_like(44100, 12, 0.5, 8); },
       [] {
         Target t = shaved_streaming();
         t.clip_when_needed = true;
         return t;
       },
       [](Target& t) { t.lufs_i = -6.0; }},
      {"mono", [] { return mono(music_like(44100, 12, 0.5, 5)); }, shaved_streaming, low_up},
      {"a length between hops", [] { return frames_of(music_like(44100, 10, 0.5, 6), 44100 * 9 + 12345); },
       shaved_streaming, [](Target& t) { t.lufs_i = -13.0; }},
      {"shorter than one block", [] { return frames_of(music_like(44100, 1, 0.5, 7), 9000); }, shaved_streaming,
       low_up},
  };
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer (ten times slower) the cases that run every
  // threaded part: the multiband ahead of its shaver and every other stage.
  constexpr bool whole_table = false;
#else
  constexpr bool whole_table = true;
#endif
  std::vector<unsigned> choices, given_choices;
  for (const ThreadCase& c : cases) {
    // The two cases are picked by their exact names. Renaming one in the table without changing it
    // here would silently drop it from the ThreadSanitizer run.
    if (!whole_table && c.name != "multiband with shaver" && c.name != "every stage, match amount moved") continue;
    SCOPED_TRACE(c.name);
    const AudioBuffer source = c.source();
    const Analysis a = analyse(source, c.target(), 3.0).second;
    Target n = a.target;
    c.change(n);
    const auto r = replan(a, n);
    // When the re-plan is refused, the analysed plan is refined instead, so the case still
    // compares thread counts.
    const Plan plan = r ? r->plan : a.plan;
    const auto one = refine(a, source, plan, 1);
    ASSERT_TRUE(one);
    // Recorded once per case, from the one-thread run. The length of this list also serves as the
    // case counter below, so the push has to come before the test for odd cases.
    choices.push_back(one->second.report.gain_choice);
    for (const unsigned threads : {2u, 8u}) {
      const auto many = refine(a, source, plan, threads);
      ASSERT_TRUE(many);
      expect_same(source, *one, *many, c.name + ", " + std::to_string(threads) + " threads");
    }
    // The source given up (a copy of it): shaped in place, the master
    // rendered into the shaped signal, the cache's trace kept in 32 bits;
    // every other case, on one thread and on eight in turn.
    if (choices.size() % 2 == 1) {
      // With the whole table the list is 1, 3, 5 and 7 long when this is reached: the first and
      // fifth case run on one thread, the third and seventh on eight.
      const unsigned given_threads = choices.size() % 4 == 1 ? 1u : 8u;
      const auto given = refine_consuming(a, source, plan, given_threads);
      ASSERT_TRUE(given);
      given_choices.push_back(given->second.report.gain_choice);
      expect_same(source, *one, *given,
                  c.name + ", the source given up, " + std::to_string(given_threads) + " threads");
    }
  }
  // The table reaches both ends of the gain search: the first render kept,
  // and a second render at the chosen gain.
  if (whole_table) {
    // These depend on what the table's signals and targets lead to. A changed case can make one of
    // them fail although the threads still agree, and the table then needs another case that
    // reaches the lost choice.
    EXPECT_NE(std::ranges::find(choices, 1u), choices.end());
    EXPECT_NE(std::ranges::find(choices, 2u), choices.end());
    EXPECT_NE(std::ranges::find(given_choices, 1u), given_choices.end());
    EXPECT_NE(std::ranges::find(given_choices, 2u), given_choices.end());
  }
}

// The traced limiter pass with its estimates made ahead: the same channels,
// trace and checkpoints as on one thread, whole hops or not.
TEST(RefineThreads, TracedLimiterPassAhead) {
  using namespace tarvik::core::chain;
  // The lengths are 100 frames, one second, and 133077 frames, which is three seconds and 777
  // more. All are cut from four seconds of signal, so none is padded.
  for (const std::size_t frames : {std::size_t{100}, std::size_t{44100}, std::size_t{44100 * 3 + 777}}) {
    const AudioBuffer x = frames_of(tarvik::test::music_like(44100, 4, 0.9, 2), frames);
    std::vector<dsp::Limiter> states_one;
    const LimiterPass one = traced_limiter_pass(x, &states_one, nullptr, -1.0, 6.0, 3.0, 1);
    for (const unsigned threads : {2u, 5u}) {
      SCOPED_TRACE(std::to_string(frames) + " frames, " + std::to_string(threads) + " threads");
      std::vector<dsp::Limiter> states;
      // Apart from its own vector for the states, this call differs from the reference call only
      // in the thread count, so any difference found below comes from the threads.
      const LimiterPass many = traced_limiter_pass(x, &states, nullptr, -1.0, 6.0, 3.0, threads);
      EXPECT_TRUE(same_bits(one.channels, many.channels));
      ASSERT_TRUE(many.trace);
      EXPECT_TRUE(same_bits(*one.trace, *many.trace));
      ASSERT_EQ(states_one.size(), states.size());
      for (std::size_t k = 0; k < states.size(); ++k) EXPECT_TRUE(states_one[k].same_state(states[k]));
    }
  }
}

}  // namespace
}  // namespace tarvik::core::chain::preview
