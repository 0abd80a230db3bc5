#pragma once
// Moving the focus of the Sound view to a track of the list. Focusing an
// analysed track hands what it took from the track to the load, which reads
// the part of the file a preview needs; focusing a track without an analysis
// only moves the focus.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app {

// What focusing an analysed track takes from it, for its load: shares of its
// held region (null without one) and analysis, and a copy of its sketch.
struct FocusTake {
  std::size_t index = 0;
  std::shared_ptr<const engine::Loaded> held;
  engine::Sketch sketch;
  std::shared_ptr<const core::chain::preview::Analysis> analysis;
};

// The index is already focused and its session is loaded: nothing changed.
struct FocusKept {};
// The track has no analysis: the focus moved to it (the left session's
// selection saved on its track, the load generation advanced, the session
// dropped) and no load is needed.
struct FocusMoved {};
using FocusStart = std::variant<FocusKept, FocusMoved, FocusTake>;

// The first part of focusing `index`, under the lock the caller holds:
// "no such track" for an index past the list; else what happened, or, for an
// analysed track, what its load needs (the model then still unchanged).
core::Result<FocusStart> begin_focus(Model& model, std::uint64_t index);

// Focuses track `index` as the page's `focus_track` does, without its
// activity rule: "no such track", or nothing. Sends a readout when the focus
// moved. Must be called without holding the lock.
core::Result<void> focus_track_at(const AppHandle& app, std::uint64_t index);

}  // namespace tarvik::app
