#include "tarvik/app/commands/analyse_queue.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "tarvik/app/commands/analysis_pool.hpp"
#include "tarvik/app/commands/make_hold.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/meter.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/pinned_jobs.hpp"
#include "tarvik/app/commands/read_failure.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app {

using core::text::format;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

void call(const QueueProgress& progress) {
  if (progress) progress();
}

void call(const QueuePeaks& peaks, std::size_t index, PeaksKind kind, const core::analysis::Waveform& waveform,
          std::uint64_t frames) {
  if (peaks) peaks(index, kind, waveform, frames);
}

// Fails track `index` with `words`, outside any analysis.
void fail_track(AppState& state, std::size_t index, std::string words) {
  ModelGuard m = lock(state);
  if (index >= m->tracks.size()) return;
  TrackEntry& track = m->tracks[index];
  track.state = TrackState::failed;
  track.error = std::move(words);
  track.stage.reset();
  track.progress.reset();
  track.analysis_started.reset();
}

}  // namespace

std::string_view peaks_word(PeaksKind kind) { return kind == PeaksKind::master ? "master" : "source"; }

std::optional<std::uint64_t> panic_track() {
  const char* text = std::getenv("TARVIK_PANIC_TRACK");
  if (!text) return std::nullopt;
  return parse_count(text);
}

void analyse_queue(AppState& state, const core::chain::Target& base, std::size_t workers,
                   const QueueProgress& progress, const QueuePeaks& peaks) {
  const std::size_t count = lock(state)->tracks.size();
  AnalysisPoolJob job;
  job.queue_began = Clock::now();
  job.panic_index = panic_track();
  job.changed = progress;
  job.analyse_one = [&](std::size_t i) { analyse_one(state, base, i, progress, peaks); };
  run_analysis_pool(state, count, workers, job);
}

void analyse_one(AppState& state, const core::chain::Target& base, std::size_t index, const QueueProgress& progress,
                 const QueuePeaks& peaks) {
  std::filesystem::path path;
  {
    ModelGuard m = lock(state);
    if (index >= m->tracks.size()) return;
    path = m->tracks[index].path;
  }
  auto read = engine::load(path);
  if (!read) {
    fail_track(state, index, read_failure(path, read.error()).words);
    call(progress);
    return;
  }
  // NaN or infinite samples would give a silent or broken master that
  // measures as if it were sound.
  if (const auto refusal = engine::non_finite_refusal(*read)) {
    log_line(format("[read {:.3}] {}", wall_s(), *refusal));
    fail_track(state, index, "the file holds samples that are not finite numbers (NaN or infinity)");
    call(progress);
    return;
  }
  auto loaded = std::make_shared<const engine::Loaded>(std::move(*read));
  engine::Controls controls;
  {
    ModelGuard m = lock(state);
    ++m->file_reads;
    TrackEntry& track = m->tracks.at(index);
    track.state = TrackState::analysing;
    track.stage.reset();
    controls = track.controls;
  }
  call(peaks, index, PeaksKind::source, *loaded->waveform, loaded->total_frames);
  // A target no master under the ceiling can measure would be chased by a
  // gain the limiter cannot hold, and the master written over its ceiling.
  const core::chain::Target target = engine::controls_target(base, controls);
  if (auto refusal = engine::unreachable_target(target, loaded->buffer.channels.size())) {
    fail_track(state, index, std::move(*refusal));
    call(progress);
    return;
  }

  const auto word = std::make_shared<core::chain::preview::AnalysisProgress>();
  {
    ModelGuard m = lock(state);
    m->session.reset();
    m->tracks.at(index).progress = word;
  }
  call(progress);

  const auto analysis_began = Clock::now();
  auto [master, analysed] = engine::analyse_with_progress(loaded->buffer, target, word.get());

  const auto meter_began = Clock::now();
  auto meter = std::make_shared<const engine::Meter>(engine::meter(master));
  log_line(format("[timing {:.3}] meter measured in {:.2} s (master, track {}, {:.1} s of audio, {} frames)", wall_s(),
                  seconds_since(meter_began), index + 1,
                  static_cast<double>(master.len()) / master.sample_rate, meter->frames));
  auto waveform = std::make_shared<const core::analysis::Waveform>(core::analysis::waveform(master));
  const std::optional<double> lufs = engine::master_lufs(master);
  master = {};  // only its waveform, meter and loudness outlive the analysis
  commands::wait_make_hold();

  auto analysis = std::make_shared<const core::chain::preview::Analysis>(std::move(analysed));
  {
    ModelGuard m = lock(state);
    TrackEntry& track = m->tracks.at(index);
    track.master_wave = MasterWave{analysis->plan, lufs, waveform, meter};
    track.analysis = analysis;
    track.analysis_seconds = seconds_since(analysis_began);
    track.base_target = base;
    track.source_rate = loaded->sample_rate;
    track.sketch = loaded->sketch();
    track.source_peaks = std::pair(loaded->measurement.sample_peak_dbfs, loaded->measurement.true_peak_dbtp);
    track.selection = loaded->selection;
    track.state = TrackState::done;
    track.progress.reset();
    track.analysis_started.reset();
    ++m->made;
    m->made_seconds += static_cast<double>(loaded->total_frames) / loaded->sample_rate;
  }
  const std::uint64_t frames = loaded->total_frames;
  loaded.reset();  // a track's audio does not outlive its analysis
  call(progress);
  std::shared_ptr<const core::analysis::Waveform> master_waveform;
  {
    ModelGuard m = lock(state);
    const TrackEntry& track = m->tracks.at(index);
    if (track.master_wave) master_waveform = track.master_wave->waveform;
  }
  if (master_waveform) call(peaks, index, PeaksKind::master, *master_waveform, frames);
}

}  // namespace tarvik::app
