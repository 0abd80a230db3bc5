#pragma once
// Making the masters on the track pool: every track's analysis job runs on
// one of a few threads, with the pool's bookkeeping on the track entries
// (state, start and end times, the reading stage) and a catcher that turns a
// fault inside one track's analysis into that track's failure alone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "tarvik/app/model/model.hpp"

namespace tarvik::app::commands {

// What the analysis of one track needs from its caller.
struct AnalysisPoolJob {
  // Reads, analyses and stores track `index`'s results through the model's
  // lock; a read or analysis failure is stored on the entry, not thrown. It
  // throws only on a fault of the program.
  std::function<void(std::size_t index)> analyse_one;
  // Called without the lock whenever a track's state or stage may have
  // changed.
  std::function<void()> changed;
  // The index of a track whose analysis is made to fault on purpose (the
  // self-test's TARVIK_PANIC_TRACK), counted from 0.
  std::optional<std::uint64_t> panic_index;
  // When the queue began; started_s and finished_s count from it.
  model::Instant queue_began = std::chrono::steady_clock::now();
};

// Analyses tracks 0 … count − 1 on min(workers, max(1, count)) threads (one
// when workers is 0), each taking the next track until the model's
// stop_requested is set. Per track: state "reading", the analysis start,
// started_s and the stage "reading the file" under the lock; `changed`;
// `analyse_one`; finished_s. A fault inside the analysis (or the injected
// one) fails that track with "this track failed unexpectedly (a bug in
// Halvane): {}", logs "[queue {:.3}] track {} panicked: {}" and the thread
// goes on. A fault outside it ends its thread and is thrown again here once
// every thread has ended. Must be called without holding the lock.
void run_analysis_pool(model::AppState& state, std::size_t count, std::size_t workers, const AnalysisPoolJob& job);

}  // namespace tarvik::app::commands
