/*
 * Changes what the masters aim at: the profile, the reference track and the mode that says which
 * of them count. These three go through change_target, which asks the flow gate, lets the command
 * decide whether anything moves, discards existing masters if so, and then stores. Level matching
 * and resetting the adjustments sit beside them with their own locking, since they do not change
 * the target. A successful change ends by sending a readout once the lock is released.
 */
#include "tarvik/app/commands/target_commands.hpp"

#include <utility>
#include <vector>

#include "tarvik/app/engine/interleave.hpp"
#include "tarvik/app/engine/probe.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/model/flow.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

using engine::Profile;
using engine::TargetMode;

namespace {

bool uses_reference(TargetMode mode) { return mode.value != TargetMode::profile; }

// The target rule after a command's own parsing. `decide` sees the model
// once the busy states have let the call through and answers whether the
// target changes, or the command's own refusal; `store` writes the new
// values. Masters are discarded only when they exist and the target moves.
template <class Decide, class Store>
core::Result<void> change_target(const model::AppHandle& app, Decide decide, Store store) {
  {
    model::ModelGuard model = lock(*app.state);
    // The gate is asked first: a refusal here returns before decide runs, and a refusal from
    // decide returns before masters are discarded or values stored.
    const core::Result<bool> masters = model::flow::target_change(model->gate());
    if (!masters) return std::unexpected(masters.error());
    const core::Result<bool> changes = decide(*model);
    if (!changes) return std::unexpected(changes.error());
    if (*masters && *changes) {
      model->discard_masters();
      runtime::log_line(core::text::format(
          "[flow {:.3}] the target changed with masters made: the masters are discarded, the changes kept", runtime::wall_s()));
    }
    // Store runs even when nothing changed, under the same lock as decide, so what decide found
    // still holds. An earlier error message is cleared with it.
    store(*model);
    model->error.reset();
  }
  readout::emit_readout(app);
  return {};
}

// The path's components without empty ones (a trailing separator) and
// without "." except a relative path's first.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  // "a/./b/" gives a and b; "./a" keeps its dot and gives "." and a. A ".." is kept as it stands.
  std::vector<std::filesystem::path> out;
  for (const std::filesystem::path& part : path) {
    if (part.empty()) continue;
    if (part == "." && !out.empty()) continue;
    out.push_back(part);
  }
  return out;
}

}  // namespace

// Returns the words to show when the probe flags the file, and nothing when it may be used.
std::optional<std::string> reference_refusal(const std::filesystem::path& path) {
  const auto look = engine::probe(path);
  const auto* flag = std::get_if<engine::Flag>(&look);
  if (!flag) return std::nullopt;
  const std::string file = path.filename().native();
  // A path such as "/" or one ending in a separator has no file name, so the whole path is shown
  // instead.
  const bool named = !file.empty() && file != "." && file != "..";
  return core::text::format("{} — {}", named ? core::utf8_lossy(file) : core::display_path(path), flag->words);
}

// Compares spelling only and does not ask the disk: /m//a.wav equals /m/a.wav, but a link and its
// target differ, and so do "./a" and "a".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto x = components(a), y = components(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i].native() != y[i].native()) return false;
  return true;
}

core::Result<void> set_profile(const model::AppHandle& app, std::string_view name) {
  const core::Result<Profile> parsed = Profile::parse(name);
  if (!parsed) return std::unexpected(parsed.error());
  const Profile profile = *parsed;
  // Having no profile yet counts as a change, whatever the name.
  return change_target(
      app, [&](const model::Model& model) -> core::Result<bool> { return !model.profile || *model.profile != profile; },
      [&](model::Model& model) { model.profile = profile; });
}

core::Result<void> set_reference(const model::AppHandle& app, const std::optional<std::filesystem::path>& path) {
  // Decide fills mode and same, and store reads them; this relies on change_target running decide
  // first and both before it returns.
  TargetMode mode;
  bool same = false;
  const auto decide = [&](const model::Model& model) -> core::Result<bool> {
    if (!path) {
      mode = TargetMode{TargetMode::profile};
      // Clearing changes the target if a reference was chosen or the mode was anything but the
      // plain profile.
      return model.reference || model.target_mode != mode;
    }
    // A mode that already uses a reference is kept, so choosing another track does not undo the
    // person's mode. Otherwise the reference joins the profile if there is one, and stands alone
    // if not.
    if (uses_reference(model.target_mode)) {
      mode = model.target_mode;
    } else {
      mode = TargetMode{model.profile ? TargetMode::profile_reference : TargetMode::reference};
    }
    same = model.reference && same_path(*path, model.reference->path());
    return !(same && model.target_mode == mode);
  };
  const auto store = [&](model::Model& model) {
    model.target_mode = mode;
    if (!path) {
      model.reference.reset();
    } else if (!same) {
      // Reached only for a different path; choosing the same file again keeps the stored reference
      // object as it is.
      model.reference = model::ChosenReference{model::ChosenReference::Chosen{*path}};
    }
  };
  return change_target(app, decide, store);
}

core::Result<void> set_target_mode(const model::AppHandle& app, std::string_view name) {
  const core::Result<TargetMode> parsed = TargetMode::parse(name);
  if (!parsed) return std::unexpected(parsed.error());
  const TargetMode mode = *parsed;
  return change_target(
      app,
      [&](const model::Model& model) -> core::Result<bool> {
        // A mode that needs a reference is refused while none is chosen, which leaves the masters
        // and the old mode in place.
        if (uses_reference(mode) && !model.reference) return core::fail("choose a reference track first");
        return model.target_mode != mode;
      },
      [&](model::Model& model) { model.target_mode = mode; });
}

std::array<double, 2> set_attenuate(const model::AppHandle& app, bool on) {
  // Zero gains are the answer when matching is off, or when the session lacks an analysis or a
  // re-plan, since the match needs both the input's loudness and the predicted one. The switch is
  // stored either way.
  std::array<double, 2> gains{0.0, 0.0};
  {
    model::ModelGuard model = lock(*app.state);
    model->attenuate = on;
    const model::Session* session = model->session ? &*model->session : nullptr;
    if (on && session && session->analysis && session->replan) {
      const engine::LevelMatch match =
          engine::level_match(true, session->replan->predicted_lufs, session->analysis->input_lufs);
      gains = {match.source_gain_db, match.master_gain_db};
    }
  }
  readout::emit_readout(app);
  return gains;
}

core::Result<void> reset_adjustments(const model::AppHandle& app) {
  {
    model::ModelGuard model = lock(*app.state);
    // An export writes the adjustments it was started with; resting them now
    // would show the window a loudness the files were not made at.
    if (auto allowed = model::flow::export_edit(model->gate()); !allowed) return allowed;
    // The controls are kept twice, in the session and in the focused track, and both are reset so
    // that they agree.
    if (model->session) model->session->controls = engine::Controls::at_rest();
    if (model->focused && *model->focused < model->tracks.size())
      model->tracks[*model->focused].controls = engine::Controls::at_rest();
    // A scan under way compares this number: store_scan then drops its result and scan_now starts
    // another with the reset controls.
    ++model->scan_generation;
  }
  readout::emit_readout(app);
  return {};
}

std::span<const Command> target_commands() {
  static const Command rows[] = {
      {"set_profile", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto name = args.text("name");
         if (!name) return std::unexpected(name.error());
         return null_reply(set_profile(app, *name));
       }},
      {"set_reference", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         // Null clears the reference; a call without the key is no page's.
         if (auto given = args.present("path"); !given) return std::unexpected(given.error());
         auto path = args.optional_text("path");
         // An error means the value could not be read; null is a success holding an empty
         // optional, which clears the reference.
         if (!path) return std::unexpected(path.error());
         std::optional<std::filesystem::path> chosen;
         if (*path) chosen = std::filesystem::path(**path);
         if (chosen) {
           // The file is probed here, before set_reference takes the lock; set_reference itself
           // does not look at the file.
           if (auto refusal = reference_refusal(*chosen)) return std::unexpected(std::move(*refusal));
         }
         return null_reply(set_reference(app, chosen));
       }},
      {"set_target_mode", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto mode = args.text("mode");
         if (!mode) return std::unexpected(mode.error());
         return null_reply(set_target_mode(app, *mode));
       }},
      {"set_attenuate", Runs::main,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto on = args.flag("on");
         if (!on) return std::unexpected(on.error());
         return json_reply(set_attenuate(app, *on));
       }},
      {"reset_adjustments", Runs::main,
       [](const model::AppHandle& app, const calls::Args&) -> Outcome {
         return null_reply(reset_adjustments(app));
       }},
  };
  return rows;
}

}  // namespace tarvik::app::commands
