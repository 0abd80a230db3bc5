// The readout built from the model: its keys in order, the empty model, the
// track rows and release panel, the queue, the cover and the flagged rows.
#include "tarvik/app/readout/readout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "scoped_env.hpp"
#include "tarvik/app/engine/export.hpp"
#include "tarvik/app/readout/readout_json.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/release/scan.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace tarvik::app {
using model::MasterWave;
using model::FlaggedEntry;
using model::Model;
using model::ReleaseJson;
using model::ReleasePanel;
using model::Session;
using model::TrackEntry;
using model::TrackJson;
using model::TrackState;
using model::release_base;
using readout::Readout;
using readout::build_readout;
namespace {

using test::ScopedEnv;
using nlohmann::ordered_json;
namespace chain = core::chain::preview;

// Every key of the readout, in the order the pages receive them.
constexpr std::array<std::string_view, 131> readout_keys{
    "busy", "busy_what", "busy_seconds", "busy_stage", "busy_fraction", "busy_pass", "has_master",
    "disabled_reason", "to_target_reason", "to_work_reason", "moves_reason", "busy_reason", "list_cost",
    "remove_cost", "target_cost", "state", "adjustments", "adjustments_moved", "base_lufs", "seq",
    "target_source", "file", "sample_rate", "channels", "frames", "source_bits", "profile", "reference",
    "target_mode", "tone_words", "clipper_used", "clipper_used_words", "target_line", "target_words",
    "pending_target_line", "replanning", "controls", "base_amount", "match_control", "match", "spectrum",
    "fader_range", "fader_reach_lufs", "band_range_db", "selection", "input_lufs", "input_dbtp", "plan_gain_db",
    "predicted_lufs", "master_lufs", "master_measured", "plan_target_lufs", "plan_ceiling_dbtp", "target_lufs",
    "target_ceiling_dbtp", "reached", "verdict", "provisional", "band_gain_db", "ab_gain_db", "attenuate_master",
    "analysis_seconds", "analysis_frames", "cache_mb", "loading", "region_reads", "file_reads", "decodes",
    "reference_reads", "last_read_ms", "last_render_ms", "last_pack_ms", "last_render_branch",
    "last_render_processed_s", "preview_renders", "applies", "held_from", "held_to", "held_mb", "held_tracks",
    "last_release", "exporting", "error", "autotest", "autotest_dir", "autotest_reference",
    "autotest_reference_loud", "autotest_album", "autotest_album_out", "autotest_album_flac",
    "autotest_album_long", "autotest_clips", "autotest_short", "autotest_folder", "autotest_bad", "autotest_cover",
    "autotest_cover_bytes", "autotest_cover_wide", "autotest_16bit", "autotest_force_fail", "autotest_match_only",
    "autotest_panic", "autotest_close_main", "autotest_sound_only", "autotest_release_only", "autotest_list",
    "autotest_skip", "autotest_force_invalid", "autotest_probe", "autotest_probe_only", "autotest_broken",
    "autotest_unflag", "tracks", "flagged", "read_extensions", "focused", "release", "making", "made", "running",
    "jobs", "jobs_words", "stop_requested", "queue_note", "add_note", "queue_seconds", "queue_remaining_s",
    "metadata", "cover_bytes", "cover_size", "cover_warnings"};

// A model with the self-test switched off, whatever the environment of the
// test run holds.
struct QuietEnv {
  // The variables are held for as long as the object lives, so a test must give it a name and
  // create it before the first build_readout. An unnamed temporary would give them back at the end
  // of its own line.
  ScopedEnv autotest{"TARVIK_AUTOTEST", nullptr};
  ScopedEnv unflag{"TARVIK_AUTOTEST_UNFLAG", nullptr};
  ScopedEnv cover{"TARVIK_AUTOTEST_COVER", nullptr};
  ScopedEnv skip{"TARVIK_AUTOTEST_SKIP", nullptr};
};

// Goes through the real text and not through the struct, so the tests see what a page would parse.
// ordered_json keeps the keys in the order of the text, where the plain json type would sort them.
ordered_json parsed(const Readout& r) { return ordered_json::parse(readout::readout_json(r)); }

Model with_tracks(std::size_t count) {
  Model m;
  for (std::size_t i = 0; i < count; ++i) m.tracks.emplace_back("/music/album/" + std::to_string(i + 1) + ".wav");
  // The tracks are put straight into the vector, so their bases are set in one pass once the list
  // is complete.
  Model::renumber_bases(m.tracks);
  return m;
}

// The two flags are separate because clipper_used depends on both: a clipper in the plan, and a
// target that lets the analysis add one.
std::shared_ptr<const chain::Analysis> analysis(bool clipper = false, bool clip_when_needed = false) {
  auto a = std::make_shared<chain::Analysis>();
  if (clipper) a->plan.clipper = core::dsp::ClipperParams{};
  a->target.clip_when_needed = clip_when_needed;
  // This is a copy, so it has to follow the line that sets the flag. Made earlier, the plan's
  // target would miss it.
  a->plan.target = a->target;
  return a;
}

TEST(Readout, OneCompactObjectWithEveryKeyInOrder) {
  const QuietEnv quiet;
  const std::string text = readout::readout_json(build_readout(Model()));
  const ordered_json value = ordered_json::parse(text);
  ASSERT_TRUE(value.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  // Fatal, so that the loop below does not index past the shorter of the two lists.
  ASSERT_EQ(keys.size(), readout_keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], readout_keys[i]) << "key " << i + 1;
  // dump() without an indent writes no blanks, so equal texts mean compact output. Numbers must
  // also come out in the form in which the library writes them.
  EXPECT_EQ(text, value.dump()) << "compact: no blank or line break between tokens";
  // The focused track's keys at their empty values.
  EXPECT_EQ(value["band_range_db"], 3.0);
  EXPECT_EQ(value["clipper_used_words"], "The clipper was used to reach the reference's loudness.");
  // The zeros are written as 0.0 because these values are floating point. The selection below
  // holds whole frames and so reads [0,0].
  EXPECT_EQ(value["controls"], ordered_json::parse(R"({"loudness_db":0.0,"low_db":0.0,"mid_db":0.0,"high_db":0.0,"amount":0.0})"));
  EXPECT_EQ(value["fader_range"], ordered_json::parse("[0.0,0.0]"));
  EXPECT_EQ(value["selection"], ordered_json::parse("[0,0]"));
  EXPECT_EQ(value["ab_gain_db"], ordered_json::parse("[0.0,0.0]"));
  // These keys are present with the value null and not left out. The [] of a const object requires
  // the key to exist, which the comparison of the key list above checks first.
  for (const char* key : {"file", "source_bits", "match", "spectrum", "fader_reach_lufs", "input_lufs", "input_dbtp",
                          "plan_gain_db", "predicted_lufs", "master_lufs", "plan_target_lufs", "plan_ceiling_dbtp",
                          "reached", "band_gain_db"})
    EXPECT_TRUE(value[key].is_null()) << key;
}

TEST(Readout, EmptyModel) {
  const QuietEnv quiet;
  const Readout r = build_readout(Model());
  EXPECT_EQ(r.state, "idle");
  EXPECT_FALSE(r.busy);
  EXPECT_EQ(r.busy_what, "");
  EXPECT_EQ(r.busy_seconds, 0.0);
  EXPECT_EQ(r.disabled_reason, "drop files on the window, or choose them");
  EXPECT_TRUE(r.tracks.empty() && r.flagged.empty());
  EXPECT_EQ(r.focused, std::nullopt);
  EXPECT_EQ(r.read_extensions, (std::vector<std::string>{"wav", "aif", "aiff", "aifc", "flac"}));
  const ReleasePanel& p = r.release;
  // The counts are unsigned, so one sum of zero stands for eight zeros without a line for each.
  EXPECT_EQ(p.tracks + p.analysed + p.missed_promise + p.unpredicted + p.provisional + p.carried_adjustments +
                p.untitled + p.cached,
            0u);
  EXPECT_EQ(p.asked_lufs, 0.0);
  EXPECT_EQ(p.target_lufs, 0.0);
  EXPECT_EQ(p.sentence, "");
  EXPECT_EQ(p.spread_db, std::nullopt);
  // The limit is reported even with no tracks, so a page can name it before there is a spread to
  // judge. Without a spread the release does not hold, as the next line shows.
  EXPECT_EQ(p.acceptance_db, 1.0);
  EXPECT_FALSE(p.holds);
  EXPECT_EQ(p.cover_named, std::nullopt);
  EXPECT_EQ(p.folder, "");
  EXPECT_EQ(r.queue_seconds, 0.0);
  EXPECT_EQ(r.queue_remaining_s, std::nullopt);
  EXPECT_EQ(r.cover_bytes, 0u);
  EXPECT_EQ(r.cover_size, std::nullopt);
  EXPECT_TRUE(r.cover_warnings.empty());
  EXPECT_EQ(r.analysis_seconds, std::nullopt);
  EXPECT_EQ(r.last_release, std::nullopt);
  EXPECT_EQ(r.held_from + r.held_to, 0u);
  // Compared with what a new model answers and not with a fixed number, so the test does not
  // depend on how workers() arrives at it.
  EXPECT_EQ(r.jobs, Model().workers());
  const ordered_json j = parsed(r);
  EXPECT_TRUE(j["focused"].is_null() && j["queue_remaining_s"].is_null() && j["cover_size"].is_null());
  EXPECT_TRUE(j["release"]["spread_db"].is_null());
  // No cover is an empty list and not null, unlike cover_size, which has no value to give.
  EXPECT_EQ(j["metadata"]["cover"], ordered_json::array());
}

TEST(Readout, WhyTheSoundCannotBeUsed) {
  const QuietEnv quiet;
  Model m = with_tracks(2);
  EXPECT_EQ(build_readout(m).disabled_reason, "choose a track from the list to hear it") << "tracks, no focus";
  // The list has two entries. An index past its end is treated like no focus at all and must not
  // be used to reach a track.
  m.focused = 5;
  EXPECT_EQ(build_readout(m).disabled_reason, "choose a track from the list to hear it") << "focus past the list";
  m.focused = 1;
  EXPECT_EQ(build_readout(m).disabled_reason, "choose a track from the list to hear it") << "focus, no session yet";
  // An empty session moves the answer on to the next reason: a track can be heard, but there is no
  // master. The reasons follow the steps a user takes: files, focus, analysis.
  m.session = Session{};
  EXPECT_EQ(build_readout(m).disabled_reason,
            "no master yet — the analysis has not run. Playing the input works; A/B, the controls, verify and "
            "export need the master.");
  // The name of the running job is placed inside the sentence, in the spot where "the analysis has
  // not run" stood, so job names have to be worded to fit there.
  m.busy = {"analysing the focused track", std::chrono::steady_clock::now()};
  EXPECT_EQ(build_readout(m).disabled_reason,
            "no master yet — analysing the focused track. Playing the input works; A/B, the controls, verify and "
            "export need the master.");
  // The master settles the matter: the reason turns empty and the state reads "made", although the
  // busy job set above is still in place.
  m.session->analysis = analysis();
  EXPECT_EQ(build_readout(m).disabled_reason, "");
  EXPECT_EQ(build_readout(m).state, "made");
}

TEST(Readout, BusyWhatIsTheRunningSentenceOnlyWhileATrackOfAMakeRuns) {
  const QuietEnv quiet;
  Model m = with_tracks(3);
  // A start two seconds in the past gives a lower limit for busy_seconds without making the test
  // wait.
  m.busy = {"making the masters", std::chrono::steady_clock::now() - std::chrono::seconds(2)};
  struct Case {
    bool making;
    TrackState second;
    std::string expected;
  };
  // Two conditions have to meet: a make is under way and a track is in a running state. When one
  // is missing, the name of the job is shown instead. The track at index 1 is counted from 1, so
  // it reads "track 2 of 3".
  for (const Case& c : {Case{true, TrackState::reading, "track 2 of 3"},
                        Case{true, TrackState::analysing, "track 2 of 3"},
                        Case{true, TrackState::done, "making the masters"},
                        Case{false, TrackState::analysing, "making the masters"}}) {
    m.making = c.making;
    m.tracks[1].state = c.second;
    const Readout r = build_readout(m);
    EXPECT_EQ(r.busy_what, c.expected) << c.making << " " << state_word(c.second);
    // The count of running tracks does not ask whether a make is under way: the last row counts
    // one although making is false.
    EXPECT_EQ(r.running, is_running(c.second) ? 1u : 0u);
    EXPECT_GE(r.busy_seconds, 2.0);
    // A wide upper limit, so a slow machine does not fail the test, while a wrong clock or unit
    // still would.
    EXPECT_LT(r.busy_seconds, 60.0);
  }
}

// Landings against a release level of 0.0: the comparisons include 0.3 dB
// exactly (as a 64-bit float) and no more.
TEST(Readout, PromiseKeptUpToExactlyPointThree) {
  const QuietEnv quiet;
  // The next double above 0.3, the smallest step that must already count as missed. Both signs are
  // tried, since the promise limits the distance and not the direction.
  const double above = std::nextafter(0.3, 1.0);
  struct Case {
    double landing;
    bool within;
    std::uint64_t missed;
  };
  for (const Case& c : {Case{0.3, true, 0}, Case{-0.3, true, 0}, Case{above, false, 1}, Case{-above, false, 1},
                        Case{0.0, true, 0}}) {
    Model m = with_tracks(1);
    // A level of 0.0 keeps the subtraction exact. At -14 it would round: -14.3 - -14.0 gives about
    // -0.3000000000000007, which is past the limit, and the test would measure the rounding
    // instead of the comparison.
    m.release_level = 0.0;
    m.tracks[0].predicted = c.landing;
    const Readout r = build_readout(m);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(r.tracks[0].delta_db);
    EXPECT_EQ(*r.tracks[0].delta_db, c.landing);
    EXPECT_EQ(r.tracks[0].within_promise, c.within) << c.landing;
    EXPECT_EQ(r.release.missed_promise, c.missed) << c.landing;
  }
}

TEST(Readout, SpreadHoldsUpToOneDecibel) {
  const QuietEnv quiet;
  struct Case {
    double quietest;
    std::optional<double> spread;
    bool holds;
  };
  // The closest double below -14. The spread to -13 is then just over 1.0, so the second row fails
  // by the smallest step possible here, while the first meets the limit exactly and holds.
  const double below = std::nextafter(-14.0, -15.0);
  for (const Case& c : {Case{-14.0, 1.0, true}, Case{below, -13.0 - below, false}}) {
    Model m = with_tracks(2);
    m.tracks[0].predicted = -13.0;
    m.tracks[1].predicted = c.quietest;
    const ReleasePanel p = build_readout(m).release;
    EXPECT_EQ(p.spread_db, c.spread);
    EXPECT_EQ(p.holds, c.holds) << *c.spread;
  }
  Model one_infinite = with_tracks(2);
  one_infinite.tracks[0].predicted = -13.0;
  // A silent master could land at minus infinity. The spread is then left out and not reported as
  // infinite, and a release without a spread does not hold.
  one_infinite.tracks[1].predicted = -INFINITY;
  EXPECT_EQ(build_readout(one_infinite).release.spread_db, std::nullopt) << "a landing that is not finite";
  EXPECT_FALSE(build_readout(one_infinite).release.holds);
}

TEST(Readout, ExportedLoudnessWinsOverThePrediction) {
  const QuietEnv quiet;
  Model m = with_tracks(3);
  // Against -14.0 the first track is off by -0.25, inside the 0.3 allowed, and the second by -0.5,
  // outside it. The asked level differs from the release level, so that the panel cannot mix up
  // the two.
  m.release_level = -14.0;
  m.asked_level = -13.5;
  m.level_moved = true;
  m.tracks[0].predicted = -13.0;      // off by 1.0 if the prediction were used
  m.tracks[0].exported_lufs = -14.25;
  m.tracks[0].export_gain_db = 2.5;
  m.tracks[1].predicted = -14.5;
  m.tracks[2].analysis = analysis();  // analysed, no landing yet: skipped
  const Readout r = build_readout(m);
  const TrackJson& first = r.tracks[0];
  EXPECT_EQ(first.landed_lufs, -14.25);
  EXPECT_EQ(first.predicted_lufs, -13.0);
  EXPECT_EQ(first.export_gain_db, 2.5);
  EXPECT_EQ(first.delta_db, -14.25 - -14.0);
  EXPECT_EQ(first.within_promise, true);
  // landed_lufs is kept for measured loudness, so a track with just a prediction leaves it empty.
  // Its delta_db is still worked out from that prediction.
  EXPECT_EQ(r.tracks[1].landed_lufs, std::nullopt);
  EXPECT_EQ(r.tracks[1].delta_db, -14.5 - -14.0);
  EXPECT_EQ(r.tracks[1].within_promise, false);
  // Without a landing there is neither a distance nor a verdict. The track counts as unpredicted
  // and not as one that missed the promise.
  EXPECT_EQ(r.tracks[2].delta_db, std::nullopt);
  EXPECT_EQ(r.tracks[2].within_promise, std::nullopt);
  const ReleasePanel& p = r.release;
  // The export replaces the prediction here too: -14.25 - -14.5 = 0.25. With the prediction of
  // -13.0 the spread would be 1.5 and the release would not hold.
  EXPECT_EQ(p.spread_db, -14.25 - -14.5);
  EXPECT_TRUE(p.holds);
  EXPECT_EQ(p.missed_promise, 1u);
  // The track with an analysis is also the one without a landing, so analysed and unpredicted are
  // both 1 here for the same track.
  EXPECT_EQ(p.analysed, 1u);
  EXPECT_EQ(p.cached, 1u);
  EXPECT_EQ(p.unpredicted, 1u);
  EXPECT_EQ(p.asked_lufs, -13.5);
  EXPECT_EQ(p.target_lufs, -14.0);
  // The mean covers the two tracks that have a landing: (-14.25 + -14.5) / 2 = -14.375. The third
  // is left out and not counted as zero.
  EXPECT_EQ(p.sentence, release::sentence(-13.5, -14.0, (-14.25 + -14.5) / 2.0, true, false))
      << "the mean of the exported and the predicted landing";
  EXPECT_TRUE(p.moved);
}

TEST(Readout, FocusedRowShowsItsMeasuredMasterOfTheShownPlan) {
  const QuietEnv quiet;
  Model m = with_tracks(2);
  m.release_level = -14.0;
  auto replan = std::make_shared<chain::Replan>();
  replan->plan.gain_db = 3.0;
  // Both rows get the same measured master and the same prediction, so the focus is what makes
  // them differ below.
  for (TrackEntry& t : m.tracks) {
    t.predicted = -13.9;
    t.master_wave = MasterWave{.plan = replan->plan, .master_lufs = -14.1, .waveform = nullptr, .meter = nullptr};
  }
  m.focused = 1;
  m.session = Session{};
  m.session->replan = replan;
  // The plan shown is the session's replan, and the session belongs to the focused track. Another
  // row has no plan to check its master against, so its measured value is not used.
  Readout r = build_readout(m);
  EXPECT_EQ(r.tracks[0].landed_lufs, std::nullopt) << "not the focused row";
  EXPECT_EQ(r.tracks[1].landed_lufs, -14.1);
  EXPECT_EQ(r.tracks[1].delta_db, -14.1 - -14.0);
  // Both predictions are -13.9, hence 0.0. Had the measured -14.1 of the focused row been counted,
  // the spread would be about 0.2.
  EXPECT_EQ(r.release.spread_db, 0.0) << "the panel uses exports and predictions only";
  // Now 2.0 against the replan's 3.0: the master no longer belongs to the shown plan and its
  // loudness is dropped.
  m.tracks[1].master_wave->plan.gain_db = 2.0;
  EXPECT_EQ(build_readout(m).tracks[1].landed_lufs, std::nullopt) << "a master of another plan";
  // An export counts whatever the plan is, so it brings back a landed loudness while the measured
  // master is still of another plan.
  m.tracks[1].exported_lufs = -14.3;
  EXPECT_EQ(build_readout(m).tracks[1].landed_lufs, -14.3);
}

TEST(Readout, RowOfATrackAtWork) {
  const QuietEnv quiet;
  Model m = with_tracks(2);
  TrackEntry& t = m.tracks[0];
  t.state = TrackState::analysing;
  t.progress = std::make_shared<chain::AnalysisProgress>();
  // Starting a limiter pass twice is what makes the row report pass 2. The fraction is set after
  // that and so belongs to the second pass.
  t.progress->start_limiter_pass();
  t.progress->start_limiter_pass();
  t.progress->set_fraction(0.5);
  t.analysis_started = std::chrono::steady_clock::now() - std::chrono::seconds(3);
  t.source_peaks = std::pair{0.0, 0.4};
  t.title = "  ";
  t.artist = "Someone";
  t.controls.loudness_db = 1.0;
  // This track has a stage text but neither a progress object nor a start time. It shows which of
  // the row's values come from which source.
  m.tracks[1].stage = "reading the file";
  m.tracks[1].state = TrackState::reading;
  m.tracks[1].title = "Named";
  m.tracks[1].analysis = analysis(true, true);
  const Readout r = build_readout(m);
  const TrackJson& a = r.tracks[0];
  EXPECT_EQ(a.state, TrackState::analysing);
  EXPECT_EQ(a.stage, "limiter");
  EXPECT_EQ(a.pass, 2u);
  ASSERT_TRUE(a.fraction);
  // Compared with a tolerance, so the test does not depend on how the progress object stores the
  // fraction.
  EXPECT_NEAR(*a.fraction, 0.5, 1e-9);
  ASSERT_TRUE(a.seconds);
  EXPECT_GE(*a.seconds, 3.0);
  EXPECT_EQ(a.route, std::nullopt);
  EXPECT_EQ(a.clips, engine::clipping_note(0.0, 0.4));
  // Guards the line above, which would also pass if both sides were empty.
  EXPECT_TRUE(a.clips);
  EXPECT_EQ(a.adjustments, t.controls.describe());
  EXPECT_EQ(a.artist, "Someone");
  EXPECT_FALSE(a.clipper_used);
  const TrackJson& b = r.tracks[1];
  // The entry's stage text appears under route, while the row's stage comes from the progress
  // object. The first track has a stage and no route, the second a route and no stage.
  EXPECT_EQ(b.route, "reading the file");
  EXPECT_EQ(b.stage, "");
  EXPECT_EQ(b.fraction, std::nullopt);
  EXPECT_EQ(b.seconds, std::nullopt);
  EXPECT_EQ(b.clips, std::nullopt);
  EXPECT_TRUE(b.clipper_used);
  EXPECT_TRUE(b.analysed);
  // The blanks of the first title do not count as a name. The second track has a real title, so
  // the count stops at one.
  EXPECT_EQ(r.release.untitled, 1u) << "a blank title counts as none";
  EXPECT_EQ(r.release.carried_adjustments, 1u);
  // Reading and analysing both count as running.
  EXPECT_EQ(r.running, 2u);
  Model clipper_only = with_tracks(1);
  clipper_only.tracks[0].analysis = analysis(true, false);
  EXPECT_FALSE(build_readout(clipper_only).tracks[0].clipper_used) << "a clipper the target did not let the analysis add";
}

TEST(Readout, QueueTimeAndWhatRemains) {
  const QuietEnv quiet;
  Model m = with_tracks(4);
  m.made = 1;
  m.make_started = std::chrono::steady_clock::now() - std::chrono::seconds(30);
  // A fixed duration takes the place of the clock, so exact numbers can be expected: 30 s for one
  // track made, times the three left of four, gives 90.
  m.make_seconds = 30.0;
  Readout r = build_readout(m);
  EXPECT_EQ(r.queue_seconds, 30.0);
  EXPECT_EQ(r.queue_remaining_s, 90.0);
  m.stop_requested = true;
  // After a stop, tracks not yet begun will not be made. One is still running, so the estimate is
  // 30 s times 1.
  m.tracks[2].state = TrackState::analysing;
  r = build_readout(m);
  EXPECT_EQ(r.queue_remaining_s, 30.0) << "after a stop only the running tracks remain";
  m.tracks[2].state = TrackState::done;
  EXPECT_EQ(build_readout(m).queue_remaining_s, std::nullopt) << "stopped, nothing running";
  m.stop_requested = false;
  // Without the fixed duration the time is read from make_started at each build. The checks below
  // therefore use limits, and the estimate is compared with the queue time of the same readout.
  m.make_seconds.reset();
  r = build_readout(m);
  EXPECT_GE(r.queue_seconds, 30.0) << "still making: the time since the start";
  EXPECT_LT(r.queue_seconds, 90.0);
  ASSERT_TRUE(r.queue_remaining_s);
  EXPECT_DOUBLE_EQ(*r.queue_remaining_s, r.queue_seconds * 3.0);
  // With none made there is no time per track to reckon with, and a division by the count would be
  // one by zero.
  m.made = 0;
  EXPECT_EQ(build_readout(m).queue_remaining_s, std::nullopt) << "nothing made yet";
  // Five made of four listed leaves less than nothing to do, so no estimate is given instead of a
  // negative or wrapped one.
  m.made = 5;
  EXPECT_EQ(build_readout(m).queue_remaining_s, std::nullopt) << "more made than listed";
}

// A JPEG of 2000 × 2000 px as far as its size goes: start of image, then a
// start-of-frame segment.
std::vector<std::uint8_t> jpeg_2000() {
  return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x07, 0xD0, 0x07, 0xD0, 0x03, 0x01, 0x22, 0x00, 0xFF, 0xD9};
}

TEST(Readout, CoverSizeWordsAndName) {
  const QuietEnv quiet;
  Model m = with_tracks(2);
  m.metadata.album = "Northern Lines";
  m.metadata.cover = jpeg_2000();
  m.metadata.cover_mime = "image/jpeg";
  const Readout r = build_readout(m);
  EXPECT_EQ(r.cover_bytes, jpeg_2000().size());
  // The size is read from the bytes of the image. It is below the 3000 px named in the warning,
  // which is why the one warning appears.
  EXPECT_EQ(r.cover_size, (std::array<std::uint32_t, 2>{2000, 2000}));
  EXPECT_EQ(r.cover_warnings,
            std::vector<std::string>{"Most distributors ask for at least 3000 × 3000 px; this cover is 2000 × 2000."});
  // Checked against the function and against a literal: the first ties the cover's name to the
  // release's base name, the second fixes the result for this album.
  EXPECT_EQ(r.release.cover_named, release_base(m) + ".jpg");
  EXPECT_EQ(r.release.cover_named, "Northern Lines.jpg");
  EXPECT_EQ(r.release.folder, "Northern Lines");
  // Equal addresses prove the sharing, where equal content would not. A readout can then be built
  // often without copying a large image.
  EXPECT_EQ(r.metadata.cover.bytes().data(), m.metadata.cover.bytes().data()) << "the image is shared, not copied";
  const ordered_json j = parsed(r);
  EXPECT_EQ(j["cover_size"], ordered_json::parse("[2000,2000]"));
  // In the JSON the image is a list of numbers, one for each byte, and reads back to the same
  // bytes.
  EXPECT_EQ(j["metadata"]["cover"].get<std::vector<std::uint8_t>>(), jpeg_2000());

  struct Case {
    std::string mime;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> named;
  };
  // The name depends on the type and on there being bytes, not on what the bytes are: three bytes
  // that are no image still get ".png". The type is compared without regard to case. A type
  // without a known ending, an empty type or an empty cover gives no name.
  for (const Case& c : {Case{"image/PNG", {1, 2, 3}, "Northern Lines.png"}, Case{"image/gif", jpeg_2000(), std::nullopt},
                        Case{"", jpeg_2000(), std::nullopt}, Case{"image/jpeg", {}, std::nullopt}}) {
    m.metadata.cover = c.bytes;
    m.metadata.cover_mime = c.mime;
    EXPECT_EQ(build_readout(m).release.cover_named, c.named) << c.mime;
  }
  // The type left over from the last row is "image/jpeg", yet no size is found, since the size
  // comes from the bytes and not from the stated type. Without a size there is nothing to warn
  // about, but the bytes are still counted.
  m.metadata.cover = {1, 2, 3};
  const Readout unknown = build_readout(m);
  EXPECT_EQ(unknown.cover_size, std::nullopt) << "bytes that show no image";
  EXPECT_TRUE(unknown.cover_warnings.empty());
  EXPECT_EQ(unknown.cover_bytes, 3u);
}

TEST(Readout, FlaggedRowsShowTheLastComponent) {
  const QuietEnv quiet;
  Model m;
  struct Case {
    std::string path;
    std::string display;
    std::string path_text;
  };
  // A trailing slash or dot is skipped to reach the last real name, while "/" and a path ending in
  // ".." have none and are shown whole. The byte 0xFF is not valid UTF-8 and becomes the
  // replacement character. Those literals are split because the "a" after the escape would
  // otherwise be read as another hex digit.
  const std::vector<Case> cases{
      {"/music/take.wav", "take.wav", "/music/take.wav"},
      {"/music/name/", "name", "/music/name/"},
      {"/music/name/.", "name", "/music/name/."},
      {"/", "/", "/"},
      {"/music/..", "/music/..", "/music/.."},
      {"/music/\xff" "a.wav", "\xEF\xBF\xBD" "a.wav", "/music/\xEF\xBF\xBD" "a.wav"},
  };
  for (const Case& c : cases) m.flagged.push_back(FlaggedEntry{c.path, "not audio", "detail"});
  const Readout r = build_readout(m);
  // Fatal, because the loop indexes the rows by the number of cases.
  ASSERT_EQ(r.flagged.size(), cases.size());
  const ordered_json j = parsed(r);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The rows keep the order of the model's list, and the index is the position in it.
    EXPECT_EQ(r.flagged[i].index, i);
    EXPECT_EQ(r.flagged[i].display, cases[i].display) << cases[i].path;
    EXPECT_EQ(r.flagged[i].words, "not audio");
    // JSON text has to be valid UTF-8, so the path is written with the replacement character too.
    // The last case therefore does not give back the exact bytes of the file's name.
    EXPECT_EQ(j["flagged"][i]["path"], cases[i].path_text) << "the path in display form";
  }
}

TEST(Readout, SessionDiagnostics) {
  const QuietEnv quiet;
  Model m = with_tracks(2);
  auto held = std::make_shared<engine::Loaded>();
  held->region_start = 1000;
  // Two channels of 500 frames from frame 1000 on: held_to is 1000 + 500 = 1500, the frame after
  // the last one held.
  held->buffer.channels.assign(2, std::vector<double>(500, 0.0));
  m.tracks[0].loaded = held;
  m.tracks[1].loaded = held;
  m.focused = 0;
  m.session = Session{};
  // The session shares the buffer that both tracks hold. It does not count as a third holder,
  // since held_tracks stays at 2.
  m.session->loaded = held;
  m.session->analysis_seconds = 1.25;
  m.session->last_release = ReleaseJson{.total_s = 0.5};
  auto master = std::make_shared<chain::Analysis>();
  master->frames = 44100;
  m.session->analysis = master;
  m.session->progress = std::make_shared<chain::AnalysisProgress>();
  m.session->progress->set_stage(chain::ProgressStage::Measuring);
  const Readout r = build_readout(m);
  EXPECT_EQ(r.held_from, 1000u);
  EXPECT_EQ(r.held_to, 1500u);
  EXPECT_EQ(r.held_tracks, 2u);
  // One buffer is 2 channels × 500 frames × 8 bytes = 8000 bytes, or 0.008 MB of a million bytes
  // each. It is counted once for each track that holds it, although both point to the same memory,
  // which gives 0.016.
  EXPECT_EQ(r.held_mb, 2 * (2.0 * 500 * 8 / 1e6));
  EXPECT_EQ(r.analysis_seconds, 1.25);
  EXPECT_EQ(r.analysis_frames, 44100u);
  EXPECT_EQ(r.cache_mb, 0.0);
  ASSERT_TRUE(r.last_release);
  EXPECT_EQ(r.last_release->total_s, 0.5);
  EXPECT_EQ(r.busy_stage, chain::progress_label(1));
  // Naming a stage sets no fraction, so it stays empty and does not read as 0. The pass is 0
  // because no limiter pass has been started.
  EXPECT_EQ(r.busy_fraction, std::nullopt);
  EXPECT_EQ(r.busy_pass, 0u);
}

}  // namespace
}  // namespace tarvik::app
