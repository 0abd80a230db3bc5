#pragma once
// The window application's one record of state, the Model, and the one lock
// around it (AppState). Every command, worker and readout build reaches the
// model only through `lock`; long work copies what it needs under the lock,
// works without it, and stores its result only when the model has not moved
// on (the staleness counters below).
//
// Every method is defined in model/: the file named at each group below. The
// readout built from the model is readout/'s `build_readout`.
//
// The lock is not re-entrant: `emit_readout`, `set_busy` and `clear_busy`
// take it themselves, so callers release it first. Taking it again on the
// thread that holds it is a fault the lock reports at once (unless NDEBUG).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/model/flow.hpp"
#include "tarvik/app/model/payload.hpp"
#include "tarvik/app/model/track_entry.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/chain/target.hpp"
#include "tarvik/core/error.hpp"
#include "tarvik/io/tags.hpp"

namespace tarvik::core::chain::preview {
struct Replan;
}
namespace tarvik::app::release {
struct ReleaseInfo;
struct TrackFiles;
}

namespace tarvik::app::model {

struct ScanInputs;
struct ScanOutcome;

// The focused track's loaded session.
struct Session {
  core::chain::Target target;
  engine::Controls controls;
  std::pair<std::uint64_t, std::uint64_t> selection;  // frames [start, end)
  std::shared_ptr<const engine::Loaded> loaded;       // whole file or a region
  std::shared_ptr<const core::chain::preview::Analysis> analysis;
  std::shared_ptr<const core::chain::preview::Replan> replan;  // of `analysis` for `target`
  std::shared_ptr<core::chain::preview::AnalysisProgress> progress;
  std::optional<double> analysis_seconds;
  std::optional<ReleaseJson> last_release;  // timings of the last apply
};

// The reference track: only chosen (read when the masters are made), or
// read with its measurements.
struct ChosenReference {
  struct Chosen {
    std::filesystem::path path;
  };
  struct Read {
    std::filesystem::path path;
    core::analysis::Measurements measurements;
  };
  std::variant<Chosen, Read> state;

  const std::filesystem::path& path() const;
  // The measurements once read; null while only chosen.
  const core::analysis::Measurements* measurements() const;
};

struct Model {
  // The model at start: every field at its initial value; `jobs` is the
  // TARVIK_JOBS pin. Reads no file.
  Model();

  // Focus, target and session.
  std::optional<std::size_t> focused;  // index into tracks
  std::optional<Session> session;
  std::optional<engine::Profile> profile;
  engine::TargetMode target_mode{engine::TargetMode::profile};
  std::optional<ChosenReference> reference;
  bool attenuate = true;  // A/B: the louder side of the preview is turned down
  bool applying = false;
  bool loading = false;          // a load runs: loads_in_flight > 0
  std::uint64_t loads_in_flight = 0;  // loads started and not yet ended, stale ones too

  // Tracks.
  std::vector<TrackEntry> tracks;
  std::vector<FlaggedEntry> flagged;
  std::string add_note;

  // Making the masters and the release level.
  bool making = false;
  bool scanning = false;
  bool stop_requested = false;
  std::uint64_t made = 0;
  double made_seconds = 0.0;               // seconds of audio made
  std::optional<Instant> make_started;
  std::optional<double> make_seconds;      // how long the finished make took
  std::string queue_note;
  std::optional<double> release_level;     // LUFS the last scan settled on
  std::optional<double> asked_level;       // LUFS the last scan was asked for
  bool level_moved = false;
  bool nothing_holds = false;
  std::optional<std::uint64_t> jobs;          // tracks at a time in effect
  std::optional<std::uint64_t> jobs_setting;  // stored in the settings file

  // Release data and export.
  MetadataJson metadata;
  std::string release_folder;  // as the person edited it
  bool folder_edited = false;
  bool exporting = false;
  std::optional<std::filesystem::path> exported_folder;

  // Status and settings.
  std::optional<std::pair<std::string, Instant>> busy;
  bool ticker_running = false;
  std::optional<std::string> error;
  std::optional<std::string> apply_error;  // the error text a failed apply set, while it stands
  std::uint64_t readout_seq = 0;
  std::string theme = "system";
  std::optional<std::filesystem::path> settings_path;

  // Staleness counters: they only grow.
  std::uint64_t scan_generation = 0;
  std::uint64_t load_generation = 0;
  std::uint64_t selection_seq = 0;
  std::uint64_t reads_in_flight = 0;
  std::uint64_t held_stamp = 0;

  // Diagnostic counters.
  std::uint64_t region_reads = 0;
  std::uint64_t file_reads = 0;
  std::uint64_t preview_renders = 0;
  std::uint64_t applies = 0;
  double last_read_ms = 0.0;
  double last_render_ms = 0.0;
  double last_pack_ms = 0.0;
  double last_render_processed_s = 0.0;
  std::string last_render_branch;

  // The model itself (model.cpp).

  // The snapshot the activity rules read.
  model::flow::Gate gate() const;
  // Drops every made master (analyses, landings, exports, the release
  // level); names, texts, controls, errors, meters, focus, target choice and
  // release data stay. Raises both generations.
  void discard_masters();

  // Naming and release data (naming.cpp; the caller holds the lock; nothing
  // is kept).

  // One short unique name per track, in list order.
  static std::vector<std::string> display_names(std::span<const TrackEntry> tracks);
  // Every track's export_base_default and title_suggestion from its stem.
  static void set_default_names(std::span<TrackEntry> tracks);
  // The defaults, then every unedited export_base: the default for one
  // track; "{position} {default}" for more, the position two digits wide
  // (three above 99 tracks).
  static void renumber_bases(std::span<TrackEntry> tracks);
  // The export bases, as typed, that collide under full Unicode
  // lower-casing; distinct, in byte order.
  static std::vector<std::string> colliding_bases(std::span<const TrackEntry> tracks);
  // The release folder's name: empty for fewer than two tracks; the edited
  // name trimmed when edited and not blank; else the release base.
  std::string release_folder_name() const;
  // Each track's export base and source rate, in list order, for planning
  // the release's files (a track not read yet: release::unread_source_rate()).
  std::vector<release::TrackFiles> release_track_files() const;
  // The release's cover when both its bytes and its type are set.
  std::optional<io::tags::Cover> cover() const;
  // The tags a track is written with; `index` names an existing track.
  io::tags::Tags tags_for(std::size_t index) const;
  // The release's texts and cover for the report; `cover_name` is the name
  // the cover was written under, else the chosen file's name is used.
  release::ReleaseInfo release_info(const std::optional<std::string>& cover_name) const;
  // The release's target before any track's controls, or why there is none.
  core::Result<core::chain::Target> target_base() const;
  // A track's export target at the release level; absent before a scan or
  // without an analysed target. `index` names an existing track.
  std::optional<core::chain::Target> track_target(std::size_t index) const;
  // The chosen reference's file name; absent without one.
  std::optional<std::string> reference_name() const;

  // Making the masters (model_workers.cpp; the caller holds the lock).

  // Tracks processed at a time: the jobs in effect, else the machine's rule
  // by cores and memory; at least 1 and at most the track count (1 for an
  // empty list).
  std::size_t workers() const;
  // That number in words, with where it comes from ("2 tracks at a time
  // (30% of 8 cores: 2; memory allows 4)").
  std::string workers_words() const;
  // The busy sentence while the masters are made, from the tracks being
  // read or analysed.
  std::string running_sentence() const;

  // The release level scan (release_scan.cpp; the caller holds the lock;
  // nothing is stored).

  // What the scan needs, copied; none without a base target or without an
  // analysed track.
  std::optional<ScanInputs> scan_inputs() const;
  // `scan_inputs`, then their run: the scan and every track's predicted
  // landing; none without inputs.
  std::optional<ScanOutcome> compute_scan() const;
};

// The release's file base: the album title made a file base; else the one
// folder holding every track; else "release".
std::string release_base(const Model& model);

// One lock around the one model.
class AppState {
 public:
  AppState() = default;
  explicit AppState(Model model) : model_(std::move(model)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // True once a holder of the lock let it go while a fault (an exception)
  // was unwinding: the model may be half changed. Nobody but the
  // command-line release mode asks; everyone else uses the model as it is.
  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  friend class ModelGuard;
  friend core::Result<Model> take_model(AppState&& state);
  friend void expect_unlocked(const AppState& state);
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
  std::atomic<bool> poisoned_{false};
  Model model_;
};

// The held lock: the model while it lives. Released on destruction or by
// `unlock`; released during unwinding it marks the lock poisoned.
class ModelGuard {
 public:
  explicit ModelGuard(AppState& state);
  ~ModelGuard();
  ModelGuard(ModelGuard&& other) noexcept;
  ModelGuard(const ModelGuard&) = delete;
  ModelGuard& operator=(const ModelGuard&) = delete;
  ModelGuard& operator=(ModelGuard&&) = delete;

  Model& operator*() const { return state_->model_; }
  Model* operator->() const { return &state_->model_; }
  // Releases the lock early; the guard is then empty.
  void unlock();

 private:
  AppState* state_;
  int unwinding_at_start_;
};

// Takes the model's lock, poisoned or not.
ModelGuard lock(AppState& state);

// For calls that take the lock, here or on threads they wait for: stops the
// program with a line on standard error (unless NDEBUG) when the calling
// thread holds the lock, which would otherwise hang it for good.
void expect_unlocked(const AppState& state);

// The model taken back out of its lock at the end of a run; "the model's
// lock was poisoned" when a holder let the lock go during a fault.
core::Result<Model> take_model(AppState&& state);

}  // namespace tarvik::app::model
