/*
 * Decides what the user may do at a given moment and words the reason when something is refused.
 * The functions work only on their arguments, mostly a Gate, which Model::gate fills in as a
 * snapshot of the model. Conditions are tested in a fixed order and the first that applies
 * supplies the sentence, so reordering them changes what the user reads.
 */
#include "tarvik/app/model/flow.hpp"

#include "tarvik/core/text.hpp"

namespace tarvik::app::model::flow {

using core::fail;
using core::text::format;

namespace {

constexpr std::string_view making_sentence = "the masters are being made; the rest of the window waits until they are";
constexpr std::string_view exporting_sentence = "the export is writing; nothing can be done until it has";

// The busy sentence; making wins over exporting.
std::optional<std::string> busy_sentence(const Gate& gate) {
  if (gate.making) return std::string(making_sentence);
  if (gate.exporting) return std::string(exporting_sentence);
  return std::nullopt;
}

// Failure means the change is refused for now. On success the flag tells whether masters exist,
// which such a change would discard.
core::Result<bool> change(const Gate& gate) {
  if (auto s = busy_sentence(gate)) return fail(std::move(*s));
  return gate.masters_exist;
}

}  // namespace

core::Result<void> busy(const Gate& gate) {
  if (auto s = busy_sentence(gate)) return fail(std::move(*s));
  return {};
}

core::Result<void> export_edit(const Gate& gate) {
  // Making alone does not refuse an edit here. If both flags are set, the sentence is the one
  // about making, as busy_sentence ranks it first.
  if (gate.exporting) return fail(busy_sentence(gate).value_or(std::string(exporting_sentence)));
  return {};
}

// An empty string means that nothing is busy.
std::string busy_reason(const Gate& gate) { return busy_sentence(gate).value_or(std::string()); }

core::Result<bool> list_change(const Gate& gate) { return change(gate); }

core::Result<bool> target_change(const Gate& gate) { return change(gate); }

std::string moves_reason(const Gate& gate) {
  if (gate.making) return "available when the masters are made";
  if (gate.exporting) return "available when the export has finished";
  return {};
}

std::string cost(const Gate& gate, std::string_view words) {
  // While busy no cost is named, since list_change and target_change refuse then anyway; without
  // masters there is nothing to lose.
  if (gate.making || gate.exporting) return {};
  if (gate.masters_exist) return std::string(words);
  return {};
}

std::string list_cost(const Gate& gate) {
  return cost(gate, "discards the masters; the tracks stay listed, the target and your changes are kept");
}

std::string remove_cost(const Gate& gate) {
  return cost(gate, "discards the masters; the target and your changes are kept");
}

std::string target_cost(const Gate& gate) {
  return cost(gate, "discards the masters; your changes are kept and added to the new target");
}

// Two names a.wav and b.wav with a count of 2 give "a.wav, b.wav could not be read — remove them
// on Tracks". The count only picks between "it" and "them".
std::string unreadable(std::span<const std::string> names, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += names[i];
  }
  return format("{} could not be read — remove {} on Tracks", joined, count == 1 ? "it" : "them");
}

core::Result<void> can_choose_target(const Gate& gate) {
  if (gate.tracks == 0) return fail("there are no tracks yet: drop files on the window, or choose them");
  if (!gate.unreadable.empty()) return fail(unreadable(gate.unreadable, gate.unreadable.size()));
  if (gate.loading) return fail("the file is still being read");
  // A profile is enough in every mode. A reference alone is enough unless the mode needs a
  // profile, and then the message asks for just that.
  if (gate.profile_chosen) return {};
  if (gate.reference_chosen) {
    if (!gate.mode_needs_profile) return {};
    return fail("choose a profile for this target");
  }
  return fail("choose a profile or a reference");
}

core::Result<void> can_work(const Gate& gate) {
  if (gate.tracks == 0) return fail("there are no tracks, so there are no masters");
  if (gate.making) return fail("the masters are being made");
  if (gate.choosing_level) return fail("the release level is being chosen");
  if (gate.loading) return fail("the first track is being loaded");
  if (!gate.unreadable.empty()) return fail(unreadable(gate.unreadable, gate.unreadable.size()));
  // Comes after the unreadable files, so that a track that failed to read is reported by name and
  // not merely counted among those without a master.
  if (gate.without_master > 0) {
    return fail(format("{} of {} track(s) have no master: make the masters again, or remove them on Tracks",
                       gate.without_master, gate.tracks));
  }
  // All tracks can have their masters while the session has not yet got the analysis of the first
  // one.
  if (gate.first_master_ready) return {};
  return fail("the first track's master is still loading");
}

// With 3 in progress and 2 made it asks "3 masters are still being made. Quit now and those 3 are
// lost, and so are the 2 already made?". No value means that quitting needs no question.
std::optional<std::string> quit_question(bool making, std::size_t in_progress, std::size_t made, bool exporting) {
  std::string made_phrase;
  if (made == 1) {
    made_phrase = ", and so is the 1 already made";
  } else if (made > 1) {
    made_phrase = format(", and so are the {} already made", made);
  }
  // Here exporting goes before making, the reverse of busy_sentence.
  if (exporting) return "The export is still writing. Quit and leave it unfinished?";
  if (in_progress == 1) return format("1 master is still being made. Quit now and it is lost{}?", made_phrase);
  if (in_progress >= 2) {
    return format("{0} masters are still being made. Quit now and those {0} are lost{1}?", in_progress, made_phrase);
  }
  // Reached when making is on but no single master is in progress.
  if (making) {
    return "The masters are still being made — the last step, choosing the release level. Quit now and every "
           "master is lost?";
  }
  return std::nullopt;
}

}  // namespace tarvik::app::model::flow
