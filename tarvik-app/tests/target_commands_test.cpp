// The target switches (profile, reference, target mode) and the focused
// track's two small switches, on a model behind a recording sink.
#include "tarvik/app/commands/target_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording_sink.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/engine/profiles.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/readout/readout_json.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace tarvik::app {
using model::TrackState;
using commands::reset_adjustments;
using commands::same_path;
using commands::set_attenuate;
using commands::set_profile;
using commands::set_reference;
using commands::set_target_mode;
using model::AppHandle;
using model::AppState;
using model::ChosenReference;
using model::Model;
using model::ModelGuard;
using model::TrackEntry;
using model::lock;
namespace {

using engine::Controls;
using engine::Profile;
using engine::TargetMode;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
namespace chain = core::chain::preview;
namespace fs = std::filesystem;

// Compared whole with the answers' error text, so a change of one word in the program's refusals
// has to be made here too.
const std::string making_busy = "the masters are being made; the rest of the window waits until they are";
const std::string export_busy = "the export is writing; nothing can be done until it has";
const std::string discard_line =
    "the target changed with masters made: the masters are discarded, the changes kept";

// Two made tracks (the first focused, with a session holding its master),
// both with moved controls, the streaming profile chosen and an old error.
Model made() {
  Model m;
  m.tracks.emplace_back("/m/one.wav");
  m.tracks.emplace_back("/m/two.wav");
  for (TrackEntry& t : m.tracks) {
    t.state = TrackState::done;
    // An empty analysis is enough here: the tests look at whether a track still has one, not at
    // its numbers.
    t.analysis = std::make_shared<const chain::Analysis>();
  }
  m.tracks[0].controls.loudness_db = 1.5;
  m.tracks[1].controls.low_db = -2.0;
  m.focused = 0;
  m.session.emplace();
  // The session shares the first track's analysis by pointer, so a discard has to clear both
  // places.
  m.session->analysis = m.tracks[0].analysis;
  m.session->replan = std::make_shared<const chain::Replan>();
  m.session->controls.loudness_db = 1.5;
  m.profile = Profile{Profile::streaming};
  // An accepted change of target has to clear this, a refused one has to leave it.
  m.error = "the last apply failed";
  return m;
}

// The whole readout as one text, so that one comparison covers every field it carries when a
// refusal must change nothing.
std::string readout_text(AppState& state) { return readout::readout_json(readout::readout(state)); }

// ---- the target rule ----

struct RuleRow {
  const char* what;
  std::function<void(Model&)> before;
  std::function<core::Result<void>(const AppHandle&)> call;
  std::optional<std::string> refusal;  // absent: accepted
  bool discards = false;
};

// Each row runs one command on its own model. A choice that differs from the held one throws the
// masters away and raises both generations; the same choice, or a new one with no masters to lose,
// is accepted without that but still clears the old error and sends one readout. A refusal leaves
// the readout, the error and the log untouched and sends nothing.
TEST(TargetRule, AsATable) {
  const auto set = [](std::string_view name) { return [name](const AppHandle& a) { return set_profile(a, name); }; };
  const auto mode = [](std::string_view name) {
    return [name](const AppHandle& a) { return set_target_mode(a, name); };
  };
  const auto nothing = [](Model&) {};
  // The rows also fix the order of the checks: an unknown profile name is refused before a busy
  // model, a busy model before a missing reference, and making is named before exporting. Busy
  // refuses even a choice that would change nothing.
  const std::vector<RuleRow> rows{
      {"a new profile with masters made", nothing, set("club"), std::nullopt, true},
      {"the same profile with masters made", nothing, set("streaming"), std::nullopt, false},
      {"a first profile with masters made", [](Model& m) { m.profile.reset(); }, set("streaming"), std::nullopt, true},
      {"a new profile without masters",
       [](Model& m) {
         // No tracks and no session: nothing can be discarded, and the error x shows that clearing
         // it does not depend on masters.
         m = Model();
         m.error = "x";
       },
       set("vinyl"), std::nullopt, false},
      {"a new profile while making", [](Model& m) { m.making = true; }, set("club"), making_busy},
      {"a new profile while exporting", [](Model& m) { m.exporting = true; }, set("club"), export_busy},
      {"making wins over exporting",
       [](Model& m) {
         m.making = true;
         m.exporting = true;
       },
       set("club"), making_busy},
      {"the same profile while exporting", [](Model& m) { m.exporting = true; }, set("streaming"), export_busy},
      {"reference mode without a reference", nothing, mode("reference"), "choose a reference track first"},
      {"profile+reference without a reference", nothing, mode("profile+reference"), "choose a reference track first"},
      {"reference mode without a reference while making", [](Model& m) { m.making = true; }, mode("reference"),
       making_busy},
      {"reference mode with a reference",
       [](Model& m) { m.reference = ChosenReference{ChosenReference::Chosen{"/m/ref.wav"}}; }, mode("reference"),
       std::nullopt, true},
      {"the same mode", nothing, mode("profile"), std::nullopt, false},
      {"back to profile mode",
       [](Model& m) {
         // Written straight into the model, with the reference that the command would insist on
         // for this mode.
         m.reference = ChosenReference{ChosenReference::Chosen{"/m/ref.wav"}};
         m.target_mode = TargetMode{TargetMode::reference};
       },
       mode("profile"), std::nullopt, true},
      {"a bad profile name", nothing, set("Streaming"),
       engine::profile_refusal("Streaming", engine::profile_table())},
      {"a bad profile name while making", [](Model& m) { m.making = true; }, set("loud"),
       engine::profile_refusal("loud", engine::profile_table())},
      {"a bad mode name", nothing, mode("Reference"),
       "target mode: expected profile, reference or profile+reference, got `Reference`"},
  };
  for (const RuleRow& row : rows) {
    SCOPED_TRACE(row.what);
    // m stays as the model was before the call; the command works on the state inside r.
    Model m = made();
    row.before(m);
    test::Recorded r(m);
    const std::string readout_before = readout_text(*r.app.state);
    const std::uint64_t load_before = m.load_generation, scan_before = m.scan_generation;

    CaptureStderr();
    const core::Result<void> answer = row.call(r.app);
    const std::string log = GetCapturedStderr();

    if (row.refusal) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *row.refusal);
      EXPECT_EQ(r.recording->count(), 0u);
      EXPECT_EQ(readout_text(*r.app.state), readout_before);
      EXPECT_EQ(lock(*r.app.state)->error, m.error);
      EXPECT_EQ(log, "");
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    const auto readouts = r.recording->readouts();
    ASSERT_EQ(readouts.size(), 1u);
    EXPECT_EQ(r.recording->count(), 1u);
    // The readout has to be built after the error was cleared, or it would still carry the old
    // one.
    EXPECT_TRUE(readouts[0].at("error").is_null()) << readouts[0].at("error");
    ModelGuard after = lock(*r.app.state);
    EXPECT_FALSE(after->error.has_value());
    if (row.discards) {
      EXPECT_EQ(after->load_generation, load_before + 1);
      EXPECT_EQ(after->scan_generation, scan_before + 1);
      // All tracks go back, not only the focused one, since the target is common to the list.
      for (const TrackEntry& t : after->tracks) {
        EXPECT_EQ(t.state, TrackState::queued);
        EXPECT_EQ(t.analysis, nullptr);
      }
      // The session itself stays and keeps its controls; only what was worked out for the old
      // target goes.
      EXPECT_EQ(after->session->analysis, nullptr);
      EXPECT_EQ(after->session->replan, nullptr);
      // The text between [flow and the bracket is left unchecked; the line itself has to follow it
      // whole, newline included.
      EXPECT_NE(log.find("[flow "), std::string::npos) << log;
      EXPECT_NE(log.find("] " + discard_line + "\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(after->load_generation, load_before);
      EXPECT_EQ(after->scan_generation, scan_before);
      for (std::size_t i = 0; i < after->tracks.size(); ++i) EXPECT_EQ(after->tracks[i].state, m.tracks[i].state);
      EXPECT_EQ(log, "");
    }
    // The adjustments stay either way.
    for (std::size_t i = 0; i < after->tracks.size(); ++i) EXPECT_EQ(after->tracks[i].controls, m.tracks[i].controls);
    if (m.session) EXPECT_EQ(after->session->controls, m.session->controls);
  }
}

TEST(TargetRule, ProfileAndModeAreStored) {
  test::Recorded r(made());
  ASSERT_TRUE(set_profile(r.app, "vinyl"));
  EXPECT_EQ(lock(*r.app.state)->profile, Profile{Profile::vinyl});
  // Put in by hand, since profile+reference is refused without one; this sends no readout, which
  // is why two are expected below and not three. The guard goes at the end of the statement,
  // before the next command runs.
  lock(*r.app.state)->reference = ChosenReference{ChosenReference::Chosen{"/m/ref.wav"}};
  ASSERT_TRUE(set_target_mode(r.app, "profile+reference"));
  EXPECT_EQ(lock(*r.app.state)->target_mode, TargetMode{TargetMode::profile_reference});
  EXPECT_EQ(r.recording->readouts().size(), 2u);
}

// ---- set_reference ----

enum class Ref { none, chosen, read };

// One call of set_reference: the mode, profile and reference before it, and what has to hold
// after. A chosen reference is a path only, a read one also has measurements, and the test tells
// them apart by measurements() being null.
struct ReferenceRow {
  const char* what;
  TargetMode::Value mode;
  bool profile;
  Ref held;                          // the reference before, at /m/a.wav
  std::optional<std::string> path;   // the call's argument
  TargetMode::Value mode_after;
  bool discards;
  Ref held_after;
  std::string path_after;  // of the reference after, when there is one
};

// A path turns the mode to profile+reference when a profile is chosen and to reference when none
// is; null drops the reference and goes back to profile mode. Masters are discarded when the mode
// or the reference really changes. All rows are accepted, the missing file too: set_reference
// called directly does not refuse it, the command row does (TargetRows below).
TEST(SetReference, AsATable) {
  using M = TargetMode;
  // Another spelling of the held path counts as the same: /m//a.wav keeps the reading, the masters
  // and the stored /m/a.wav. A path with a parent step counts as another one; where x is a link,
  // /m/x/.. need not be /m.
  const std::vector<ReferenceRow> rows{
      {"a path, profile mode, no profile", M::profile, false, Ref::none, "/m/missing.wav", M::reference, true,
       Ref::chosen, "/m/missing.wav"},
      {"a path, profile mode, a profile", M::profile, true, Ref::none, "/m/b.wav", M::profile_reference, true,
       Ref::chosen, "/m/b.wav"},
      {"the same path, doubled separator", M::reference, false, Ref::read, "/m//a.wav", M::reference, false, Ref::read,
       "/m/a.wav"},
      {"the same path, a dot", M::profile_reference, true, Ref::read, "/m/./a.wav", M::profile_reference, false,
       Ref::read, "/m/a.wav"},
      {"the same path, a trailing separator", M::reference, true, Ref::chosen, "/m/a.wav/", M::reference, false,
       Ref::chosen, "/m/a.wav"},
      {"the same path, profile mode: the mode changes, the reading stays", M::profile, true, Ref::read, "/m/a.wav",
       M::profile_reference, true, Ref::read, "/m/a.wav"},
      {"another path replaces a read reference", M::reference, false, Ref::read, "/m/b.wav", M::reference, true,
       Ref::chosen, "/m/b.wav"},
      {"a parent step is not resolved", M::reference, false, Ref::read, "/m/x/../a.wav", M::reference, true,
       Ref::chosen, "/m/x/../a.wav"},
      {"null in reference mode", M::reference, false, Ref::read, std::nullopt, M::profile, true, Ref::none, ""},
      {"null in profile+reference mode", M::profile_reference, true, Ref::chosen, std::nullopt, M::profile, true,
       Ref::none, ""},
      {"null, profile mode, a reference chosen", M::profile, true, Ref::chosen, std::nullopt, M::profile, true,
       Ref::none, ""},
      {"null, profile mode, no reference", M::profile, true, Ref::none, std::nullopt, M::profile, false, Ref::none,
       ""},
  };
  core::analysis::Measurements measured;
  measured.lufs_i = -11.0;
  for (const ReferenceRow& row : rows) {
    SCOPED_TRACE(row.what);
    Model m = made();
    m.target_mode = TargetMode{row.mode};
    if (!row.profile) m.profile.reset();
    if (row.held == Ref::chosen) m.reference = ChosenReference{ChosenReference::Chosen{"/m/a.wav"}};
    if (row.held == Ref::read) m.reference = ChosenReference{ChosenReference::Read{"/m/a.wav", measured}};
    test::Recorded r(m);
    CaptureStderr();
    const auto answer = set_reference(r.app, row.path ? std::optional<std::filesystem::path>(*row.path) : std::nullopt);
    const std::string log = GetCapturedStderr();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(r.recording->readouts().size(), 1u);
    ModelGuard after = lock(*r.app.state);
    EXPECT_EQ(after->target_mode, TargetMode{row.mode_after});
    EXPECT_EQ(after->load_generation, m.load_generation + (row.discards ? 1 : 0));
    EXPECT_EQ(log.find(discard_line) != std::string::npos, row.discards) << log;
    EXPECT_EQ(after->profile, m.profile);
    EXPECT_FALSE(after->error.has_value());
    switch (row.held_after) {
      case Ref::none:
        EXPECT_FALSE(after->reference.has_value());
        break;
      case Ref::chosen:
        ASSERT_TRUE(after->reference.has_value());
        EXPECT_EQ(after->reference->measurements(), nullptr);
        // Compared as text: two paths are equal component by component, so == on them would miss a
        // stored /m//a.wav.
        EXPECT_EQ(after->reference->path().native(), row.path_after);
        break;
      case Ref::read:
        ASSERT_TRUE(after->reference.has_value());
        ASSERT_NE(after->reference->measurements(), nullptr);
        EXPECT_EQ(after->reference->measurements()->lufs_i, -11.0);
        EXPECT_EQ(after->reference->path().native(), row.path_after);
        break;
    }
  }
}

// One pass with making set and one with exporting, never both. The model holds no reference at
// first, so a refusal that had stored the path would show.
TEST(SetReference, BusyRefusalsChangeNothing) {
  for (const bool making : {true, false}) {
    Model m = made();
    m.making = making;
    m.exporting = !making;
    test::Recorded r(m);
    const std::string before = readout_text(*r.app.state);
    const auto answer = set_reference(r.app, std::filesystem::path("/m/a.wav"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), making ? making_busy : export_busy);
    EXPECT_EQ(readout_text(*r.app.state), before);
    EXPECT_FALSE(lock(*r.app.state)->reference.has_value());
    EXPECT_EQ(r.recording->count(), 0u);
  }
}

// Repeated separators, a dot step inside the path and a trailing separator make no difference;
// case, a parent step, a missing leading separator and an extra component do. A leading dot counts
// too: ./a.wav is not a.wav, yet it equals ././a.wav, because the second dot drops out and the
// first stays.
TEST(SamePath, ComponentByComponent) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  };
  const Row rows[] = {
      {"/m/a.wav", "/m/a.wav", true},    {"/m/a.wav", "/m//a.wav", true},   {"/m/a.wav", "/m/./a.wav", true},
      {"/m/a.wav", "/m/a.wav/", true},   {"/m/a.wav", "//m///a.wav//", true}, {"/m/a.wav", "/m/x/../a.wav", false},
      {"/m/a.wav", "/m/A.wav", false},   {"/m/a.wav", "m/a.wav", false},    {"/m/a.wav", "/m/a.wav/b", false},
      {"a.wav", "./a.wav", false},       {"./a.wav", "././a.wav", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(same_path(row.a, row.b), row.same) << row.a << " vs " << row.b;
    // Both ways round, as a comparison that walks one path could miss what is left over in the
    // other.
    EXPECT_EQ(same_path(row.b, row.a), row.same) << row.b << " vs " << row.a;
  }
}

// ---- set_attenuate ----

// A focused session whose analysis measured `input` LUFS and whose re-plan
// predicts `predicted`; no re-plan when `predicted` is absent.
Model attenuate_model(std::optional<double> input, std::optional<double> predicted) {
  Model m;
  m.tracks.emplace_back("/m/one.wav");
  m.focused = 0;
  m.session.emplace();
  auto analysis = std::make_shared<chain::Analysis>();
  analysis->input_lufs = input;
  m.session->analysis = analysis;
  // The re-plan stays null without a prediction, which is not the same case as one that predicts
  // NaN.
  if (predicted) {
    auto replan = std::make_shared<chain::Replan>();
    replan->predicted_lufs = *predicted;
    m.session->replan = replan;
  }
  return m;
}

// The pair is the gain for the input and the gain for the master, in dB. The louder of the two is
// turned down by the difference and neither is raised: -9 against -14 gives 5 dB off the master,
// -16 against -14 gives 2 dB off the input. With a number missing or not finite, or the switch
// off, both stay 0.
TEST(SetAttenuate, GainsAsATable) {
  struct Row {
    const char* what;
    bool on;
    std::optional<double> input;
    std::optional<double> predicted;
    std::array<double, 2> gains;
  };
  const Row rows[] = {
      {"a louder master is turned down", true, -14.0, -9.0, {0.0, -5.0}},
      {"a quieter master turns the input down", true, -14.0, -16.0, {-2.0, 0.0}},
      {"equal loudness", true, -14.0, -14.0, {0.0, 0.0}},
      {"no re-plan", true, -14.0, std::nullopt, {0.0, 0.0}},
      {"no input loudness", true, std::nullopt, -9.0, {0.0, 0.0}},
      {"a NaN prediction", true, -14.0, NAN, {0.0, 0.0}},
      {"an infinite input", true, -INFINITY, -9.0, {0.0, 0.0}},
      {"switched off", false, -14.0, -9.0, {0.0, 0.0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::Recorded r(attenuate_model(row.input, row.predicted));
    const std::array<double, 2> gains = set_attenuate(r.app, row.on);
    EXPECT_EQ(gains, row.gains);
    EXPECT_EQ(lock(*r.app.state)->attenuate, row.on);
    const auto readouts = r.recording->readouts();
    ASSERT_EQ(readouts.size(), 1u);
    // The readout has to carry the same pair as the answer, so the two cannot drift apart.
    EXPECT_EQ(readouts[0].at("ab_gain_db"), nlohmann::json(row.gains));
  }
  // Without a session at all.
  test::Recorded bare;
  EXPECT_EQ(set_attenuate(bare.app, true), (std::array<double, 2>{0.0, 0.0}));
  EXPECT_EQ(bare.recording->readouts().size(), 1u);
}

// ---- reset_adjustments ----

TEST(ResetAdjustments, FocusedTrackAndSessionOnly) {
  // Three tracks with moved controls and the focus on the middle one, so a reset that took the
  // first, or all, would show on a neighbour.
  Model m = made();
  m.tracks.emplace_back("/m/three.wav");
  m.tracks[2].controls.high_db = 2.0;
  m.focused = 1;
  m.session->controls = Controls{1.0, 2.0, 3.0, -1.0, 0.2};
  m.tracks[1].controls = m.session->controls;
  test::Recorded r(m);
  ASSERT_TRUE(reset_adjustments(r.app));
  {
    ModelGuard after = lock(*r.app.state);
    EXPECT_EQ(after->session->controls, Controls::at_rest());
    EXPECT_EQ(after->tracks[1].controls, Controls::at_rest());
    EXPECT_EQ(after->tracks[0].controls, m.tracks[0].controls);
    EXPECT_EQ(after->tracks[2].controls, m.tracks[2].controls);
    EXPECT_EQ(after->scan_generation, m.scan_generation + 1);
    // Unmoved, unlike after a change of target: the masters are kept.
    EXPECT_EQ(after->load_generation, m.load_generation);
    EXPECT_EQ(after->session->replan, m.session->replan);  // nothing re-planned
  }
  EXPECT_EQ(r.recording->readouts().size(), 1u);

  // Nothing focused: only the generation moves, and a readout still goes.
  Model unfocused = made();
  unfocused.session.reset();
  unfocused.focused.reset();
  test::Recorded u(unfocused);
  ASSERT_TRUE(reset_adjustments(u.app));
  EXPECT_EQ(lock(*u.app.state)->scan_generation, unfocused.scan_generation + 1);
  EXPECT_EQ(lock(*u.app.state)->tracks[0].controls, unfocused.tracks[0].controls);
  EXPECT_EQ(u.recording->readouts().size(), 1u);

  // A focus outside the list touches no track.
  Model outside = made();
  // Two tracks, index 7: the index has to be checked against the list before use, while the
  // session's controls still go to rest.
  outside.focused = 7;
  test::Recorded o(outside);
  ASSERT_TRUE(reset_adjustments(o.app));
  EXPECT_EQ(lock(*o.app.state)->tracks[0].controls, outside.tracks[0].controls);
  EXPECT_EQ(lock(*o.app.state)->session->controls, Controls::at_rest());
}

// ---- the rows ----

const commands::Command& row_of(std::string_view name) {
  for (const commands::Command& c : commands::target_commands())
    if (c.name == name) return c;
  // A misspelt name fails the test through the exception instead of running some other command.
  throw std::runtime_error("no row " + std::string(name));
}

// Sends the arguments as JSON, so a test through here also covers how the row decodes and refuses
// them, which a direct call of set_profile and its like leaves out.
commands::Outcome call(const AppHandle& app, std::string_view name, const nlohmann::json& args) {
  const calls::Payload payload = args;
  return row_of(name).run(app, calls::Args(name, payload));
}

// An export writes the adjustments it began with: resting them while it
// writes would show a loudness the files were not made at. Refused as the
// other edits an export reads are (flow::export_edit); the masters being
// made do not stop it.
TEST(ResetAdjustments, RefusedWhileAnExportWrites) {
  struct Row {
    const char* what;
    bool making;
    bool exporting;
    std::optional<std::string> refusal;  // absent: the adjustments rest
  };
  // Exporting decides whether the reset is refused, making only with which words: making alone
  // lets it through, making with exporting refuses it in making's words.
  const Row rows[] = {
      {"while exporting", false, true, export_busy},
      {"making wins over exporting", true, true, making_busy},
      {"while making", true, false, std::nullopt},
      {"idle", false, false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Model m = made();
    m.making = row.making;
    m.exporting = row.exporting;
    test::Recorded r(m);
    const std::string before = readout_text(*r.app.state);
    const auto answer = call(r.app, "reset_adjustments", nlohmann::json::object());
    ModelGuard after = lock(*r.app.state);
    if (row.refusal) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *row.refusal);
      EXPECT_EQ(after->session->controls, m.session->controls);
      EXPECT_EQ(after->tracks[0].controls, m.tracks[0].controls);
      EXPECT_EQ(after->scan_generation, m.scan_generation);
      // The guard is given up before the readout is built from the same state; none of the tests
      // here holds one across readout_text.
      after.unlock();
      EXPECT_EQ(readout_text(*r.app.state), before);
      EXPECT_EQ(r.recording->count(), 0u);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(after->session->controls, Controls::at_rest());
      EXPECT_EQ(after->tracks[0].controls, Controls::at_rest());
    }
  }
}

// A file that cannot be a reference is refused when it is chosen, with the
// words the add gives a file that cannot be a track; nothing changes and no
// readout is sent. (The make would otherwise be the first to say so.)
TEST(TargetRows, AReferenceThatCannotBeReadIsRefusedAtOnce) {
  test::TempDir dir;
  fs::create_directories(dir.path / "folder.wav");
  // Opening a pipe for reading waits for a writer, and none comes here; a check that simply opened
  // the file would hang.
  ASSERT_EQ(::mkfifo((dir.path / "pipe.wav").c_str(), 0600), 0);
  std::ofstream(dir.path / "notes.wav") << "not audio at all, only words";
  std::ofstream(dir.path / "empty.wav");
  struct Case {
    fs::path path;
    std::string refusal;
  };
  // The words begin with the file's name without its folder, so /dev/zero is shown as zero; / has
  // no file name and is shown whole. A folder, a pipe or a device gets the same words as a file
  // that is missing.
  const Case cases[] = {
      {dir.path / "missing.wav", "missing.wav — the file could not be read"},
      {dir.path / "folder.wav", "folder.wav — the file could not be read"},
      {dir.path / "pipe.wav", "pipe.wav — the file could not be read"},
      {"/dev/zero", "zero — the file could not be read"},
      {dir.path / "notes.wav", "notes.wav — not an audio file"},
      {dir.path / "empty.wav", "empty.wav — the file is empty"},
      {"/", "/ — the file could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    Model m = made();
    // Something for a refused path to disturb: the earlier reference has to survive.
    m.reference = ChosenReference{ChosenReference::Chosen{"/m/a.wav"}};
    test::Recorded r(m);
    const std::string before = readout_text(*r.app.state);
    const auto began = std::chrono::steady_clock::now();
    const auto answer = call(r.app, "set_reference", {{"path", c.path.string()}});
    // /dev/zero never ends, so a check that read the file to its end would not get here either.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << "answered at once";
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.refusal);
    EXPECT_EQ(readout_text(*r.app.state), before);
    EXPECT_EQ(r.recording->count(), 0u);
  }
}

// Works one model through all five rows in turn, then sends arguments that must be refused. Later
// steps lean on earlier ones: the club profile is why the reference leads to profile+reference
// mode.
TEST(TargetRows, BindTheirArguments) {
  for (const commands::Command& c : commands::target_commands()) EXPECT_EQ(c.runs, commands::Runs::main) << c.name;
  EXPECT_EQ(commands::target_commands().size(), 5u);

  test::Recorded r(attenuate_model(-14.0, -9.0));
  auto gains = call(r.app, "set_attenuate", {{"on", true}});
  ASSERT_TRUE(gains) << gains.error();
  // Parsed before comparing, so that -5 and -5.0 count as the same number.
  EXPECT_EQ(nlohmann::json::parse(std::get<commands::JsonText>(*gains).text), nlohmann::json::parse("[0,-5]"));

  auto profile = call(r.app, "set_profile", {{"name", "club"}});
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*profile));
  EXPECT_EQ(lock(*r.app.state)->profile, Profile{Profile::club});

  test::TempDir dir;
  const std::filesystem::path ref = dir.path / "r.wav";
  // A real sound file, since the row refuses what it cannot read before anything is stored.
  test::write_float_wav(ref, test::music_like(44100, 1, 0.3, 3));
  auto reference = call(r.app, "set_reference", {{"path", ref.string()}});
  ASSERT_TRUE(reference) << reference.error();
  EXPECT_EQ(lock(*r.app.state)->target_mode, TargetMode{TargetMode::profile_reference});
  // null is a value here, not a missing key: the key with null drops the reference, while leaving
  // the key out is refused below.
  ASSERT_TRUE(call(r.app, "set_reference", {{"path", nullptr}}));
  EXPECT_FALSE(lock(*r.app.state)->reference.has_value());
  ASSERT_TRUE(call(r.app, "set_target_mode", {{"mode", "profile"}}));
  ASSERT_TRUE(call(r.app, "reset_adjustments", nlohmann::json::object()));

  const std::size_t sent = r.recording->count();
  struct Bad {
    const char* command;
    nlohmann::json args;
    std::string refusal;
  };
  // The wording tells the layers apart: a value of the wrong type or a missing key is refused
  // naming the argument and the command, a string that is no known name in the command's own
  // words. Arguments that are no object at all, such as null, an array or a number, count as a
  // missing key.
  const Bad bad[] = {
      {"set_profile", {{"name", "Streaming"}}, engine::profile_refusal("Streaming", engine::profile_table())},
      {"set_profile", {{"name", 1.5}}, "invalid args `name` for command `set_profile`: invalid type: floating point `1.5`, expected a string"},
      {"set_profile", nlohmann::json::object(), "invalid args `name` for command `set_profile`: command set_profile missing required key name"},
      {"set_target_mode", {{"mode", "both"}}, "target mode: expected profile, reference or profile+reference, got `both`"},
      {"set_target_mode", {{"mode", true}}, "invalid args `mode` for command `set_target_mode`: invalid type: boolean `true`, expected a string"},
      {"set_reference", {{"path", false}}, "invalid args `path` for command `set_reference`: invalid type: boolean `false`, expected a string"},
      // Only {path: null} drops the reference.
      {"set_reference", nlohmann::json::object(), "invalid args `path` for command `set_reference`: command set_reference missing required key path"},
      {"set_reference", nullptr, "invalid args `path` for command `set_reference`: command set_reference missing required key path"},
      {"set_reference", nlohmann::json::array(), "invalid args `path` for command `set_reference`: command set_reference missing required key path"},
      {"set_reference", 1, "invalid args `path` for command `set_reference`: command set_reference missing required key path"},
      {"set_reference", "x", "invalid args `path` for command `set_reference`: command set_reference missing required key path"},
      {"set_attenuate", {{"on", "yes"}}, "invalid args `on` for command `set_attenuate`: invalid type: string \"yes\", expected a boolean"},
  };
  const std::string before = readout_text(*r.app.state);
  for (const Bad& b : bad) {
    auto answer = call(r.app, b.command, b.args);
    ASSERT_FALSE(answer) << b.command;
    EXPECT_EQ(answer.error(), b.refusal);
  }
  EXPECT_EQ(r.recording->count(), sent);
  EXPECT_EQ(readout_text(*r.app.state), before);
}

}  // namespace
}  // namespace tarvik::app
