#include "tarvik/app/commands/analyse_queue.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "tarvik/app/commands/analysis_pool.hpp"
#include "tarvik/app/commands/make_hold.hpp"
#include "tarvik/app/engine/float_make.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/load_floats.hpp"
#include "tarvik/app/engine/memory_need.hpp"
#include "tarvik/app/engine/meter.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/stored_prediction.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/pinned_jobs.hpp"
#include "tarvik/app/commands/read_failure.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/decode.hpp"

namespace tarvik::app::commands {

using core::text::format;
using Clock = std::chrono::steady_clock;

namespace {

void call(const QueueProgress& progress) {
  if (progress) progress();
}

void call(const QueuePeaks& peaks, std::size_t index, PeaksKind kind, const core::analysis::Waveform& waveform,
          std::uint64_t frames) {
  if (peaks) peaks(index, kind, waveform, frames);
}

// Fails track `index` with `words`, outside any analysis.
void fail_track(model::AppState& state, std::size_t index, std::string words) {
  model::ModelGuard m = lock(state);
  if (index >= m->tracks.size()) return;
  model::TrackEntry& track = m->tracks[index];
  track.state = model::TrackState::failed;
  track.error = std::move(words);
  track.stage.reset();
  track.progress.reset();
  track.analysis_started.reset();
}

// The track's path and the memory its mastering takes when known; absent
// when the list no longer reaches `index`.
std::optional<std::pair<std::filesystem::path, std::optional<std::uint64_t>>> track_path(model::AppState& state,
                                                                                        std::size_t index) {
  model::ModelGuard m = lock(state);
  if (index >= m->tracks.size()) return std::nullopt;
  return std::pair(m->tracks[index].path, m->tracks[index].memory_need);
}

// A track's file as its make reads it: what the read measured, and the
// audio either as 32-bit floats (a long source floats hold exactly, as the
// command line holds it) or whole as 64-bit doubles.
struct TrackRead {
  engine::Sketch sketch;
  core::AudioBuffer whole;                  // empty when read as floats
  std::optional<core::FloatSource> floats;  // present when read as floats
};

// The whole file, read; none after failing the track when it cannot be read
// or holds samples that are not finite.
std::optional<TrackRead> read_track(model::AppState& state, std::size_t index, const std::filesystem::path& path) {
  if (const auto shape = io::decode::read_audio_shape(path); shape && engine::reads_as_floats(*shape)) {
    auto floats = engine::load_floats(path);
    if (!floats) {
      fail_track(state, index, read_failure(path, floats.error()).words);
      return std::nullopt;
    }
    if (*floats) return TrackRead{std::move((*floats)->sketch), {}, std::move((*floats)->source)};
    // Samples floats cannot hold (NaN or infinity among them): read whole,
    // where they are refused.
  }
  auto read = engine::load(path);
  if (!read) {
    fail_track(state, index, read_failure(path, read.error()).words);
    return std::nullopt;
  }
  // NaN or infinite samples would give a silent or broken master that
  // measures as if it were sound.
  if (const auto refusal = engine::non_finite_refusal(*read)) {
    runtime::log_line(format("[read {:.3}] {}", runtime::wall_s(), *refusal));
    fail_track(state, index, "the file holds samples that are not finite numbers (NaN or infinity)");
    return std::nullopt;
  }
  return TrackRead{read->sketch(), std::move(read->buffer), std::nullopt};
}

// Counts the read and marks the track analysing; its controls.
engine::Controls start_analysing(model::AppState& state, std::size_t index) {
  model::ModelGuard m = lock(state);
  ++m->file_reads;
  model::TrackEntry& track = m->tracks.at(index);
  track.state = model::TrackState::analysing;
  track.stage.reset();
  return track.controls;
}

// A new progress word, shown on the track's row; the focused session goes.
std::shared_ptr<core::chain::preview::AnalysisProgress> show_progress(model::AppState& state, std::size_t index) {
  auto word = std::make_shared<core::chain::preview::AnalysisProgress>();
  model::ModelGuard m = lock(state);
  m->session.reset();
  m->tracks.at(index).progress = word;
  return word;
}

// What an analysis leaves of its master: the analysis and what the window
// shows of the master (its meter, waveform and loudness).
struct Made {
  std::shared_ptr<const core::chain::preview::Analysis> analysis;
  std::shared_ptr<const engine::Meter> meter;
  std::shared_ptr<const core::analysis::Waveform> waveform;
  std::optional<double> lufs;
  Clock::time_point began;  // when the analysis began
};

// Logs the time the master's meter took.
void log_meter_time(double seconds, std::size_t index, const engine::Meter& meter, std::size_t frames, double rate) {
  runtime::log_line(format("[timing {:.3}] meter measured in {:.2} s (master, track {}, {:.1} s of audio, {} frames)",
                           runtime::wall_s(), seconds, index + 1, static_cast<double>(frames) / rate, meter.frames));
}

// The make of a source read as floats: the master is metered, drawn and
// measured as the analysis hands it on, never held, and the prediction
// cache goes to disk as it is made where the program's folder takes it.
Made make_from_floats(core::FloatSource floats, const core::chain::Target& target,
                      core::chain::preview::AnalysisProgress& word, std::size_t index, Made made) {
  auto [shown, analysed] = engine::analyse_floats(floats, target, &word);
  log_meter_time(shown.measured_s, index, shown.meter, floats.len(), floats.sample_rate);
  made.meter = std::make_shared<const engine::Meter>(std::move(shown.meter));
  made.waveform = std::make_shared<const core::analysis::Waveform>(std::move(shown.waveform));
  made.lufs = shown.lufs;
  const std::optional<core::chain::preview::CacheWriter> writer =
      engine::prediction_writer(floats.channels.size(), floats.len());
  engine::add_prediction_cache(analysed, std::move(floats), 0, writer ? &*writer : nullptr);
  made.analysis = std::make_shared<const core::chain::preview::Analysis>(std::move(analysed));
  return made;
}

// Analyses the source toward `target`, then meters and measures the master;
// neither the source's samples nor the master's outlive this. A whole source
// is given up to the analysis, which lets it go once the shaping holds its
// own signal; floats are read by pieces (make_from_floats). Nothing the
// window does after the make reads the source (the previews, the focus and
// the source's meter read the file again).
Made make_master(TrackRead read, const core::chain::Target& target, core::chain::preview::AnalysisProgress& word,
                 std::size_t index) {
  Made made;
  made.began = Clock::now();
  if (read.floats) return make_from_floats(std::move(*read.floats), target, word, index, std::move(made));
  auto [master, analysed] = engine::analyse_consuming(std::move(read.whole), target, true, &word);
  const auto meter_began = Clock::now();
  made.meter = std::make_shared<const engine::Meter>(engine::meter(master));
  log_meter_time(model::seconds_since(meter_began), index, *made.meter, master.len(), master.sample_rate);
  made.waveform = std::make_shared<const core::analysis::Waveform>(core::analysis::waveform(master));
  made.lufs = engine::master_lufs(master);
  master = {};
  engine::store_prediction_cache(analysed, engine::prediction_folder());
  made.analysis = std::make_shared<const core::chain::preview::Analysis>(std::move(analysed));
  return made;
}

// Stores the made master on the track (state "done") and counts it made.
void store_made(model::AppState& state, std::size_t index, const core::chain::Target& base, const engine::Sketch& loaded,
                const Made& made) {
  model::ModelGuard m = lock(state);
  model::TrackEntry& track = m->tracks.at(index);
  track.master_wave = model::MasterWave{made.analysis->plan, made.lufs, made.waveform, made.meter};
  track.analysis = made.analysis;
  track.analysis_seconds = model::seconds_since(made.began);
  track.base_target = base;
  track.source_rate = loaded.sample_rate;
  track.sketch = loaded;
  track.source_peaks = std::pair(loaded.measurement.sample_peak_dbfs, loaded.measurement.true_peak_dbtp);
  track.selection = loaded.selection;
  track.state = model::TrackState::done;
  track.progress.reset();
  track.analysis_started.reset();
  ++m->made;
  m->made_seconds += static_cast<double>(loaded.total_frames) / loaded.sample_rate;
}

// Sends the master's peaks of the track as the model holds them now.
void send_master_peaks(model::AppState& state, const QueuePeaks& peaks, std::size_t index, std::uint64_t frames) {
  std::shared_ptr<const core::analysis::Waveform> master_waveform;
  {
    model::ModelGuard m = lock(state);
    const model::TrackEntry& track = m->tracks.at(index);
    if (track.master_wave) master_waveform = track.master_wave->waveform;
  }
  if (master_waveform) call(peaks, index, PeaksKind::master, *master_waveform, frames);
}

}  // namespace

std::string_view peaks_word(PeaksKind kind) { return kind == PeaksKind::master ? "master" : "source"; }

std::optional<std::uint64_t> panic_track() {
  const char* text = std::getenv("TARVIK_PANIC_TRACK");
  if (!text) return std::nullopt;
  return runtime::parse_count(text);
}

void analyse_queue(model::AppState& state, const core::chain::Target& base, std::size_t workers,
                   const QueueProgress& progress, const QueuePeaks& peaks) {
  const std::size_t count = lock(state)->tracks.size();
  AnalysisPoolJob job;
  job.queue_began = Clock::now();
  job.panic_index = panic_track();
  job.changed = progress;
  job.analyse_one = [&](std::size_t i) { analyse_one(state, base, i, progress, peaks); };
  run_analysis_pool(state, count, workers, job);
}

void analyse_one(model::AppState& state, const core::chain::Target& base, std::size_t index, const QueueProgress& progress,
                 const QueuePeaks& peaks) {
  const auto listed = track_path(state, index);
  if (!listed) return;
  const std::filesystem::path& path = listed->first;
  // The memory free now, with the other tracks running, against what this
  // one will take, before its first byte is read.
  const std::optional<std::uint64_t> need =
      listed->second ? listed->second : engine::file_memory_need(path, engine::Row::delivery_set(), engine::Holder::window);
  if (auto refusal = engine::memory_refusal("this track", need, engine::free_memory_bytes())) {
    runtime::log_line(format("[read {:.3}] {}: {}", runtime::wall_s(), core::display_path(path), *refusal));
    fail_track(state, index, std::move(*refusal));
    call(progress);
    return;
  }
  std::optional<TrackRead> loaded = read_track(state, index, path);
  if (!loaded) {
    call(progress);
    return;
  }
  const engine::Controls controls = start_analysing(state, index);
  const engine::Sketch sketch = loaded->sketch;
  call(peaks, index, PeaksKind::source, *sketch.waveform, sketch.total_frames);
  // A target no master under the ceiling can measure would be chased by a
  // gain the limiter cannot hold, and the master written over its ceiling.
  const core::chain::Target target = engine::controls_target(base, controls);
  if (auto refusal = engine::unreachable_target(target, sketch.channels)) {
    fail_track(state, index, std::move(*refusal));
    call(progress);
    return;
  }
  const auto word = show_progress(state, index);
  call(progress);

  const Made made = make_master(std::move(*loaded), target, *word, index);
  loaded.reset();
  commands::wait_make_hold();
  store_made(state, index, base, sketch, made);
  const std::uint64_t frames = sketch.total_frames;
  call(progress);
  send_master_peaks(state, peaks, index, frames);
}

}  // namespace tarvik::app::commands
