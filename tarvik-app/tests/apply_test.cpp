// "apply" on a real analysed mix: the render path with a region held, the
// refine path with the whole file held, refusals, failures, the row's
// argument binding, and a fault at each seam point answered through the
// dispatcher.
#include "tarvik/app/commands/apply.hpp"
#include "tarvik/app/commands/applied_master.hpp"
#include "tarvik/app/engine/meter.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <variant>

#include "apply_fixture.hpp"
#include "prediction_folder.hpp"
#include "tarvik/app/commands/dispatch.hpp"
#include "tarvik/app/commands/meter_jobs.hpp"
#include "tarvik/app/commands/target_commands.hpp"
#include "tarvik/app/engine/target_words.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/priority.hpp"

namespace tarvik::app::test_apply {
using commands::AppliedMaster;
using commands::ApplyPoint;
using commands::apply_controls;
using commands::make_applied_master;
using commands::set_attenuate;
using model::AppHandle;
using model::MasterWave;
using model::Model;
using model::ModelGuard;
using model::ReleaseJson;
using model::TrackEntry;
using readout::Readout;
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Bytes = std::vector<std::uint8_t>;

// What a test checks of the model after an apply.
struct Seen {
  bool applying = false;
  std::optional<std::string> busy;
  std::optional<std::string> error;
  std::uint64_t applies = 0, region_reads = 0, generation = 0;
};
Seen seen(const FocusApp& f) {
  const ModelGuard m = f.model();
  return {m->applying, m->busy ? std::optional(m->busy->first) : std::nullopt, m->error, m->applies, m->region_reads,
          m->load_generation};
}

// Loudness +1 dB, the render path, a region held: the bytes, the store, the
// timings, the log line and the events in order; the whole master follows
// the answer.
TEST(Apply, LoudnessOnARegionRendersStoresAndAnswersThePreview) {
  FocusApp f(focused(Held::selection));
  {
    ModelGuard m = f.model();
    m->tracks[0].exported_lufs = -14.0;
    m->tracks[0].exported_dbtp = -1.0;
  }
  const auto before = chain::replan(*mix().analysis, engine::controls_target(mix().base, loudness(1.0)));
  ASSERT_TRUE(before.has_value());
  ASSERT_FALSE(before->provisional) << "the mix must take the render path";
  ASSERT_FALSE(before->plan.clipper.has_value());

  const std::size_t events_before = f.recording->size();
  CaptureStderr();
  const auto answer = apply_controls(f.app, loudness(1.0));
  const std::size_t events_at_answer = f.recording->size();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The master's lane follows the answer: its wave stored, then its event.
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : f.recording->since(events_before))
      if (e.name == "waveforms" && !e.payload["master"].is_null()) return true;
    return false;
  }));
  const std::string log = GetCapturedStderr();

  // The stored state.
  std::shared_ptr<const chain::Replan> replan;
  MasterWave wave;
  ReleaseJson timings;
  {
    const ModelGuard m = f.model();
    ASSERT_TRUE(m->session && m->session->replan && m->session->last_release);
    replan = m->session->replan;
    timings = *m->session->last_release;
    const TrackEntry& t = m->tracks[0];
    EXPECT_EQ(t.controls, loudness(1.0));
    EXPECT_EQ(m->session->controls, loudness(1.0));
    EXPECT_EQ(t.predicted, replan->predicted_lufs);
    EXPECT_EQ(replan->plan, before->plan);
    EXPECT_FALSE(t.exported_lufs.has_value());
    EXPECT_FALSE(t.exported_dbtp.has_value());
    EXPECT_FALSE(t.provisional);
    EXPECT_EQ(t.analysis, mix().analysis) << "the render path keeps the analysis";
    ASSERT_TRUE(t.master_wave && t.master_wave->waveform);
    wave = *t.master_wave;
    EXPECT_EQ(wave.plan, replan->plan);
    EXPECT_NE(wave.waveform, mix().master_waveform);
    EXPECT_EQ(m->applies, 1u);
    EXPECT_EQ(m->region_reads, 1u) << "the selection alone does not hold the preview's window";
    const auto [from, to] = chain::preview_window(*mix().analysis, replan->plan, sel_start, sel_end);
    EXPECT_TRUE(m->session->loaded->covers(from, to)) << "the read region became the session's";
    EXPECT_FALSE(m->applying);
    EXPECT_FALSE(m->busy.has_value());
    EXPECT_FALSE(m->error.has_value());
  }
  // Nothing of the whole file is read or rendered before the answer.
  EXPECT_EQ(timings.read_s, 0.0);
  EXPECT_EQ(timings.render_s, 0.0);
  EXPECT_GT(timings.replan_s, 0.0);
  EXPECT_EQ(timings.refine_s, 0.0);
  // At least the six summed; the slack is the rounding of sums taken in
  // another order (a few ulps), far below any clock's resolution.
  EXPECT_GE(timings.total_s + 1e-9, timings.replan_s + timings.read_s + timings.refine_s + timings.render_s +
                                        timings.preview_s + timings.pack_s);

  // The header: the selection, the gains set_attenuate answers for the new
  // prediction, the master block, the job's start.
  const Header h = header_of(*answer);
  EXPECT_EQ(h.magic, 0x54415256u);
  EXPECT_EQ(h.channels, 2u);
  EXPECT_EQ(h.frames, sel_end - sel_start);
  EXPECT_EQ(h.rate, 44100.0f);
  EXPECT_EQ(h.master_flag, 1u);
  EXPECT_EQ(h.start, sel_start);
  EXPECT_EQ(answer->size(), 32 + 2 * 4 * 2 * (sel_end - sel_start));
  const auto gains = set_attenuate(f.app, true);
  EXPECT_EQ(h.input_gain_db, static_cast<float>(gains[0]));
  EXPECT_EQ(h.master_gain_db, static_cast<float>(gains[1]));

  // The log line, with the re-plan's own figures.
  const std::regex line(
      R"(\[timing \d+\.\d{3}\] apply: replan \d+\.\d{3} s, read 0\.0 s, refine 0\.0 s, render 0\.0 s, )"
      R"(preview \d+\.\d{3} s, pack \d+\.\d{3} s; gain [+-]\d+\.\d\d dB, predicted -?\d+\.\d\d LUFS \(.+\)\n)");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  EXPECT_NE(log.find(core::text::format("predicted {:.2} LUFS", replan->predicted_lufs)), std::string::npos) << log;

  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[timing \d+\.\d{3}\] applied master: read \d+\.\d s, )"
                                                R"(render \d+\.\d s, in all \d+\.\d s \(track 1\)\n)")))
      << log;

  // The apply's events: busy first, then waveforms without a master (the
  // old one is dropped, the new one not yet there), then a readout that is
  // not busy, all before the answer. After them, the new master's
  // waveforms, for its plan (the follow starts only once the apply ended).
  const auto events = f.recording->since(events_before);
  std::optional<std::size_t> busy, waveforms, idle, master;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (!idle) {
      if (e.name == "readout" && e.payload["busy_what"] == "applying the controls" && !busy) busy = i;
      if (e.name == "waveforms") {
        EXPECT_TRUE(e.payload["master"].is_null()) << "a master lane during the apply belongs to no plan it has";
        if (busy) waveforms = i;
      }
      if (e.name == "readout" && e.payload["busy"] == false && waveforms) idle = i;
    } else if (e.name == "waveforms" && !e.payload["master"].is_null() && !master) {
      master = i;
    }
  }
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(*busy, 0u) << "the busy readout comes first";
  EXPECT_TRUE(waveforms.has_value()) << "waveforms at the end of the apply";
  ASSERT_TRUE(idle.has_value()) << "a readout without the busy sentence after it";
  EXPECT_LT(*idle, events_at_answer - events_before) << "the apply's events come before its answer";
  ASSERT_TRUE(master.has_value()) << "waveforms with the new master after the answer";
  EXPECT_EQ(events[*master].payload["master_target"], engine::describe_target(replan->plan.target, f.model()->profile));
  // Later the meter worker measures the new master.
  EXPECT_TRUE(eventually([&] {
    for (const auto& e : f.recording->named("waveforms"))
      if (!e.payload["master_meter"].is_null()) return true;
    return false;
  }));

  // The stored loudness agrees with an independent meter on the master an
  // export renders under the stored plan, and sits 1 LU above the old one.
  const core::AudioBuffer exported = chain::export_master(mix().whole->buffer, wave.plan);
  const test::RefereeLoudness referee = test::ebur128_measure(exported);
  ASSERT_TRUE(wave.master_lufs && mix().master_lufs);
  ASSERT_TRUE(referee.integrated_lufs.has_value());
  EXPECT_NEAR(*wave.master_lufs, *referee.integrated_lufs, 0.1);
  EXPECT_NEAR(*wave.master_lufs - *mix().master_lufs, 1.0, 0.2);

  // The waveform and the meter that followed are those of the stored plan's
  // master, to the bit.
  const core::analysis::Waveform drawn = core::analysis::waveform(exported);
  EXPECT_EQ(wave.waveform->peaks, drawn.peaks);
  EXPECT_EQ(wave.waveform->frames_per_bin, drawn.frames_per_bin);
  ASSERT_TRUE(eventually([&] {
    const ModelGuard m = f.model();
    return m->tracks[0].master_wave && m->tracks[0].master_wave->meter;
  }));
  EXPECT_EQ(*f.model()->tracks[0].master_wave->meter, engine::meter(exported));
}

// The master that follows an apply is kept only while the session still
// stands on the apply's plan: a later apply, a focus change or a new load
// drops it, and the track keeps what it has.
TEST(AppliedMaster, AResultWhosePlanNoLongerStandsIsDropped) {
  FocusApp f(focused(Held::whole));
  ASSERT_TRUE(apply_controls(f.app, loudness(1.0)).has_value());
  ASSERT_TRUE(eventually([&] { return f.model()->tracks[0].master_wave.has_value(); }));
  // The follow and the meter's worker done, so that no event of theirs
  // lands among the cases'.
  ASSERT_TRUE(f.settled());
  const MasterWave kept = *f.model()->tracks[0].master_wave;
  AppliedMaster job;
  {
    const ModelGuard m = f.model();
    job = AppliedMaster{m->load_generation, 0, m->session->replan->plan, nullptr, m->session->loaded};
  }
  struct Case {
    const char* what;
    std::function<void(AppliedMaster&)> change;
  };
  const Case cases[] = {
      {"another plan", [](AppliedMaster& j) { j.plan.gain_db += 1.0; }},
      {"another load", [](AppliedMaster& j) { ++j.generation; }},
      {"another track", [](AppliedMaster& j) { j.index = 1; }},
  };
  for (const Case& c : cases) {
    AppliedMaster stale = job;
    c.change(stale);
    const std::size_t events = f.recording->size();
    make_applied_master(f.app, stale);
    const ModelGuard m = f.model();
    ASSERT_TRUE(m->tracks[0].master_wave.has_value()) << c.what;
    EXPECT_EQ(m->tracks[0].master_wave->waveform, kept.waveform) << c.what;
    EXPECT_FALSE(m->tracks[1].master_wave && m->tracks[1].master_wave->plan == stale.plan) << c.what;
    EXPECT_EQ(f.recording->size(), events) << c.what << ": nothing sent";
  }
  // The same job while its plan stands stores a new wave.
  make_applied_master(f.app, job);
  EXPECT_NE(f.model()->tracks[0].master_wave->waveform, kept.waveform);
}

// Bytes the allocator has handed out and not had back, in every arena.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The master that follows an apply (a refine's, or one rendered after the
// answer) is held while its meter measures it, and by nothing once that is
// done: its lane is stored only after the meter has let it go, so that the
// window showing the applied master holds no whole master beside what a
// person does next, and nothing keeps it at rest: the heap in use once the
// apply's work is over has grown by the track's new analysis (a refine's
// prediction cache) and less than half the master. The meter here watches
// for the lane for up to two seconds while it holds the master (the lane
// of this 20-second master is drawn in milliseconds, so a lane stored
// before the meter is done is seen).
TEST(AppliedMaster, ItsLaneIsStoredOnceTheMasterIsLetGo) {
  struct Case {
    const char* what;
    engine::Controls controls;
  };
  const Case cases[] = {{"a refine's master (low +2 dB)", low(2.0)},
                        {"a master rendered after the answer (loudness +1 dB)", loudness(1.0)}};
  for (const Case& c : cases) {
    FocusApp f(focused(Held::whole));
    auto lane_while_metering = std::make_shared<std::atomic<int>>(-1);
    model::AppState* state = f.app.state.get();
    commands::MeterTestSeams seams;
    seams.meter = [state, lane_while_metering](const core::analysis::SignalPieces& audio) {
      const auto lane_stored = [state] { return lock(*state)->tracks[0].master_wave.has_value(); };
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!lane_stored() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      *lane_while_metering = lane_stored() ? 1 : 0;
      return engine::meter(audio);
    };
    commands::set_meter_test_seams(std::move(seams));
    const std::size_t in_use_before = heap_in_use();
    {
      const auto answer = apply_controls(f.app, c.controls);
      ASSERT_TRUE(answer.has_value()) << c.what << ": " << answer.error();
    }
    ASSERT_TRUE(eventually([&] {
      const ModelGuard m = f.model();
      return m->tracks[0].master_wave && m->tracks[0].master_wave->meter;
    })) << c.what;
    commands::set_meter_test_seams({});
    EXPECT_EQ(lane_while_metering->load(), 0) << c.what << ": the lane was stored while the meter held the master";
    ASSERT_TRUE(f.settled()) << c.what;
    const std::shared_ptr<const chain::Analysis> analysis = f.model()->tracks[0].analysis;
    const double grown = static_cast<double>(heap_in_use()) - static_cast<double>(in_use_before);
    const double cache = analysis == mix().analysis ? 0.0 : static_cast<double>(analysis->cache_bytes());
    const double master = static_cast<double>(analysis->frames * analysis->channels * sizeof(double));
    std::printf("%s: the heap grew by %.1f MB at rest (the new cache %.1f MB, a master %.1f MB)\n", c.what, grown / 1e6,
                cache / 1e6, master / 1e6);
    EXPECT_LT(grown, cache + master / 2) << c.what << ": the applied master is still held at rest";
  }
}

// Low +2 dB re-plans the multiband stage: provisional, so the track is
// refined and analysed anew; the whole file held is not read again.
TEST(Apply, LowOnAMultibandPlanRefinesWithTheWholeFileHeld) {
  ASSERT_TRUE(mix().analysis->plan.multiband.has_value()) << "the mix must be planned with a multiband stage";
  const auto wanted = chain::replan(*mix().analysis, engine::controls_target(mix().base, low(2.0)));
  ASSERT_TRUE(wanted.has_value());
  ASSERT_TRUE(wanted->provisional) << "band gains planned again must be provisional";

  FocusApp f(focused(Held::whole));
  const std::uint64_t decodes = engine::DECODES.load();
  const auto answer = apply_controls(f.app, low(2.0));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(engine::DECODES.load(), decodes);

  ASSERT_TRUE(eventually([&] { return f.model()->tracks[0].master_wave.has_value(); }))
      << "the refined master's lane follows the answer";
  const ModelGuard m = f.model();
  const TrackEntry& t = m->tracks[0];
  const ReleaseJson& timings = *m->session->last_release;
  EXPECT_EQ(timings.read_s, 0.0);
  EXPECT_GT(timings.refine_s, 0.0);
  EXPECT_EQ(timings.render_s, 0.0);
  ASSERT_TRUE(t.analysis && m->session->analysis && m->session->replan && t.master_wave);
  EXPECT_NE(t.analysis, mix().analysis) << "the refined analysis is stored";
  EXPECT_EQ(t.analysis, m->session->analysis);
  EXPECT_EQ(t.analysis->plan.target, wanted->plan.target);
  // The re-plan's gain search runs beside the refine; the refined analysis
  // still records the gain it chose.
  EXPECT_EQ(t.analysis->refined_gain_db, wanted->plan.gain_db);
  EXPECT_NE(wanted->plan.gain_db, mix().analysis->plan.gain_db) << "the search must move the gain";
  EXPECT_EQ(t.master_wave->plan, m->session->replan->plan);
  EXPECT_EQ(m->session->replan->plan.target, t.analysis->target);
  EXPECT_FALSE(m->session->replan->provisional);
  EXPECT_FALSE(t.provisional);
  EXPECT_EQ(m->region_reads, 0u);
  EXPECT_EQ(header_of(*answer).start, sel_start);
  // The preview's master side is cut from the refine's master, not rendered
  // again, and is what a render of the selection under the stored plan
  // gives, to the bit; the lane that followed is that master's.
  EXPECT_EQ(timings.preview_s, 0.0);
  const auto rendered = engine::preview_pcm(*mix().whole, *t.analysis, m->session->replan->plan, sel_start, sel_end,
                                            false, std::nullopt);
  ASSERT_TRUE(rendered.has_value());
  const std::size_t side = rendered->master.size() * sizeof(float);
  ASSERT_EQ(answer->size(), 32 + 2 * side);
  EXPECT_EQ(std::memcmp(answer->data() + 32 + side, rendered->master.data(), side), 0)
      << "the preview's master is not the stored plan's";
  const core::AudioBuffer exported = chain::export_master(mix().whole->buffer, m->session->replan->plan);
  EXPECT_EQ(t.master_wave->waveform->peaks, core::analysis::waveform(exported).peaks);
}

// The refined analysis keeps its prediction cache on disk as a made track
// does, whether the refine wrote it out as it made it (the file read again
// for a session holding a region) or it went there after (a session holding
// the whole file); the next re-plan reads it there, the same either way.
TEST(Apply, ARefineKeepsItsPredictionCacheOnDisk) {
  const test::PredictionFolder folder;
  std::vector<std::uint64_t> predicted;
  for (const Held held : {Held::whole, Held::selection}) {
    FocusApp f(focused(held));
    const auto answer = apply_controls(f.app, low(2.0));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_TRUE(eventually([&] { return f.model()->tracks[0].master_wave.has_value(); }));
    const ModelGuard m = f.model();
    const std::shared_ptr<const chain::Analysis>& refined = m->tracks[0].analysis;
    ASSERT_TRUE(refined && refined != mix().analysis && refined->trace);
    EXPECT_TRUE(refined->trace->stored);
    EXPECT_EQ(refined->cache_bytes(), 0u);
    core::chain::Target louder = refined->target;
    louder.lufs_i += 1.5;
    const auto replanned = chain::replan(*refined, louder);
    ASSERT_TRUE(replanned.has_value());
    EXPECT_TRUE(std::isfinite(replanned->predicted_lufs));
    predicted.push_back(std::bit_cast<std::uint64_t>(replanned->predicted_lufs));
  }
  EXPECT_EQ(predicted[0], predicted[1]);
  EXPECT_TRUE(std::filesystem::is_empty(folder.dir.path)) << "a cache has a name";
}

// The same apply with only the selection held: the file is read again once
// and the refine takes that read over (shaped in place, the master rendered
// into it). What is stored and answered is the whole-held apply's, to the
// bit: the analysis with its prediction cache and checkpoints, the preview
// and the master's lane.
TEST(Apply, LowOnARegionRefinesFromTheFileReadAgainToTheSameBits) {
  const auto bits_of = [](const auto& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
  };
  struct Made {
    Bytes answer;
    std::shared_ptr<const chain::Analysis> analysis;
    MasterWave wave;
    double read_s = 0.0;
  };
  const auto apply_holding = [&](Held held) {
    FocusApp f(focused(held));
    const auto answer = apply_controls(f.app, low(2.0));
    EXPECT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(eventually([&] { return f.model()->tracks[0].master_wave.has_value(); }));
    const ModelGuard m = f.model();
    return Made{answer.value_or(Bytes{}), m->tracks[0].analysis, *m->tracks[0].master_wave,
                m->session->last_release->read_s};
  };
  const Made whole = apply_holding(Held::whole);
  const Made region = apply_holding(Held::selection);
  EXPECT_GT(region.read_s, 0.0) << "the file is read again for the refine";
  EXPECT_TRUE(region.answer == whole.answer) << "the preview";
  EXPECT_EQ(region.wave.plan, whole.wave.plan);
  EXPECT_EQ(region.wave.waveform->peaks, whole.wave.waveform->peaks);
  EXPECT_EQ(region.wave.master_lufs, whole.wave.master_lufs);
  const chain::Analysis& a = *region.analysis;
  const chain::Analysis& b = *whole.analysis;
  EXPECT_EQ(a.plan, b.plan);
  EXPECT_EQ(a.report, b.report);
  EXPECT_EQ(a.refined_gain_db, b.refined_gain_db);
  ASSERT_TRUE(a.trace && b.trace);
  ASSERT_EQ(a.trace->channels.size(), b.trace->channels.size());
  for (std::size_t c = 0; c < a.trace->channels.size(); ++c) {
    EXPECT_TRUE(bits_of(a.trace->channels[c]) == bits_of(b.trace->channels[c])) << "the cache's signal, channel " << c;
  }
  EXPECT_TRUE(bits_of(a.trace->trace) == bits_of(b.trace->trace)) << "the cache's trace";
  EXPECT_EQ(a.trace->measured, b.trace->measured);
  EXPECT_EQ(a.trace->band_energy, b.trace->band_energy);
  ASSERT_EQ(a.checkpoints.limiter_states.size(), b.checkpoints.limiter_states.size());
  for (std::size_t k = 0; k < a.checkpoints.limiter_states.size(); ++k) {
    EXPECT_TRUE(a.checkpoints.limiter_states[k].same_state(b.checkpoints.limiter_states[k])) << "checkpoint " << k;
  }
}

// "The tone the master gets" after Low +3 (and Low -3) applied: the
// readout's band gains put the low band 3 dB up (down) against both mid and
// high, as the graph draws Low, while mid and high keep their balance.
TEST(Apply, LowThreeLiftsTheLowBandTheReadoutShows) {
  for (const double db : {3.0, -3.0}) {
    FocusApp f(focused(Held::whole));
    const Readout before = readout::readout(*f.app.state);
    ASSERT_TRUE(before.band_gain_db.has_value());
    const auto answer = apply_controls(f.app, low(db));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const Readout after = readout::readout(*f.app.state);
    ASSERT_TRUE(after.band_gain_db.has_value());
    const auto& g0 = *before.band_gain_db;
    const auto& g1 = *after.band_gain_db;
    EXPECT_NEAR((g1[0] - g1[1]) - (g0[0] - g0[1]), db, 1e-9) << "Low " << db << ": low against mid";
    EXPECT_NEAR((g1[0] - g1[2]) - (g0[0] - g0[2]), db, 1e-9) << "Low " << db << ": low against high";
    EXPECT_NEAR((g1[1] - g1[2]) - (g0[1] - g0[2]), 0.0, 1e-9) << "Low " << db << ": mid against high";
    EXPECT_EQ(after.controls.low_db, db);
  }
}

// The refusals of the taken job, in order; none touches anything.
TEST(Apply, RefusalsInOrderTouchNothing) {
  struct Case {
    const char* what;
    std::function<void(Model&)> change;
    engine::Controls controls;
    std::string refusal;
  };
  const Case cases[] = {
      // The running export reads the track's controls until its report is
      // written.
      {"an export writes", [](Model& m) { m.exporting = true; }, loudness(1),
       "the export is writing; nothing can be done until it has"},
      {"an export beats running", [](Model& m) { m.exporting = true; m.applying = true; }, loudness(1),
       "the export is writing; nothing can be done until it has"},
      {"running", [](Model& m) { m.applying = true; }, loudness(1), "an apply is already running"},
      {"running beats no focus", [](Model& m) { m.applying = true; m.focused.reset(); }, loudness(1),
       "an apply is already running"},
      {"no focus", [](Model& m) { m.focused.reset(); m.session.reset(); }, loudness(1), "no track is focused"},
      {"no session", [](Model& m) { m.session.reset(); }, loudness(1), "no file"},
      {"no analysis", [](Model& m) { m.session->analysis.reset(); }, loudness(1), "no master yet"},
      {"no analysis beats the offset", [](Model& m) { m.session->analysis.reset(); }, loudness(1e4), "no master yet"},
      {"offset +61", [](Model&) {}, loudness(61), "a loudness offset of +61.0 dB is more than apply renders (±60 dB)"},
      {"offset -5000", [](Model&) {}, loudness(-5000),
       "a loudness offset of -5000.0 dB is more than apply renders (±60 dB)"},
  };
  for (const Case& c : cases) {
    Model model = focused(Held::whole);
    c.change(model);
    model.error = "an earlier error";
    FocusApp f(std::move(model));
    const bool was_applying = f.model()->applying;
    const auto answer = apply_controls(f.app, c.controls);
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error(), c.refusal) << c.what;
    EXPECT_EQ(f.recording->size(), 0u) << c.what << ": no readout, no waveforms";
    const Seen s = seen(f);
    EXPECT_EQ(s.applying, was_applying) << c.what;
    EXPECT_FALSE(s.busy.has_value()) << c.what;
    EXPECT_EQ(s.error, "an earlier error") << c.what;
    EXPECT_EQ(runtime::priority::Activity::held(), 0u) << c.what;
    f.model()->applying = false;  // let the fixture see a settled model
  }
}

// Offsets up to the limit are rendered: ±60 dB still answers bytes.
TEST(Apply, SixtyDecibelsIsStillRendered) {
  FocusApp f(focused(Held::whole));
  const auto answer = apply_controls(f.app, loudness(-60));
  ASSERT_TRUE(answer.has_value()) << answer.error();
}

// Failures after the job was taken: the mark and busy cleared, a readout
// and "waveforms" sent, the error text set.
TEST(Apply, FailuresAfterTheJobClearTheMarkAndSetTheError) {
  struct Case {
    const char* what;
    Held held;
    std::function<void(Model&, const std::filesystem::path&)> change;
    std::function<std::string(const std::filesystem::path&)> sentence;
  };
  const Case cases[] = {
      {"an analysis without its trace cache", Held::whole,
       [](Model& m, const std::filesystem::path&) {
         auto bare = std::make_shared<chain::Analysis>(*mix().analysis);
         bare->trace.reset();
         m.session->analysis = bare;
       },
       [](const std::filesystem::path&) { return std::string(R"(NeedsAnalysis { field: "lufs_i" })"); }},
      {"the file removed, a region held", Held::selection,
       [](Model&, const std::filesystem::path& path) { std::filesystem::remove(path); },
       [](const std::filesystem::path& path) { return engine::load_audio(path).error(); }},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const auto path = dir.path / "mix.wav";
    std::filesystem::copy_file(mix().path, path);
    Model model = focused_on(path, c.held);
    c.change(model, path);
    FocusApp f(std::move(model));
    const auto answer = apply_controls(f.app, loudness(1));
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error(), c.sentence(path)) << c.what;
    const Seen s = seen(f);
    EXPECT_FALSE(s.applying) << c.what;
    EXPECT_FALSE(s.busy.has_value()) << c.what;
    EXPECT_EQ(s.error, answer.error()) << c.what;
    EXPECT_EQ(s.applies, 0u) << c.what;
    EXPECT_FALSE(f.recording->named("waveforms").empty()) << c.what;
    ASSERT_FALSE(f.recording->named("readout").empty()) << c.what;
    EXPECT_EQ(f.last_readout()["error"], answer.error()) << c.what;
    EXPECT_EQ(f.last_readout()["busy"], false) << c.what;
    EXPECT_EQ(f.model()->tracks[0].master_wave->waveform, mix().master_waveform) << c.what << ": nothing stored";
  }
}

// A successful apply clears the error a failed one left, and only that.
TEST(Apply, ASuccessClearsOnlyTheErrorAFailedApplyLeft) {
  test::TempDir dir;
  const auto path = dir.path / "mix.wav";
  const auto moved = dir.path / "away.wav";
  std::filesystem::copy_file(mix().path, path);
  FocusApp f(focused_on(path, Held::selection));

  std::filesystem::rename(path, moved);
  ASSERT_FALSE(apply_controls(f.app, loudness(1)).has_value());
  ASSERT_TRUE(seen(f).error.has_value());
  std::filesystem::rename(moved, path);
  ASSERT_TRUE(apply_controls(f.app, loudness(1)).has_value());
  EXPECT_FALSE(seen(f).error.has_value());
  EXPECT_TRUE(f.last_readout()["error"].is_null());

  f.model()->error = "the master's waveform: something else";
  ASSERT_TRUE(apply_controls(f.app, loudness(0.5)).has_value());
  EXPECT_EQ(seen(f).error, "the master's waveform: something else");
}

// The row: `controls` read as a ControlsJson, in the shell's words.
TEST(Apply, RowBindsTheControls) {
  const auto row = [](const FocusApp& f, const char* text) {
    const calls::Payload payload = nlohmann::json::parse(text);
    const commands::Command& apply = commands::apply_commands()[0];
    EXPECT_EQ(apply.name, "apply");
    EXPECT_EQ(apply.runs, commands::Runs::blocking);
    return apply.run(f.app, calls::Args(apply.name, payload));
  };
  {
    FocusApp f(focused(Held::whole));
    const auto missing = row(f, R"({"controls": {"loudness_db": 1, "mid_db": 0, "high_db": 0}})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "invalid args `controls` for command `apply`: missing field `low_db`");
    const auto none = row(f, R"({})");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "invalid args `controls` for command `apply`: command apply missing required key controls");
    EXPECT_EQ(f.recording->size(), 0u);
  }
  {
    // A key given twice keeps its last value; `amount` absent is 0.
    FocusApp f(focused(Held::whole));
    const auto answered = row(f, R"({"controls": {"loudness_db": 30, "low_db": 0, "mid_db": 0, "high_db": 0,
                                                 "loudness_db": 0.5}})");
    ASSERT_TRUE(answered.has_value()) << answered.error();
    EXPECT_TRUE(std::holds_alternative<Bytes>(*answered));
    EXPECT_EQ(f.model()->tracks[0].controls, loudness(0.5));
  }
}

// One call through the dispatcher, answered within a bound.
std::string dispatched(const AppHandle& app, const char* payload) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  calls::Invoke call;
  call.window = "main";
  call.command = "apply";
  call.payload = nlohmann::json::parse(payload);
  call.reply = calls::Reply("apply", [promise](calls::Answer a) {
    if (auto* b = std::get_if<calls::BytesAnswer>(&a)) promise->set_value("bytes " + std::to_string(b->bytes.size()));
    else if (auto* r = std::get_if<calls::Refusal>(&a)) promise->set_value("refused " + r->sentence);
    else promise->set_value("json " + std::get<calls::JsonAnswer>(a).text);
  });
  EXPECT_TRUE(commands::dispatch(app, call));
  if (future.wait_for(test_focus::deadline) != std::future_status::ready) return "unanswered";
  return future.get();
}

// A fault at each seam point: the call refused with the dispatcher's
// sentence, the ending done, and the next apply works.
TEST(ApplyFault, AThrowAtEachSeamPointEndsTheApplyAndTheNextOneWorks) {
  for (const ApplyPoint point :
       {ApplyPoint::replanned, ApplyPoint::rendered, ApplyPoint::region_read, ApplyPoint::storing}) {
    const int n = static_cast<int>(point);
    FocusApp f(focused(Held::selection));
    std::string answer;
    {
      const ApplySeam seam([point](ApplyPoint here) {
        if (here == point) throw std::runtime_error("the seam threw");
      });
      CaptureStderr();
      answer = dispatched(f.app, R"({"controls": {"loudness_db": 1, "low_db": 0, "mid_db": 0, "high_db": 0}})");
      GetCapturedStderr();
    }
    EXPECT_EQ(answer, "refused the command apply failed: the seam threw") << n;
    const Seen s = seen(f);
    EXPECT_FALSE(s.applying) << n;
    EXPECT_FALSE(s.busy.has_value()) << n;
    EXPECT_FALSE(s.error.has_value()) << n << ": a fault leaves no error text";
    EXPECT_EQ(runtime::priority::Activity::held(), 0u) << n;
    EXPECT_EQ(f.last_readout()["busy"], false) << n;
    EXPECT_FALSE(f.recording->named("waveforms").empty()) << n;
    const std::string next =
        dispatched(f.app, R"({"controls": {"loudness_db": 1, "low_db": 0, "mid_db": 0, "high_db": 0}})");
    EXPECT_EQ(next.rfind("bytes ", 0), 0u) << n << ": " << next;
    EXPECT_EQ(seen(f).applies, 1u) << n;
  }
}

}  // namespace
}  // namespace tarvik::app::test_apply
