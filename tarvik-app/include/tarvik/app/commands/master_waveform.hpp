#pragma once
// The focused track's master, rendered whole once per plan so that the Sound
// view can draw its lane and its meter.
#include <cstdint>
#include <string_view>

#include "tarvik/app/model/app_handle.hpp"

namespace tarvik::app {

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
void ensure_master_waveform(const AppHandle& app, std::uint64_t generation);

// Whether `ensure_master_waveform` with `generation` would render now: the
// load is current, its session has a re-plan, and the focused track has no
// master wave made under it. Takes the lock briefly.
bool master_render_due(const AppHandle& app, std::uint64_t generation);

}  // namespace tarvik::app
