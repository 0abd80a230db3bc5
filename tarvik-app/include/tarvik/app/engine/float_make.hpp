#pragma once
// The window's make of a source held as 32-bit floats: the analysis reads
// the floats by pieces, the master is metered, drawn and measured as it is
// handed on (never held), and the prediction cache the window keeps for the
// person's later moves is made afterwards from the shaped signal made again
// from the checkpoints. What the window shows of the master and the
// analysis, cache included, are those analyse_consuming and the master it
// gives yield of the same source as 64-bit doubles, to the bit; no 64-bit
// copy of the source or the master is ever held.
#include <optional>
#include <utility>

#include "tarvik/app/engine/meter.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/target.hpp"
#include "tarvik/core/float_source.hpp"

namespace tarvik::app::engine {

// What the window shows of a master: its meter trace, its waveform and its
// integrated loudness (LUFS), as meter, waveform and integrated_loudness
// give them of the master held whole; and the seconds the render spent
// measuring them.
struct MasterShown {
  Meter meter;
  core::analysis::Waveform waveform;
  std::optional<double> lufs;
  double measured_s = 0.0;
};

// What the window shows of the master (the source's rate) and the analysis
// of `source` toward `target`, without a prediction cache (`trace` absent).
// With a progress word the stages are shown as they run.
std::pair<MasterShown, core::chain::preview::Analysis> analyse_floats(
    const core::FloatSource& source, const core::chain::Target& target,
    core::chain::preview::AnalysisProgress* progress = nullptr);

// Puts into `analysis` (of `source`, as analyse_floats made it) the
// prediction cache the 64-bit analysis keeps: the shaped signal and the
// first limiter pass's trace in 32 bits, and the signal's band energies.
// `source` is given up once the shaped signal is made again from it, so the
// peak is that signal in 64 bits beside the cache being made. None is made
// when the analysis searched no gain (an unmeasurable shaped signal), as
// the 64-bit analysis makes none. `threads` (0: one per core, at most
// eight) shape the signal; the cache is the same with any number.
// With a `writer` the 32-bit signal and the trace go out a piece at a time
// as they are made, and the cache reads them back from there (`stored`), so
// that nothing of it is held beside the source; where a write fails the
// cache is made in memory after all.
void add_prediction_cache(core::chain::preview::Analysis& analysis, core::FloatSource source, unsigned threads = 0,
                          const core::chain::preview::CacheWriter* writer = nullptr);

}  // namespace tarvik::app::engine
