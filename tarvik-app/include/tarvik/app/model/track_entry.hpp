#pragma once
// One track of the list, the made master's display data, and a file that
// was not added. Plain records owned by the model; the analysis, audio,
// progress word and traces are shared so that a worker can keep one alive
// after copying the pointer under the model's lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/plan.hpp"
#include "tarvik/core/chain/progress.hpp"
#include "tarvik/core/chain/target.hpp"

namespace tarvik::core::chain::preview {
struct Analysis;
}
namespace tarvik::app::engine {
struct Meter;
}

namespace tarvik::app::model {

using Instant = std::chrono::steady_clock::time_point;

// Seconds from `began` to now on the same clock.
inline double seconds_since(Instant began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// Where a track is on its way to a master. Reading and analysing count as
// running.
enum class TrackState : std::uint8_t {
  queued = 0,     // waiting: new, a new make, a discarded master
  reading = 1,    // the analysis job reads the file
  analysing = 2,  // read and being analysed
  done = 3,       // analysed; the master is made
  failed = 4,     // cannot be read or analysed; the entry's error says why
};

// "queued", "reading", "analysing", "done", "failed".
std::string_view state_word(TrackState state);
// Reading or analysing.
bool is_running(TrackState state);

// What the window shows of a made master.
struct MasterWave {
  core::chain::Plan plan;                 // the plan the master was made with
  std::optional<double> master_lufs;      // measured integrated loudness, LUFS
  std::shared_ptr<const core::analysis::Waveform> waveform;
  std::shared_ptr<const engine::Meter> meter;  // null until the master is metered
};

struct TrackEntry {
  // A new track of the list: state "queued", controls at rest, nothing read,
  // analysed or named yet.
  explicit TrackEntry(std::filesystem::path source) : path(std::move(source)) {}

  std::filesystem::path path;
  std::string export_base;          // base name of the exported files
  std::string export_base_default;  // the base the naming rule proposes
  bool export_base_edited = false;  // typed by the person: renumbering leaves it alone
  std::string title_suggestion;     // a title proposed from the file name
  std::optional<std::string> title;   // tag texts as typed
  std::optional<std::string> artist;
  std::optional<std::string> isrc;
  engine::Controls controls = engine::Controls::at_rest();
  TrackState state = TrackState::queued;
  std::optional<std::string> error;          // short words why it cannot be read or analysed
  std::optional<std::uint64_t> memory_need;  // bytes mastering it takes, from its header when added
  std::optional<std::string_view> stage;     // fixed words of the reading stage
  std::optional<Instant> analysis_started;   // while its analysis job runs
  std::shared_ptr<core::chain::preview::AnalysisProgress> progress;  // of the running analysis
  std::shared_ptr<const core::chain::preview::Analysis> analysis;    // present: the master is made
  std::optional<core::chain::Target> base_target;  // the target it was analysed toward
  std::optional<engine::Sketch> sketch;            // its load without the samples
  std::shared_ptr<const engine::Loaded> loaded;    // held audio
  std::uint64_t held_stamp = 0;                    // use stamp of the held audio
  std::shared_ptr<const engine::Meter> source_meter;  // measured once per entry, never cleared
  bool source_meter_pending = false;                  // a source meter job is queued or running
  std::optional<MasterWave> master_wave;
  std::optional<double> analysis_seconds;                   // how long the last analysis took, s
  std::optional<std::pair<double, double>> source_peaks;   // sample peak dBFS, true peak dBTP
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;  // frames [start, end)
  std::optional<double> source_rate;   // Hz
  std::optional<double> predicted;     // LUFS where the master lands at the release level
  bool provisional = false;            // that prediction is provisional
  std::optional<double> exported_lufs;   // of the exported master, LUFS
  std::optional<double> exported_dbtp;   // of the exported master, dBTP
  std::optional<double> export_gain_db;  // the gain the export applied, dB
  bool reached = false;                  // the export reached its target
  std::optional<double> started_s;   // seconds after the queue began: job started
  std::optional<double> finished_s;  // … and ended
};

// How much of a track's last export a change leaves standing. Each level
// clears what the one before it clears, and more.
enum class ExportStale : std::uint8_t {
  // The release level moved or the master was made again: the loudness and
  // true peak the export measured no longer describe it; the gain it applied
  // and whether it reached its target stay.
  measurements,
  // A new make: the gain goes as well; the reached mark stays.
  landing,
  // The masters are discarded: nothing of the export stays.
  all,
};

// Forgets what the track's last export left, as far as `what` says: the
// exported loudness and true peak always, the export gain from `landing`
// on, the reached mark (back to false) only for `all`. A field added to the
// export's figures is cleared here and nowhere else.
void clear_export(TrackEntry& track, ExportStale what);

// A file that was offered but not added, with the probe's reason.
struct FlaggedEntry {
  std::filesystem::path path;
  std::string words;   // the short reason the list shows
  std::string detail;  // the facts behind it, for the log
};

}  // namespace tarvik::app::model
