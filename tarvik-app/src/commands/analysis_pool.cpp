/*
 * Runs the analysis of a queue of tracks on a worker pool and keeps an exception in one track from
 * ending the others. A track still in the list is marked reading, handed to job.analyse_one and
 * closed with a finish time; exceptions become a failed state on that track, except thread
 * cancellation, which passes through. The model is locked only in short scopes, released before
 * the analysis, the logging and job.changed run.
 */
#include "tarvik/app/commands/analysis_pool.hpp"

#include <cxxabi.h>

#include <new>
#include <stdexcept>
#include <string>

#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

using core::text::format;

void run_analysis_pool(model::AppState& state, std::size_t count, std::size_t workers, const AnalysisPoolJob& job) {
  // The pool's threads take the lock for every track while this one waits.
  expect_unlocked(state);
  const auto stop = [&state] { return lock(state)->stop_requested; };
  const auto one = [&state, &job](std::size_t i) {
    {
      model::ModelGuard m = lock(state);
      if (i >= m->tracks.size()) return;  // the list can only shrink by a fault elsewhere
      model::TrackEntry& track = m->tracks[i];
      track.state = model::TrackState::reading;
      track.analysis_started = std::chrono::steady_clock::now();
      track.started_s = model::seconds_since(job.queue_began);
      // Clears the time of an earlier run, which would otherwise stand beside the new start.
      track.finished_s.reset();
      track.stage = "reading the file";
    }
    if (job.changed) job.changed();
    std::optional<std::string> fault;
    // An allocation the memory left could not give fails this track only,
    // with its own sentence: it is not a fault of the program.
    std::optional<std::string> refusal;
    try {
      // The index counts from 0 while the log lines count from 1: a panic_index of 2 fails the
      // track logged as track 3.
      if (job.panic_index && *job.panic_index == i)
        throw std::runtime_error(format("TARVIK_PANIC_TRACK={}: this track's analysis panicked on purpose", i));
      job.analyse_one(i);
    } catch (const abi::__forced_unwind&) {
      // Caught ahead of the catch-all, which would otherwise swallow the cancellation.
      throw;  // thread cancellation must unwind on
    } catch (const std::bad_alloc&) {
      refusal = "not enough memory to analyse this track";
    } catch (...) {
      fault = runtime::guard::panic_words(std::current_exception());
    }
    if (refusal) {
      {
        model::ModelGuard m = lock(state);
        // Checked again because the lock was free during the analysis and the list may have
        // changed.
        if (i < m->tracks.size()) {
          model::TrackEntry& track = m->tracks[i];
          track.state = model::TrackState::failed;
          track.error = *refusal;
          track.progress.reset();
          track.analysis_started.reset();
          track.finished_s = model::seconds_since(job.queue_began);
        }
      }
      runtime::log_line(format("[queue {:.3}] track {}: {}", runtime::wall_s(), i + 1, *refusal));
      if (job.changed) job.changed();
      return;
    }
    // A normal return is not always a success: analyse_one may have marked the track failed
    // itself, so only the finish time is written and the state is left alone.
    if (!fault) {
      model::ModelGuard m = lock(state);
      if (i < m->tracks.size()) m->tracks[i].finished_s = model::seconds_since(job.queue_began);
      return;
    }
    const std::string& words = *fault;
    {
      model::ModelGuard m = lock(state);
      if (i < m->tracks.size()) {
        model::TrackEntry& track = m->tracks[i];
        track.state = model::TrackState::failed;
        track.error = format("this track failed unexpectedly (a bug in Halvane): {}", words);
        track.progress.reset();
        track.analysis_started.reset();
        track.finished_s = model::seconds_since(job.queue_began);
      }
    }
    runtime::log_line(format("[queue {:.3}] track {} panicked: {}", runtime::wall_s(), i + 1, words));
    if (job.changed) job.changed();
  };
  // Both lambdas hold references to this call's arguments, so the pool must be done with them
  // before this returns.
  runtime::run_pool(count, workers, stop, one);
}

}  // namespace tarvik::app::commands
