/*
 * Exercises the model as plain data first and then behind its lock. The data tests build a Model
 * on the stack, fill fields by hand and look at what gate(), clear_export() and discard_masters()
 * make of them, so no audio is read and no thread is needed. The lock tests go through AppState:
 * lock() hands out a guard that reaches the model, a throw under that guard marks the state
 * poisoned, and take_model() ends the state by moving it in and giving back the model or an error.
 * Each test builds its own objects; the process environment is the one thing they share, and the
 * tests on the job count pin it first.
 */
#include "tarvik/app/model/model.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "scoped_env.hpp"
#include "tarvik/app/runtime/pinned_jobs.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"

namespace tarvik::app {
using model::AppState;
using model::ChosenReference;
using model::ExportStale;
using model::Instant;
using model::MasterWave;
using model::Model;
using model::ModelGuard;
using model::ReleaseJson;
using model::Session;
using model::TrackEntry;
using model::TrackState;
using model::is_running;
using model::lock;
using model::state_word;
using model::take_model;
using runtime::parse_count;
using runtime::pinned_jobs;
using runtime::wall_s;
namespace {

using test::ScopedEnv;

// The model only asks whether an analysis is there; it never looks inside.
// A non-null pointer to an incomplete type stands for one.
std::shared_ptr<const core::chain::preview::Analysis> some_analysis() {
  // Static, so the address stays valid after the function returns. The returned pointer shares
  // ownership of the int but points at this token, so the incomplete type is never deleted, and a
  // test for null still finds something there.
  static const int token = 0;
  return {std::make_shared<int>(0), reinterpret_cast<const core::chain::preview::Analysis*>(&token)};
}

TEST(Model, NewModelHoldsTheInitialValues) {
  // A null value leaves the variable unset. Without this line a TARVIK_JOBS set on the machine
  // running the tests would show up in jobs below, because the Model constructor reads it.
  const ScopedEnv unpinned("TARVIK_JOBS", nullptr);
  const Model m;
  EXPECT_EQ(m.theme, "system");
  EXPECT_EQ(m.jobs, std::nullopt);
  EXPECT_EQ(m.jobs_setting, std::nullopt);
  EXPECT_EQ(m.settings_path, std::nullopt);
  EXPECT_TRUE(m.attenuate);
  EXPECT_EQ(m.profile, std::nullopt);
  EXPECT_EQ(m.target_mode.value, engine::TargetMode::profile);
  EXPECT_FALSE(m.reference);
  EXPECT_FALSE(m.focused || m.session || m.busy || m.error || m.exported_folder);
  EXPECT_TRUE(m.tracks.empty() && m.flagged.empty() && m.add_note.empty() && m.queue_note.empty());
  EXPECT_FALSE(m.making || m.scanning || m.stop_requested || m.exporting || m.loading || m.applying);
  EXPECT_FALSE(m.level_moved || m.nothing_holds || m.folder_edited || m.ticker_running);
  EXPECT_EQ(m.made, 0u);
  EXPECT_EQ(m.made_seconds, 0.0);
  EXPECT_FALSE(m.release_level || m.asked_level || m.make_started || m.make_seconds);
  EXPECT_TRUE(m.metadata.album.empty() && m.metadata.cover.empty() && m.release_folder.empty());
  // One sum stands for ten counters: a single counter that starts above 0 makes it nonzero. The
  // failure message does not tell which one it was.
  EXPECT_EQ(m.readout_seq + m.scan_generation + m.load_generation + m.selection_seq + m.reads_in_flight +
                m.held_stamp + m.region_reads + m.file_reads + m.preview_renders + m.applies,
            0u);
  EXPECT_EQ(m.last_read_ms + m.last_render_ms + m.last_pack_ms + m.last_render_processed_s, 0.0);
  EXPECT_TRUE(m.last_render_branch.empty());
}

// The variable's text becomes the job count when a Model is constructed. Blanks around the number
// and one leading plus are accepted, so " +7 " gives 7. Zero is a value of its own and differs
// from no value. The number 18446744073709551616 is 2 to the power 64, one more than 64 bits hold,
// and gives no value instead of wrapping round to 0.
TEST(Model, JobsPinFromTheEnvironment) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> jobs;
  };
  for (const Case c : {Case{"4", 4}, {" +7 ", 7}, {"0", 0}, {"-1", std::nullopt}, {"", std::nullopt},
                       {"+", std::nullopt}, {"2x", std::nullopt}, {"18446744073709551616", std::nullopt},
                       {"\xFF", std::nullopt}, {nullptr, std::nullopt}}) {
    // The pin has to be in place before the Model on the next line is constructed, and it lasts
    // for one pass of the loop.
    const ScopedEnv pin("TARVIK_JOBS", c.value);
    EXPECT_EQ(Model().jobs, c.jobs) << (c.value ? c.value : "unset");
    EXPECT_EQ(pinned_jobs(), c.jobs);
  }
}

// The same reading rules without the environment. The newline that a command leaves after its
// number is ignored, and the largest 64-bit value, 18446744073709551615, still fits. A minus sign,
// a second plus, a hexadecimal prefix or a blank between digits makes the whole text unusable: no
// leading part is kept, so "12x" is not 12.
TEST(Model, CountTextAsSystemToolsPrintIt) {
  EXPECT_EQ(parse_count("17179869184\n"), 17'179'869'184ull);
  EXPECT_EQ(parse_count("+42"), 42u);
  EXPECT_EQ(parse_count("18446744073709551615"), 18'446'744'073'709'551'615ull);
  for (const char* bad : {"-42", "", "12x", "+", " ", "1 2", "0x10", "++1"}) EXPECT_EQ(parse_count(bad), std::nullopt) << bad;
}

// Only the path is filled by the constructor. The export base stays empty too, because names
// depend on the other tracks in the list and are given by renumber_bases.
TEST(Model, NewTrackEntry) {
  const TrackEntry t("/music/01 Intro.wav");
  EXPECT_EQ(t.path, "/music/01 Intro.wav");
  EXPECT_TRUE(t.export_base.empty() && t.export_base_default.empty() && t.title_suggestion.empty());
  EXPECT_FALSE(t.export_base_edited);
  EXPECT_FALSE(t.title || t.artist || t.isrc || t.error || t.stage || t.analysis_started);
  EXPECT_EQ(t.controls, engine::Controls::at_rest());
  EXPECT_EQ(t.state, TrackState::queued);
  EXPECT_FALSE(t.progress || t.analysis || t.base_target || t.sketch || t.loaded || t.source_meter || t.master_wave);
  EXPECT_EQ(t.held_stamp, 0u);
  EXPECT_FALSE(t.analysis_seconds || t.source_peaks || t.selection || t.source_rate || t.predicted);
  EXPECT_FALSE(t.provisional || t.reached);
  EXPECT_FALSE(t.exported_lufs || t.exported_dbtp || t.export_gain_db || t.started_s || t.finished_s);
}

// Only reading and analysing count as running; a queued track has not begun, and done and failed
// are both ends.
TEST(Model, StateWords) {
  const std::vector<std::pair<TrackState, std::string_view>> words{{TrackState::queued, "queued"},
                                                                  {TrackState::reading, "reading"},
                                                                  {TrackState::analysing, "analysing"},
                                                                  {TrackState::done, "done"},
                                                                  {TrackState::failed, "failed"}};
  for (const auto& [state, word] : words) {
    EXPECT_EQ(state_word(state), word);
    EXPECT_EQ(is_running(state), state == TrackState::reading || state == TrackState::analysing);
  }
}

// What each change leaves of an export: the level moving (or an apply)
// keeps the gain and the reached mark, a new make keeps only the reached
// mark, a discard keeps nothing.
TEST(Model, ClearExportLeavesWhatTheChangeKeeps) {
  // One row for each kind of change. The measured loudness and peak have no column because they go
  // in all three rows.
  struct Case {
    ExportStale what;
    bool gain_stays;
    bool reached_stays;
  };
  for (const Case& c : {Case{ExportStale::measurements, true, true}, Case{ExportStale::landing, false, true},
                        Case{ExportStale::all, false, false}}) {
    TrackEntry t("/a.wav");
    t.exported_lufs = -14.0;
    t.exported_dbtp = -1.0;
    t.export_gain_db = 2.5;
    t.reached = true;
    clear_export(t, c.what);
    SCOPED_TRACE(static_cast<int>(c.what));
    EXPECT_FALSE(t.exported_lufs || t.exported_dbtp);
    EXPECT_EQ(t.export_gain_db.has_value(), c.gain_stays);
    EXPECT_EQ(t.reached, c.reached_stays);
  }
}

// A change made to a new Model and the whole gate it must lead to. The fields a row does not
// mention are compared as well, so a flag set by mistake is caught.
struct GateCase {
  const char* what;
  std::function<void(Model&)> set_up;
  model::flow::Gate expected;
};

TEST(Model, GateTable) {
  // Fills the fields that differ between rows and leaves the rest at the defaults of Gate. A
  // profile is needed by default because a new model's target mode is the profile mode.
  const auto gate = [](std::vector<std::string> unreadable, std::size_t tracks, std::size_t without) {
    model::flow::Gate g;
    g.unreadable = std::move(unreadable);
    g.tracks = tracks;
    g.without_master = without;
    g.mode_needs_profile = true;
    return g;
  };
  std::vector<GateCase> cases;
  cases.push_back({"empty model", [](Model&) {}, gate({}, 0, 0)});
  // Both files are called song.wav, so the failed one is listed with its folder, as "y/song.wav".
  // It also still counts as a track and as one without a master, which gives 2 and 2.
  cases.push_back({"two tracks, one failed",
                   [](Model& m) {
                     m.tracks.emplace_back("/a/x/song.wav");
                     m.tracks.emplace_back("/a/y/song.wav").state = TrackState::failed;
                   },
                   gate({"y/song.wav"}, 2, 2)});
  {
    // One analysed track is enough for masters_exist, while without_master still counts the other
    // one. The first master is not ready, because that flag follows the session and there is none
    // here.
    model::flow::Gate g = gate({}, 2, 1);
    g.masters_exist = true;
    cases.push_back({"one of two analysed",
                     [](Model& m) {
                       m.tracks.emplace_back("/a/one.wav").analysis = some_analysis();
                       m.tracks.emplace_back("/a/two.wav");
                     },
                     g});
  }
  {
    // The session's analysis sets both flags, but the track itself holds none and so remains
    // counted in without_master.
    model::flow::Gate g = gate({}, 1, 1);
    g.first_master_ready = g.masters_exist = true;
    cases.push_back({"only the session holds an analysis",
                     [](Model& m) {
                       m.tracks.emplace_back("/a/one.wav");
                       m.session.emplace().analysis = some_analysis();
                     },
                     g});
  }
  {
    // The model's scanning flag appears in the gate under another name, choosing_level; the other
    // three keep theirs.
    model::flow::Gate g = gate({}, 0, 0);
    g.loading = g.making = g.choosing_level = g.exporting = true;
    cases.push_back({"busy flags copied",
                     [](Model& m) { m.loading = m.making = m.scanning = m.exporting = true; }, g});
  }
  {
    // The reference mode alone drops the need for a profile, even though one is chosen here. The
    // next case shows that the combined mode keeps the need.
    model::flow::Gate g = gate({}, 0, 0);
    g.profile_chosen = g.reference_chosen = true;
    g.mode_needs_profile = false;
    cases.push_back({"reference mode with both chosen",
                     [](Model& m) {
                       m.profile = engine::Profile{engine::Profile::club};
                       m.reference = ChosenReference{ChosenReference::Chosen{"/ref.wav"}};
                       m.target_mode = engine::TargetMode{engine::TargetMode::reference};
                     },
                     g});
  }
  {
    model::flow::Gate g = gate({}, 0, 0);
    cases.push_back({"profile+reference needs a profile",
                     [](Model& m) { m.target_mode = engine::TargetMode{engine::TargetMode::profile_reference}; }, g});
  }
  for (const GateCase& c : cases) {
    Model m;
    c.set_up(m);
    const model::flow::Gate g = m.gate();
    SCOPED_TRACE(c.what);
    EXPECT_EQ(g.unreadable, c.expected.unreadable);
    EXPECT_EQ(g.tracks, c.expected.tracks);
    EXPECT_EQ(g.without_master, c.expected.without_master);
    EXPECT_EQ(g.loading, c.expected.loading);
    EXPECT_EQ(g.making, c.expected.making);
    EXPECT_EQ(g.choosing_level, c.expected.choosing_level);
    EXPECT_EQ(g.exporting, c.expected.exporting);
    EXPECT_EQ(g.first_master_ready, c.expected.first_master_ready);
    EXPECT_EQ(g.masters_exist, c.expected.masters_exist);
    EXPECT_EQ(g.profile_chosen, c.expected.profile_chosen);
    EXPECT_EQ(g.reference_chosen, c.expected.reference_chosen);
    EXPECT_EQ(g.mode_needs_profile, c.expected.mode_needs_profile);
  }
}

// The generations count discards, not discarded results: with nothing to drop, both still go from
// 0 to 1.
TEST(Model, DiscardMastersOnAnEmptyModelStillRaisesBothGenerations) {
  Model m;
  m.discard_masters();
  EXPECT_EQ(m.load_generation, 1u);
  EXPECT_EQ(m.scan_generation, 1u);
}

// Fills nearly everything a finished make leaves behind, then checks the split: what was computed
// goes, and what the user entered or the source file determined stays.
TEST(Model, DiscardMastersAfterAFinishedMake) {
  Model m;
  m.focused = 0;
  m.profile = engine::Profile{engine::Profile::streaming};
  m.metadata.album = "Album";
  m.made = 2;
  m.made_seconds = 300.0;
  m.release_level = -14.0;
  m.asked_level = -13.5;
  m.level_moved = m.nothing_holds = true;
  m.make_started = Instant{};
  m.make_seconds = 42.0;
  // Different starting values, so that raising one counter twice or copying one to the other would
  // show: 7 must become 8 and 9 must become 10.
  m.load_generation = 7;
  m.scan_generation = 9;
  Session& s = m.session.emplace();
  s.analysis = some_analysis();
  s.analysis_seconds = 3.0;
  s.last_release = ReleaseJson{};
  s.progress = std::make_shared<core::chain::preview::AnalysisProgress>();
  s.controls.loudness_db = 1.0;
  s.selection = {10, 20};
  // Every result field gets a value first, since a field that was empty before the discard would
  // prove nothing by being empty after it.
  for (const char* name : {"/a/one.wav", "/a/two.wav", "/a/three.wav"}) {
    TrackEntry& t = m.tracks.emplace_back(name);
    t.state = TrackState::done;
    t.analysis = some_analysis();
    t.analysis_seconds = 2.0;
    t.base_target = core::chain::Target{};
    t.selection = std::pair<std::uint64_t, std::uint64_t>{0, 100};
    t.predicted = -14.1;
    t.provisional = t.reached = true;
    t.master_wave = MasterWave{};
    t.exported_lufs = -14.0;
    t.export_gain_db = 3.0;
    t.exported_dbtp = -1.0;
    t.source_rate = 44100.0;
    t.title = "Title";
    t.export_base = "01 one master";
    t.controls.low_db = 1.0;
  }
  // The middle track becomes a failed one with an error and no analysis. Its place between two
  // finished tracks shows that the state is decided for each track: done goes back to queued,
  // failed stays.
  m.tracks[1].state = TrackState::failed;
  m.tracks[1].error = "the file could not be read";
  m.tracks[1].analysis.reset();

  m.discard_masters();

  EXPECT_EQ(m.load_generation, 8u);
  EXPECT_EQ(m.scan_generation, 10u);
  EXPECT_EQ(m.made, 0u);
  EXPECT_EQ(m.made_seconds, 0.0);
  EXPECT_FALSE(m.release_level || m.asked_level || m.make_started || m.make_seconds);
  EXPECT_FALSE(m.level_moved || m.nothing_holds);
  ASSERT_TRUE(m.session);
  EXPECT_FALSE(m.session->analysis || m.session->analysis_seconds || m.session->progress || m.session->last_release);
  EXPECT_EQ(m.session->controls.loudness_db, 1.0) << "the session keeps its controls and selection";
  EXPECT_EQ(m.session->selection, (std::pair<std::uint64_t, std::uint64_t>{10, 20}));
  EXPECT_EQ(m.focused, 0u);
  EXPECT_TRUE(m.profile);
  EXPECT_EQ(m.metadata.album, "Album");
  const std::vector<TrackState> states{TrackState::queued, TrackState::failed, TrackState::queued};
  for (std::size_t i = 0; i < 3; ++i) {
    const TrackEntry& t = m.tracks[i];
    EXPECT_EQ(t.state, states[i]);
    EXPECT_FALSE(t.analysis || t.analysis_seconds || t.base_target || t.selection || t.predicted || t.master_wave);
    EXPECT_FALSE(t.exported_lufs || t.export_gain_db || t.exported_dbtp || t.provisional || t.reached);
    EXPECT_EQ(t.source_rate, 44100.0);
    EXPECT_EQ(t.title, "Title");
    EXPECT_EQ(t.export_base, "01 one master");
    EXPECT_EQ(t.controls.low_db, 1.0);
  }
  EXPECT_EQ(m.tracks[1].error, "the file could not be read") << "a failed track keeps its words";
}

// The guard is destroyed while the exception unwinds, which releases the lock and marks it
// poisoned. A later lock() still works and shows the half-made change; only take_model() turns the
// poison into an error.
TEST(ModelLock, AThrowWhileHoldingTheLockPoisonsItButTheNextUserGoesOn) {
  AppState state;
  EXPECT_THROW(
      {
        ModelGuard m = lock(state);
        m->error = "half changed";
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  EXPECT_TRUE(state.poisoned());
  {
    // The inner block ends this guard before the state is moved from below, since a guard must not
    // outlive the state it holds.
    ModelGuard m = lock(state);
    EXPECT_EQ(m->error, "half changed") << "the model as the faulting holder left it";
  }
  EXPECT_EQ(take_model(std::move(state)).error(), "the model's lock was poisoned");
}

TEST(ModelLock, ASoundLockGivesTheModelBack) {
  AppState state;
  // The guard is a temporary, so the lock is given back at the end of this statement. The
  // destructor below relies on that, as it locks on the same thread.
  lock(state)->add_note = "note";
  {
    // An exception that was already in flight when the lock was taken does
    // not count against the holder.
    struct TakesTheLockWhileUnwinding {
      AppState& state;
      ~TakesTheLockWhileUnwinding() { lock(state)->made = 3; }
    };
    try {
      // Built before the throw, so its destructor runs during unwinding, ahead of the catch. One
      // exception is in flight both when the lock is taken and when it is released; the guard must
      // notice a new one, not just any.
      TakesTheLockWhileUnwinding during{state};
      throw 1;
    } catch (int) {
    }
  }
  EXPECT_FALSE(state.poisoned());
  auto model = take_model(std::move(state));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->add_note, "note");
  EXPECT_EQ(model->made, 3u);
}

// A second unlock() does nothing, and neither does the guard's destructor afterwards. The last
// line locks on the same thread while the guard is still in scope, so it could not go on if the
// first call had kept the lock.
TEST(ModelLock, UnlockEarly) {
  AppState state;
  ModelGuard m = lock(state);
  m->made = 1;
  m.unlock();
  m.unlock();
  EXPECT_EQ(lock(state)->made, 1u);
}

#ifndef NDEBUG
// Built only when NDEBUG is not defined, as the stop it expects belongs to such builds. The
// threadsafe style starts the test program afresh for the dying part instead of only forking it,
// which matters once other tests have run threads.
TEST(ModelLockDeathTest, TakingTheLockAgainOnTheHoldingThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        AppState state;
        ModelGuard held = lock(state);
        ModelGuard again = lock(state);
      },
      "the model's lock was taken again by the thread that holds it");
}
#endif

// std::time gives whole seconds, so the first reading can lie almost one second behind the real
// time. The bound of 2 allows for that and leaves about one second for the calls themselves.
TEST(WallClock, SecondsSinceTheEpoch) {
  const double before = static_cast<double>(std::time(nullptr));
  const double now = wall_s();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 2.0);
}

}  // namespace
}  // namespace tarvik::app
