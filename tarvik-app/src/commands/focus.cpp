#include "tarvik/app/commands/focus.hpp"

#include <utility>

#include "tarvik/app/readout/readout_events.hpp"

namespace tarvik::app {

namespace {

// The focus moves to `index` without reading audio: the session's selection
// stays with the track it was made on, and the load generation moves so that
// a load still running for the old focus keeps nothing.
void move_focus(Model& model, std::size_t index) {
  if (model.session && model.focused && *model.focused < model.tracks.size()) {
    model.tracks[*model.focused].selection = model.session->selection;
  }
  ++model.load_generation;
  model.focused = index;
  model.session.reset();
}

}  // namespace

core::Result<FocusStart> begin_focus(Model& model, std::uint64_t index) {
  if (index >= model.tracks.size()) return core::fail("no such track");
  const auto at = static_cast<std::size_t>(index);
  if (model.focused == at && model.session) return FocusKept{};
  const TrackEntry& track = model.tracks[at];
  if (!track.sketch || !track.analysis) {
    move_focus(model, at);
    return FocusMoved{};
  }
  return FocusTake{at, track.loaded, *track.sketch, track.analysis};
}

core::Result<void> focus_track_at(const AppHandle& app, std::uint64_t index) {
  ModelGuard model = lock(*app.state);
  auto start = begin_focus(*model, index);
  if (!start) return std::unexpected(std::move(start.error()));
  if (std::holds_alternative<FocusKept>(*start)) return {};
  if (auto* take = std::get_if<FocusTake>(&*start)) {
    // An analysed track: its load (the held audio, the region read) starts
    // from `take`. Until it does, the focus moves as for any other track.
    move_focus(*model, take->index);
  }
  model.unlock();
  emit_readout(app);
  return {};
}

}  // namespace tarvik::app
