#pragma once
// A waveform cut down to what a page draws: at most a given number of
// columns per channel, each the extremes of a run of neighbouring bins.
#include <cstddef>
#include <cstdint>

#include "tarvik/app/model/payload.hpp"
#include "tarvik/core/analysis/waveform.hpp"

namespace tarvik::app::commands {

// The column step for `bins` bins: ceil(bins / column_limit), at least 1 (a
// limit of 0 counts as 1).
std::uint64_t column_step(std::uint64_t bins, std::size_t column_limit);

// Every channel of `waveform` cut into runs of `column_step` bins (the last
// may be shorter), each run one [smallest minimum, largest maximum] column
// with NaN values ignored (a run of NaN alone gives [+inf, −inf]). `bins` is
// the first channel's column count (0 without channels), `frames_per_bin`
// the waveform's times the step, `frames` the file's total frame count.
WaveformJson reduce_columns(const core::analysis::Waveform& waveform, std::uint64_t frames, std::size_t column_limit);

}  // namespace tarvik::app::commands
