#pragma once
// The focused track's master, rendered whole once per plan so that the Sound
// view can draw its lane and its meter.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/core/buffer.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::commands {

// The busy sentence while the master is rendered for its waveform.
inline constexpr std::string_view master_waveform_busy = "rendering the master for its waveform";

// For the load numbered `generation`: when the focused session has a re-plan
// and the focused track has no master wave made under that plan, renders the
// whole master under it (from the held audio when it is the whole file, else
// reading the file again) and stores its plan, integrated loudness (LUFS) and
// waveform as the track's master wave, logs "[timing {t}] master waveform
// rendered in {:.1} s (track {n})" and queues its meter. Nothing happens
// when the load is no longer current or the master is already there; a
// result whose load was overtaken is dropped silently. A failed read sets
// the model's error to "the master's waveform: {sentence}". Shows the busy
// sentence above while it works and clears it only while it is still its
// own. Sends no "waveforms" (its caller does). Blocks for the render; the
// caller must not hold the model's lock.
void ensure_master_waveform(const model::AppHandle& app, std::uint64_t generation);

// The whole file's audio read for a master before it is known to be due
// (while the session's re-plan is still being made), and when that read
// began.
struct MasterAhead {
  core::Result<std::shared_ptr<const core::AudioBuffer>> audio;
  std::chrono::steady_clock::time_point began;
  // Memory for the master, taken while the file was read (see
  // `master_storage`); empty for none.
  core::AudioBuffer storage;
};

// Memory for the master of the whole file behind `loaded` (its channels,
// each of its total frames), taken before the render so that the render
// does not wait for it.
core::AudioBuffer master_storage(const engine::Loaded& loaded);

// Reads the whole file behind `loaded` for `ensure_master_waveform_with`
// (its own buffer when it is the whole file). Blocks for the read.
MasterAhead read_master_ahead(const std::shared_ptr<const engine::Loaded>& loaded);
// The same for the file `file` describes, before any of it is loaded.
MasterAhead read_master_ahead(const engine::Sketch& file);

// `ensure_master_waveform` with the file already read (or its failure to
// read): the same outcomes; `ahead` is dropped unused when no render is due.
// The timing line counts from the read's start. `after_render`, when given,
// is called once in every case: as soon as the render (or the failed read)
// is over and before the master's meter is queued, or at once when no render
// is due; work that would only compete with the render waits for it there.
void ensure_master_waveform_with(const model::AppHandle& app, std::uint64_t generation, MasterAhead ahead,
                                 const std::function<void()>& after_render = {});

// A test seam: called on the rendering thread just before every master
// render, after the file is read; empty (the default) for none.
void set_master_render_seam_for_tests(std::function<void()> seam);

// Whether `ensure_master_waveform` with `generation` would render now: the
// load is current, its session has a re-plan, and the focused track has no
// master wave made under it. Takes the lock briefly.
bool master_render_due(const model::AppHandle& app, std::uint64_t generation);

}  // namespace tarvik::app::commands
