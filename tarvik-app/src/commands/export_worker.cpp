#include "tarvik/app/commands/export_worker.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

#include "tarvik/app/commands/export_release.hpp"
#include "tarvik/app/engine/export_request.hpp"
#include "tarvik/app/json/payloads.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/release/folder.hpp"
#include "tarvik/app/release/landing_words.hpp"
#include "tarvik/app/release/report.hpp"
#include "tarvik/app/release/scan.hpp"
#include "tarvik/app/release/track_outcome.hpp"
#include "tarvik/app/runtime/free_memory.hpp"
#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/replace.hpp"

namespace tarvik::app::commands {

using runtime::log_line;
using runtime::wall_s;

namespace fs = std::filesystem;
using core::text::format;

namespace {

std::mutex export_seam_mutex;
std::function<std::optional<std::string>(const fs::path&)> clear_seam;

// Appends `line` unless an equal text is already listed.
void add_once(std::vector<std::string>& list, std::string line) {
  if (std::find(list.begin(), list.end(), line) == list.end()) list.push_back(std::move(line));
}

// A track's line as the release lists it: bare for a release of one job.
std::string per_track(const std::string& base, const std::string& line, std::size_t jobs) {
  return jobs == 1 ? line : format("{} — {}", base, line);
}

// The folder exists and has at least one entry.
bool holds_something(const fs::path& folder) {
  std::error_code ec;
  const fs::directory_iterator entries(folder, ec);
  return !ec && entries != fs::directory_iterator();
}

void send_done(const model::AppHandle& app, const model::ExportDone& done) {
  (void)app.emit("export-done", json::to_json(done));
}

// Where this export stands before any track is written.
struct ExportStart {
  std::optional<std::string> error;  // the unfinished folder of an earlier export is still there
  bool wrote_nothing = false;        // nothing of this export can be in the staging folder
};

// Clears what an interrupted export left in the staging folder; a failure
// ends the export before it writes anything.
ExportStart clear_earlier_staging(const ExportWork& work) {
  ExportStart start;
  if (!work.staging) return start;
  std::error_code ec;
  const bool there = fs::symlink_status(*work.staging, ec).type() != fs::file_type::not_found;
  if (!there) return start;
  // An earlier export killed while it moved its files into the release
  // folder left either the old release or its new one to finish.
  if (const auto failure = release::recover_release_folder(*work.staging, work.final_folder)) {
    start.error = format("the unfinished folder from an earlier export could not be cleared: {}: {}",
                         core::display_path(*work.staging), *failure);
    start.wrote_nothing = true;
    return start;
  }
  if (const auto failure = clear_old_staging(*work.staging)) {
    start.error = format("the unfinished folder from an earlier export could not be cleared: {}: {}",
                         core::display_path(*work.staging), *failure);
    start.wrote_nothing = true;
  }
  return start;
}

// The export's settings and the tracks written at a time, copied under one
// hold of the lock.
std::pair<ExportSettings, std::size_t> copy_settings(const model::AppHandle& app, const ExportWork& work,
                                                     const fs::path& out) {
  ExportSettings settings;
  settings.folder = out;
  settings.rows = work.rows;
  settings.containers = work.containers;
  settings.mp3 = work.mp3;
  settings.cover_base = work.release_base;
  std::size_t at_a_time = 1;
  {
    model::ModelGuard m = lock(*app.state);
    settings.cover = m->cover();
    const std::size_t machine = m->workers();
    at_a_time = machine == 0 ? 1 : std::max<std::size_t>(1, std::min(machine, work.jobs.size()));
  }
  return {std::move(settings), at_a_time};
}

// Sends a track's engine event as "export-progress", preceded, when its
// render begins, by the line "track {p} of {count}".
void send_progress(const model::AppHandle& app, const ExportWork& work, std::size_t p, const engine::ExportEvent& event) {
  const std::size_t count = work.jobs.size();
  const auto* stage = std::get_if<engine::ExportEvent::Stage>(&event.event);
  if (stage && stage->name == "render") {
    model::ExportProgress track;
    track.kind = "track";
    track.stage = format("track {} of {}", p + 1, count);
    track.index = p;
    track.total = count;
    track.name = work.jobs[p].base;
    (void)app.emit("export-progress", json::to_json(track));
  }
  (void)app.emit("export-progress", json::to_json(commands::progress_json(event, p, count)));
}

// The first track that failed, in list order, as "{base}: {reason}".
std::optional<std::string> first_failure(const ExportTracksResult& result, const ExportWork& work) {
  for (std::size_t p = 0; p < result.results.size(); ++p)
    if (result.results[p] && !*result.results[p]) return format("{}: {}", work.jobs[p].base, result.results[p]->error());
  return std::nullopt;
}

// Every track written: its files, skips and notes into `done` (each line
// once), and its outcome for the report and the landing words.
std::vector<release::TrackOutcome> gather_tracks(const ExportTracksResult& result, const ExportWork& work,
                                                 model::ExportDone& done) {
  const std::size_t count = work.jobs.size();
  std::vector<release::TrackOutcome> outcomes;
  for (std::size_t p = 0; p < result.results.size(); ++p) {
    if (!result.results[p] || !*result.results[p]) continue;
    const engine::ExportReport& report = **result.results[p];
    const ExportJob& job = work.jobs[p];
    for (const fs::path& file : report.files) done.written.push_back(last_component(file));
    if (report.mp3) done.written.push_back(last_component(*report.mp3));
    for (const std::string& line : report.skipped) add_once(done.skipped, per_track(job.base, line, count));
    for (const std::string& line : engine::note_lines(report.widened))
      add_once(done.notes, per_track(job.base, line, count));
    for (const std::string& line : engine::note_log_lines(report.widened))
      add_once(done.engine_notes, per_track(job.base, line, count));
    outcomes.push_back(release::track_outcome(p + 1, job.base, job.tags, report));
  }
  return outcomes;
}

// Writes the release's report into `out` (two or more tracks, nothing
// failed): listed in `done`, its final path returned; a failed write becomes
// `error`.
std::optional<fs::path> write_report(const model::AppHandle& app, const ExportWork& work, const fs::path& out,
                                     std::span<const release::TrackOutcome> outcomes, model::ExportDone& done,
                                     std::optional<std::string>& error) {
  if (error || !work.several) return std::nullopt;
  release::ReleaseInfo info;
  {
    model::ModelGuard m = lock(*app.state);
    info = m->release_info(engine::written_cover_name(m->cover(), work.release_base, work.containers));
  }
  const auto text = release::release_report(info, outcomes);
  if (!text) return std::nullopt;
  const std::string name = release::release_report_name(work.release_base);
  if (const auto failure = io::replace_file(out / name, *text)) {
    error = format("the report was not written: {}", std::strerror(failure->error));
    return std::nullopt;
  }
  done.written.push_back(name);
  return work.final_folder / name;
}

// Gives a complete staging folder its final name; after a failure, removes
// it when it holds nothing and says where what was written is.
void finish_staging(const ExportWork& work, bool wrote_nothing, std::optional<std::string>& error) {
  if (!work.staging) return;
  if (!error) {
    if (const auto failure = release::finish_release_folder(*work.staging, work.final_folder)) {
      error = failure->final_as_before
                  ? format("{}. “{}” is as it was; the new release is in “{}”.", failure->sentence,
                           last_component(work.final_folder), last_component(*work.staging))
                  : format("{}. “{}” holds part of the new release; the rest, with the files it replaced, is in "
                           "“{}”.",
                           failure->sentence, last_component(work.final_folder), last_component(*work.staging));
    }
  } else if (wrote_nothing || !holds_something(*work.staging)) {
    // Never made (a folder that cannot be written to, a source refused
    // before any track began) or left empty: no folder to point to.
    std::error_code ignored;
    if (!wrote_nothing) fs::remove(*work.staging, ignored);  // only when empty
    error = format("{}. Nothing of the release was written.", *error);
  } else {
    error = format("{}. What was written is in “{}”; it is not the finished release.", *error,
                   last_component(*work.staging));
  }
}

// The spread of the measured loudness of the tracks written.
std::optional<double> measured_spread(std::span<const release::TrackOutcome> outcomes) {
  std::vector<double> measured;
  for (const auto& outcome : outcomes)
    if (outcome.lufs) measured.push_back(*outcome.lufs);
  return release::spread(measured);
}

// Given up before the export is said to have ended, so that the next export
// the person starts into the same folder is not refused.
void give_up_folders(const std::shared_ptr<std::vector<release::FolderLock>>& holds) {
  if (holds)
    for (release::FolderLock& hold : *holds) hold.release();
}

// The export is over: the model stops exporting and keeps the error or the
// folder written.
void store_end(const model::AppHandle& app, const ExportWork& work, const std::optional<std::string>& error) {
  if (!error && work.holds)
    for (release::FolderLock& hold : *work.holds) hold.keep_folder();
  give_up_folders(work.holds);
  model::ModelGuard m = lock(*app.state);
  m->exporting = false;
  if (error) m->error = *error;
  if (!error) m->exported_folder = work.final_folder;
  else m->exported_folder.reset();
}

void run_export(const model::AppHandle& app, const ExportWork& work) {
  runtime::priority::user_initiated_thread();
  runtime::guard::inject("export");
  const runtime::priority::Activity activity = runtime::priority::Activity::begin("Exporting a release");
  const auto began = std::chrono::steady_clock::now();
  const std::size_t count = work.jobs.size();
  runtime::log_line(format("[timing {:.3}] release export started: {} track(s)", runtime::wall_s(), count));
  const double target_shown = count == 1 ? work.jobs.front().target.lufs_i : work.release_level;

  const fs::path out = work.staging.value_or(work.final_folder);
  auto [error, wrote_nothing] = clear_earlier_staging(work);
  const auto [settings, at_a_time] = copy_settings(app, work, out);
  runtime::log_line(format("[timing {:.3}] release export: {} track(s) at a time", runtime::wall_s(), at_a_time));

  ExportTracksResult result;
  if (!error) {
    result = export_release_tracks(*app.state, work.jobs, settings, at_a_time,
                                   [&app, &work](std::size_t p, const engine::ExportEvent& event) {
                                     send_progress(app, work, p, event);
                                   });
    error = first_failure(result, work);
  }
  runtime::return_free_memory();

  model::ExportDone done;
  const std::vector<release::TrackOutcome> outcomes = gather_tracks(result, work, done);
  const std::optional<fs::path> report_path = write_report(app, work, out, outcomes, done, error);
  finish_staging(work, wrote_nothing, error);
  const std::optional<double> spread = measured_spread(outcomes);
  store_end(app, work, error);

  std::string landing = release_landing_words(outcomes, target_shown, spread);
  const double seconds = runtime::elapsed_s(began);
  log_line(format("[timing {:.3}] release export finished: {} of {} track(s) in {:.1} s{}", wall_s(),
                  outcomes.size(), count, seconds, error ? format(", failed: {}", *error) : std::string()));

  done.ok = !error;
  done.error = error;
  done.seconds = seconds;
  done.target_line = count == 1 ? format("track target {:.2} LUFS", target_shown)
                                : format("release target {:.2} LUFS", target_shown);
  if (report_path) landing += format(" The report: {}", core::display_path(*report_path));
  done.landing = std::move(landing);
  done.folder = error ? std::string() : last_component(work.final_folder);
  send_done(app, done);
  readout::emit_readout(app);
}

void export_stopped(const model::AppHandle& app, const std::string& words) {
  model::ExportDone done;
  {
    model::ModelGuard m = lock(*app.state);
    m->exporting = false;
    m->error = format("the export stopped on a bug in Halvane ({})", words);
    done.error = m->error;
  }
  send_done(app, done);
  readout::emit_readout(app);
}

}  // namespace

std::string last_component(const fs::path& path) {
  std::string last;
  for (const fs::path& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == "." || text == ".." || part == path.root_name() || part == path.root_directory())
      continue;
    last = text;
  }
  return core::utf8_lossy(last);
}

std::optional<std::string> clear_old_staging(const fs::path& staging) {
  std::function<std::optional<std::string>(const fs::path&)> seam;
  {
    std::lock_guard held(export_seam_mutex);
    seam = clear_seam;
  }
  if (seam) return seam(staging);
  return release::clear_staging_folder(staging);
}

void set_clear_staging_for_tests(std::function<std::optional<std::string>(const fs::path&)> clear) {
  std::lock_guard held(export_seam_mutex);
  clear_seam = std::move(clear);
}

void start_export_worker(const model::AppHandle& app, ExportWork work) {
  auto holds = work.holds;
  runtime::spawn_guarded(app, "export", [app, work = std::move(work)] { run_export(app, work); },
                         [holds](const model::AppHandle& held, const std::string& words) {
                           give_up_folders(holds);
                           export_stopped(held, words);
                         });
}

}  // namespace tarvik::app::commands
