#pragma once
// Exporting the tracks of a release in parallel: one job per analysed track
// on the track pool, each re-planning the track's stored analysis for its
// export target, reading the file and handing it to the engine's export.
// Shared by the window's export and the command-line release mode.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvik/app/engine/export.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/model/payload.hpp"
#include "tarvik/core/chain/target.hpp"
#include "tarvik/core/error.hpp"
#include "tarvik/io/tags.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::app::commands {

// One track's export.
struct ExportJob {
  std::size_t index = 0;         // the track's place in the list
  std::filesystem::path path;    // its file
  core::chain::Target target;    // its export target (release level plus its loudness control)
  io::tags::Tags tags;           // written into every file
  std::string base;              // its export base name
};

// What the release's export asks of every job.
struct ExportSettings {
  std::filesystem::path folder;                  // where every file goes
  std::vector<engine::Row> rows;
  std::vector<io::write::Container> containers;
  bool mp3 = false;
  std::optional<io::tags::Cover> cover;          // the release's cover
  std::string cover_base;                        // the cover file's base name (the release base)
  // Threads of one track's export (see engine::ExportRequest::workers);
  // export_release_tracks shares the cores among the tracks at work.
  unsigned export_threads = 0;
};

// Every engine event of job `position`, from pool threads, possibly several
// at once; each call passes one whole event.
using ExportTracksProgress = std::function<void(std::size_t position, const engine::ExportEvent& event)>;

// Per job, in job order: its report or sentence, and when it started and
// ended (seconds since the pool began). Both absent for a job that never
// started.
struct ExportTracksResult {
  std::vector<std::optional<core::Result<engine::ExportReport>>> results;
  std::vector<std::optional<std::pair<double, double>>> times;
};

// Runs `export_one` for every job on min(workers, max(1, jobs)) pool threads
// (one when workers is 0). First every job's file is compared with what its
// track's analysis read: the first that is there but changed has
// engine::changed_sentence as its result, and no job starts. The first failure (a fault in a job becomes "this
// track failed unexpectedly (a bug in Halvane): {}") keeps further jobs from
// starting; running ones finish. Must be called without holding the lock.
ExportTracksResult export_release_tracks(model::AppState& state, const std::vector<ExportJob>& jobs,
                                         const ExportSettings& settings, std::size_t workers,
                                         const ExportTracksProgress& progress);

// Job `position`: re-plans the track's analysis for the job's target, reads
// the file and exports it; only the job at position 0 writes the cover file
// (when some container is not FLAC). Stores the measured loudness, gain, true
// peak and reached mark on the track after a success. Errors: "its analysis
// is gone", the reader's and the export's sentences, engine::changed_sentence
// when the file read is not the one analysed (identity, length, shape), and
// "{base}: the plan could not be re-made: {refusal in its debug form}".
core::Result<engine::ExportReport> export_one(model::AppState& state, const std::vector<ExportJob>& jobs, std::size_t position,
                                              const ExportSettings& settings, const ExportTracksProgress& progress);

// An engine event of job `position` of `total` as the "export-progress"
// payload.
model::ExportProgress progress_json(const engine::ExportEvent& event, std::size_t position, std::size_t total);

}  // namespace tarvik::app::commands
