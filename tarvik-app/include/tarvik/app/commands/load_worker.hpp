#pragma once
// The load of the focused track: the worker "load" reads the part of the
// file a preview of the selection needs (or takes the track's held region),
// builds the focused session, and hands over to the waveform and meter jobs.
//
// `loading` is true exactly while a load runs: every load counts itself in
// `Model::loads_in_flight` when it starts and takes its own share away when
// it ends, whatever its outcome or generation, so that a stale load never
// ends a newer one and no ending is lost. The busy sentence below goes when
// the last load or `set_selection` read ends.
//
// None of these may be called while the caller holds the model's lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/chain/target.hpp"

namespace tarvik::app::commands {

// The busy sentence while a region of the focused file is read.
inline constexpr std::string_view loading_busy = "loading this part of the track";

// Milliseconds every region read waits before it starts (the self-test's
// slow disk); 0, the default, waits nothing. Read without the lock.
extern std::atomic<std::uint64_t> AUTOTEST_READ_DELAY_MS;

// A test seam: called on the reading thread just before every region read
// of a load or of `set_selection` (after the self-test's delay); a throw is
// a fault of that read. Empty (the default) for none.
void set_region_read_seam_for_tests(std::function<void()> seam);
// The seam's call, for the two readers.
void before_region_read();

// What focusing an analysed track hands to its load.
struct ToLoad {
  engine::Sketch sketch;
  std::shared_ptr<const core::chain::preview::Analysis> analysis;
  // The plan the preview window is computed under: the re-plan's, or one
  // that gives the same window (`replan_shaping`) while the re-plan is made.
  core::chain::Plan plan;
  std::shared_ptr<const engine::Loaded> held;  // the track's held region; null without one
  std::uint64_t start = 0;  // selection, frames [start, end)
  std::uint64_t end = 0;
  // The track's target at the release level (none without one) and its
  // re-plan when one was kept from an earlier focus (else null: the load
  // makes it beside its read).
  std::shared_ptr<const core::chain::preview::Replan> replan;
  std::optional<core::chain::Target> replan_target;
};

// The re-plan of `analysis` toward `target` kept from an earlier focus
// (the last few are kept, by analysis and target); null when there is none.
std::shared_ptr<const core::chain::preview::Replan> kept_replan(
    const std::shared_ptr<const core::chain::preview::Analysis>& analysis, const core::chain::Target& target);

// The kept re-plan, else one made now (a gain search: a quarter of a second
// for a 5-minute file) and kept; null when the re-plan fails.
std::shared_ptr<const core::chain::preview::Replan> replan_kept(
    const std::shared_ptr<const core::chain::preview::Analysis>& analysis, const core::chain::Target& target);

// A test seam: called on the re-planning thread just before a re-plan is
// made (not for a kept one). Empty (the default) for none.
void set_replan_seam_for_tests(std::function<void()> seam);

// Starts the load of `to_load` for the focused track: raises the load
// generation, drops the session, clears the model's error and counts the load
// as running; then shows the busy sentence unless the held region covers the
// preview window (a readout is sent either way) and starts the worker.
void start_loading(const model::AppHandle& app, ToLoad to_load);

// The worker's work on the calling thread (also for tests): `generation` is
// the load generation it belongs to, `discard` whether a failed read drops
// every master.
void run_load(const model::AppHandle& app, const ToLoad& to_load, std::uint64_t generation, bool discard);

// The worker's clean-up after a panic with `words`: its share of `loading`
// taken away; while the load is still current, the masters discarded under
// `discard` and the focused track failed with "this file could not be read:
// it stopped on a bug in Halvane ({words})" (the model's error without a
// focused track). Sends a readout in any case.
void load_panicked(const model::AppHandle& app, std::uint64_t generation, bool discard, std::string_view words);

// Ends a load: takes away its share of `loading`, clears the busy sentence
// when it is the loading one and no other load or read runs, sends a
// readout.
void load_finished(const model::AppHandle& app);

// Under the lock: one load or read has ended (its counter already lowered);
// clears the loading sentence when no load and no read is left.
void clear_loading_sentence_if_last(model::Model& model);

}  // namespace tarvik::app::commands
