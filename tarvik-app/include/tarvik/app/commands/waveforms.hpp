#pragma once
// The "waveforms" event: the focused track's source and master lanes, with
// their meters, for the Sound view; and the reduction of a waveform to at
// most so many columns per channel, shared with the make's "track_peaks".
#include <cstddef>
#include <cstdint>

#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/model/payload.hpp"
#include "tarvik/core/analysis/waveform.hpp"

namespace tarvik::app::commands {

// Columns per channel of a "waveforms" lane, whatever the file's length.
inline constexpr std::size_t waveforms_columns = 4000;

// `waveform` cut into at most `max_columns` columns per channel: runs of
// step = ⌈bins ÷ max_columns⌉ bins (at least 1; the last run may be shorter),
// each giving [smallest minimum, largest maximum] with NaN ignored; a run of
// nothing but NaN gives [+inf, −inf], written as [null, null]. `frames` is
// the file's total frame count, passed through; `frames_per_bin` is the
// waveform's times the step; `bins` the first channel's column count (0
// without channels).
model::WaveformJson waveform_columns(const core::analysis::Waveform& waveform, std::uint64_t frames,
                              std::size_t max_columns);

// Sends "waveforms" with the focused session's lanes to every window: the
// source always, the master and its meter only when the focused track's
// master wave was made under the session's re-plan, the source meter only
// when that track is the session's file. No session: sends nothing. A failed
// send is ignored. Takes the model's lock only to copy shared pointers; the
// caller must not hold it. Calls from several threads are sent in the order
// they read the model.
void emit_waveforms(const model::AppHandle& app);

}  // namespace tarvik::app::commands
