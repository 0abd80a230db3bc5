/*
 * Holds the model's state rules and the lock around them. Model::gate condenses the state into the
 * flags that the flow functions judge, and discard_masters takes back what came from making
 * masters while the track list, target mode, profile and reference stay. ModelGuard owns the mutex
 * for its lifetime and marks the state as poisoned when it is released by a new exception;
 * take_model refuses a state so marked.
 */
#include "tarvik/app/model/model.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tarvik/app/runtime/pinned_jobs.hpp"

namespace tarvik::app::model {

std::string_view state_word(TrackState state) {
  // With no default label, a compiler can warn when a new enumerator has no word. The return below
  // serves values outside the enumeration.
  switch (state) {
    case TrackState::queued: return "queued";
    case TrackState::reading: return "reading";
    case TrackState::analysing: return "analysing";
    case TrackState::done: return "done";
    case TrackState::failed: return "failed";
  }
  return "queued";
}

bool is_running(TrackState state) { return state == TrackState::reading || state == TrackState::analysing; }

// Each kind clears what the one before it does and more: measurements drops the two readings,
// landing also the gain, and all also the reached flag.
void clear_export(TrackEntry& track, ExportStale what) {
  track.exported_lufs.reset();
  track.exported_dbtp.reset();
  if (what == ExportStale::measurements) return;
  track.export_gain_db.reset();
  if (what == ExportStale::landing) return;
  track.reached = false;
}

const std::filesystem::path& ChosenReference::path() const {
  // The explicit return type keeps this a reference; a deduced one would copy the path and leave
  // the caller with a dangling reference. Each alternative of state must have a path member.
  return std::visit([](const auto& s) -> const std::filesystem::path& { return s.path; }, state);
}

const core::analysis::Measurements* ChosenReference::measurements() const {
  const auto* read = std::get_if<Read>(&state);
  // The pointer leads into this object and holds only until state is changed.
  return read ? &read->measurements : nullptr;
}

Model::Model() : jobs(runtime::pinned_jobs()) {}

model::flow::Gate Model::gate() const {
  model::flow::Gate gate;
  // Made for the whole list, since names[i] must belong to tracks[i] below.
  const std::vector<std::string> names = display_names(tracks);
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].state == TrackState::failed) gate.unreadable.push_back(names[i]);
  gate.tracks = tracks.size();
  for (const TrackEntry& track : tracks)
    if (!track.analysis) ++gate.without_master;
  gate.loading = loading;
  gate.making = making;
  gate.choosing_level = scanning;
  gate.exporting = exporting;
  gate.first_master_ready = session && session->analysis;
  bool any_master = false;
  for (const TrackEntry& track : tracks) any_master = any_master || track.analysis;
  // The session's own analysis counts as a master even when no track in the list has one.
  gate.masters_exist = any_master || gate.first_master_ready;
  gate.profile_chosen = profile.has_value();
  gate.reference_chosen = reference.has_value();
  gate.mode_needs_profile = target_mode.value != engine::TargetMode::reference;
  return gate;
}

void Model::discard_masters() {
  // This counter and scan_generation below move on with each discard, so a number noted before it
  // no longer matches.
  ++load_generation;
  if (session) {
    session->analysis.reset();
    session->analysis_seconds.reset();
    session->replan.reset();
    session->progress.reset();
    session->last_release.reset();
  }
  for (TrackEntry& track : tracks) {
    track.analysis.reset();
    track.analysis_seconds.reset();
    track.base_target.reset();
    track.sketch.reset();
    track.loaded.reset();
    track.selection.reset();
    track.predicted.reset();
    track.master_wave.reset();
    clear_export(track, ExportStale::all);
    track.provisional = false;
    // Only finished tracks return to the queue. A failed one stays failed, so gate() goes on
    // naming it as unreadable.
    if (track.state == TrackState::done) track.state = TrackState::queued;
  }
  made = 0;
  made_seconds = 0.0;
  release_level.reset();
  asked_level.reset();
  make_started.reset();
  make_seconds.reset();
  level_moved = false;
  nothing_holds = false;
  ++scan_generation;
}

ModelGuard::ModelGuard(AppState& state) : state_(&state), unwinding_at_start_(std::uncaught_exceptions()) {
#ifndef NDEBUG
  // The mutex is not re-entrant: a second lock on the holding thread would
  // hang the window for good. Say so and stop instead.
  if (state.holder_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    std::fputs("[thread] the model's lock was taken again by the thread that holds it\n", stderr);
    std::abort();
  }
#endif
  // The holder is recorded only once the mutex is held, and unlock clears it before letting go;
  // the other way round, it could wipe out the id of the next holder.
  state.mutex_.lock();
  state.holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

ModelGuard::ModelGuard(ModelGuard&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), unwinding_at_start_(other.unwinding_at_start_) {}

ModelGuard::~ModelGuard() { unlock(); }

void ModelGuard::unlock() {
  // A guard that was moved from or already unlocked has no state, so the destructor can call this
  // again without effect.
  if (!state_) return;
  // The counts are compared because a guard may be created while an exception is already in
  // flight: 1 at the start and 1 now is no failure inside the guard, while 0 and then 1 is.
  if (std::uncaught_exceptions() > unwinding_at_start_) state_->poisoned_.store(true, std::memory_order_relaxed);
  state_->holder_.store(std::thread::id{}, std::memory_order_relaxed);
  state_->mutex_.unlock();
  state_ = nullptr;
}

ModelGuard lock(AppState& state) { return ModelGuard(state); }

void expect_unlocked([[maybe_unused]] const AppState& state) {
#ifndef NDEBUG
  if (state.holder_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    std::fputs("[thread] a call that takes the model's lock was made while holding it\n", stderr);
    std::abort();
  }
#endif
}

core::Result<Model> take_model(AppState&& state) {
  std::scoped_lock hold(state.mutex_);
  if (state.poisoned_.load(std::memory_order_relaxed)) return core::fail("the model's lock was poisoned");
  // The model is moved out while the mutex is still held, as locals are destroyed after the return
  // value is built. If the state is poisoned, the model stays where it is.
  return std::move(state.model_);
}

}  // namespace tarvik::app::model
