/*
 * Runs the scan that chooses the release level and puts its outcome into the model. scan_now
 * raises the scanning flag under the lock, takes a copy of the inputs, runs them with the lock
 * released and stores the result under the lock again. The model's scan_generation ties the steps
 * together: when it has moved since the scan began, the result is dropped and a fresh scan is
 * started in the background.
 */
#include "tarvik/app/commands/scan.hpp"

#include <cmath>
#include <mutex>
#include <string>

#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

using model::ExportStale;

namespace {

// The chosen level counts as moved from the asked one beyond this.
constexpr double moved_db = 0.05;

std::mutex scan_seam_mutex;
std::function<void(const model::AppHandle&)> scan_seam;

// The seam is copied under its mutex and called after the mutex is released, so a seam may itself
// replace the seam without a deadlock.
void call_seam(const model::AppHandle& app) {
  std::function<void(const model::AppHandle&)> seam;
  {
    std::lock_guard held(scan_seam_mutex);
    seam = scan_seam;
  }
  if (seam) seam(app);
}

// Clears the scanning flag this scan set when the scan leaves by a fault
// that no handler saw; otherwise "the release level is being chosen" would
// hold the window for good.
class ScanningFlag {
 public:
  explicit ScanningFlag(model::AppState& state) : state_(state) {}
  ~ScanningFlag() {
    if (set_) model::lock(state_)->scanning = false;
  }
  ScanningFlag(const ScanningFlag&) = delete;
  ScanningFlag& operator=(const ScanningFlag&) = delete;
  void raised() { set_ = true; }
  void cleared() { set_ = false; }

 private:
  model::AppState& state_;
  bool set_ = false;
};

}  // namespace

// The caller holds the model's lock. The scanning flag is cleared even when there is no outcome or
// the outcome is out of date; both return false and leave the level as it was.
bool store_scan(model::Model& model, const std::optional<model::ScanOutcome>& outcome, std::uint64_t noted) {
  model.scanning = false;
  if (!outcome || model.scan_generation != noted) return false;
  const release::Scan& scan = outcome->scan;
  // Exports are marked stale only when the level differs from the stored one, or none was stored;
  // a scan that lands on the same level keeps them.
  if (!(model.release_level && *model.release_level == scan.level)) {
    for (model::TrackEntry& track : model.tracks) clear_export(track, ExportStale::measurements);
  }
  model.release_level = scan.level;
  model.asked_level = scan.asked;
  // Asked -9.0 and chosen -9.2 differ by 0.2 and count as moved; -9.0 and -9.03 do not.
  model.level_moved = std::fabs(scan.asked - scan.level) > moved_db;
  model.nothing_holds = scan.failed;
  for (std::size_t i = 0; i < outcome->predicted.size() && i < model.tracks.size(); ++i)
    model.tracks[i].predicted = outcome->predicted[i];
  return true;
}

void scan_stopped(model::AppState& state, std::string_view words) {
  model::ModelGuard m = lock(state);
  m->scanning = false;
  // Only the scan's own busy sentence is taken away; another operation's stays.
  if (m->busy && m->busy->first == choosing_level_sentence) m->busy.reset();
  m->error = core::text::format("the release level could not be chosen: it stopped on a bug in Halvane ({})", words);
}

void scan_now(const model::AppHandle& app) {
  model::AppState& state = *app.state;
  // Declared outside the locked blocks, so that a fault inside one releases the lock before the
  // destructor takes it.
  ScanningFlag flag(state);
  std::uint64_t noted = 0;
  {
    model::ModelGuard m = lock(state);
    // This return comes before flag.raised(), so the running scan's flag is not cleared by this
    // call's destructor.
    if (m->scanning) return;
    bool analysed = false;
    for (const model::TrackEntry& track : m->tracks) analysed = analysed || track.analysis != nullptr;
    if (!analysed) return;
    m->scanning = true;
    flag.raised();
    noted = m->scan_generation;
  }
  readout::emit_readout(app);

  // Taken after the generation was noted: an edit in between that raises the generation costs one
  // more scan, whereas the reverse order could store a result from old inputs as current.
  std::optional<model::ScanInputs> inputs = lock(state)->scan_inputs();
  call_seam(app);

  auto result = runtime::guard::run_guarded(
      "scan",
      [&]() -> std::optional<model::ScanOutcome> {
        runtime::guard::inject("scan");
        if (!inputs) return std::nullopt;
        return inputs->run();
      },
      [&](const std::string& words) {
        commands::scan_stopped(state, words);
        // scan_stopped has already cleared the model's flag; clearing it again on leaving could
        // wipe the flag of a scan begun since.
        flag.cleared();
      });
  if (!result) {
    readout::emit_readout(app);
    return;
  }
  {
    model::ModelGuard m = lock(state);
    store_scan(*m, *result, noted);
    flag.cleared();
  }
  readout::emit_readout(app);
  if (lock(state)->scan_generation != noted) start_rescan(app);
}

void start_rescan(const model::AppHandle& app) {
  runtime::spawn_guarded(
      app, "rescan",
      [app] {
        runtime::priority::user_initiated_thread();
        scan_now(app);
      },
      [](const model::AppHandle& handle, const std::string& words) {
        scan_stopped(*handle.state, words);
        readout::emit_readout(handle);
      });
}

void set_scan_seam_for_tests(std::function<void(const model::AppHandle&)> seam) {
  std::lock_guard held(scan_seam_mutex);
  scan_seam = std::move(seam);
}

}  // namespace tarvik::app::commands
