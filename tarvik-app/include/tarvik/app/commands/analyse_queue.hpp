#pragma once
// Making the masters: every track of the list read, analysed toward the
// release's target and stored on its entry, a few tracks at a time on the
// track pool. Shared by the window's make and the command-line release mode,
// which pass their own callbacks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "tarvik/app/model/model.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/target.hpp"

namespace tarvik::app::commands {

// Which waveform a peaks callback carries: the file as read, or its master.
enum class PeaksKind : std::uint8_t { source, master };

// "source" or "master".
std::string_view peaks_word(PeaksKind kind);

// Called whenever a track's state or stage may have changed.
using QueueProgress = std::function<void()>;
// Called with a track's index, the kind, its waveform and the file's total
// frame count: the source once the file is read, the master once it is made.
using QueuePeaks = std::function<void(std::size_t index, PeaksKind kind, const core::analysis::Waveform& waveform,
                                      std::uint64_t total_frames)>;

// TARVIK_PANIC_TRACK read now: the 0-based index of a track whose analysis
// faults on purpose; absent when unset or not a count.
std::optional<std::uint64_t> panic_track();

// Analyses every track of the list on min(workers, max(1, tracks)) pool
// threads (one when workers is 0) and returns when all have ended. A pool
// thread reads the model's stop request before each track. A read failure
// or a fault inside one track's analysis fails that track alone; a fault in
// a callback is thrown again here once every thread has ended. Both
// callbacks are called from pool threads without the lock. Must be called
// without holding the lock.
void analyse_queue(model::AppState& state, const core::chain::Target& base, std::size_t workers,
                   const QueueProgress& progress, const QueuePeaks& peaks);

// The job for track `index` (in range): reads the whole file, analyses it
// toward `base` with the track's controls, meters and measures the master,
// and stores the analysis, master wave, sketch and peaks on the entry (state
// "done"); a file that cannot be read fails the entry with its words. Throws
// only on a fault of the program.
void analyse_one(model::AppState& state, const core::chain::Target& base, std::size_t index, const QueueProgress& progress,
                 const QueuePeaks& peaks);

}  // namespace tarvik::app::commands
