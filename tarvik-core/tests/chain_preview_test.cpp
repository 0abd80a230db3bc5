/*
 * Renders short selections of a fixture file from a stored analysis and compares them with the
 * same frames of a full export. The fixture supplies the source, the analysis and the finished
 * master, and tests copy its plan or audio before altering them. A selection first gets a window
 * of frames to render, then goes to preview_plan with the whole file, or to preview_plan_in with
 * just that window and its offset. The analysed plan must match its export exactly, edited plans
 * to within 1e-3.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "chain_fixture.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace {

using namespace tarvik::core;
using namespace tarvik::core::chain::preview;
using chain::Plan;
using chain::PreviewError;
using tarvik::test::chain_fixture;

// Frames [start, end) of every channel.
std::vector<std::vector<double>> cut(const AudioBuffer& audio, std::size_t start, std::size_t end) {
  // Copies the frames, so the result can serve as expected output or as a region of its own. Needs
  // start <= end <= the channel length, since the iterators are not checked.
  std::vector<std::vector<double>> out;
  for (const auto& c : audio.channels) out.emplace_back(c.begin() + start, c.begin() + end);
  return out;
}

// The shape is taken from a, so b needs at least as many channels and frames.
double largest_difference(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  double d = 0.0;
  for (std::size_t c = 0; c < a.size(); ++c) {
    for (std::size_t i = 0; i < a[c].size(); ++i) d = std::fmax(d, std::fabs(a[c][i] - b[c][i]));
  }
  return d;
}

// Random selections of a file of `frames` frames, with the file's first and
// last frames among them.
std::vector<std::pair<std::size_t, std::size_t>> selections(std::size_t frames, double rate, unsigned seed) {
  // A fixed seed with plain modulo, rather than a library distribution, gives the same selections
  // under every standard library.
  std::mt19937_64 random(seed);
  // Three seconds, 132300 frames at 44.1 kHz. The file must be at least this long, or frames -
  // longest below would wrap around.
  const std::size_t longest = static_cast<std::size_t>(rate * 3);
  std::vector<std::pair<std::size_t, std::size_t>> out{{0, longest},           {frames - longest, frames},
                                                       {0, 1},                {frames - 1, frames},
                                                       {frames - 400, frames - 5}};  // ends within the delays
  for (int i = 0; i < 8; ++i) {
    // The start is at most frames - 2 and the end at least start + 1, so a selection is never
    // empty; min holds the end inside the file.
    const std::size_t start = random() % (frames - 1);
    const std::size_t end = std::min(frames, start + 1 + random() % longest);
    out.emplace_back(start, end);
  }
  return out;
}

// Guards the other tests: they dereference the multiband stage, and a missing stage would let them
// pass without exercising it.
TEST(Preview, FixtureBuildsEveryStage) {
  const auto& f = chain_fixture();
  EXPECT_TRUE(f.analysis.has_shelf);
  EXPECT_TRUE(f.analysis.has_multiband);
  EXPECT_TRUE(f.analysis.plan.multiband && f.analysis.plan.multiband->shaver);
  EXPECT_TRUE(f.analysis.has_match);
  EXPECT_TRUE(f.analysis.has_width);
  EXPECT_TRUE(f.analysis.has_clipper);
  EXPECT_GT(f.analysis.latency_pre, 0u);
}

TEST(Preview, AnalysedPlanIsTheMasterBitForBit) {
  const auto& f = chain_fixture();
  const Analysis& a = f.analysis;
  const AudioBuffer exported = export_master(f.source, a.plan);
  ASSERT_EQ(exported.channels, f.master.channels);  // the analysis' own master
  for (const auto& [start, end] : selections(a.frames, a.sample_rate, 1)) {
    const auto p = preview_plan(a, f.source, a.plan, start, end);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->channels, cut(exported, start, end)) << start << ".." << end;
    // Rendering the analysed plan resumes at the last multiple of the hop at or before the
    // selection, so the run-in stays below one hop. With hop 44100, a start of 100000 resumes at
    // 88200 and runs in over 11800 frames.
    EXPECT_LT(p->run_in, a.hop);
    const auto [from, to] = preview_window(a, a.plan, start, end);
    EXPECT_EQ(p->run_in, start - from);
    EXPECT_EQ(p->run_out, to - end);
    EXPECT_EQ(p->rendered, to - from);
    EXPECT_EQ(p->sample_rate, a.sample_rate);
  }
}

// Other plans start 20 s ahead from fresh limiters (and fresh shaping for
// other shaping), so they need not equal the export bit for bit; the test
// reports how far they are.
TEST(Preview, OtherPlansAgainstTheirExport) {
  const auto& f = chain_fixture();
  const Analysis& a = f.analysis;
  Plan louder = a.plan;
  // Only the gain changes, so this plan keeps the analysed shaping. The next one is copied from it
  // and alters the multiband and width stages too, which makes its shaping differ.
  louder.gain_db += 1.5;
  Plan reshaped = louder;
  reshaped.multiband->gains_db = {1.0, -0.5, -0.5};
  reshaped.width.reset();
  for (const Plan* plan : std::array<const Plan*, 2>{&louder, &reshaped}) {
    const AudioBuffer exported = export_master(f.source, *plan);
    double worst = 0.0;
    for (const auto& [start, end] : selections(a.frames, a.sample_rate, 2)) {
      const auto p = preview_plan(a, f.source, *plan, start, end);
      ASSERT_TRUE(p) << p.error().message();
      // The bound is 21 s because a plan with the same shaping goes back 20 s and then down to a
      // checkpoint, up to one hop further.
      EXPECT_LE(p->run_in, static_cast<std::size_t>(21 * a.sample_rate));
      worst = std::fmax(worst, largest_difference(p->channels, cut(exported, start, end)));
    }
    RecordProperty(plan == &louder ? "same_shaping_max_diff" : "other_shaping_max_diff", std::to_string(worst));
    std::printf("%s: largest difference from the export %.3e\n", plan == &louder ? "same shaping" : "other shaping",
                worst);
    // 1e-3 is 60 dB below an amplitude of 1.0.
    EXPECT_LT(worst, 1e-3);
  }
}

TEST(Preview, RegionEqualsWholeFile) {
  const auto& f = chain_fixture();
  const Analysis& a = f.analysis;
  Plan louder = a.plan;
  louder.gain_db += 1.0;
  for (const Plan* plan : std::array<const Plan*, 2>{&a.plan, &louder}) {
    for (const auto& [start, end] : selections(a.frames, a.sample_rate, 3)) {
      const auto [from, to] = preview_window(a, *plan, start, end);
      // The region holds only frames [from, to), so its frame 0 is file frame from; that offset
      // must be passed along, as start and end still count from the file's beginning.
      AudioBuffer region{cut(f.source, from, to), f.source.sample_rate};
      const auto whole = preview_plan(a, f.source, *plan, start, end);
      const auto part = preview_plan_in(a, region, from, *plan, start, end);
      ASSERT_TRUE(whole && part);
      EXPECT_EQ(whole->channels, part->channels);
      EXPECT_EQ(whole->run_in, part->run_in);
      EXPECT_EQ(whole->run_out, part->run_out);
    }
  }
}

TEST(Preview, WindowFollowsThePlan) {
  const auto& f = chain_fixture();
  const Analysis& a = f.analysis;
  const std::size_t delays = a.latency_pre + a.limiter_latency;
  Plan gain_only = a.plan;
  gain_only.gain_db -= 2.0;
  // The analysis holds a 44.1 kHz file, hop 44100.
  ASSERT_EQ(a.hop, 44100u);
  // 100000 / 44100 is 2.27, so the window starts at 2 × 44100 = 88200. Past the selection it takes
  // in both delays, since the last selected frames leave the chain that much later.
  EXPECT_EQ(preview_window(a, a.plan, 100000, 200000), (std::pair<std::size_t, std::size_t>(88200, 200000 + delays)));
  // Going back 20 s is 882000 frames, which would fall before the file, so the window starts at 0.
  EXPECT_EQ(preview_window(a, gain_only, 100000, 200000).first, 0u);
  // 1000000 − 882000 = 118000, then down to the checkpoint at 88200, where stored shaping can be
  // picked up.
  EXPECT_EQ(preview_window(a, gain_only, 1000000, 1100000).first, 88200u);
  Plan reshaped = a.plan;
  reshaped.multiband->shaver.reset();
  // Changed shaping has no checkpoint to use, so the start stays at exactly 118000. With the
  // shaver gone the stages before the limiter add no delay, leaving only the limiter's at the end.
  EXPECT_EQ(preview_window(a, reshaped, 1000000, 1100000),
            (std::pair<std::size_t, std::size_t>(118000, 1100000 + a.limiter_latency)));
  // Near the end the window stops at the file's end.
  EXPECT_EQ(preview_window(a, a.plan, a.frames - 10, a.frames).second, a.frames);
}

TEST(Preview, Refusals) {
  const auto& f = chain_fixture();
  const Analysis& a = f.analysis;
  const std::size_t n = a.frames;
  const double rate = a.sample_rate;
  // Compares errors by their debug text, which checks both the kind and the values carried; a
  // success reads "ok" and so matches no expected error.
  auto err = [](const std::expected<Preview, PreviewError>& r) { return r ? std::string("ok") : r.error().debug(); };
  using E = PreviewError;
  auto want = [](auto kind) { return E{kind}.debug(); };

  EXPECT_EQ(err(preview_plan(a, f.source, a.plan, 5, 5)), want(E::EmptySelection{5, 5}));
  EXPECT_EQ(err(preview_plan(a, f.source, a.plan, 0, n + 1)), want(E::OutOfRange{n + 1, n}));
  AudioBuffer mono{{f.source.channels[0]}, rate};
  EXPECT_EQ(err(preview_plan(a, mono, a.plan, 0, 10)), want(E::WrongChannels{2, 1}));
  AudioBuffer ragged = f.source;
  ragged.channels[1].pop_back();
  // The reported length is n although the second channel has only n - 1 frames: unequal channels
  // are refused even when the first has the right length.
  EXPECT_EQ(err(preview_plan(a, ragged, a.plan, 0, 10)), want(E::WrongFile{n, rate}));
  AudioBuffer shorter = f.source;
  for (auto& c : shorter.channels) c.pop_back();
  EXPECT_EQ(err(preview_plan(a, shorter, a.plan, 0, 10)), want(E::WrongFile{n - 1, rate}));
  AudioBuffer other_rate = f.source;
  other_rate.sample_rate = 48000;
  EXPECT_EQ(err(preview_plan(a, other_rate, a.plan, 0, 10)), want(E::WrongFile{n, 48000}));

  // A changed ceiling or lookahead cannot be previewed from this analysis. When both differ, the
  // error names the ceiling, so the order of the two checks matters.
  Plan ceiling = a.plan, lookahead = a.plan, both = a.plan;
  ceiling.target.ceiling_dbtp -= 1.0;
  lookahead.lookahead_ms = 5.0;
  both.target.ceiling_dbtp -= 1.0;
  both.lookahead_ms = 5.0;
  EXPECT_EQ(err(preview_plan(a, f.source, ceiling, 0, 10)), want(E::NeedsAnalysis{"ceiling_dbtp"}));
  EXPECT_EQ(err(preview_plan(a, f.source, lookahead, 0, 10)), want(E::NeedsAnalysis{"lookahead_ms"}));
  EXPECT_EQ(err(preview_plan(a, f.source, both, 0, 10)), want(E::NeedsAnalysis{"ceiling_dbtp"}));
  EXPECT_EQ(err(preview_plan_in(a, f.source, 0, both, 0, 10)), want(E::NeedsAnalysis{"ceiling_dbtp"}));

  // A region one frame short of the window, at either side.
  const std::size_t start = 10 * 44100 + 500, end = start + 44100;
  const auto [from, to] = preview_window(a, a.plan, start, end);
  AudioBuffer late{cut(f.source, from + 1, to), rate};
  EXPECT_EQ(err(preview_plan_in(a, late, from + 1, a.plan, start, end)),
            want(E::WrongRegion{{from, to}, {from + 1, to}}));
  AudioBuffer early{cut(f.source, from, to - 1), rate};
  EXPECT_EQ(err(preview_plan_in(a, early, from, a.plan, start, end)), want(E::WrongRegion{{from, to}, {from, to - 1}}));
  // This region is also a frame short, yet the selection's own fault is the one reported: the
  // selection is checked before the region.
  EXPECT_EQ(err(preview_plan_in(a, early, from, a.plan, end, end)), want(E::EmptySelection{end, end}));
  EXPECT_EQ(err(preview_plan_in(a, early, from, a.plan, 0, n + 1)), want(E::OutOfRange{n + 1, n}));
  AudioBuffer early48 = early;
  early48.sample_rate = 48000;
  // The rate is likewise checked before the region's bounds. The error carries the whole file's n,
  // not the length of the region passed in.
  EXPECT_EQ(err(preview_plan_in(a, early48, from, a.plan, start, end)), want(E::WrongFile{n, 48000}));
}

}  // namespace
