#include "tarvik/app/commands/focus.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tarvik/app/commands/load_worker.hpp"
#include "tarvik/app/commands/selection.hpp"
#include "tarvik/app/model/flow.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace tarvik::app::commands {

using model::AppHandle;
using model::Model;
using model::ModelGuard;
using model::TrackEntry;
using readout::emit_readout;

namespace {

// The session's selection stays with the track it was made on.
void save_selection(Model& model) {
  if (model.session && model.focused && *model.focused < model.tracks.size()) {
    model.tracks[*model.focused].selection = model.session->selection;
  }
}

// The focus moves to `index` without reading audio, and the load generation
// moves so that a load still running for the old focus keeps nothing.
void move_focus(Model& model, std::size_t index) {
  save_selection(model);
  ++model.load_generation;
  model.focused = index;
  model.session.reset();
}

// The focus leaves its track for the analysed track `index`: the left
// session's partial region becomes that track's held audio, the new track is
// stamped as the latest, the held audio is trimmed to its budget, and the
// focus moves. The generation moves too, so that a load of the left track
// still running cannot store its session on the new focus before the new
// load starts.
void leave_for(Model& model, std::size_t index) {
  if (model.session && model.focused && *model.focused < model.tracks.size()) {
    TrackEntry& left = model.tracks[*model.focused];
    left.selection = model.session->selection;
    const auto& region = model.session->loaded;
    if (region && !region->is_whole()) {
      left.loaded = region;
      left.held_stamp = model.held_stamp;
    }
  }
  model.tracks[index].held_stamp = ++model.held_stamp;
  std::vector<HeldSize> held;
  for (std::size_t i = 0; i < model.tracks.size(); ++i) {
    if (const auto& region = model.tracks[i].loaded) held.push_back({i, held_mb(*region), model.tracks[i].held_stamp});
  }
  for (const std::size_t evicted : held_evictions(held, index, held_budget_mb)) model.tracks[evicted].loaded.reset();
  ++model.load_generation;
  model.focused = index;
  model.session.reset();
}

}  // namespace

double held_mb(const engine::Loaded& region) {
  return static_cast<double>(region.buffer.channels.size()) * static_cast<double>(region.buffer.len()) * 8.0 / 1e6;
}

std::vector<std::size_t> held_evictions(std::span<const HeldSize> held, std::size_t keep, double budget_mb) {
  double total = 0.0;
  for (const HeldSize& h : held) total += h.mb;
  std::vector<HeldSize> candidates;
  for (const HeldSize& h : held)
    if (h.index != keep) candidates.push_back(h);
  std::ranges::sort(candidates, [](const HeldSize& a, const HeldSize& b) {
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.index < b.index;
  });
  std::vector<std::size_t> evicted;
  for (const HeldSize& c : candidates) {
    if (!(total > budget_mb)) break;
    total -= c.mb;
    evicted.push_back(c.index);
  }
  return evicted;
}

core::Result<FocusStart> begin_focus(Model& model, std::uint64_t index) {
  if (index >= model.tracks.size()) return core::fail("no such track");
  const auto at = static_cast<std::size_t>(index);
  if (model.focused == at && model.session) return FocusKept{};
  const TrackEntry& track = model.tracks[at];
  if (!track.sketch || !track.analysis) {
    move_focus(model, at);
    return FocusMoved{};
  }
  return FocusTake{at,
                   track.loaded,
                   *track.sketch,
                   track.analysis,
                   track.selection.value_or(track.sketch->selection),
                   model.track_target(at)};
}

core::Result<void> focus_track_at(const AppHandle& app, std::uint64_t index) {
  ModelGuard model = lock(*app.state);
  auto start = begin_focus(*model, index);
  if (!start) return std::unexpected(std::move(start.error()));
  if (std::holds_alternative<FocusKept>(*start)) return {};
  auto* take = std::get_if<FocusTake>(&*start);
  if (!take) {
    model.unlock();
    emit_readout(app);
    return {};
  }
  leave_for(*model, take->index);
  const std::uint64_t moved_to = model->load_generation;
  model.unlock();

  // The load starts at once: the re-plan toward the track's target (a gain
  // search) is made by the load beside its read, unless an earlier focus
  // kept it. The window the load reads does not wait for it: it depends on
  // the re-plan's shaping alone, which is planned here without the search.
  ToLoad to_load{std::move(take->sketch), take->analysis, take->analysis->plan, std::move(take->held),
                 take->selection.first, take->selection.second, nullptr, take->target};
  if (take->target) {
    if (auto found = kept_replan(take->analysis, *take->target)) {
      to_load.plan = found->plan;
      to_load.replan = std::move(found);
    } else if (auto shaping = core::chain::preview::replan_shaping(*take->analysis, *take->target)) {
      to_load.plan = std::move(*shaping);
    }
  }
  {
    // Another focus change, a discard or a removal meanwhile: this focus
    // was overtaken and its load would keep nothing.
    const ModelGuard again = lock(*app.state);
    if (again->load_generation != moved_to || again->focused != take->index) return {};
  }
  start_loading(app, std::move(to_load));
  return {};
}

core::Result<void> focus_track(const AppHandle& app, std::uint64_t index) {
  {
    const ModelGuard model = lock(*app.state);
    const auto allowed = model::flow::busy(model->gate());
    if (!allowed) return std::unexpected(allowed.error());
  }
  return focus_track_at(app, index);
}

std::span<const commands::Command> focus_commands() {
  using commands::Outcome;
  static const commands::Command rows[] = {
      {"focus_track", commands::Runs::main,
       [](const AppHandle& app, const calls::Args& args) -> Outcome {
         auto index = args.index("index");
         if (!index) return std::unexpected(index.error());
         return commands::null_reply(focus_track(app, *index));
       }},
      {"set_selection", commands::Runs::blocking,
       [](const AppHandle& app, const calls::Args& args) -> Outcome {
         auto start = args.index("start");
         if (!start) return std::unexpected(start.error());
         auto end = args.index("end");
         if (!end) return std::unexpected(end.error());
         auto seq = args.count("seq");
         if (!seq) return std::unexpected(seq.error());
         return commands::null_reply(set_selection(app, *start, *end, *seq));
       }},
  };
  return rows;
}

}  // namespace tarvik::app::commands
