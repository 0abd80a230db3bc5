// The shaped signal made again by stretches from the checkpoints, on any
// number of threads: bit for bit the whole-file passes' signal.
#include "tarvik/core/chain/shaped_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "chain_fixture.hpp"
#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/gain_search.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/trace_cache.hpp"
#include "tarvik/core/chain/stage_pass.hpp"

namespace tarvik::core::chain::preview {
namespace {

// Every shaping stage (a shaver of 1.5 ms), or the multiband stage alone.
Plan plan_of(bool every_stage) {
  Plan p = test::every_stage_plan(0.0);
  if (every_stage) return p;
  p.shelf.reset();
  p.match_gains_db.reset();
  p.width.reset();
  p.clipper.reset();
  return p;
}

// The stream's blocks one after another, checking that each starts where
// the last ended.
std::vector<std::vector<double>> gathered(ShapedStream& stream) {
  std::vector<std::vector<double>> out;
  for (;;) {
    const std::size_t at = stream.position();
    const auto block = stream.next();
    if (block.empty()) break;
    out.resize(block.size());
    EXPECT_EQ(out[0].size(), at);
    for (std::size_t c = 0; c < block.size(); ++c) out[c].insert(out[c].end(), block[c].begin(), block[c].end());
    EXPECT_EQ(stream.position(), out[0].size());
  }
  return out;
}

TEST(ShapedStream, EqualsTheWholeShapedSignalBitForBit) {
  struct Case {
    std::string name;
    double rate;
    double seconds;  // none a whole number of blocks
    std::size_t channels;
    bool every_stage;
  };
  const Case cases[] = {
      {"stereo 44.1 kHz, every stage", 44100.0, 7.3, 2, true},
      {"stereo 44.1 kHz, multiband alone", 44100.0, 7.3, 2, false},
      {"mono 44.1 kHz, every stage", 44100.0, 5.61, 1, true},
      {"stereo 96 kHz, multiband alone", 96000.0, 4.27, 2, false},
      {"shorter than a block", 48000.0, 0.4, 2, true},
  };
  for (const Case& c : cases) {
    const AudioBuffer mix = test::music_like(c.rate, c.seconds, 0.8, 5, c.channels);
    const Plan plan = plan_of(c.every_stage);
    Recorder recorder;
    // The export's way: the multiband stage on threads, its checkpoints taken there.
    const ShapeUnder whole = shape_under_with(mix, plan, false, &recorder, 3);
    const auto& expected = whole.shaped.audio().channels;
    ASSERT_EQ(expected.size(), c.channels) << c.name;
    for (const unsigned threads : {1U, 3U, 8U}) {
      for (const std::size_t stretch : {std::size_t{1}, std::size_t{2}}) {
        ShapedStream stream(source_of(mix), plan, recorder, threads, stretch);
        EXPECT_EQ(stream.frames(), mix.len());
        const auto got = gathered(stream);
        EXPECT_TRUE(got == expected) << c.name << ", " << threads << " threads, stretches of " << stretch << " s";
        EXPECT_TRUE(stream.next().empty()) << c.name;
      }
    }
  }
}

TEST(ShapedStream, CheckpointsThatDoNotCoverTheSourceAreRefused) {
  const AudioBuffer mix = test::music_like(44100.0, 3.5, 0.8, 7);
  const Plan plan = plan_of(false);
  Recorder recorder;
  shape_under_with(mix, plan, false, &recorder, 1);
  recorder.multiband_states.pop_back();
  EXPECT_THROW(ShapedStream(source_of(mix), plan, recorder, 3, 1), std::invalid_argument);
}

// A read that fails on a shaping thread ends the stream with its failure,
// on every thread count, and never hangs.
TEST(ShapedStream, AFailedReadIsThrownToTheReader) {
  const AudioBuffer mix = test::music_like(44100.0, 6.2, 0.8, 9);
  const Plan plan = plan_of(false);
  Recorder recorder;
  shape_under_with(mix, plan, false, &recorder, 1);
  for (const unsigned threads : {1U, 3U}) {
    ShapingSource source = source_of(mix);
    source.read = [&mix](std::size_t from, std::size_t to, std::vector<std::vector<double>>& into) {
      if (from >= 3 * 44100) throw std::runtime_error("the source went away");
      copy_range(mix.channels, from, to, into);
    };
    ShapedStream stream(std::move(source), plan, recorder, threads, 1);
    EXPECT_THROW(
        {
          for (std::size_t blocks = 0; blocks < 10; ++blocks) stream.next();
        },
        std::runtime_error)
        << threads;
  }
}

// A read that fails while the checkpoints are recorded (the source is read
// and split on a thread of its own) is thrown to the caller, and never hangs;
// with or without the multiband stage.
TEST(ShapedStream, AFailedReadWhileRecordingIsThrownToTheCaller) {
  const AudioBuffer mix = test::music_like(44100.0, 6.2, 0.8, 9);
  for (const bool multiband : {true, false}) {
    Plan plan = plan_of(false);
    plan.shelf = test::every_stage_plan(0.0).shelf;
    if (!multiband) plan.multiband.reset();
    ShapingSource source = source_of(mix);
    source.read = [&mix](std::size_t from, std::size_t to, std::vector<std::vector<double>>& into) {
      if (from >= 3 * 44100) throw std::runtime_error("the source went away");
      copy_range(mix.channels, from, to, into);
    };
    ShapedMeasures measured;
    EXPECT_THROW(record_shaping(source, plan, &measured), std::runtime_error) << multiband;
  }
}

// `audio` quantised as a source of `bits` bits would read (0: rounded to
// 32-bit floats): the values a decoder of such a file gives.
AudioBuffer quantised(AudioBuffer audio, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  for (auto& c : audio.channels) {
    for (double& x : c) {
      x = bits == 0 ? static_cast<double>(static_cast<float>(x))
                    : std::clamp(std::round(x * scale), -scale, scale - 1.0) / scale;
    }
  }
  return audio;
}

// Sources of every kind that 32-bit floats hold exactly: held so, their
// stream is the 64-bit source's whole shaped signal, bit for bit.
TEST(ShapedStream, ASourceHeldAsFloatsGivesTheSameBits) {
  struct Source {
    std::string name;
    int bits;
    double rate;
    double seconds;
    std::size_t channels;
  };
  const Source sources[] = {
      {"16-bit 44.1 kHz stereo", 16, 44100.0, 3.7, 2},
      {"24-bit 48 kHz stereo", 24, 48000.0, 3.2, 2},
      {"32-bit float 44.1 kHz stereo", 0, 44100.0, 2.9, 2},
      {"24-bit 96 kHz mono", 24, 96000.0, 2.6, 1},
  };
  for (const Source& s : sources) {
    const AudioBuffer source = quantised(test::music_like(s.rate, s.seconds, 0.8, 11, s.channels), s.bits);
    const std::optional<FloatSource> held = held_as_floats(source);
    ASSERT_TRUE(held.has_value()) << s.name;
    EXPECT_EQ(held->len(), source.len()) << s.name;
    const Plan plan = plan_of(true);
    Recorder recorder;
    const ShapeUnder whole = shape_under_with(source, plan, false, &recorder, 3);
    ShapedStream stream(source_of(*held), plan, recorder, 3, 1);
    EXPECT_TRUE(gathered(stream) == whole.shaped.audio().channels) << s.name;
    EXPECT_TRUE(widened(*held).channels == source.channels) << s.name;
  }
}

// A sample that a float cannot hold (a 32-bit integer's, a 64-bit float's)
// leaves the source to its 64-bit path, wherever it lies.
TEST(ShapedStream, ASourceFloatsCannotHoldIsNotHeldSo) {
  for (const std::size_t channel : {std::size_t{0}, std::size_t{1}}) {
    AudioBuffer source = quantised(test::music_like(44100.0, 1.5, 0.8, 13), 24);
    source.channels[channel][source.len() - 1] = (1.0 + 0x1p-40) / 3.0;
    EXPECT_FALSE(held_as_floats(source).has_value()) << channel;
    source.channels[channel][source.len() - 1] = std::ldexp(1.0, -31) * 3.0;  // a 32-bit integer's step
    EXPECT_TRUE(held_as_floats(source).has_value()) << channel;
    source.channels[channel][source.len() - 1] = 1.0 - std::ldexp(1.0, -31);  // 2^31 − 1 steps of one
    EXPECT_FALSE(held_as_floats(source).has_value()) << channel;
  }
}

// The first traced pass fed by the stream: the loudness, every rounded trace
// entry, the flush's entries and the checkpoints of the pass over the whole
// shaped signal, to the bit (each checkpoint continued over the same
// frames gives the same samples and requirements).
TEST(ShapedStream, TheFirstTracedPassReadsItAsItReadsTheWholeSignal) {
  for (const bool every_stage : {true, false}) {
    const AudioBuffer mix = test::music_like(44100.0, 6.45, 0.8, 17);
    const Plan plan = plan_of(every_stage);
    Recorder recorder;
    const ShapeUnder whole = shape_under_with(mix, plan, false, &recorder, 3);
    std::vector<dsp::Limiter> whole_states, streamed_states;
    std::vector<float> whole_entries, streamed_entries;
    const LimiterPass a = traced_limiter_measure(whole.shaped.audio(), &whole_states, nullptr, -1.0, 4.5, 3.0,
                                                 &whole_entries);
    ShapedStream stream(source_of(mix), plan, recorder, 3, 2);
    const LimiterPass b = traced_limiter_measure(stream, &streamed_states, nullptr, -1.0, 4.5, 3.0, &streamed_entries);
    ASSERT_TRUE(a.lufs && *a.lufs) << every_stage;
    EXPECT_TRUE(b.lufs == a.lufs) << every_stage;
    EXPECT_TRUE(b.trace == a.trace) << every_stage;
    EXPECT_EQ(streamed_entries.size(), mix.len() + dsp::limiter_latency(44100.0, 3.0)) << every_stage;
    EXPECT_TRUE(streamed_entries == whole_entries) << every_stage;
    ASSERT_EQ(streamed_states.size(), whole_states.size()) << every_stage;
    const std::vector<std::vector<double>> probe{test::sine(997.0, 0.9, 0.0, 44100.0, 700),
                                                 test::sine(431.0, 0.9, 1.0, 44100.0, 700)};
    for (std::size_t k = 0; k < whole_states.size(); ++k) {
      std::vector<std::vector<double>> x = probe, y = probe;
      dsp::LimiterTrace tx, ty;
      whole_states[k].process_block_traced(x, tx);
      streamed_states[k].process_block_traced(y, ty);
      EXPECT_TRUE(x == y && tx.required == ty.required && tx.gains == ty.gains) << every_stage << " checkpoint " << k;
    }
  }
}

// A prediction whose trace is made again, fed by the stream (the replay and
// the trace reading it at a bounded lag): the value of the prediction over
// the whole shaped signal, to the bit, at gains either side of the first
// pass's and on one or several threads.
TEST(ShapedStream, APredictionReadsItAsItReadsTheWholeSignal) {
  for (const bool every_stage : {true, false}) {
    const AudioBuffer mix = test::music_like(44100.0, 9.3, 0.8, 19);
    const Plan plan = plan_of(every_stage);
    Recorder recorder;
    const ShapeUnder whole = shape_under_with(mix, plan, false, &recorder, 3);
    const double g0 = 4.5;
    const LimiterPass first = traced_limiter_measure(whole.shaped.audio(), nullptr, nullptr, -1.0, g0, 3.0);
    ASSERT_TRUE(first.trace.has_value());
    for (const double g : {g0 - 2.5, g0 + 1.75}) {
      for (const unsigned threads : {1U, 3U}) {
        const std::optional<double> expected =
            predict_made_again(whole.shaped.audio().channels, *first.trace, g0, -1.0, 3.0, 44100.0, g, threads);
        ASSERT_TRUE(expected.has_value()) << every_stage << " " << g;
        ShapedStream stream(source_of(mix), plan, recorder, 3, 2);
        const std::optional<double> got = predict_made_again(stream, *first.trace, g0, -1.0, 3.0, g, threads);
        EXPECT_TRUE(got == expected) << every_stage << ", gain " << g << ", " << threads << " threads: " << got.value_or(-999.0) << " against " << *expected;
      }
    }
  }
}

// The render fed by the stream hands on the master the render over the
// whole shaped signal makes, to the bit, frame by frame in order, with the
// same checkpoints.
TEST(ShapedStream, TheRenderReadsItAsItReadsTheWholeSignal) {
  for (const std::size_t channels : {std::size_t{2}, std::size_t{1}}) {
    const AudioBuffer mix = test::music_like(44100.0, 5.55, 0.8, 23, channels);
    const Plan plan = plan_of(true);
    Recorder recorder;
    ShapeUnder whole = shape_under_with(mix, plan, false, &recorder, 3);
    std::vector<dsp::Limiter> streamed_states, whole_states;
    ShapedStream stream(source_of(mix), plan, recorder, 3, 2);
    std::vector<std::vector<double>> master(channels);
    limiter_pass_streamed(stream, &streamed_states, nullptr, -1.0, 5.0, 3.0,
                          [&](const std::vector<std::vector<double>>& block, std::size_t skip, std::size_t at,
                              std::size_t count) {
                            ASSERT_EQ(at, master[0].size());
                            for (std::size_t c = 0; c < channels; ++c) {
                              const auto from = block[c].begin() + static_cast<std::ptrdiff_t>(skip);
                              master[c].insert(master[c].end(), from, from + static_cast<std::ptrdiff_t>(count));
                            }
                          });
    AudioBuffer shaped = *std::move(whole.shaped.owned);
    const auto expected = limiter_pass_in_place(std::move(shaped), &whole_states, nullptr, -1.0, 5.0, 3.0);
    EXPECT_EQ(master[0].size(), mix.len()) << channels;
    EXPECT_TRUE(master == expected) << channels;
    EXPECT_EQ(streamed_states.size(), whole_states.size()) << channels;
    std::vector<std::vector<double>> x(channels, test::sine(997.0, 0.9, 0.0, 44100.0, 500)), y = x;
    for (std::size_t k = 0; k < whole_states.size(); ++k) {
      std::vector<std::vector<double>> a = x, b = y;
      whole_states[k].process_block(a);
      streamed_states[k].process_block(b);
      EXPECT_TRUE(a == b) << channels << " checkpoint " << k;
    }
  }
}

// Every shaping stage's checkpoints recorded without the shaped signal: a
// stream made from them is the whole shaped signal, the loudness and sample
// peak measured beside them are its own, and the clipper's counts are those
// of the clipper run over the whole signal, to the bit.
TEST(ShapedStream, CheckpointsRecordedWithoutTheSignalMakeTheSameStream) {
  struct Case {
    std::string name;
    std::size_t channels;
    bool every_stage;  // else the shelf and the multiband stage
  };
  const Case cases[] = {
      {"stereo, shelf and multiband", 2, false},
      {"mono, shelf and multiband", 1, false},
      {"stereo, every stage", 2, true},
      {"mono, every stage", 1, true},
  };
  for (const Case& c : cases) {
    const AudioBuffer mix = test::music_like(48000.0, 4.71, 0.8, 29, c.channels);
    Plan plan = plan_of(c.every_stage);
    plan.shelf = test::every_stage_plan(0.0).shelf;
    // Low enough to reach under the shaver's ceiling.
    if (c.every_stage) plan.clipper = dsp::ClipperParams{-20.0, 2.0};
    Recorder whole_recorder;
    const ShapeUnder whole = shape_under_with(mix, plan, false, &whole_recorder, 3);
    ShapedMeasures measured;
    const Recorder recorded = record_shaping(source_of(mix), plan, &measured);
    EXPECT_EQ(recorded.shelf_states.size(), whole_recorder.shelf_states.size()) << c.name;
    EXPECT_EQ(recorded.multiband_states.size(), whole_recorder.multiband_states.size()) << c.name;
    EXPECT_EQ(recorded.match_states.size(), whole_recorder.match_states.size()) << c.name;
    EXPECT_EQ(recorded.width_states.size(), whole_recorder.width_states.size()) << c.name;
    ShapedStream stream(source_of(mix), plan, recorded, 3, 1);
    EXPECT_TRUE(gathered(stream) == whole.shaped.audio().channels) << c.name;
    const std::optional<double> expected = analysis::integrated_loudness(whole.shaped.audio().channels, 48000.0);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(measured.lufs, expected) << c.name;
    double peak = 0.0;
    for (const auto& channel : whole.shaped.audio().channels) {
      for (const double x : channel) peak = std::fmax(peak, std::fabs(x));
    }
    EXPECT_EQ(measured.sample_peak, peak) << c.name;
    if (c.every_stage) {
      EXPECT_EQ(std::optional(measured.clipped.touched_frames), whole.shaped.clipper_touched_frames) << c.name;
      EXPECT_EQ(std::optional(measured.clipped.ceiling_frames), whole.shaped.clipper_ceiling_frames) << c.name;
      EXPECT_GT(measured.clipped.touched_frames, 0U) << c.name;
    }
  }
}


// The streamed gain search makes the shaped signal again once per pass that
// is read: when the first pass's gain is kept, its output again only for a
// taker of the master, never for no one, nor for a reader of the master the
// search renders anyway (which is then handed nothing).
// A mix shaped for the streamed gain search, and the search's input toward
// its shaped loudness moved by `db`.
struct SearchedMix {
  AudioBuffer mix = test::music_like(44100.0, 4.3, 0.3, 31);
  Plan plan = plan_of(false);
  ShapedMeasures measured;
  Recorder recorded = record_shaping(source_of(mix), plan, &measured);

  GainSearchInput input(double db) const {
    GainSearchInput out;
    out.target_lufs = measured.lufs.value() + db;
    out.ceiling_dbtp = -1.0;
    out.lookahead_ms = 3.0;
    out.keep_cache = false;
    out.shaped_lufs = measured.lufs;
    return out;
  }
  // A fresh stream of the shaped signal, counted in `made`.
  std::function<std::unique_ptr<ShapedStream>()> streams(int& made) const {
    return [this, &made] {
      ++made;
      return std::make_unique<ShapedStream>(source_of(mix), plan, recorded, 2, 1);
    };
  }
};

TEST(ShapedStream, TheGainSearchMakesItAgainOnlyForAPassThatIsRead) {
  const SearchedMix searched;
  const AudioBuffer& mix = searched.mix;
  // 6 dB down: the limiter leaves the signal alone, the first pass lands.
  const GainSearchInput input = searched.input(-6.0);
  for (const bool taken : {false, true}) {
    for (const bool watched : {false, true}) {
      int made = 0;
      const auto stream = searched.streams(made);
      std::size_t frames = 0;
      const MasterTaker take = [&](const std::vector<std::vector<double>>&, std::size_t, std::size_t,
                                   std::size_t count) { frames += count; };
      std::size_t watched_frames = 0;
      const MasterTaker watch = [&](const std::vector<std::vector<double>>&, std::size_t, std::size_t,
                                    std::size_t count) { watched_frames += count; };
      const GainSearch found = search_gain_streamed(stream, input, nullptr, nullptr, taken ? take : MasterTaker{},
                                                    watched ? watch : MasterTaker{});
      ASSERT_EQ(found.gain_choice, 1u) << taken;
      ASSERT_EQ(found.candidates.size(), 1u) << taken;  // nothing predicted
      EXPECT_EQ(made, taken ? 2 : 1) << taken << watched;
      EXPECT_EQ(frames, taken ? mix.len() : 0u) << taken;
      EXPECT_EQ(watched_frames, 0u) << taken << watched;
    }
  }
}

// A search whose first pass misses renders the master at the gain it
// chooses; left to a caller that renders it itself, it does not, unless a
// taker or a reader of that render is given: the same gain and candidates,
// the loudness only where the render was made.
TEST(ShapedStream, TheGainSearchLeavesTheSearchedRenderToItsCaller) {
  const SearchedMix searched;
  const AudioBuffer& mix = searched.mix;
  // 15 dB up: the limiter holds the peaks down and the first pass misses.
  GainSearchInput input = searched.input(15.0);
  std::optional<GainSearch> rendered;
  int made_rendering = 0;
  for (const bool render : {true, false}) {
    for (const bool taken : {false, true}) {
      input.render_searched = render;
      int made = 0;
      const auto stream = searched.streams(made);
      std::size_t frames = 0;
      const MasterTaker take = [&](const std::vector<std::vector<double>>&, std::size_t, std::size_t,
                                   std::size_t count) { frames += count; };
      std::vector<dsp::Limiter> states;
      const GainSearch found = search_gain_streamed(stream, input, &states, nullptr, taken ? take : MasterTaker{});
      ASSERT_EQ(found.gain_choice, 2u) << render << taken;
      if (!rendered) {
        rendered = found;
        made_rendering = made;
        ASSERT_TRUE(found.lufs.has_value());
        ASSERT_FALSE(states.empty());
        continue;
      }
      const bool made_master = render || taken;
      EXPECT_EQ(made, made_rendering - (made_master ? 0 : 1)) << render << taken;
      EXPECT_EQ(found.gain_db, rendered->gain_db) << render << taken;
      EXPECT_EQ(found.candidates, rendered->candidates) << render << taken;
      EXPECT_EQ(found.lufs, made_master ? rendered->lufs : std::nullopt) << render << taken;
      EXPECT_EQ(found.reached, made_master && rendered->reached) << render << taken;
      EXPECT_EQ(states.empty(), !made_master) << render << taken;
      EXPECT_EQ(frames, taken ? mix.len() : 0u) << render << taken;
    }
  }
}

}  // namespace
}  // namespace tarvik::core::chain::preview
