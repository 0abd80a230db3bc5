// The preview commands on a short 24-bit mix analysed for real: the focused
// session is built directly in the model, the bodies are called directly,
// and the answers are checked against independent renders and referees
// (ffmpeg's decoder, libebur128, the whole exported master).
#include "tarvik/app/commands/preview_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "bytes.hpp"
#include "recording_sink.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/target_commands.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/target_words.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/readout/readout_json.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app {
using commands::measure_side;
using model::Session;
using commands::measure_preview;
using commands::render_preview;
using commands::set_attenuate;
using commands::verify_preview;
using model::AppHandle;
using model::AppState;
using model::Model;
using model::ModelGuard;
using model::PreviewSideMeasure;
using model::lock;
namespace {

namespace chain = core::chain::preview;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr double rate = 44100.0;

std::vector<std::vector<std::int32_t>> codes24(const core::AudioBuffer& buffer) {
  std::vector<std::vector<std::int32_t>> out;
  for (const auto& channel : buffer.channels) {
    auto& codes = out.emplace_back();
    for (double x : channel) codes.push_back(static_cast<std::int32_t>(std::lround(std::clamp(x, -1.0, 0.999) * 8388608.0)));
  }
  return out;
}

// A 20 s 24-bit stereo mix on disk, loaded whole and analysed toward the
// streaming preset, with the whole master an export renders.
struct Mix {
  test::TempDir dir;
  std::filesystem::path path;
  std::shared_ptr<const engine::Loaded> whole;
  std::shared_ptr<const chain::Analysis> analysis;
  core::AudioBuffer exported;  // export_master under the analysed plan
};

// Fills the mix in order of dependence: write the file, load it, analyse the loaded audio, then
// export under the resulting plan. A failed write or load throws, as this is called from an
// initialiser that has no result to return.
void build(Mix& m) {
  m.path = m.dir.path / "mix.wav";
  const auto written = io::write::write_codes(m.path, io::write::Container::Wav,
                                              codes24(test::music_like(rate, 20, 0.4, 31)), true, rate);
  if (!written) throw std::runtime_error(written.error());
  auto loaded = engine::load(m.path);
  if (!loaded) throw std::runtime_error(loaded.error());
  auto [master, analysis] = engine::analyse(loaded->buffer, engine::Profile{engine::Profile::streaming}.preset());
  // The move has to come after the analysis, which reads the buffer of the same object.
  m.whole = std::make_shared<const engine::Loaded>(std::move(*loaded));
  m.analysis = std::make_shared<const chain::Analysis>(std::move(analysis));
  m.exported = chain::export_master(m.whole->buffer, m.analysis->plan);
}

// The mix is built once, on first use, and then shared by the tests as const, so a test that wants
// other audio or another plan has to work on a copy. If build throws, the initialisation of
// `built` counts as not done and the next call tries again.
const Mix& mix() {
  static Mix m;
  static const bool built = (build(m), true);
  (void)built;
  return m;
}

// The held audio of frames [from, to) of the whole file, as a region read
// would hold it.
std::shared_ptr<const engine::Loaded> region(std::uint64_t from, std::uint64_t to) {
  // Everything but the start and the samples is copied from the whole file, so total_frames still
  // tells the length of the file and not of the region. Needs from <= to <= the length of the
  // file, as the iterators are not checked.
  auto r = std::make_shared<engine::Loaded>(*mix().whole);
  r->region_start = from;
  for (auto& c : r->buffer.channels) c = std::vector<double>(c.begin() + from, c.begin() + to);
  return r;
}

// What the plan is made toward: the analysed target itself, a loudness 1.5 lower, or a first band
// share 2 dB higher. In the branch test below these three lead to the snapshot, restored-shaping
// and cold branches. `none` leaves the session without analysis and plan, and is not passed to
// replan_of.
enum class PlanKind { analysed, loudness, band, none };

std::shared_ptr<const chain::Replan> replan_of(PlanKind kind) {
  // A copy, so the moves below leave the shared analysis as it is.
  core::chain::Target t = mix().analysis->target;
  if (kind == PlanKind::loudness) t.lufs_i -= 1.5;
  // The target's band shares are optional and are dereferenced here, so the analysed target must
  // carry them.
  if (kind == PlanKind::band) (*t.band_share_db)[0] += 2.0;
  auto r = chain::replan(*mix().analysis, t);
  if (!r) throw std::runtime_error(r.error().message());
  return std::make_shared<const chain::Replan>(std::move(*r));
}

// Frames 264723 to 396900, 132177 frames or just under 3 s. The refusal texts below spell these
// numbers out, so a change here has to be made there too.
const std::uint64_t sel_start = 6 * 44100 + 123, sel_end = 9 * 44100;

// One focused track with its session: the whole file held, the analysis and
// the re-plan of `kind` (none: not analysed yet).
Model focused(PlanKind kind, std::pair<std::uint64_t, std::uint64_t> selection = {sel_start, sel_end}) {
  Model m;
  m.tracks.emplace_back(mix().path);
  m.focused = 0;
  m.profile = engine::Profile{engine::Profile::streaming};
  m.attenuate = false;
  Session& s = m.session.emplace();
  // The session target stays the analysed one for every kind; only the target inside the re-plan
  // moves. Tests that need the moved target read it from the plan.
  s.target = mix().analysis->target;
  s.loaded = mix().whole;
  s.selection = selection;
  if (kind != PlanKind::none) {
    s.analysis = mix().analysis;
    s.replan = replan_of(kind);
  }
  return m;
}

// ---- reading a block back with our own arithmetic ----

struct Block {
  // The header fields are grouped by type here, not in byte order: in the block the three floats,
  // at bytes 12 to 20, lie between the frame count and the flag.
  std::uint32_t magic, channels, frames, flag, start;
  float rate, input_gain, master_gain;
  std::vector<float> input, master;
};

using tarvik::test::le_u32_at;

Block read_block(const std::vector<std::uint8_t>& b) {
  Block k{};
  k.magic = le_u32_at(b, 0);
  k.channels = le_u32_at(b, 4);
  k.frames = le_u32_at(b, 8);
  k.rate = std::bit_cast<float>(le_u32_at(b, 12));
  k.input_gain = std::bit_cast<float>(le_u32_at(b, 16));
  k.master_gain = std::bit_cast<float>(le_u32_at(b, 20));
  k.flag = le_u32_at(b, 24);
  k.start = le_u32_at(b, 28);
  // Both sides have the same number of samples, so the master starts right after the input, at
  // byte 32 + 4n. For 2 channels of 3 frames n is 6 and the master starts at 56.
  const std::size_t n = std::size_t{k.channels} * k.frames;
  for (std::size_t i = 0; i < n; ++i) k.input.push_back(std::bit_cast<float>(le_u32_at(b, 32 + 4 * i)));
  if (k.flag == 1)
    for (std::size_t i = 0; i < n; ++i) k.master.push_back(std::bit_cast<float>(le_u32_at(b, 32 + 4 * (n + i))));
  // The lengths come from the header, so this is what catches extra bytes after the last sample,
  // or a master written with flag 0.
  EXPECT_EQ(b.size(), 32 + 4 * (k.input.size() + k.master.size()));
  return k;
}

// Frames [start, end) of planar audio, interleaved and rounded to f32 here.
std::vector<float> frames_f32(const core::AudioBuffer& buffer, std::uint64_t start, std::uint64_t end) {
  // The frame numbers count from the start of the file and index the buffer directly, so the
  // buffer must hold the whole file, not a region.
  std::vector<float> out;
  for (std::uint64_t f = start; f < end; ++f)
    for (const auto& c : buffer.channels) out.push_back(static_cast<float>(c[f]));
  return out;
}

// Undoes the interleaving: with two channels sample 5 goes to channel 1 as its third frame. The
// channel count must not be 0, since it is the divisor.
core::AudioBuffer planar(const std::vector<float>& samples, std::size_t channels) {
  core::AudioBuffer out{std::vector<std::vector<double>>(channels), rate};
  for (std::size_t i = 0; i < samples.size(); ++i) out.channels[i % channels].push_back(samples[i]);
  return out;
}

// The readout of the model, without the process-wide count of decodes.
nlohmann::json model_view(AppState& state) {
  nlohmann::json view = nlohmann::json::parse(readout::readout_json(readout::readout(state)));
  // A verify on a held region reads the file and raises this count, although the model itself
  // stays the same.
  view.erase("decodes");
  return view;
}

// Turns either outcome into text, so a single comparison checks the message and also fails when
// bytes came back where a refusal was wanted.
std::string refusal(const core::Result<std::vector<std::uint8_t>>& r) { return r ? "bytes" : r.error(); }

// ---- get_preview ----

TEST(GetPreview, Refusals) {
  const std::uint64_t total = mix().whole->total_frames;
  // The frames a render under the analysed plan needs for the selection, including the run-in
  // ahead of it. It shapes the region and the expected message of the last row.
  const auto window = chain::preview_window(*mix().analysis, mix().analysis->plan, sel_start, sel_end);
  struct Row {
    const char* what;
    Model model;
    std::string said;
    bool timing_line;
  };
  Model empty;
  Model held_elsewhere = focused(PlanKind::analysed);
  // Frames 441000 to 661500 begin after the selection ends at 396900, so none of the selection is
  // held.
  held_elsewhere.session->loaded = region(10 * 44100, 15 * 44100);
  Model no_run_in = focused(PlanKind::analysed);
  // The region holds the selection up to the window's end but nothing before the selection, so
  // only the run-in is lacking.
  no_run_in.session->loaded = region(sel_start, window.second);
  Model no_run_in_unanalysed = focused(PlanKind::none);
  no_run_in_unanalysed.session->loaded = region(sel_start, sel_end);
  // The last column tells how far a command got: checks on the session and the selection refuse
  // without a timing line, while the lacking run-in is refused with one. The file has 20 × 44100 =
  // 882000 frames, so an end of 882001 is the first one outside it.
  const std::vector<Row> rows{
      {"no session", empty, "no file", false},
      {"start equals end", focused(PlanKind::analysed, {sel_start, sel_start}),
       "selection [264723, 264723) outside the file", false},
      {"past the end", focused(PlanKind::analysed, {sel_start, total + 1}),
       "selection [264723, 882001) outside the file", false},
      {"start past end", focused(PlanKind::none, {20, 10}), "selection [20, 10) outside the file", false},
      {"the region misses the selection", held_elsewhere,
       "selection [264723, 396900) is not in the part of the track that is held [441000, 661500)", false},
      {"the region misses the run-in", no_run_in,
       core::chain::PreviewError{core::chain::PreviewError::WrongRegion{{window.first, window.second},
                                                            {sel_start, window.second}}}
           .message(),
       true},
  };
  // Without a run-in the region of the last row would hold all that is needed, and that row would
  // have nothing to refuse.
  ASSERT_LT(window.first, sel_start);  // the analysed plan starts at a checkpoint before the selection
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::Recorded r(row.model);
    // The whole readout is taken as text before and after the call, so a refusal that touches
    // anything shown there fails the row.
    const std::string before = readout::readout_json(readout::readout(*r.app.state));
    CaptureStderr();
    const auto answer = render_preview(*r.app.state);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(refusal(answer), row.said);
    EXPECT_EQ(log.find("[timing ") != std::string::npos, row.timing_line) << log;
    EXPECT_EQ(readout::readout_json(readout::readout(*r.app.state)), before);
    EXPECT_EQ(lock(*r.app.state)->preview_renders, 0u);
    EXPECT_EQ(r.recording->count(), 0u);
  }
  // Without an analysis a region needs no run-in: the input side only.
  test::Recorded r(no_run_in_unanalysed);
  EXPECT_EQ(refusal(render_preview(*r.app.state)), "bytes");
}

TEST(GetPreview, InputOnlyBeforeTheAnalysis) {
  // A second decoder gives the expected samples, so a mistake in the program's own decoding cannot
  // confirm itself.
  const core::AudioBuffer referee = test::ffmpeg_decode(mix().path);
  ASSERT_EQ(referee.len(), mix().whole->total_frames);
  for (const bool from_region : {false, true}) {
    SCOPED_TRACE(from_region ? "a held region" : "the whole file");
    Model m = focused(PlanKind::none);
    // The match is switched on, yet both gains below must be 0: without an analysis there is only
    // the input side and no master to match it to.
    m.attenuate = true;
    // The region starts 5 frames early and ends 7 late, so the selection begins at index 5 of the
    // held audio. Code that ignored region_start, or took the region for the selection, would give
    // other samples or another frame count.
    if (from_region) m.session->loaded = region(sel_start - 5, sel_end + 7);
    test::Recorded r(m);
    const auto decodes = engine::DECODES.load();
    CaptureStderr();
    const auto bytes = render_preview(*r.app.state);
    const std::string log = GetCapturedStderr();
    ASSERT_TRUE(bytes) << bytes.error();
    const Block k = read_block(*bytes);
    EXPECT_EQ(k.magic, 0x54415256u);
    EXPECT_EQ(k.channels, 2u);
    EXPECT_EQ(k.frames, sel_end - sel_start);
    EXPECT_EQ(k.rate, 44100.0f);
    EXPECT_EQ(k.input_gain, 0.0f);
    EXPECT_EQ(k.master_gain, 0.0f);
    EXPECT_EQ(k.flag, 0u);
    EXPECT_EQ(k.start, sel_start);
    EXPECT_EQ(k.input, frames_f32(referee, sel_start, sel_end));  // ffmpeg's decode, exact in f32
    EXPECT_EQ(log, "");
    EXPECT_EQ(engine::DECODES.load(), decodes);
    // An input-only answer does not count as a render: the counter, the branch and the pack time
    // keep their initial values.
    ModelGuard after = lock(*r.app.state);
    EXPECT_EQ(after->preview_renders, 0u);
    EXPECT_EQ(after->last_render_branch, "");
    EXPECT_EQ(after->last_pack_ms, 0.0);
  }
}

TEST(GetPreview, BranchesTimingAndDiagnostics) {
  const core::AudioBuffer referee = test::ffmpeg_decode(mix().path);
  // The first row of the table rests on this: if re-planning toward an unchanged target gave a
  // slightly different plan, the snapshot branch would not be the expected one.
  const auto analysed = chain::replan(*mix().analysis, mix().analysis->target);
  ASSERT_TRUE(analysed);
  ASSERT_EQ(analysed->plan, mix().analysis->plan) << "re-planning toward the analysed target gives the analysed plan";
  struct Row {
    PlanKind kind;
    const char* branch;
  };
  const Row rows[] = {{PlanKind::analysed, "snapshot"},
                      {PlanKind::loudness, "restored-shaping"},
                      {PlanKind::band, "cold"}};
  for (const bool from_region : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.branch) + (from_region ? ", from a held region" : ", from the whole file"));
      Model m = focused(row.kind);
      const core::chain::Plan plan = m.session->replan->plan;
      // The window depends on the plan, so it is worked out for each row. The region is then cut
      // to exactly these frames, the least the render accepts.
      const auto [from, to] = chain::preview_window(*mix().analysis, plan, sel_start, sel_end);
      if (from_region) m.session->loaded = region(from, to);
      test::Recorded r(m);
      const auto decodes = engine::DECODES.load();
      CaptureStderr();
      const auto bytes = render_preview(*r.app.state);
      const std::string log = GetCapturedStderr();
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(engine::DECODES.load(), decodes);
      const Block k = read_block(*bytes);
      EXPECT_EQ(k.flag, 1u);
      EXPECT_EQ(k.channels, 2u);
      EXPECT_EQ(k.frames, sel_end - sel_start);
      EXPECT_EQ(k.start, sel_start);
      EXPECT_EQ(k.rate, 44100.0f);
      EXPECT_EQ(k.input_gain, 0.0f);  // the loudness match is off
      EXPECT_EQ(k.master_gain, 0.0f);
      EXPECT_EQ(k.input, frames_f32(referee, sel_start, sel_end));
      // The direct render works from the whole file even when the command had only a region, so
      // equal samples also show that the cut does not change the result.
      const auto direct = engine::preview_pcm(*mix().whole, *mix().analysis, plan, sel_start, sel_end, false, std::nullopt);
      ASSERT_TRUE(direct);
      EXPECT_EQ(k.master, direct->master);
      // The exported master was made under the analysed plan, so only this row can be compared
      // with it.
      if (row.kind == PlanKind::analysed) {
        EXPECT_EQ(k.master, frames_f32(mix().exported, sel_start, sel_end));
      }

      // Counts the whole window with its run-in, so it can be more than the length of the
      // selection.
      const double processed = static_cast<double>(to - from) / rate;
      char tail[96];
      // The printed seconds are rounded to one decimal, while the model keeps the full value,
      // which is compared exactly further down.
      std::snprintf(tail, sizeof tail, " ms, branch %s, %.1f s processed\n", row.branch, processed);
      EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[timing \d+\.\d{3}\] render \d+ ms, branch .*\n)"))) << log;
      EXPECT_NE(log.find(tail), std::string::npos) << log << " wanted " << tail;

      ModelGuard after = lock(*r.app.state);
      EXPECT_EQ(after->last_render_branch, row.branch);
      EXPECT_EQ(after->last_render_processed_s, processed);
      EXPECT_GT(after->last_render_ms, 0.0);
      EXPECT_GE(after->last_pack_ms, 0.0);
      EXPECT_EQ(after->preview_renders, 1u);
      EXPECT_EQ(r.recording->count(), 0u);
    }
  }
}

TEST(GetPreview, HeaderCarriesTheGainsSetAttenuateAnswered) {
  for (const PlanKind kind : {PlanKind::analysed, PlanKind::loudness}) {
    for (const bool on : {true, false}) {
      test::Recorded r(focused(kind));
      // The answer is the pair input gain, master gain. The render comes after it, so the header
      // has to show the state this call left behind.
      const std::array<double, 2> gains = set_attenuate(r.app, on);
      // With the moved loudness a pair of zeros would mean the match did nothing. For the analysed
      // plan no such demand is made, and the gains are only printed.
      if (on && kind == PlanKind::loudness) {
        EXPECT_NE(gains, (std::array<double, 2>{0.0, 0.0}));
      }
      const auto bytes = render_preview(*r.app.state);
      ASSERT_TRUE(bytes) << bytes.error();
      const Block k = read_block(*bytes);
      // The gains are doubles in the answer and f32 in the header, so they are rounded before the
      // comparison.
      EXPECT_EQ(k.input_gain, static_cast<float>(gains[0]));
      EXPECT_EQ(k.master_gain, static_cast<float>(gains[1]));
      std::printf("set_attenuate(%s), plan %d: [%.4f, %.4f]\n", on ? "on" : "off", static_cast<int>(kind), gains[0],
                  gains[1]);
    }
  }
}

// ---- verify ----

std::string said(const auto& r) { return r ? "answer" : r.error(); }

TEST(Verify, RefusalsInOrderAndNothingChanges) {
  Model unanalysed = focused(PlanKind::none);
  // With a plan present and the analysis absent, the answer must be "analysing". Together with the
  // row that lacks both, this fixes the order: session first, then analysis, then plan.
  unanalysed.session->replan = replan_of(PlanKind::analysed);  // a plan, but no analysis: still analysing
  Model unplanned = focused(PlanKind::analysed);
  unplanned.session->replan.reset();
  struct Row {
    const char* what;
    Model model;
    std::string said;
  };
  const std::vector<Row> rows{
      {"no session", Model(), "no file"},
      {"no analysis", unanalysed, "analysing"},
      {"no analysis, no plan", focused(PlanKind::none), "analysing"},
      {"no plan", unplanned, "no plan"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::Recorded r(row.model);
    const std::string before = readout::readout_json(readout::readout(*r.app.state));
    // Both commands have to refuse with the same words, so each row is put to both.
    EXPECT_EQ(said(verify_preview(r.app)), row.said);
    EXPECT_EQ(said(measure_preview(r.app)), row.said);
    EXPECT_EQ(readout::readout_json(readout::readout(*r.app.state)), before);
    EXPECT_EQ(r.recording->count(), 0u);
  }
}

TEST(Verify, AnalysedPlanIsIdenticalAndReadsOnlyARegionsFile) {
  for (const bool from_region : {false, true}) {
    SCOPED_TRACE(from_region ? "a held region" : "the whole file");
    Model m = focused(PlanKind::analysed);
    // Frames 220500 to 441000 hold the selection, but verify compares with a render of the whole
    // file, so a held region costs one read and the whole file held costs none.
    if (from_region) m.session->loaded = region(5 * 44100, 10 * 44100);
    test::Recorded r(m);
    const nlohmann::json before = model_view(*r.app.state);
    const auto decodes = engine::DECODES.load();
    const auto v = verify_preview(r.app);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(engine::DECODES.load(), decodes + (from_region ? 1 : 0));
    EXPECT_TRUE(v->identical);
    EXPECT_EQ(v->max_abs_diff, 0.0);
    // A difference of 0 has no finite level in dB, so the field stays empty.
    EXPECT_FALSE(v->max_diff_dbfs.has_value());
    EXPECT_EQ(v->frames, sel_end - sel_start);
    EXPECT_GT(v->seconds, 0.0);
    EXPECT_TRUE(v->plan_is_the_analysis);
    EXPECT_EQ(model_view(*r.app.state), before);
    EXPECT_EQ(r.recording->count(), 0u);
    EXPECT_EQ(lock(*r.app.state)->preview_renders, 0u);
  }
}

TEST(Verify, AMovedPlanIsNotTheAnalysis) {
  for (const PlanKind kind : {PlanKind::loudness, PlanKind::band}) {
    test::Recorded r(focused(kind));
    const auto v = verify_preview(r.app);
    ASSERT_TRUE(v) << v.error();
    EXPECT_FALSE(v->plan_is_the_analysis);
    EXPECT_EQ(v->frames, sel_end - sel_start);
    // A moved plan may differ slightly from the whole render, but by less than 0.001 of full
    // scale, which is -60 dBFS.
    EXPECT_LT(v->max_abs_diff, 1e-3);
    // `identical` means a difference of exactly 0, not one within the tolerance above.
    EXPECT_EQ(v->identical, v->max_abs_diff == 0.0);
    std::printf("verify, %s: identical %d, largest difference %.3e (%s dBFS)\n",
                kind == PlanKind::loudness ? "a loudness move" : "a band move", v->identical, v->max_abs_diff,
                v->max_diff_dbfs ? std::to_string(*v->max_diff_dbfs).c_str() : "null");
  }
}

TEST(Verify, HoldsOneMoreActivityWhileItRuns) {
  Model m = focused(PlanKind::analysed);
  m.session->loaded = region(5 * 44100, 10 * 44100);  // a read and a whole render: long enough to be seen
  test::Recorded r(m);
  // The count covers the whole process, so the test compares with this starting value and does not
  // assume 0.
  const std::size_t before = runtime::priority::Activity::held();
  std::atomic<bool> done{false};
  std::size_t most = before;
  // Verify runs on a second thread while this one keeps sampling the count. Only the sampling
  // thread writes `most`, so `done` is the one shared value that has to be atomic.
  std::jthread worker([&] {
    (void)verify_preview(r.app);
    done = true;
  });
  while (!done.load()) most = std::max(most, runtime::priority::Activity::held());
  worker.join();
  // Equality also rules out a second activity taken during the run, and the next line shows that
  // the one taken was given back.
  EXPECT_EQ(most, before + 1);
  EXPECT_EQ(runtime::priority::Activity::held(), before);
}

TEST(Verify, AFileChangedOrDeletedSinceTheAnalysis) {
  test::TempDir dir;
  const auto copy = dir.path / "moved.wav";
  auto held = std::make_shared<engine::Loaded>(*region(5 * 44100, 10 * 44100));
  // The held audio and the analysis still belong to the mix; only the path leads to the copy,
  // which is the file verify will read.
  held->path = copy;
  Model m = focused(PlanKind::analysed);
  m.session->loaded = held;
  test::Recorded r(m);

  // Ten seconds are 441000 frames, half of the 882000 that were analysed. The message names the
  // frames and rate of the file found, not those of the analysis.
  ASSERT_TRUE(io::write::write_codes(copy, io::write::Container::Wav, codes24(test::music_like(rate, 10, 0.4, 5)),
                                     true, rate));
  EXPECT_EQ(said(verify_preview(r.app)), "the analysis is of a different file (441000 frames at 44100 Hz)");

  std::filesystem::remove(copy);
  // The expected text is taken from the decoder itself, so the test holds verify to passing the
  // error on unchanged, whatever its words are.
  const auto decoder = engine::load_audio(copy);
  ASSERT_FALSE(decoder);
  EXPECT_EQ(said(verify_preview(r.app)), decoder.error());
  EXPECT_EQ(r.recording->count(), 0u);
}

// ---- measure_preview ----

TEST(MeasurePreview, SidesAgainstTheRenderAndTheReferee) {
  for (const PlanKind kind : {PlanKind::analysed, PlanKind::loudness}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Model m = focused(kind);
    // With the match off the gains would be 0, and the comparisons of played and measured levels
    // would prove nothing.
    m.attenuate = true;
    test::Recorded r(m);
    const auto measured = measure_preview(r.app);
    ASSERT_TRUE(measured) << measured.error();
    const auto bytes = render_preview(*r.app.state);
    ASSERT_TRUE(bytes);
    const Block k = read_block(*bytes);

    // Compared exactly, so the order matters: rounding depends on the order of additions, and the
    // squares have to be added as doubles in the interleaved order of the block.
    double sum = 0.0;
    for (float x : k.master) sum += static_cast<double>(x) * static_cast<double>(x);
    EXPECT_EQ(measured->master_sum_sq, sum);
    EXPECT_EQ(measured->frames, sel_end - sel_start);
    EXPECT_EQ(measured->sample_rate, rate);
    EXPECT_TRUE(measured->attenuate);
    const core::chain::Plan& plan = m.session->replan->plan;
    EXPECT_EQ(measured->target_line, engine::describe_target(plan.target, m.profile));
    // Guards the dereference in the next line; a plan without this stage has a test of its own
    // below.
    ASSERT_TRUE(plan.multiband.has_value());
    EXPECT_EQ(measured->band_gain_db, plan.multiband->gains_db);

    EXPECT_EQ(static_cast<float>(measured->input.gain_db), k.input_gain);
    EXPECT_EQ(static_cast<float>(measured->master.gain_db), k.master_gain);
    const std::pair<const PreviewSideMeasure*, const std::vector<float>*> sides[] = {{&measured->input, &k.input},
                                                                                     {&measured->master, &k.master}};
    for (const auto& [side, samples] : sides) {
      // The referee measures the very samples the page would get, split back into two channels.
      // The result may differ by 0.05 LU, while the played values must be the measured ones plus
      // the gain exactly.
      const auto referee = test::ebur128_measure(planar(*samples, 2));
      ASSERT_TRUE(side->lufs_i && referee.integrated_lufs);
      EXPECT_NEAR(*side->lufs_i, *referee.integrated_lufs, 0.05);
      ASSERT_TRUE(side->played_lufs_i);
      EXPECT_EQ(*side->played_lufs_i, *side->lufs_i + side->gain_db);
      for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(side->played_band_rms_db[b], side->band_rms_db[b] + side->gain_db);
    }
    if (kind == PlanKind::loudness) {
      EXPECT_NE(measured->master.gain_db + measured->input.gain_db, 0.0);
    }
  }
}

TEST(MeasurePreview, NoMultibandStageGivesNull) {
  Model m = focused(PlanKind::analysed);
  // The re-plan is shared as const, so the stage is taken out of a copy, which then replaces the
  // one in this test's session alone.
  auto flat = std::make_shared<chain::Replan>(*m.session->replan);
  flat->plan.multiband.reset();
  m.session->replan = flat;
  test::Recorded r(m);
  const auto measured = measure_preview(r.app);
  ASSERT_TRUE(measured) << measured.error();
  EXPECT_FALSE(measured->band_gain_db.has_value());
  // The key must be written with a null, not left out.
  EXPECT_NE(json::to_json(*measured).find("\"band_gain_db\":null"), std::string::npos);
}

TEST(MeasurePreview, ALowSineLandsInTheLowBand) {
  const std::size_t frames = 2 * 44100;
  // The peak is -20 dB, so the RMS is about -20 - 3.01 = -23.01 dB, and both channels carry the
  // same samples.
  const std::vector<double> sine = test::sine(100.0, test::from_db(-20.0), 0.0, rate, frames);
  std::vector<float> interleaved;
  for (double x : sine) {
    interleaved.push_back(static_cast<float>(x));
    interleaved.push_back(static_cast<float>(x));
  }
  const PreviewSideMeasure side = measure_side(interleaved, 2, rate, -3.0);
  EXPECT_NEAR(side.band_rms_db[0], -23.0, 0.3);  // a sine's RMS is 3 dB under its peak
  // 100 Hz belongs in the lowest band, so the two others must lie at least 30 dB below it.
  EXPECT_LE(side.band_share_db[1], side.band_share_db[0] - 30.0);
  EXPECT_LE(side.band_share_db[2], side.band_share_db[0] - 30.0);
  EXPECT_EQ(side.gain_db, -3.0);
  EXPECT_EQ(side.played_band_rms_db[0], side.band_rms_db[0] - 3.0);
  ASSERT_TRUE(side.lufs_i && side.played_lufs_i);
  EXPECT_EQ(*side.played_lufs_i, *side.lufs_i - 3.0);
  // No channel given counts as one.
  const PreviewSideMeasure mono = measure_side(interleaved, 0, rate, 0.0);
  EXPECT_NEAR(mono.band_rms_db[0], -23.0, 0.3);
}

// ---- the rows ----

commands::Outcome call_preview_command(const AppHandle& app, std::string_view name) {
  // The payload carries a key that the commands must put up with, as their answers depend on the
  // model alone.
  const calls::Payload payload = nlohmann::json{{"ignored", 1}};
  for (const commands::Command& c : commands::preview_commands())
    if (c.name == name) return c.run(app, calls::Args(name, payload));
  // Thrown and not returned as a refusal, so a misspelt name cannot pass for an answer of the
  // command.
  throw std::runtime_error("no row " + std::string(name));
}

TEST(PreviewRows, AnswerBytesAndJson) {
  ASSERT_EQ(commands::preview_commands().size(), 3u);
  for (const commands::Command& c : commands::preview_commands()) EXPECT_EQ(c.runs, commands::Runs::blocking) << c.name;
  test::Recorded r(focused(PlanKind::analysed));

  auto bytes = call_preview_command(r.app, "get_preview");
  ASSERT_TRUE(bytes) << bytes.error();
  const auto& raw = std::get<std::vector<std::uint8_t>>(*bytes);
  // A 32-byte header and two sides of 2 channels × 132177 frames × 4 bytes, 2114864 bytes in all.
  EXPECT_EQ(raw.size(), 32 + 2 * 4 * 2 * (sel_end - sel_start));
  EXPECT_EQ(le_u32_at(raw, 0), 0x54415256u);

  auto verified = call_preview_command(r.app, "verify");
  ASSERT_TRUE(verified) << verified.error();
  const auto v = nlohmann::json::parse(std::get<commands::JsonText>(*verified).text);
  EXPECT_TRUE(v.at("max_diff_dbfs").is_null());
  EXPECT_EQ(v.at("identical"), true);
  std::vector<std::string> keys;
  // The parsed object holds its keys sorted, so this can only count them. Where the order matters,
  // as for measure_preview below, the raw text is checked.
  for (const auto& [key, value] : v.items()) keys.push_back(key);
  EXPECT_EQ(keys.size(), 6u);

  auto measured = call_preview_command(r.app, "measure_preview");
  ASSERT_TRUE(measured) << measured.error();
  const std::string text = std::get<commands::JsonText>(*measured).text;
  EXPECT_EQ(text.rfind("{\"target_line\":", 0), 0u) << text;

  // A model without a session: every row has to hand on the refusal of its body as an error, not
  // as JSON text or an empty block.
  test::Recorded empty;
  for (const char* name : {"get_preview", "verify", "measure_preview"}) {
    auto refused = call_preview_command(empty.app, name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no file");
  }
}

}  // namespace
}  // namespace tarvik::app
