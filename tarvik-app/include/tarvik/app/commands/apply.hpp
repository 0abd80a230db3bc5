#pragma once
// "apply": the Sound view's adjustments turned into the focused track's new
// master. The stored analysis is re-planned toward the adjusted target (the
// track is analysed again only when the new plan is provisional), and the
// answer is the preview of the session's selection under the new plan, so
// that the page plays the new sound at once. The whole master is rendered
// once, after the answer, for its waveform, loudness and meter
// (applied_master.hpp).
//
// One apply runs at a time (`Model::applying`). The model's lock is held
// only to take the job, after a region read and to store; the re-plan,
// reads and renders run without it. A result is kept only while the load
// generation it was taken at is still current.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tarvik/app/commands/command.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/target.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// The busy sentence while an apply runs.
inline constexpr std::string_view applying_busy = "applying the controls";

// Largest loudness offset (dB, either way) an apply renders: far beyond it
// the render's gains overflow to NaN.
inline constexpr double apply_loudness_limit_db = 60.0;

// What an apply copies out of the model before it lets the lock go.
struct ApplyJob {
  core::chain::Target target;  // the session's base target under the call's controls
  std::shared_ptr<const engine::Loaded> loaded;  // the session's audio: whole file or a region
  std::shared_ptr<const core::chain::preview::Analysis> analysis;
  std::size_t index = 0;        // the focused track's place in the list
  std::uint64_t start = 0;      // the session's selection, frames [start, end)
  std::uint64_t end = 0;
  std::uint64_t generation = 0;  // load_generation when the job was taken
  engine::Controls controls;
  bool attenuate = false;  // the loudness match of the preview
};

// The body of "apply": the new master of the focused track under
// `controls`, stored on the track and the session, answered with the
// preview buffer (see preview_buffer.hpp) of the session's selection as it
// was when the call began.
//
// Refused at once, touching nothing, in this order: "an apply is already
// running", "no track is focused", "no file", "no master yet", "a loudness
// offset of {:+.1} dB is more than apply renders (±60 dB)". Later failures
// answer the re-plan's refusal in its debug form (`NeedsAnalysis { field:
// "lufs_i" }`), the decoder's sentence, the chain's preview sentence, "the
// track changed while the controls were applied" (the focus moved while the
// preview's region was read), "the track changed while the controls were
// applied; nothing was kept" and "no file" (the session went before the
// store); the failure becomes the model's error text unless the track
// changed. A success clears an error text a failed apply left.
//
// Every exit after the job was taken, a fault included: the mark cleared,
// "waveforms" sent, the busy sentence "applying the controls" cleared while
// it is still this apply's, a readout sent. A fault is then thrown on.
// Blocks for the whole work; must be called without holding the lock.
core::Result<std::vector<std::uint8_t>> apply_controls(const model::AppHandle& app, engine::Controls controls);

// Named points of an apply, for the test seam.
enum class ApplyPoint {
  replanned,    // the re-plan is made
  rendered,     // the whole master is rendered (or refined)
  region_read,  // the preview's region was read from the file, not yet stored
  storing,      // about to lock and store the result
};

// A test seam: called on the applying thread at each point, without the
// model's lock; a throw is a fault of the apply. Empty (the default) for
// none.
void set_apply_seam_for_tests(std::function<void(ApplyPoint)> seam);

// The row of "apply" (blocking pool): `controls` read as a ControlsJson
// (`amount` 0 when absent), answered with the preview bytes.
std::span<const Command> apply_commands();

}  // namespace tarvik::app::commands
