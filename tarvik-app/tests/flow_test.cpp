// The activity rules, one table of cases per rule.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tarvik/app/model/flow.hpp"

namespace tarvik::app::model::flow {
namespace {

// Each of these sentences is compared whole with what the functions under test return, so a change
// of wording there, even of one comma, has to be made here too.
const std::string making_busy = "the masters are being made; the rest of the window waits until they are";
const std::string export_busy = "the export is writing; nothing can be done until it has";
// The three discard sentences differ on purpose: changing the list, removing a track and changing
// the target each keep different things, and the Costs test matches each sentence to its own
// function.
const std::string list_words = "discards the masters; the tracks stay listed, the target and your changes are kept";
const std::string remove_words = "discards the masters; the target and your changes are kept";
const std::string target_words = "discards the masters; your changes are kept and added to the new target";

// An answer as text: "ok" when allowed, else the refusal sentence.
std::string said(const core::Result<void>& r) { return r ? "ok" : r.error(); }
// A Result<bool> has three outcomes here: a refusal, allowed with true (masters would be
// discarded) and allowed with false. The error is returned first because the value may be read
// only when there is one, and testing `r` alone would hide the true or false inside it.
std::string said(const core::Result<bool>& r) {
  if (!r) return r.error();
  return *r ? "ok, discards" : "ok";
}

// A list of three analysed tracks, nothing running, a profile chosen.
Gate ready() {
  // Fields not set below keep the Gate's own defaults, so a row built on ready() names just what
  // it changes, while rows built on a bare Gate{} stand for the empty list.
  Gate g;
  g.tracks = 3;
  g.first_master_ready = true;
  g.masters_exist = true;
  g.profile_chosen = true;
  g.mode_needs_profile = true;
  return g;
}
// The gate is taken by value, so the change works on a copy and no row affects another. `change`
// must take its argument by reference, as the lambdas in the tables do; one taking a copy would
// leave the gate as it was.
Gate with(Gate g, auto change) {
  change(g);
  return g;
}

// Rows are filled by position: the name printed on failure, the gate, then the expected text in
// the form said() gives, or the bare reason where a test compares a plain string.
struct Row {
  const char* name;
  Gate gate;
  std::string expected;
};

TEST(Flow, Busy) {
  const Row rows[] = {
      {"idle", ready(), "ok"},
      {"making", with(ready(), [](Gate& g) { g.making = true; }), making_busy},
      {"exporting", with(ready(), [](Gate& g) { g.exporting = true; }), export_busy},
      {"both: making wins", with(ready(), [](Gate& g) { g.making = g.exporting = true; }), making_busy},
      {"choosing the level is not busy", with(ready(), [](Gate& g) { g.choosing_level = true; }), "ok"},
      {"empty list", Gate{}, "ok"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(said(busy(r.gate)), r.expected) << r.name;
    // busy_reason gives the same sentence as busy but an empty string when nothing is running, so
    // the "ok" of a row is turned into "" here. The exporting row expects export_busy from both
    // calls; the idle row expects "ok" from the first and "" from the second.
    EXPECT_EQ(busy_reason(r.gate), r.expected == "ok" ? "" : r.expected) << r.name;
  }
}

// A running job is expected to win over the discard answer: the making row still has masters_exist
// set from ready(), yet expects the refusal and not "ok, discards".
TEST(Flow, ListAndTargetChange) {
  const Row rows[] = {
      {"masters exist: allowed, discards them", ready(), "ok, discards"},
      {"no masters: allowed, nothing to discard", with(ready(), [](Gate& g) { g.masters_exist = false; }), "ok"},
      {"making with masters made", with(ready(), [](Gate& g) { g.making = true; }), making_busy},
      {"exporting", with(ready(), [](Gate& g) { g.exporting = true; }), export_busy},
      {"both", with(ready(), [](Gate& g) { g.making = g.exporting = true; }), making_busy},
      {"empty list", Gate{}, "ok"},
  };
  for (const Row& r : rows) {
    // Both functions are held to one table, so a rule that should differ between the list and the
    // target needs a table of its own.
    EXPECT_EQ(said(list_change(r.gate)), r.expected) << r.name;
    EXPECT_EQ(said(target_change(r.gate)), r.expected) << r.name;
  }
}

TEST(Flow, MovesReason) {
  const Row rows[] = {
      {"idle", ready(), ""},
      {"making", with(ready(), [](Gate& g) { g.making = true; }), "available when the masters are made"},
      {"exporting", with(ready(), [](Gate& g) { g.exporting = true; }), "available when the export has finished"},
      {"both", with(ready(), [](Gate& g) { g.making = g.exporting = true; }), "available when the masters are made"},
  };
  // This is a plain string where empty means available, and its wording is separate from the
  // sentences of busy.
  for (const Row& r : rows) EXPECT_EQ(moves_reason(r.gate), r.expected) << r.name;
}

// The words are expected just when masters exist and neither making nor exporting runs, the same
// condition under which list_change answers "ok, discards" above. A change to one rule has to be
// carried to the other.
TEST(Flow, Costs) {
  struct CostRow {
    const char* name;
    Gate gate;
    bool shown;  // whether the discard words are shown
  };
  const CostRow rows[] = {
      {"masters exist, idle", ready(), true},
      {"first master ready only", with(Gate{}, [](Gate& g) { g.tracks = 1, g.masters_exist = true; }), true},
      {"no masters", with(ready(), [](Gate& g) { g.masters_exist = false; }), false},
      {"making with masters made", with(ready(), [](Gate& g) { g.making = true; }), false},
      {"exporting", with(ready(), [](Gate& g) { g.exporting = true; }), false},
      {"empty list", Gate{}, false},
  };
  for (const CostRow& r : rows) {
    // Four expectations share each row, so the trace adds its name to a failure of whichever one
    // breaks.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(list_cost(r.gate), r.shown ? list_words : "");
    EXPECT_EQ(remove_cost(r.gate), r.shown ? remove_words : "");
    EXPECT_EQ(target_cost(r.gate), r.shown ? target_words : "");
    // cost takes the caller's own words and gives them back under the same condition, so a single
    // "w" is enough to tell shown from hidden.
    EXPECT_EQ(cost(r.gate, "w"), r.shown ? "w" : "");
  }
}

TEST(Flow, Unreadable) {
  struct URow {
    std::vector<std::string> names;
    std::size_t count;
    std::string expected;
  };
  const URow rows[] = {
      {{"a.wav"}, 1, "a.wav could not be read — remove it on Tracks"},
      {{"a.wav", "b c.flac"}, 2, "a.wav, b c.flac could not be read — remove them on Tracks"},
      {{"x", "y", "z"}, 3, "x, y, z could not be read — remove them on Tracks"},
  };
  // Names are joined by a comma and a space in the order given; one name ends in "remove it", two
  // or three in "remove them". can_choose_target and can_work are expected to answer with these
  // same sentences.
  for (const URow& r : rows) EXPECT_EQ(unreadable(r.names, r.count), r.expected);
}

TEST(Flow, CanChooseTarget) {
  // Builds the pair of cases that differ in mode_needs_profile alone: with a reference and no
  // profile, false is allowed and true is refused.
  auto reference_only = [](bool needs_profile) {
    return with(ready(), [=](Gate& g) {
      g.profile_chosen = false;
      g.reference_chosen = true;
      g.mode_needs_profile = needs_profile;
    });
  };
  const Row rows[] = {
      {"empty list", Gate{}, "there are no tracks yet: drop files on the window, or choose them"},
      {"empty list beats a failed name",
       with(Gate{}, [](Gate& g) { g.unreadable = {"a.wav"}; }),
       "there are no tracks yet: drop files on the window, or choose them"},
      {"one failed track", with(ready(), [](Gate& g) { g.unreadable = {"a.wav"}; }),
       "a.wav could not be read — remove it on Tracks"},
      {"two failed tracks", with(ready(), [](Gate& g) { g.unreadable = {"a.wav", "b.wav"}; }),
       "a.wav, b.wav could not be read — remove them on Tracks"},
      {"failed beats loading", with(ready(), [](Gate& g) { g.unreadable = {"a.wav"}, g.loading = true; }),
       "a.wav could not be read — remove it on Tracks"},
      {"loading", with(ready(), [](Gate& g) { g.loading = true; }), "the file is still being read"},
      {"profile chosen", ready(), "ok"},
      {"profile and reference", with(ready(), [](Gate& g) { g.reference_chosen = true; }), "ok"},
      {"reference only, mode reference", reference_only(false), "ok"},
      {"reference only, a mode with a profile", reference_only(true), "choose a profile for this target"},
      {"nothing chosen", with(ready(), [](Gate& g) { g.profile_chosen = false; }), "choose a profile or a reference"},
      {"making, exporting and choosing the level are not looked at",
       with(ready(), [](Gate& g) { g.making = g.exporting = g.choosing_level = true; }), "ok"},
  };
  // The rows fix the order of the refusals: no tracks, then unreadable files, then loading, then a
  // missing profile or reference.
  for (const Row& r : rows) EXPECT_EQ(said(can_choose_target(r.gate)), r.expected) << r.name;
}

// Several rows set later conditions as well, to prove which refusal comes first: making, choosing
// the level, loading, unreadable files, then tracks without a master. Loading wins over an
// unreadable file here, the reverse of can_choose_target, so the two orders can't be merged.
TEST(Flow, CanWork) {
  const Row rows[] = {
      {"empty list", with(Gate{}, [](Gate& g) { g.making = true; }), "there are no tracks, so there are no masters"},
      {"making", with(ready(), [](Gate& g) { g.making = g.choosing_level = g.loading = true; }),
       "the masters are being made"},
      {"choosing the level", with(ready(), [](Gate& g) { g.choosing_level = g.loading = true; }),
       "the release level is being chosen"},
      {"loading", with(ready(), [](Gate& g) { g.loading = true, g.unreadable = {"a.wav"}; }),
       "the first track is being loaded"},
      {"one failed track", with(ready(), [](Gate& g) { g.unreadable = {"a.wav"}, g.without_master = 1; }),
       "a.wav could not be read — remove it on Tracks"},
      {"two failed tracks", with(ready(), [](Gate& g) { g.unreadable = {"a.wav", "b.wav"}; }),
       "a.wav, b.wav could not be read — remove them on Tracks"},
      {"two of three without a master", with(ready(), [](Gate& g) { g.without_master = 2; }),
       "2 of 3 track(s) have no master: make the masters again, or remove them on Tracks"},
      {"ready", ready(), "ok"},
      {"exporting is not looked at", with(ready(), [](Gate& g) { g.exporting = true; }), "ok"},
      {"first master not ready", with(ready(), [](Gate& g) { g.first_master_ready = false; }),
       "the first track's master is still loading"},
  };
  for (const Row& r : rows) EXPECT_EQ(said(can_work(r.gate)), r.expected) << r.name;
}

// Arguments in the caller's order: making, tracks in progress, masters made,
// exporting.
TEST(Flow, QuitQuestion) {
  struct QRow {
    bool making;
    std::size_t in_progress, made;
    bool exporting;
    // nullopt means the program quits without asking, which is different from a question with
    // empty text.
    std::optional<std::string> expected;
  };
  // Expected when making is set but no track is in progress. The number already made is left out
  // because every master is lost: 0 and 3 made give the same sentence.
  const std::string last_step =
      "The masters are still being made — the last step, choosing the release level. Quit now and every master is "
      "lost?";
  const std::string export_q = "The export is still writing. Quit and leave it unfinished?";
  // The two counts choose singular or plural independently, so both are varied: 3 in progress with
  // 1 made gives "those 3 are lost, and so is the 1", while 1 with 2 gives "it is lost, and so are
  // the 2". With none made, the second half is dropped.
  const QRow rows[] = {
      {false, 0, 0, false, std::nullopt},
      {false, 0, 4, false, std::nullopt},  // masters made, nothing running: quit at once
      {true, 0, 0, false, last_step},
      {true, 0, 3, false, last_step},
      {true, 1, 0, false, "1 master is still being made. Quit now and it is lost?"},
      {true, 1, 1, false, "1 master is still being made. Quit now and it is lost, and so is the 1 already made?"},
      {true, 1, 2, false, "1 master is still being made. Quit now and it is lost, and so are the 2 already made?"},
      {true, 2, 0, false, "2 masters are still being made. Quit now and those 2 are lost?"},
      {true, 3, 2, false,
       "3 masters are still being made. Quit now and those 3 are lost, and so are the 2 already made?"},
      {true, 3, 1, false,
       "3 masters are still being made. Quit now and those 3 are lost, and so is the 1 already made?"},
      {true, 3, 2, true, export_q},  // the export question wins
      {false, 0, 0, true, export_q},
  };
  for (const QRow& r : rows) {
    // These rows have no name, so the four arguments are printed to identify the one that failed.
    EXPECT_EQ(quit_question(r.making, r.in_progress, r.made, r.exporting), r.expected)
        << r.making << " " << r.in_progress << " " << r.made << " " << r.exporting;
  }
}

}  // namespace
}  // namespace tarvik::app::model::flow
