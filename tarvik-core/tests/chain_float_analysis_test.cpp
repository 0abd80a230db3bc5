// The analysis planned from a source held as 32-bit floats, read by pieces
// and shaped again from checkpoints: the plans, checkpoints and facts the
// analysis of the same source as 64-bit doubles gives, to the bit, without
// ever allocating a 64-bit copy of the file.
#include "tarvik/core/chain/float_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>

#include "alloc_count.hpp"
#include "signals.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/chain/shaped_stream.hpp"
#include "tarvik/core/chain/stage_set.hpp"

namespace tarvik::core::chain::preview {
namespace {

enum class Samples { Int16, Int24, Float32 };

// The mix as a file of that sample format would read back.
AudioBuffer as_read_from(AudioBuffer mix, Samples samples) {
  for (auto& channel : mix.channels) {
    for (double& x : channel) {
      if (samples == Samples::Float32) {
        x = static_cast<double>(static_cast<float>(x));
      } else {
        const double full = samples == Samples::Int16 ? 32768.0 : 8388608.0;
        x = std::fmin(std::fmax(std::round(x * full), -full), full - 1.0) / full;
      }
    }
  }
  return mix;
}

enum class Aim { Streaming, Club, Vinyl, Reference, SpectrumShares, ClipWhenNeeded };

// Targets shaped like the profiles (band steering with the shaver; with the
// clipper; the low end narrowed without the shaver), one following a
// reference track with every stage, one taking its band shares from the
// third-octave spectrum, one too loud for the limiter alone that analyses
// again with the clipper.
Target target_for(Aim aim) {
  Target t;
  t.band_share_db = std::array<double, 3>{-0.79, -9.53, -12.64};
  t.match_amount = 0.5;
  t.lufs_i = -14.0;
  t.ceiling_dbtp = -1.0;
  t.shave_peaks = true;
  switch (aim) {
    case Aim::Streaming: break;
    case Aim::Club:
      t.lufs_i = -9.0;
      t.ceiling_dbtp = -0.8;
      t.clip_peaks = true;
      break;
    case Aim::Vinyl:
      t.lufs_i = -13.7;
      t.shave_peaks = false;
      t.low_band_width_db = -25.0;
      break;
    case Aim::Reference:
      t = Target::from_reference(analysis::measure(test::noise_like(44100, 30, 0.2, 5)), -1.0).value();
      t.lufs_i = -11.0;
      t.top_ratio_db = -30.0;
      t.low_band_width_db = -12.0;
      t.shave_peaks = true;
      t.clip_peaks = true;
      break;
    case Aim::SpectrumShares: t.share_estimator = ShareEstimator::DropPowerSum; break;
    case Aim::ClipWhenNeeded:
      t.lufs_i = -5.0;
      t.clip_when_needed = true;
      break;
  }
  return t;
}

std::vector<std::vector<double>> streamed_frames(ShapedStream& stream) {
  std::vector<std::vector<double>> out(stream.channels());
  for (auto block = stream.next(); !block.empty(); block = stream.next()) {
    for (std::size_t c = 0; c < block.size(); ++c) out[c].insert(out[c].end(), block[c].begin(), block[c].end());
  }
  return out;
}

TEST(FloatAnalysis, PlansCheckpointsAndFactsEqualTheDoublesAnalysis) {
  struct Case {
    std::string name;
    Samples samples;
    double rate;
    double seconds;  // none a whole number of seconds
    std::size_t channels;
    Aim aim;
  };
  const Case cases[] = {
      {"24-bit stereo 44.1 kHz, streaming", Samples::Int24, 44100.0, 7.3, 2, Aim::Streaming},
      {"16-bit stereo 44.1 kHz, club", Samples::Int16, 44100.0, 6.71, 2, Aim::Club},
      {"32-bit float stereo 48 kHz, vinyl", Samples::Float32, 48000.0, 6.2, 2, Aim::Vinyl},
      {"24-bit mono 44.1 kHz, club", Samples::Int24, 44100.0, 5.61, 1, Aim::Club},
      {"24-bit stereo 96 kHz, streaming", Samples::Int24, 96000.0, 4.27, 2, Aim::Streaming},
      {"16-bit stereo 96 kHz, vinyl", Samples::Int16, 96000.0, 4.5, 2, Aim::Vinyl},
      {"24-bit stereo 44.1 kHz, a reference track's every stage", Samples::Int24, 44100.0, 8.4, 2, Aim::Reference},
      {"32-bit float stereo 44.1 kHz, shares from the spectrum", Samples::Float32, 44100.0, 6.9, 2,
       Aim::SpectrumShares},
      {"16-bit stereo 44.1 kHz, the clipper when needed", Samples::Int16, 44100.0, 6.3, 2, Aim::ClipWhenNeeded},
  };
  bool left_somewhere = false;
  for (const Case& c : cases) {
    const AudioBuffer mix = as_read_from(test::music_like(c.rate, c.seconds, 0.8, 17, c.channels), c.samples);
    const std::optional<FloatSource> held = held_as_floats(mix);
    ASSERT_TRUE(held.has_value()) << c.name;
    const Target target = target_for(c.aim);

    Recorder expected_checkpoints;
    const ShapeAndPlan expected = shape_and_plan(mix, target, expected_checkpoints, nullptr, 3.0);
    Recorder checkpoints;
    const ShapeAndPlan got = shape_and_plan(*held, target, checkpoints, nullptr, 3.0);

    EXPECT_TRUE(got.plan == expected.plan) << c.name;
    EXPECT_EQ(got.plan.match_gains_db, expected.plan.match_gains_db) << c.name;
    ASSERT_EQ(got.bands.has_value(), expected.bands.has_value()) << c.name;
    if (got.bands) {
      EXPECT_EQ(got.bands->share_db, expected.bands->share_db) << c.name;
      EXPECT_EQ(got.bands->rms_db, expected.bands->rms_db) << c.name;
      EXPECT_EQ(got.bands->peak_db, expected.bands->peak_db) << c.name;
      EXPECT_EQ(got.bands->crest_db, expected.bands->crest_db) << c.name;
    }
    const Shaped& s = got.shaped;
    const Shaped& e = expected.shaped;
    EXPECT_EQ(s.band_gains_db, e.band_gains_db) << c.name;
    EXPECT_EQ(s.mix_spectrum, e.mix_spectrum) << c.name;
    EXPECT_EQ(s.matching, e.matching) << c.name;
    EXPECT_EQ(s.clipper_threshold_db, e.clipper_threshold_db) << c.name;
    EXPECT_EQ(s.clipper_touched_frames, e.clipper_touched_frames) << c.name;
    EXPECT_EQ(s.clipper_ceiling_frames, e.clipper_ceiling_frames) << c.name;
    ASSERT_TRUE(s.lufs.has_value()) << c.name;
    EXPECT_EQ(*s.lufs, analysis::integrated_loudness(e.audio().channels, c.rate)) << c.name;

    EXPECT_EQ(checkpoints.shelf_states.size(), expected_checkpoints.shelf_states.size()) << c.name;
    EXPECT_EQ(checkpoints.multiband_states.size(), expected_checkpoints.multiband_states.size()) << c.name;
    EXPECT_EQ(checkpoints.match_states.size(), expected_checkpoints.match_states.size()) << c.name;
    EXPECT_EQ(checkpoints.width_states.size(), expected_checkpoints.width_states.size()) << c.name;
    ShapedStream stream(source_of(*held), got.plan, checkpoints, 3);
    EXPECT_TRUE(streamed_frames(stream) == e.audio().channels) << c.name;

    const SourceFacts facts = source_facts(pieces_of(*held));
    EXPECT_TRUE(facts.waveform.peaks == analysis::waveform(mix).peaks) << c.name;
    EXPECT_EQ(facts.waveform.frames_per_bin, analysis::waveform(mix).frames_per_bin) << c.name;
    EXPECT_EQ(facts.selection, analysis::default_selection(mix)) << c.name;
    EXPECT_EQ(facts.input_lufs, analysis::integrated_loudness(mix.channels, c.rate)) << c.name;

    // The whole analysis, the master handed on as it is made, and handed on
    // as well when the search renders it anyway (counted in `passes`).
    const auto [expected_master, a] = analyse_consuming(mix, target, 3.0, false);
    const auto collecting = [&c](std::vector<std::vector<double>>& into, std::size_t& next, unsigned& passes) {
      into.assign(c.channels, {});
      return [&into, &next, &passes, &c](const std::vector<std::vector<double>>& block, std::size_t skip,
                                         std::size_t at, std::size_t count) {
        if (at == 0) {
          into.assign(c.channels, {});
          next = 0;
          ++passes;
        }
        EXPECT_EQ(at, next) << c.name;
        next = at + count;
        for (std::size_t ch = 0; ch < block.size(); ++ch) {
          const auto from = block[ch].begin() + static_cast<std::ptrdiff_t>(skip);
          into[ch].insert(into[ch].end(), from, from + static_cast<std::ptrdiff_t>(count));
        }
      };
    };
    std::vector<std::vector<double>> master, last_pass;
    std::size_t next = 0, last_next = 0;
    unsigned renders = 0, passes = 0;
    const Analysis b = analyse_floats(*held, target, 3.0, nullptr, collecting(master, next, renders),
                                      collecting(last_pass, last_next, passes));
    EXPECT_TRUE(master == expected_master.channels) << c.name;
    EXPECT_EQ(renders, 1u) << c.name;
    // The render at the chosen gain when the search made one, once, whole.
    EXPECT_EQ(passes, b.report.gain_choice - 1) << c.name;
    if (passes == 1) {
      EXPECT_EQ(last_next, mix.len()) << c.name;
      EXPECT_TRUE(last_pass == expected_master.channels) << c.name;
    }
    // (The loud target is reached only by the second analysis, with the clipper.)
    if (c.aim == Aim::ClipWhenNeeded) {
      EXPECT_TRUE(a.plan.clipper.has_value()) << c.name;
    }
    EXPECT_TRUE(b.plan == a.plan) << c.name;
    EXPECT_TRUE(b.report == a.report) << c.name;
    EXPECT_EQ(b.input_lufs, a.input_lufs) << c.name;
    EXPECT_EQ(b.bands.has_value(), a.bands.has_value()) << c.name;
    if (a.bands && b.bands) {
      EXPECT_EQ(b.bands->rms_db, a.bands->rms_db) << c.name;
    }
    EXPECT_TRUE(b.waveform.peaks == a.waveform.peaks) << c.name;
    EXPECT_EQ(b.selection, a.selection) << c.name;
    EXPECT_EQ(b.mix_spectrum, a.mix_spectrum) << c.name;
    EXPECT_EQ(b.matching, a.matching) << c.name;
    EXPECT_FALSE(b.trace.has_value()) << c.name;
    EXPECT_EQ(std::tie(b.frames, b.channels, b.sample_rate, b.hop, b.latency_pre, b.limiter_latency),
              std::tie(a.frames, a.channels, a.sample_rate, a.hop, a.latency_pre, a.limiter_latency))
        << c.name;
    EXPECT_EQ(b.checkpoints.limiter_states.size(), a.checkpoints.limiter_states.size()) << c.name;
    EXPECT_EQ(b.checkpoints.match_states.size(), a.checkpoints.match_states.size()) << c.name;
    EXPECT_EQ(b.checkpoints.width_states.size(), a.checkpoints.width_states.size()) << c.name;
    // The limiter's checkpoints: a preview from the middle of the file
    // continues from them as from the doubles analysis' own.
    const std::size_t k = a.checkpoints.limiter_states.size() / 2;
    const std::size_t from = k * a.hop;
    const std::size_t to = std::min<std::size_t>(from + a.hop, mix.len());
    EXPECT_TRUE(StageSet::restored(b, c.channels, k).run(mix.channels, from, to, to, 0, mix.len()) ==
                StageSet::restored(a, c.channels, k).run(mix.channels, from, to, to, 0, mix.len()))
        << c.name;

    // Left to its caller, the render at a searched gain is not made: what it
    // gives (the loudness, so `reached`, and the limiter's checkpoints) is
    // absent, everything else as before. A target that may analyse again
    // with the clipper reads that loudness: its analysis is the same.
    const Analysis u = analyse_floats_unrendered(*held, target, 3.0);
    const bool left = a.report.gain_choice == 2 && c.aim != Aim::ClipWhenNeeded;
    RenderReport report = a.report;
    if (left) report.lufs.reset(), report.reached = false;
    EXPECT_TRUE(u.report == report) << c.name;
    EXPECT_TRUE(u.plan == a.plan) << c.name;
    EXPECT_EQ(u.checkpoints.limiter_states.size(), left ? 0 : a.checkpoints.limiter_states.size()) << c.name;
    EXPECT_EQ(u.checkpoints.multiband_states.size(), a.checkpoints.multiband_states.size()) << c.name;
    EXPECT_EQ(checkpoint_seconds(u.checkpoints), checkpoint_seconds(a.checkpoints)) << c.name;
    ShapedStream again(source_of(*held), u.plan, u.checkpoints, 2);
    EXPECT_TRUE(streamed_frames(again) == e.audio().channels || c.aim == Aim::ClipWhenNeeded) << c.name;
    left_somewhere = left_somewhere || left;
  }
  EXPECT_TRUE(left_somewhere) << "no case's search chose a gain other than its first pass's";
}

// The planning of a 40-second source with every stage and the input's facts
// allocate nothing near a 64-bit channel of the file: the signals they read
// are held a few seconds at a time (the largest room, 12 seconds of doubles,
// is the four 3-second windows of squares the preview selection measures).
TEST(FloatAnalysis, NeverAllocatesAWholeChannelOfDoubles) {
  const AudioBuffer mix = as_read_from(test::music_like(44100.0, 40.0, 0.8, 23), Samples::Int24);
  const FloatSource held = held_as_floats(mix).value();
  const std::uint64_t channel_of_doubles = mix.len() * sizeof(double);
  const Target target = target_for(Aim::Reference);
  test::reset_largest_allocation();
  Recorder checkpoints;
  const ShapeAndPlan got = shape_and_plan(held, target, checkpoints, nullptr, 3.0);
  const SourceFacts facts = source_facts(pieces_of(held));
  const std::uint64_t largest = test::largest_allocation();
  EXPECT_TRUE(got.plan.clipper.has_value() && got.plan.match_gains_db.has_value());
  EXPECT_LT(largest, channel_of_doubles / 2) << "a 64-bit channel is " << channel_of_doubles << " bytes";
  std::printf("largest allocation %llu bytes, a 64-bit channel %llu\n", static_cast<unsigned long long>(largest),
              static_cast<unsigned long long>(channel_of_doubles));
}

}  // namespace
}  // namespace tarvik::core::chain::preview
