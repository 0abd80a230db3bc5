#pragma once
// What the window shows of an applied master (its lane, loudness and meter),
// made after the apply has answered with its preview, so that a person
// hears the new plan without waiting for the whole file's render.
#include <cstdint>
#include <memory>

#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/chain/plan.hpp"

namespace tarvik::app::commands {

struct AppliedMaster {
  std::uint64_t generation = 0;  // the load the apply was made under
  std::size_t index = 0;         // the track applied to
  core::chain::Plan plan;        // the plan the apply stored
  // The master already rendered (a refine makes it), else null and the
  // whole file behind `loaded` is rendered under `plan`.
  std::shared_ptr<const core::AudioBuffer> master;
  std::shared_ptr<const engine::Loaded> loaded;
};

// Renders (when no master is given) and measures the applied master, queues
// its meter, keeps its plan, loudness and waveform as the track's master
// wave once the meter has let the master go (no whole master is held once
// the lane is shown), and sends "waveforms" and a readout. Everything is dropped at the
// first step where the track's session no longer stands on that plan (a
// later apply, a focus change, the masters made or discarded). A failed read
// of the file sets the error "the master's waveform: {sentence}" while the
// plan still stands. Blocks; the caller must not hold the model's lock.
void make_applied_master(const model::AppHandle& app, AppliedMaster job);

// The same on a thread of its own, returning at once.
void follow_applied_master(const model::AppHandle& app, AppliedMaster job);

}  // namespace tarvik::app::commands
