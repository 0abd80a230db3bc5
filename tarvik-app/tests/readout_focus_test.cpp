// The readout's keys of the focused track: along a track's life on a short
// mix analysed for real, and the rules for the target lines, the level match
// of the preview, the master's loudness and the verdict, case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo_mix.hpp"
#include "referee.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/target_words.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/readout/readout_json.hpp"
#include "tarvik/app/readout/readout_focus.hpp"
#include "tarvik/app/engine/verdict.hpp"
#include "tarvik/core/analysis/spectrum.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/dsp/dither.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app {
using readout::build_readout;
using engine::verdict;
using model::ChosenReference;
using model::MasterWave;
using model::Model;
using model::Session;
using model::TrackEntry;
using readout::Readout;
namespace {

namespace fs = std::filesystem;
using core::chain::Target;
using core::chain::preview::Analysis;
using core::chain::preview::Replan;
using engine::Controls;
using engine::Profile;
using engine::TargetMode;

// Serves as an input value alone. A NaN never compares equal, not even to itself, so an expected
// value of NaN could not be met by EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Starts from a default Readout and runs just the step for the focused track, so a key that
// fill_focused leaves alone shows its default here. build_readout is compared with this road at
// the end of the file.
Readout focused_keys(const Model& model) {
  Readout r;
  fill_focused(model, r);
  return r;
}

// Built anew at each call and returned by value. It is the preset of the same profile that
// focus_model sets, so expectations written with it match the model's base target.
Target streaming() { return Profile{Profile::streaming}.preset(); }

// A model with `tracks` tracks, the first focused, the streaming profile.
Model focus_model(std::size_t tracks) {
  Model m;
  m.profile = Profile{Profile::streaming};
  for (std::size_t i = 0; i < tracks; ++i) m.tracks.emplace_back("/music/track " + std::to_string(i + 1) + ".wav");
  // With zero tracks the focus stays empty, since index 0 would point past the list. The names
  // count from 1 while the index counts from 0.
  if (tracks > 0) m.focused = 0;
  return m;
}

// A session for `target` under `controls`, nothing held or analysed yet.
Session session_for(const Target& target, const Controls& controls,
                    std::pair<std::uint64_t, std::uint64_t> selection = {0, 0}) {
  // Moving the controls of a session built here changes no target by itself: s.target is the base
  // target, and the tests work out the controlled one with controls_target.
  Session s;
  s.target = target;
  s.controls = controls;
  s.selection = selection;
  return s;
}

// A session with a master analysed from `input_lufs` and a replan predicting
// `predicted`; nothing else of them is read by the rules tested with it.
Session session_with(std::optional<double> input_lufs, double predicted) {
  Session s;
  s.target = streaming();
  auto analysis = std::make_shared<Analysis>();
  // An empty value stands for an input whose loudness could not be measured, which is a different
  // case from minus infinity. The level match is tested with both.
  analysis->input_lufs = input_lufs;
  s.analysis = analysis;
  auto replan = std::make_shared<Replan>();
  // The plan carries its own copy of the target. Giving it the session's one makes the replan an
  // answer to the session's request with the controls at rest.
  replan->plan.target = s.target;
  replan->predicted_lufs = predicted;
  s.replan = replan;
  return s;
}

// A 24-bit WAV of a few seconds of the demo mix.
fs::path write_demo_mix(const fs::path& dir) {
  const double rate = 48000.0;
  const auto mix = demo::demo_mix(rate, 4.0, 0.5, 7);
  // Full scale is 2^23 = 8388608, and the limits are those of a signed 24-bit integer. They are
  // not symmetric: a sample of exactly +1.0 would scale to 8388608, one more than the highest code
  // 8388607.
  const auto codes = core::dsp::quantise(mix.channels, 8388608.0, -8388608, 8388607, 1, 0);
  const fs::path path = dir / "mix.wav";
  const auto written = io::write::write_codes(path, io::write::Container::Wav, codes, true, rate);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
  // compile in a function that returns a path. After a failed write the test goes on to the load,
  // whose own ASSERT stops it.
  EXPECT_TRUE(written) << written.error();
  return path;
}

TEST(ReadoutFocus, EmptyModelKeepsEveryEmptyValueButTheTargetKeys) {
  Model m;  // no profile: no base target in "profile" mode
  const Readout r = focused_keys(m);
  // Comparing the whole JSON text catches a key that was filled by mistake, even one that no line
  // below names. The single checks after it then spell out the defaults that the pages rely on.
  Readout expected;  // every key at its empty value but these three
  expected.target_mode = "profile";
  expected.tone_words = "the profile's balance with your changes";
  expected.attenuate_master = true;
  EXPECT_EQ(json::to_json(r), json::to_json(expected));
  EXPECT_EQ(r.target_mode, "profile");
  EXPECT_EQ(r.tone_words, "the profile's balance with your changes");
  EXPECT_EQ(r.profile, "");
  EXPECT_EQ(r.reference, std::nullopt);
  EXPECT_EQ(r.target_source, "");
  EXPECT_TRUE(r.attenuate_master);
  EXPECT_EQ(r.target_line, "");
  EXPECT_EQ(r.target_lufs, std::nullopt);
  EXPECT_EQ(r.band_range_db, 3.0);
  EXPECT_EQ(r.clipper_used_words, "The clipper was used to reach the reference's loudness.");
  EXPECT_EQ(r.ab_gain_db, (std::array<double, 2>{0.0, 0.0}));
  EXPECT_EQ(r.file, std::nullopt);
  EXPECT_EQ(r.verdict, "");

  // With the profile chosen the base target's four keys appear, nothing else.
  m.profile = Profile{Profile::streaming};
  // The base target follows from the profile alone. Neither a track nor a session is needed, so
  // the target keys are there before the first file is added.
  const Readout p = focused_keys(m);
  EXPECT_EQ(p.profile, "streaming");
  EXPECT_EQ(p.target_line, engine::describe_target(streaming(), m.profile));
  EXPECT_EQ(p.target_words, engine::describe_target_words(streaming(), m.target_mode, m.profile, std::nullopt));
  EXPECT_EQ(p.target_lufs, streaming().lufs_i);
  EXPECT_EQ(p.target_ceiling_dbtp, streaming().ceiling_dbtp);
  EXPECT_EQ(p.adjustments, "");
  EXPECT_FALSE(p.has_master);
}

TEST(ReadoutFocus, TargetSourceByModeAndProfile) {
  struct Case {
    TargetMode::Value mode;
    bool profile;
    bool expect_sentence;
  };
  // The sentence needs a reference that takes part in the target. Mode reference is content
  // without a profile, profile_reference needs one as well, and mode profile shows no sentence
  // although a reference is chosen.
  for (const Case& c : std::vector<Case>{{TargetMode::reference, false, true},
                                        {TargetMode::reference, true, true},
                                        {TargetMode::profile_reference, false, false},
                                        {TargetMode::profile_reference, true, true},
                                        {TargetMode::profile, true, false}}) {
    Model m;
    m.target_mode = TargetMode{c.mode};
    if (c.profile) m.profile = Profile{Profile::club};
    m.reference = ChosenReference{ChosenReference::Chosen{"/refs/Loud Song.flac"}};
    const Readout r = focused_keys(m);
    // Worked out for every row, but expected just where the row says so. The function gets the
    // last component of the path, with its extension, and not the whole path.
    const std::string expected = engine::describe_target_source(m.target_mode, m.profile, "Loud Song.flac");
    EXPECT_EQ(r.target_source, c.expect_sentence ? expected : "") << m.target_mode.name() << " " << c.profile;
    if (c.expect_sentence) {
      // Fixes the opening words as a literal. The comparison above uses the same function on both
      // sides and would not notice if the wording itself changed.
      EXPECT_TRUE(r.target_source.starts_with("From Loud Song.flac: ")) << r.target_source;
    }
    // The chosen path is reported in full and in all three modes, also where the target makes no
    // use of it. The tone words below depend on the mode alone, not on whether a profile is set.
    EXPECT_EQ(r.reference, "/refs/Loud Song.flac");
    EXPECT_EQ(r.tone_words, c.mode == TargetMode::profile ? "the profile's balance with your changes"
                                                          : "the reference's balance with your changes");
  }
}

// The target lines follow the controls of the one track of the list, before
// any replan; with more tracks they stay on the release's base target.
TEST(ReadoutFocus, TargetLinesFollowTheControlsOfTheOnlyTrack) {
  const Controls louder{.loudness_db = 1.5};
  const Target controlled = engine::controls_target(streaming(), louder);
  // Four combinations: with and without a session, for one track and for two. The session holds no
  // replan, so the expected lines depend on the number of tracks and not on the session.
  for (const bool with_session : {false, true}) {
    for (const std::size_t tracks : {1u, 2u}) {
      Model m = focus_model(tracks);
      m.tracks[0].controls = louder;
      if (with_session) {
        m.session = session_for(streaming(), louder);
      }
      const Readout r = focused_keys(m);
      // One branch is an lvalue and the other a temporary, so the expression yields a new Target,
      // whose life the const reference extends to the end of the loop body.
      const Target& shown = tracks == 1 ? controlled : streaming();
      EXPECT_EQ(r.target_line, engine::describe_target(shown, m.profile)) << with_session << tracks;
      EXPECT_EQ(r.target_words, engine::describe_target_words(shown, m.target_mode, m.profile, std::nullopt));
      EXPECT_EQ(r.target_lufs, streaming().lufs_i);  // the base target's, always
      // The adjustments describe the focused track's own controls, so they read the same with two
      // tracks, where the target line ignores those controls.
      EXPECT_EQ(r.adjustments, "loudness +1.5 dB");
      EXPECT_TRUE(r.adjustments_moved);
    }
  }
}

TEST(ReadoutFocus, AdjustmentsSayWhetherTheTargetHasAReferenceTone) {
  Model m = focus_model(1);
  m.tracks[0].controls = Controls{.amount = 0.1};
  // An amount of 0.1 reads as +10 %. The streaming preset has no reference tone, so the move is
  // kept and reported with the reason why it has no effect.
  EXPECT_EQ(focused_keys(m).adjustments, "match +10 % (kept, not used by this target: it has no reference tone to "
                                         "match)");
  // Without a base target the session's own target tells.
  m.profile.reset();
  Target toned = streaming();
  // A default MatchReference is enough: what counts is that the optional holds something, not what
  // is in it.
  toned.match_reference = core::chain::MatchReference{};
  m.session = session_for(toned, Controls{.amount = 0.1});
  const Readout r = focused_keys(m);
  EXPECT_EQ(r.adjustments, "match +10 %");
  // The control for the match is offered under the same condition that drops the remark in
  // brackets: a target with a reference tone.
  EXPECT_TRUE(r.match_control);
}

// Loudness match: the louder side of the preview is turned down to the other.
TEST(ReadoutFocus, AbGainByTheLoudnessMatch) {
  struct Case {
    std::optional<double> input;
    double predicted;
    bool attenuate;
    std::array<double, 2> expected;
  };
  // The pair holds the input's gain first and the master's second. With an input at -14 and a
  // prediction of -10 the master is 4 dB louder, so it gets -14 - -10 = -4 and the input stays at
  // 0. No side is ever raised. A level that is missing or not finite gives two zeros, since a
  // difference with it would be no usable gain.
  for (const Case& c : std::vector<Case>{
           {-14.0, -10.0, true, {0.0, -4.0}},  // master louder: turned down
           {-10.0, -14.0, true, {-4.0, 0.0}},  // input louder: turned down
           {-14.0, -14.0, true, {0.0, 0.0}},
           {-14.0, -10.0, false, {0.0, 0.0}},  // switch off
           {-14.0, nan, true, {0.0, 0.0}},     // prediction unknown
           {-14.0, inf, true, {0.0, 0.0}},
           {std::nullopt, -10.0, true, {0.0, 0.0}},  // input unmeasurable
           {-inf, -10.0, true, {0.0, 0.0}},
       }) {
    Model m = focus_model(1);
    m.attenuate = c.attenuate;
    m.session = session_with(c.input, c.predicted);
    // The 99 appears just in the failure message, in place of an input that has no value.
    EXPECT_EQ(focused_keys(m).ab_gain_db, c.expected) << c.input.value_or(99) << " " << c.predicted;
  }
  // No replan: no match.
  Model m = focus_model(1);
  m.session = session_with(-14.0, -10.0);
  // The analysis with its input loudness stays, but the master's level in this match is the
  // replan's prediction. Without it there is nothing to compare with.
  m.session->replan.reset();
  EXPECT_EQ(focused_keys(m).ab_gain_db, (std::array<double, 2>{0.0, 0.0}));
}

TEST(ReadoutFocus, MasterLoudnessByItsThreeRules) {
  core::chain::Plan other_plan;
  // The gain makes this plan unequal to the session's. A measured master counts only while its
  // plan equals the one shown, because a loudness measured under another gain says nothing about
  // this one.
  other_plan.gain_db = 3.0;
  struct Case {
    const char* what;
    std::optional<double> exported;
    bool wave_same_plan;
    bool wave_other_plan;
    std::optional<double> wave_lufs;
    std::optional<double> expected;
    bool measured;
  };
  // The sources have different numbers, -13.2 exported, -13.9 measured and -12.0 predicted, so the
  // result tells which one was used. They are tried in that order, and the flag is true for the
  // first two.
  for (const Case& c : std::vector<Case>{
           {"exported wins over the prediction", -13.2, true, false, -13.9, -13.2, true},
           {"a measured master of this plan", std::nullopt, true, false, -13.9, -13.9, true},
           {"a master of another plan", std::nullopt, false, true, -13.9, -12.0, false},
           {"a master not measured", std::nullopt, true, false, std::nullopt, -12.0, false},
           {"nothing but the prediction", std::nullopt, false, false, std::nullopt, -12.0, false},
       }) {
    // Two tracks, so that the same set-up can be repeated below with the focus on the other one.
    Model m = focus_model(2);
    m.session = session_with(-20.0, -12.0);
    TrackEntry& entry = m.tracks[0];
    entry.exported_lufs = c.exported;
    if (c.wave_same_plan || c.wave_other_plan)
      entry.master_wave = MasterWave{c.wave_same_plan ? m.session->replan->plan : other_plan, c.wave_lufs, {}, {}};
    const Readout r = focused_keys(m);
    EXPECT_EQ(r.master_lufs, c.expected) << c.what;
    EXPECT_EQ(r.master_measured, c.measured) << c.what;
    // The prediction keeps its own key even when a measured value takes its place in master_lufs,
    // so a page can show both.
    EXPECT_EQ(r.predicted_lufs, -12.0);
  }
  // The focus on another track: only the prediction.
  Model m = focus_model(2);
  m.session = session_with(-20.0, -12.0);
  m.tracks[0].exported_lufs = -13.2;
  // The export belongs to track 0. With the focus on track 1 it must not leak into the keys,
  // although the session is the same as before.
  m.focused = 1;
  EXPECT_EQ(focused_keys(m).master_lufs, -12.0);
  EXPECT_FALSE(focused_keys(m).master_measured);
}

TEST(ReadoutFocus, VerdictIsTheReplansVerdict) {
  struct Case {
    bool reached, clipper, provisional, clip_when_needed, trace_stale;
    const char* expected;
  };
  // The first part depends on reached and, when the target is missed, on whether the plan has a
  // clipper. The second part puts a stale trace before the other reasons: row two also has a
  // frozen clipper, yet the moved band gains are named. Row four shows that a stale trace is
  // enough without the provisional flag.
  for (const Case& c : std::vector<Case>{
           {false, false, true, true, false,
            "unreachable on the cache: the open-loop gain for this target; provisional: apply makes the master again "
            "and decides whether the clipper is needed"},
           {false, true, true, false, true,
            "unreachable on the cache: the nearest candidate; provisional: the band gains moved, so the trace is "
            "stale — apply settles it"},
           {true, true, true, false, false,
            "reached on the cache; provisional: the clipper is frozen at the analysis target — apply settles it"},
           {true, false, false, true, true,
            "reached on the cache; provisional: the band gains moved, so the trace is stale — apply settles it"},
           {true, false, false, true, false, "reached on the cache"},
       }) {
    Model m = focus_model(1);
    m.session = session_with(-20.0, -14.0);
    // A changed copy takes the old replan's place, so the one that the session holds is not
    // altered under its other owners.
    auto replan = std::make_shared<Replan>(*m.session->replan);
    replan->reached = c.reached;
    if (c.clipper) replan->plan.clipper = core::dsp::ClipperParams{};
    replan->provisional = c.provisional;
    replan->plan.target.clip_when_needed = c.clip_when_needed;
    replan->trace_stale = c.trace_stale;
    m.session->replan = replan;
    const Readout r = focused_keys(m);
    EXPECT_EQ(r.verdict, c.expected);
    // Together with the literal above this shows that the key is the engine's sentence, passed on
    // unchanged.
    EXPECT_EQ(r.verdict, verdict(*replan));
    EXPECT_EQ(r.reached, c.reached);
    // The key repeats the flag itself and not the wording. In row four it is false while the
    // sentence says provisional because of the stale trace.
    EXPECT_EQ(r.provisional, c.provisional);
    // A clipper in the plan is not enough: the key also asks that the target let one be added when
    // needed. Rows two and three have a clipper without that permission and report false.
    EXPECT_EQ(r.clipper_used, c.clipper && c.clip_when_needed);
  }
}

TEST(ReadoutFocus, MatchViewOfTheReplan) {
  Model m = focus_model(1);
  m.session = session_with(-20.0, -14.0);
  core::chain::MatchData match;
  // The first and the last of the 30 bands are set, so a shift by one or a list cut short would
  // show. The bands between keep their default, which is written as "-".
  match.binds[0] = core::chain::Bind::Boost;
  match.binds[29] = core::chain::Bind::Cut;
  match.mix_region.region = core::chain::SpectrumRegion::Drop;
  match.mix_region.selected_s = 21.5;
  match.reference_region.region = core::chain::SpectrumRegion::DropWidened;
  match.grid_hz = {20.0, 20000.0};
  // One realised value for each of the two grid points, so that the two lists stay equally long.
  match.realised_db = {0.5, -0.5};
  match.amount = 0.5;
  auto replan = std::make_shared<Replan>(*m.session->replan);
  replan->matching = match;
  m.session->replan = replan;
  const Readout r = focused_keys(m);
  // Fatal, because the lines below dereference the optional.
  ASSERT_TRUE(r.match);
  EXPECT_EQ(r.match->binds.size(), 30u);
  EXPECT_EQ(r.match->binds[0], "boost");
  EXPECT_EQ(r.match->binds[1], "-");
  EXPECT_EQ(r.match->binds[29], "cut");
  // Edges enclose the bands, so 30 bands have 31 of them.
  EXPECT_EQ(r.match->edges_hz.size(), 31u);
  EXPECT_EQ(r.match->grid_hz, match.grid_hz);
  EXPECT_EQ(r.match->mix_region, "drop");
  EXPECT_EQ(r.match->mix_region_s, 21.5);
  // The widened drop has a word of its own, so a page can tell it from the plain "drop" of the
  // mix.
  EXPECT_EQ(r.match->reference_region, "drop9");
  EXPECT_EQ(r.match->region_words, engine::match_region_words(match.mix_region, match.reference_region));
  EXPECT_EQ(r.match->lines, match.lines());
  EXPECT_EQ(r.match->amount, 0.5);
}

// One track through its life: listed, loaded, mastered, re-planned, its
// controls moved and moved back, exported; each stage adds its keys.
TEST(ReadoutFocus, KeysAlongATracksLifeOnARealMix) {
  // Declared first and so destroyed last: the directory outlives the model and the file that the
  // model's track points to.
  test::TempDir dir;
  const fs::path path = write_demo_mix(dir.path);
  Model m;
  m.profile = Profile{Profile::streaming};
  m.tracks.emplace_back(path);
  m.focused = 0;
  const Target base = streaming();

  // Listed, no session: the short road.
  Readout r = focused_keys(m);
  EXPECT_EQ(r.target_line, engine::describe_target(base, m.profile));
  EXPECT_EQ(r.target_lufs, base.lufs_i);
  EXPECT_EQ(r.file, std::nullopt);
  EXPECT_EQ(r.adjustments, "");
  EXPECT_FALSE(r.adjustments_moved);
  EXPECT_FALSE(r.has_master);

  // Loaded: the file, its measures, the controls and the fader.
  auto loaded = engine::load(path);
  ASSERT_TRUE(loaded) << loaded.error();
  // The selection is copied before the next line moves the loaded file into the session. In the
  // other order it would be read from an object already moved from.
  m.session = session_for(base, Controls::at_rest(), loaded->selection);
  m.session->loaded = std::make_shared<const engine::Loaded>(std::move(*loaded));
  // A reference into the session's shared object. It stays valid because no later stage replaces
  // what the session has loaded.
  const engine::Loaded& held = *m.session->loaded;
  r = focused_keys(m);
  EXPECT_EQ(r.file, path.string());
  EXPECT_EQ(r.sample_rate, 48000.0);
  EXPECT_EQ(r.channels, 2u);
  // Frames are counted per channel: 4 s at 48000 Hz give 192000, not twice that for stereo.
  EXPECT_EQ(r.frames, 4u * 48000u);
  EXPECT_EQ(r.source_bits, 24u);
  // Without this the next comparison could pass with two empty values.
  ASSERT_TRUE(held.measurement.lufs_i);
  EXPECT_EQ(r.input_lufs, held.measurement.lufs_i);
  EXPECT_EQ(r.input_dbtp, held.measurement.true_peak_dbtp);
  ASSERT_TRUE(r.spectrum);
  EXPECT_EQ(r.spectrum->centres_hz.front(), core::analysis::centres_hz().front());
  EXPECT_EQ(r.spectrum->mix_db.size(), 30u);
  EXPECT_EQ(r.selection, (std::array<std::uint64_t, 2>{held.selection.first, held.selection.second}));
  const auto [low, high] = engine::fader_range(base, m.profile);
  EXPECT_EQ(r.fader_range, (std::array<double, 2>{low, high}));
  EXPECT_EQ(r.fader_reach_lufs, engine::fader_reach_lufs(base, m.profile));
  EXPECT_EQ(r.base_lufs, base.lufs_i);
  // A loaded file is not yet a master. The flag turns true with the analysis in the next stage.
  EXPECT_FALSE(r.has_master);
  EXPECT_EQ(r.predicted_lufs, std::nullopt);

  // Mastered: the master's band gains; no level match before a replan.
  auto analysis = std::make_shared<const Analysis>(engine::analyse(held.buffer, base).second);
  // The pointer is also kept here, since the later stages compare against this analysis and replan
  // from it.
  m.session->analysis = analysis;
  r = focused_keys(m);
  EXPECT_TRUE(r.has_master);
  // Until a replan brings gains of its own, the key shows those of the analysis report.
  EXPECT_EQ(r.band_gain_db, analysis->report.band_gains_db);
  EXPECT_EQ(r.ab_gain_db, (std::array<double, 2>{0.0, 0.0}));
  EXPECT_EQ(r.verdict, "");

  // Re-planned for louder controls: the planned target and the prediction.
  const Controls louder{.loudness_db = 1.0};
  // The controls live both in the session and in the track's entry. Both are moved, as the
  // adjustments describe the track and a pending replan is told from the session.
  m.session->controls = louder;
  m.tracks[0].controls = louder;
  const Target planned = engine::controls_target(base, louder);
  auto replan = core::chain::preview::replan(*analysis, planned);
  ASSERT_TRUE(replan);
  m.session->replan = std::make_shared<const Replan>(*replan);
  r = focused_keys(m);
  EXPECT_EQ(r.target_line, engine::describe_target(planned, m.profile));
  EXPECT_EQ(r.target_words, engine::describe_target_words(planned, m.target_mode, m.profile, std::nullopt));
  // Two targets stand side by side: target_lufs stays at the release's base, while
  // plan_target_lufs follows the controls by way of the plan.
  EXPECT_EQ(r.target_lufs, base.lufs_i);
  EXPECT_EQ(r.plan_target_lufs, planned.lufs_i);
  EXPECT_EQ(r.plan_ceiling_dbtp, planned.ceiling_dbtp);
  EXPECT_EQ(r.plan_gain_db, replan->plan.gain_db);
  EXPECT_EQ(r.predicted_lufs, replan->predicted_lufs);
  EXPECT_EQ(r.master_lufs, replan->predicted_lufs);
  EXPECT_FALSE(r.master_measured);
  EXPECT_EQ(r.reached, replan->reached);
  EXPECT_EQ(r.verdict, verdict(*replan));
  // Nothing is pending, because the session's controls still ask for the target that the replan
  // was made for.
  EXPECT_FALSE(r.replanning);
  EXPECT_EQ(r.pending_target_line, "");
  EXPECT_EQ(r.adjustments, "loudness +1.0 dB");
  ASSERT_TRUE(analysis->input_lufs);
  const double i = *analysis->input_lufs, p = replan->predicted_lufs;
  // The expected pair is worked out with the same subtraction, so exact equality holds. For
  // example, an input at -20 and a prediction of -14 would give 0 for the input and -6 for the
  // master.
  EXPECT_EQ(r.ab_gain_db, (p >= i ? std::array<double, 2>{0.0, i - p} : std::array<double, 2>{p - i, 0.0}));
  // The multiband stage is optional in a plan. When the real mix leads to a plan without it, no
  // claim is made about the key.
  if (replan->plan.multiband) {
    EXPECT_EQ(r.band_gain_db, replan->plan.multiband->gains_db);
  }

  // Controls moved again before the next replan: a replan is pending.
  m.session->controls = Controls{.loudness_db = 2.0};
  r = focused_keys(m);
  EXPECT_TRUE(r.replanning);
  EXPECT_EQ(r.pending_target_line,
            engine::describe_target(engine::controls_target(base, m.session->controls), m.profile));
  EXPECT_EQ(r.target_line, engine::describe_target(planned, m.profile));  // still the planned one
  // … and back to the planned request: nothing pending.
  m.session->controls = louder;
  r = focused_keys(m);
  EXPECT_FALSE(r.replanning);
  EXPECT_EQ(r.pending_target_line, "");

  // Exported: the export's measured loudness, whatever the prediction.
  m.tracks[0].exported_lufs = replan->predicted_lufs - 0.4;
  r = focused_keys(m);
  EXPECT_EQ(r.master_lufs, replan->predicted_lufs - 0.4);
  EXPECT_TRUE(r.master_measured);

  // The whole readout carries the same keys.
  const Readout whole = build_readout(m);
  EXPECT_EQ(json::to_json(whole.verdict), json::to_json(r.verdict));
  EXPECT_EQ(whole.master_lufs, r.master_lufs);
  EXPECT_EQ(whole.file, r.file);
  EXPECT_TRUE(whole.has_master);
}

}  // namespace
}  // namespace tarvik::app
