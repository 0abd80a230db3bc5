// The master rendered with its stages side by side against the master
// rendered stage after stage: every sample the same, whatever the number of
// threads, the plan or the file's length.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "alloc_count.hpp"
#include "chain_fixture.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/stage_pipeline.hpp"

namespace {

using namespace tarvik::core;
using chain::Plan;
using tarvik::test::chain_fixture;

// The same bits, not merely equal values (a −0 for a +0 would pass ==).
bool same_buffer_bits(const AudioBuffer& a, const AudioBuffer& b) {
  if (a.channels.size() != b.channels.size() || !(a.sample_rate == b.sample_rate)) return false;
  for (std::size_t c = 0; c < a.channels.size(); ++c) {
    if (a.channels[c].size() != b.channels[c].size()) return false;
    if (std::memcmp(a.channels[c].data(), b.channels[c].data(), a.channels[c].size() * sizeof(double)) != 0)
      return false;
  }
  return true;
}

AudioBuffer first_frames(const AudioBuffer& audio, std::size_t frames, std::size_t channels) {
  AudioBuffer out;
  out.sample_rate = audio.sample_rate;
  for (std::size_t c = 0; c < channels; ++c) out.channels.emplace_back(audio.channels[c].begin(), audio.channels[c].begin() + frames);
  return out;
}

// The plan's gain and limiter alone, without its shaping stages.
Plan without_shaping(Plan plan) {
  plan.shelf.reset();
  plan.multiband.reset();
  plan.match_gains_db.reset();
  plan.width.reset();
  plan.clipper.reset();
  return plan;
}

struct PipelineCase {
  const char* name;
  AudioBuffer source;
  const Plan* plan;
};

// Whole files under every stage and under the limiter alone, and lengths
// from a few seconds to none, for a master made other than beside its source.
std::vector<PipelineCase> pipeline_cases(const tarvik::test::ChainFixture& f, const Plan& bare) {
  const std::size_t hop = static_cast<std::size_t>(f.source.sample_rate);
  return {
      {"every stage, 40 s", f.source, &f.analysis.plan},
      {"the limiter alone, 40 s", f.source, &bare},
      {"a length between seconds", first_frames(f.source, 27 * hop + 123, 2), &f.analysis.plan},
      {"shorter than the shaver's delay", first_frames(f.source, 50, 2), &f.analysis.plan},
      {"no frames", first_frames(f.source, 0, 2), &f.analysis.plan},
      {"mono", first_frames(f.source, 25 * hop + 7, 1), &bare},
  };
}

TEST(StagePipeline, TheMasterIsTheSameBitsWithAnyNumberOfThreads) {
  const auto& f = chain_fixture();
  const Plan& analysed = f.analysis.plan;
  Plan louder = analysed;  // the limiter pressed harder
  louder.gain_db += 3.0;
  const Plan bare = without_shaping(analysed);
  Plan no_shaver = analysed;
  no_shaver.multiband->shaver.reset();
  Plan no_width = analysed;  // the width stage needs two channels
  no_width.width.reset();

  const std::size_t hop = static_cast<std::size_t>(f.source.sample_rate);
  const std::vector<PipelineCase> cases{
      {"every stage, 40 s", f.source, &analysed},
      {"louder", f.source, &louder},
      {"the limiter alone", f.source, &bare},
      {"multiband without its shaver", f.source, &no_shaver},
      {"a length between seconds", first_frames(f.source, 7 * hop + 123, 2), &analysed},
      {"shorter than the shaver's delay", first_frames(f.source, 50, 2), &analysed},
      {"no frames", first_frames(f.source, 0, 2), &analysed},
      {"mono", first_frames(f.source, 5 * hop + 7, 1), &bare},
      {"mono with the multiband", first_frames(f.source, 5 * hop + 7, 1), &no_width},
  };
  for (const PipelineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioBuffer serial = chain::preview::export_master(c.source, *c.plan);
    ASSERT_EQ(serial.len(), c.source.len());
    for (const unsigned threads : {2u, 3u, 8u}) {
      const AudioBuffer side_by_side = chain::preview::export_master(c.source, *c.plan, threads);
      EXPECT_TRUE(same_buffer_bits(side_by_side, serial)) << threads << " threads";
    }
  }
  EXPECT_TRUE(same_buffer_bits(chain::preview::export_master(f.source, analysed, 8), f.master)) << "the analysis' own master";
}

// Observers see the finished master once, in time order, beside the render
// or after it, and the master keeps its bits.
TEST(StagePipeline, ObserversSeeEveryFrameOfTheMasterInOrder) {
  const auto& f = chain_fixture();
  const std::size_t hop = static_cast<std::size_t>(f.source.sample_rate);
  const AudioBuffer source = first_frames(f.source, 7 * hop + 123, 2);
  const AudioBuffer serial = chain::preview::export_master(source, f.analysis.plan);
  for (const unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    AudioBuffer seen[2];
    std::vector<chain::preview::MasterObserver> observers;
    for (AudioBuffer& into : seen) {
      into.channels.resize(2);
      into.sample_rate = source.sample_rate;
      observers.push_back([&into](std::span<const std::vector<double>> block) {
        for (std::size_t c = 0; c < block.size(); ++c)
          into.channels[c].insert(into.channels[c].end(), block[c].begin(), block[c].end());
      });
    }
    const AudioBuffer master = chain::preview::export_master_observed(source, f.analysis.plan, threads, observers);
    EXPECT_TRUE(same_buffer_bits(master, serial));
    for (const AudioBuffer& s : seen) EXPECT_TRUE(same_buffer_bits(s, serial));
  }
}

// The master streamed to observers sees every frame once, in order, with the
// bits of the master made whole, whatever the number of threads and the
// length (also shorter than the room between the stages, and none), and
// quick stages never run so far ahead of a slow one that they overwrite what
// it has yet to read; a stage's throw ends the run. Over a 40-second file no allocation is as
// large as one channel of the master: it is never held.
TEST(StagePipeline, AStreamedMasterIsSeenWholeWithoutBeingHeld) {
  const auto& f = chain_fixture();
  const Plan bare = without_shaping(f.analysis.plan);
  for (const PipelineCase& c : pipeline_cases(f, bare)) {
    SCOPED_TRACE(c.name);
    const AudioBuffer whole = chain::preview::export_master(c.source, *c.plan);
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
      std::size_t at = 0, unequal = 0;
      const chain::preview::MasterObserver compare = [&](std::span<const std::vector<double>> block) {
        ASSERT_EQ(block.size(), whole.channels.size());
        for (std::size_t ch = 0; ch < block.size(); ++ch) {
          ASSERT_LE(at + block[ch].size(), whole.len());
          if (std::memcmp(block[ch].data(), whole.channels[ch].data() + at, block[ch].size() * sizeof(double)) != 0)
            ++unequal;
        }
        at += block[0].size();
      };
      tarvik::test::reset_largest_allocation();
      chain::preview::observe_master(c.source, *c.plan, threads, std::span(&compare, 1));
      EXPECT_EQ(at, whole.len()) << threads << " threads";
      EXPECT_EQ(unequal, 0u) << threads << " threads";
      if (c.source.len() == f.source.len()) {
        EXPECT_LT(tarvik::test::largest_allocation(), c.source.len() * sizeof(double)) << threads << " threads";
      }
    }
  }
  // Quick stages ahead of a slow last one never write over frames it has
  // yet to read: it sees each frame's own value (frame f is 2f + 1).
  AudioBuffer ramp;
  ramp.sample_rate = 1000;
  ramp.channels.assign(2, std::vector<double>(40'500));
  for (auto& channel : ramp.channels)
    for (std::size_t i = 0; i < channel.size(); ++i) channel[i] = static_cast<double>(i);
  std::size_t seen = 0, wrong = 0;
  std::vector<chain::PipeStage> uneven{
      {0, [](std::span<std::vector<double>> block) { for (auto& c : block) for (double& x : c) x *= 2; }, {}},
      {0, [](std::span<std::vector<double>> block) { for (auto& c : block) for (double& x : c) x += 1; }, {}},
      {0, [](std::span<std::vector<double>>) {}, {}},
      {0, [](std::span<std::vector<double>>) {}, {}},
      {0,
       [&](std::span<std::vector<double>> block) {
         std::this_thread::sleep_for(std::chrono::milliseconds(3));
         for (const auto& c : block)
           for (std::size_t i = 0; i < c.size(); ++i) wrong += c[i] != 2.0 * static_cast<double>(seen + i) + 1.0;
         seen += block[0].size();
       },
       {}},
  };
  EXPECT_EQ(chain::stream_stage_pipeline(ramp, uneven, 5), ramp.len());
  EXPECT_EQ(seen, ramp.len());
  EXPECT_EQ(wrong, 0u);

  AudioBuffer source;
  source.sample_rate = 1000;
  source.channels.assign(2, std::vector<double>(30'500, 0.25));
  int blocks = 0;
  std::vector<chain::PipeStage> throwing{
      {0, [&blocks](std::span<std::vector<double>>) {
         if (++blocks == 20) throw std::runtime_error("the twentieth block");
       }, {}}};
  EXPECT_THROW((void)chain::stream_stage_pipeline(source, throwing, 2), std::runtime_error);
}

// A master made in the memory of its source, which the render is given: the
// bits of the master made beside the source, in the memory the source held
// (the source left empty), whatever the number of threads and the length.
TEST(StagePipeline, TheMasterIsMadeInItsSourcesMemory) {
  const auto& f = chain_fixture();
  const Plan bare = without_shaping(f.analysis.plan);
  for (const PipelineCase& c : pipeline_cases(f, bare)) {
    SCOPED_TRACE(c.name);
    const AudioBuffer beside = chain::preview::export_master(c.source, *c.plan);
    for (const unsigned threads : {1u, 3u, 8u}) {
      AudioBuffer given = c.source;
      const double* memory = given.channels[0].data();
      const AudioBuffer master = chain::preview::export_master_in_place(std::move(given), *c.plan, threads);
      EXPECT_TRUE(same_buffer_bits(master, beside)) << threads << " threads";
      if (c.source.len() > 0) {
        EXPECT_EQ(master.channels[0].data(), memory) << threads << " threads";
      }
      EXPECT_TRUE(given.channels.empty());
    }
  }
}

// A master made in storage allocated beforehand is that storage, whatever
// it held (here NaN everywhere), with the bits of one made in fresh memory;
// storage of another shape is not used.
TEST(StagePipeline, TheMasterIsMadeInStorageGivenBeforehand) {
  const auto& f = chain_fixture();
  const std::size_t hop = static_cast<std::size_t>(f.source.sample_rate);
  const AudioBuffer source = first_frames(f.source, 3 * hop + 77, 2);
  const AudioBuffer serial = chain::preview::export_master(source, f.analysis.plan);
  struct Row {
    const char* what;
    std::size_t channels, frames;
    bool used;
  };
  for (const Row r : {Row{"the source's shape", 2, source.len(), true}, Row{"a frame short", 2, source.len() - 1, false},
                      Row{"one channel", 1, source.len(), false}}) {
    SCOPED_TRACE(r.what);
    AudioBuffer storage;
    storage.channels.assign(r.channels, std::vector<double>(r.frames, std::nan("")));
    const double* first = storage.channels[0].data();
    const AudioBuffer master = chain::preview::export_master_observed(source, f.analysis.plan, 3, {}, std::move(storage));
    EXPECT_TRUE(same_buffer_bits(master, serial));
    EXPECT_EQ(master.channels[0].data() == first, r.used);
  }
}

// A stage that throws ends the run with its exception, on any thread; the
// pipeline's own rules are kept.
TEST(StagePipeline, AThrowingStageEndsTheRunAndSourcesMustBeOfOneLength) {
  AudioBuffer source;
  source.sample_rate = 1000;
  source.channels.assign(2, std::vector<double>(10'500, 0.25));
  int blocks = 0;
  std::vector<chain::PipeStage> stages{
      {0, [](std::span<std::vector<double>> block) { for (auto& c : block) for (double& x : c) x *= 2; }, {}},
      {0,
       [&blocks](std::span<std::vector<double>>) {
         if (++blocks == 4) throw std::runtime_error("the fourth block");
       },
       {}},
      {0, [](std::span<std::vector<double>>) {}, {}},
  };
  for (const unsigned threads : {1u, 3u}) {
    blocks = 0;
    try {
      (void)chain::run_stage_pipeline(source, stages, threads);
      ADD_FAILURE() << threads << " threads: no throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "the fourth block");
    }
  }
  std::vector<chain::PipeStage> longer{
      {0, [](std::span<std::vector<double>> block) { block[0].push_back(1.0); }, {}}};
  EXPECT_THROW((void)chain::run_stage_pipeline(source, longer, 2), std::logic_error);
  source.channels[1].pop_back();
  EXPECT_THROW((void)chain::run_stage_pipeline(source, stages, 2), std::invalid_argument);
  // The master falls back to the stages in turn for such a source.
  const auto& f = chain_fixture();
  AudioBuffer uneven = first_frames(f.source, 3 * 44100, 2);
  uneven.channels[1].resize(uneven.channels[1].size() - 10);
  EXPECT_TRUE(same_buffer_bits(chain::preview::export_master(uneven, f.analysis.plan, 4),
                        chain::preview::export_master(uneven, f.analysis.plan)));
}

}  // namespace
