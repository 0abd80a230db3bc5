/*
 * Makes the masters of a whole release in the background and keeps the model's flags in step with
 * it. A request is checked and the model reset under one lock, then a guarded job composes the
 * base target, runs the analysis queue, chooses the level through a scan, and may focus the first
 * track. The job ends in one of three ways, each of which clears the making flag and emits a
 * readout: early for want of a target, normally, or after a panic. Stopping sets a flag in the
 * shared model and returns at once.
 */
#include "tarvik/app/commands/make.hpp"

#include "tarvik/app/commands/focus.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "tarvik/app/commands/analyse_queue.hpp"
#include "tarvik/app/commands/waveforms.hpp"
#include "tarvik/app/commands/scan.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/json/payloads.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/free_memory.hpp"
#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

using model::TrackState;

using core::text::format;

namespace {

// Atomic because it can be replaced while a make runs on another thread; a null pointer means no
// track is focused at the end.
std::atomic<FocusTrackAt> focus_hook{&focus_track_at};

std::mutex seams_mutex;
MakeSeams make_seams;

// Returns a copy, so a seam runs with the mutex released and may itself install other seams.
MakeSeams current_make_seams() {
  std::lock_guard held(seams_mutex);
  return make_seams;
}

std::optional<double> make_seconds_since(const std::optional<model::Instant>& began) {
  if (!began) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *began).count();
}

// The make ends before any track started: the reference or the target it
// needed could not be had.
void end_early(const model::AppHandle& app, std::string sentence) {
  {
    model::ModelGuard m = lock(*app.state);
    m->making = false;
    m->busy.reset();
    m->make_seconds = make_seconds_since(m->make_started);
    m->error = std::move(sentence);
  }
  readout::emit_readout(app);
}

// The base target the make works toward: given, or composed once the
// reference is read; the sentence when there is none.
core::Result<core::chain::Target> base_target(const model::AppHandle& app, const MakeStart& start) {
  if (const auto* target = std::get_if<core::chain::Target>(&start)) return *target;
  const std::filesystem::path& path = std::get<ReferenceToRead>(start).path;
  readout::set_busy(app, "reading and measuring the reference");
  auto read = engine::load_reference(path);
  // The lock is taken after the read, so the model stays available to others while the file is
  // measured.
  model::ModelGuard m = lock(*app.state);
  if (!read) return core::fail(format("reference: {}", read.error()));
  // The reference may have been changed during the read: the measurements are stored only if the
  // same path is still chosen, and the target is composed from the model as it then stands.
  if (m->reference && m->reference->path() == path)
    m->reference = model::ChosenReference{model::ChosenReference::Read{path, std::move(*read)}};
  return m->target_base();
}

// Only the path is looked up under the lock; the columns are computed after it is released. An
// index past the tracks sends an empty path.
void send_peaks(const model::AppHandle& app, std::size_t index, PeaksKind kind, const core::analysis::Waveform& waveform,
                std::uint64_t frames) {
  model::TrackPeaksJson payload;
  {
    model::ModelGuard m = lock(*app.state);
    if (index < m->tracks.size()) payload.path = m->tracks[index].path;
  }
  payload.index = index;
  payload.kind = std::string(peaks_word(kind));
  payload.peaks = commands::waveform_columns(waveform, frames, track_peaks_columns);
  (void)app.emit("track_peaks", json::to_json(payload));
}

void report_progress(const model::AppHandle& app) {
  if (const auto seam = current_make_seams().progress) seam();
  // The temporary guard lasts to the end of this statement, so the lock is free again before the
  // busy sentence is set.
  const std::string sentence = model::lock(*app.state)->running_sentence();
  readout::set_busy(app, sentence);
}

void finish_make(const model::AppHandle& app) {
  {
    model::ModelGuard m = lock(*app.state);
    m->making = false;
    m->make_seconds = make_seconds_since(m->make_started);
    // Another sentence, such as one set by the focus just before, belongs to other work and stays.
    if (m->busy && m->busy->first == choosing_level_sentence) m->busy.reset();
    // Failed tracks without an analysis count in neither number. With five tracks, three analysed,
    // one failed and one still queued, a stop gives "3 of 5 masters made"; had the last one been
    // analysed too, nothing would be left unmade and no note would be written.
    std::size_t made = 0;
    std::size_t unmade = 0;
    for (const model::TrackEntry& track : m->tracks) {
      if (track.analysis) ++made;
      else if (track.state != model::TrackState::failed) ++unmade;
    }
    const std::size_t count = m->tracks.size();
    if (unmade > 0 && m->stop_requested)
      m->queue_note = format("Stopped as you asked: {} of {} master{} made.", made, count, count == 1 ? "" : "s");
  }
  readout::emit_readout(app);
}

}  // namespace

// A refusal returns before anything in the model is changed, so the earlier masters and session
// survive it.
core::Result<void> make_release(const model::AppHandle& app) {
  MakeStart start;
  {
    model::ModelGuard m = lock(*app.state);
    if (auto busy = model::flow::busy(m->gate()); !busy) return busy;
    if (auto can = model::flow::can_choose_target(m->gate()); !can) return can;
    // An unmeasured reference is left for the job to read, since reading here would hold the lock
    // for the whole file. Otherwise the target is composed now, and its failure goes straight back
    // to the caller.
    if (m->reference && !m->reference->measurements() && m->target_mode.value != engine::TargetMode::profile) {
      start = ReferenceToRead{m->reference->path()};
    } else {
      auto base = m->target_base();
      if (!base) return core::fail(std::move(base.error()));
      start = std::move(*base);
    }
    m->stop_requested = false;
    m->making = true;
    m->queue_note.clear();
    m->made = 0;
    m->make_started = std::chrono::steady_clock::now();
    m->make_seconds.reset();
    m->made_seconds = 0.0;
    m->error.reset();
    m->session.reset();
    // Loads still running compare their number with this one; moving it on makes them drop their
    // results instead of storing them over the fresh make.
    ++m->load_generation;
    for (model::TrackEntry& track : m->tracks) {
      track.state = model::TrackState::queued;
      track.analysis.reset();
      track.base_target.reset();
      track.source_rate.reset();
      track.predicted.reset();
      track.provisional = false;
      clear_export(track, model::ExportStale::landing);
      track.master_wave.reset();
      track.error.reset();
    }
  }
  readout::emit_readout(app);
  runtime::spawn_guarded(
      app, "make", [app, start = std::move(start)] { run_make(app, start); },
      [](const model::AppHandle& handle, const std::string& words) { make_stopped(handle, words); });
  return {};
}

// The counts are a snapshot taken with the flag, under the same lock; failed tracks are in neither
// running nor queued.
model::StopReading stop_release(const model::AppHandle& app) {
  model::StopReading reading;
  {
    model::ModelGuard m = lock(*app.state);
    m->stop_requested = true;
    for (const model::TrackEntry& track : m->tracks) {
      if (is_running(track.state)) ++reading.running;
      else if (track.state == TrackState::queued) ++reading.queued;
    }
    reading.made = m->made;
  }
  readout::emit_readout(app);
  return reading;
}

void run_make(const model::AppHandle& app, const MakeStart& start) {
  runtime::priority::user_initiated_thread();
  runtime::guard::inject("make");
  const runtime::priority::Activity activity = runtime::priority::Activity::begin("Analysing a release");
  if (const auto seam = current_make_seams().began) seam();

  // Read once, so the number of workers is fixed for this make.
  std::size_t workers = 1;
  {
    model::ModelGuard m = lock(*app.state);
    runtime::log_line(format("[queue {:.3}] {}", runtime::wall_s(), m->workers_words()));
    workers = m->workers();
  }
  auto base = base_target(app, start);
  if (!base) {
    end_early(app, std::move(base.error()));
    return;
  }

  // The callbacks hold the app by reference, so they must not be called after this function
  // returns.
  commands::analyse_queue(
      *app.state, *base, workers, [&app] { report_progress(app); },
      [&app](std::size_t index, PeaksKind kind, const core::analysis::Waveform& waveform, std::uint64_t frames) {
        send_peaks(app, index, kind, waveform, frames);
      });
  // The sources and masters went by many pieces; what the window keeps at
  // rest is the tracks' analyses.
  runtime::return_free_memory();
  ++model::lock(*app.state)->scan_generation;

  readout::set_busy(app, choosing_level_sentence);
  scan_now(app);

  // Decided under the lock but acted on after its release. Without a release level, or when the
  // first track has no analysis, nothing is focused; a failed focus is ignored and the make still
  // finishes.
  bool focus = false;
  {
    model::ModelGuard m = lock(*app.state);
    focus = m->release_level.has_value() && !m->tracks.empty() && m->tracks.front().analysis != nullptr;
  }
  if (focus)
    if (const FocusTrackAt focus_track_at = focus_hook.load()) (void)focus_track_at(app, 0);
  finish_make(app);
}

// Only tracks caught running are marked failed, and their progress fields cleared. Finished tracks
// keep their analyses, and queued ones stay queued.
void make_stopped(const model::AppHandle& app, std::string_view words) {
  {
    model::ModelGuard m = lock(*app.state);
    m->making = false;
    m->busy.reset();
    m->make_seconds = make_seconds_since(m->make_started);
    for (model::TrackEntry& track : m->tracks) {
      if (!is_running(track.state)) continue;
      track.state = model::TrackState::failed;
      track.error = format("this track was not made: making the masters stopped on a bug in Halvane ({})", words);
      track.stage.reset();
      track.progress.reset();
      track.analysis_started.reset();
    }
    m->error = format("making the masters stopped on a bug in Halvane ({})", words);
  }
  readout::emit_readout(app);
}

namespace {

Outcome make_release_row(const model::AppHandle& app, const calls::Args&) { return null_reply(make_release(app)); }

Outcome stop_release_row(const model::AppHandle& app, const calls::Args&) { return json_reply(stop_release(app)); }

constexpr Command make_rows[] = {
    {"make_release", Runs::main, make_release_row},
    {"stop_release", Runs::main, stop_release_row},
};

}  // namespace

// The span views a table of static lifetime, so callers may keep it.
std::span<const Command> make_commands() { return make_rows; }

void set_focus_track_at(FocusTrackAt focus) { focus_hook.store(focus); }

void set_make_seams_for_tests(MakeSeams seams) {
  std::lock_guard held(seams_mutex);
  make_seams = std::move(seams);
}

}  // namespace tarvik::app::commands
