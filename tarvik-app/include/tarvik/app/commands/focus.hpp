#pragma once
// Moving the focus of the Sound view to a track of the list. Focusing an
// analysed track hands what it took from the track to the load, which reads
// the part of the file a preview needs; focusing a track without an analysis
// only moves the focus.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// What focusing an analysed track takes from it, for its load: shares of its
// held region (null without one) and analysis, and a copy of its sketch.
struct FocusTake {
  std::size_t index = 0;
  std::shared_ptr<const engine::Loaded> held;
  engine::Sketch sketch;
  std::shared_ptr<const core::chain::preview::Analysis> analysis;
  std::pair<std::uint64_t, std::uint64_t> selection;  // the track's saved one, else the sketch's default
  std::optional<core::chain::Target> target;           // the track's target at the release level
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
core::Result<FocusStart> begin_focus(model::Model& model, std::uint64_t index);

// The budget of the held audio, decimal megabytes.
inline constexpr double held_budget_mb = 512.0;

// A held region's size: channels × frames × 8 bytes, in decimal megabytes.
double held_mb(const engine::Loaded& region);

// One track's held region as the trimming sees it.
struct HeldSize {
  std::size_t index = 0;  // place in the list
  double mb = 0.0;
  std::uint64_t stamp = 0;  // held_stamp: smaller was focused longer ago
};

// The tracks whose held regions go, in eviction order, so that the sum of
// `held` fits `budget_mb`: the smallest stamp first (on equal stamps the one
// nearer the start of the list), never `keep`; stops when nothing else is
// left to evict.
std::vector<std::size_t> held_evictions(std::span<const HeldSize> held, std::size_t keep, double budget_mb);

// Focuses track `index` as the page's `focus_track` does, without its
// activity rule: "no such track", or nothing. An analysed track's region is
// then loaded by the worker "load"; an unanalysed one is only focused (one
// readout). Focusing the focused, loaded track changes nothing. Must be
// called without holding the lock.
core::Result<void> focus_track_at(const model::AppHandle& app, std::uint64_t index);

// The command: refused with `model::flow::busy`'s sentence while the masters are
// made or an export writes; else `focus_track_at`.
core::Result<void> focus_track(const model::AppHandle& app, std::uint64_t index);

// "focus_track" (main thread) and "set_selection" (blocking pool).
std::span<const commands::Command> focus_commands();

}  // namespace tarvik::app::commands
