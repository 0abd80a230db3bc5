#include "tarvik/app/commands/export_tracks.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "tarvik/app/engine/float_master.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/load_floats.hpp"
#include "tarvik/app/engine/memory_need.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/release/export_pool.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/text.hpp"
#include "tarvik/io/decode.hpp"

namespace tarvik::app::commands {

using runtime::log_line;

using core::text::format;

namespace {

// What the track's analysis read of its file; none for a track without one.
std::optional<engine::Sketch> analysed_file(model::AppState& state, const ExportJob& job) {
  model::ModelGuard m = lock(state);
  if (job.index >= m->tracks.size()) return std::nullopt;
  return m->tracks[job.index].sketch;
}

// The file just read is not the one analysed: its plan would be rendered on
// other audio and the release reported as if it were the analysed one.
std::optional<std::string> read_refusal(const engine::Sketch& read, const std::optional<engine::Sketch>& analysed) {
  if (!analysed) return std::nullopt;
  return engine::reread_refusal(read, *analysed);
}

// True when the track's export renders the analysis' own plan (no control
// moved since the make or the apply): a long source floats hold exactly is
// then read as floats and its master rendered again from them block by
// block, the MP3's encodes among the rows, as the command line exports it,
// so neither a 64-bit copy of the source nor its master is held beside the
// track's analysis.
bool floats_suffice(const std::filesystem::path& path, bool own_plan) {
  if (!own_plan) return false;
  const auto shape = io::decode::read_audio_shape(path);
  return shape && engine::reads_as_floats(*shape);
}

}  // namespace

ExportTracksResult export_release_tracks(model::AppState& state, const std::vector<ExportJob>& jobs,
                                         const ExportSettings& settings, std::size_t workers,
                                         const ExportTracksProgress& progress) {
  // Several tracks at once each get their share of the cores, so that the
  // tracks' own export threads do not crowd each other.
  ExportSettings shared = settings;
  const unsigned cores = std::max(1u, runtime::available_cores());
  shared.export_threads = std::max<unsigned>(1, cores / static_cast<unsigned>(std::max<std::size_t>(1, workers)));
  // Every source is looked at before any track writes: a file changed since
  // its analysis ends the export with nothing written.
  ExportTracksResult result;
  result.results.resize(jobs.size());
  result.times.resize(jobs.size());
  for (std::size_t p = 0; p < jobs.size(); ++p) {
    const std::optional<engine::Sketch> analysed = analysed_file(state, jobs[p]);
    if (!analysed || !analysed->identity) continue;
    // A file that cannot be looked at is left to its read, whose sentence
    // says why.
    const std::optional<engine::FileIdentity> now = engine::file_identity(jobs[p].path);
    if (now && now != analysed->identity) {
      result.results[p] = core::fail(engine::changed_sentence(jobs[p].path));
      return result;
    }
  }
  result.results.clear();
  result.times.clear();
  release::ExportSlots slots(jobs.size());
  release::run_export_pool(slots, workers, std::chrono::steady_clock::now(), [&](std::size_t position) {
    return export_one(state, jobs, position, shared, progress);
  });
  result.results.reserve(jobs.size());
  result.times.reserve(jobs.size());
  for (std::size_t p = 0; p < jobs.size(); ++p) {
    result.results.push_back(slots.result(p));
    result.times.push_back(slots.timing(p));
  }
  return result;
}

core::Result<engine::ExportReport> export_one(model::AppState& state, const std::vector<ExportJob>& jobs, std::size_t position,
                                              const ExportSettings& settings, const ExportTracksProgress& progress) {
  const ExportJob& job = jobs.at(position);
  std::shared_ptr<const core::chain::preview::Analysis> analysis;
  std::optional<engine::Sketch> analysed;
  {
    model::ModelGuard m = lock(state);
    if (job.index < m->tracks.size()) {
      analysis = m->tracks[job.index].analysis;
      analysed = m->tracks[job.index].sketch;
    }
  }
  if (!analysis) return core::fail("its analysis is gone");

  engine::ExportRequest request;
  request.folder = settings.folder;
  request.base = job.base;
  request.rows = settings.rows;
  request.formats = settings.containers;
  // One cover file per release, beside the audio; FLAC carries it inside.
  const bool beside_audio = std::ranges::any_of(
      settings.containers, [](io::write::Container c) { return c != io::write::Container::Flac; });
  if (position == 0 && settings.cover && beside_audio) request.cover = std::pair(settings.cover_base, *settings.cover);
  request.tags = job.tags;
  request.mp3 = settings.mp3;
  request.workers = settings.export_threads;

  // The replan reads only the analysis: it says first whether the floats
  // suffice, its refusal coming after the read's as before.
  const auto replanned = core::chain::preview::replan(*analysis, job.target);
  std::optional<engine::LoadedFloats> floats;
  if (floats_suffice(job.path, replanned && replanned->plan == analysis->plan)) {
    auto read = engine::load_floats(job.path);
    if (!read) return core::fail(std::move(read.error()));
    if (*read) {
      if (auto refusal = read_refusal((*read)->sketch, analysed)) return core::fail(std::move(*refusal));
      floats = std::move(**read);
    }
    // Samples floats cannot hold: read whole below.
  }
  std::optional<engine::Loaded> whole;
  if (!floats) {
    auto read = engine::load(job.path);
    if (!read) return core::fail(std::move(read.error()));
    if (auto refusal = read_refusal(read->sketch(), analysed)) return core::fail(std::move(*refusal));
    whole = std::move(*read);
  }

  if (!replanned)
    return core::fail(format("{}: the plan could not be re-made: {}", job.base, replanned.error().debug()));
  runtime::log_line(format("[export] {}: plan gain {:+.2} dB, predicted {:.2} LUFS, {}{}", job.base, replanned->plan.gain_db,
                  replanned->predicted_lufs,
                  replanned->plan == analysis->plan ? "the analysis's own plan" : "a replan on the analysis",
                  replanned->provisional ? " (provisional)" : ""));

  const auto say = [&](const engine::ExportEvent& event) {
    if (progress) progress(position, event);
  };
  // The master is rendered from the floats block by block, or in the whole
  // source's own memory: beside the track's analysis, which the window
  // keeps, the source, the master and a row's conversion are never held
  // together.
  auto report =
      floats ? engine::export_streamed_alone(floats->sketch.sample_rate,
                                             engine::float_master(floats->source, replanned->plan,
                                                                  analysis->checkpoints, engine::limiter_lookahead_ms,
                                                                  settings.export_threads),
                                             replanned->plan, floats->sketch.source_bits, request, say)
             : engine::export_master_giving_up(std::move(whole->buffer), replanned->plan, whole->source_bits,
                                               request, say);
  floats.reset();
  if (!report) return core::fail(std::move(report.error()));
  // The MP3's own gain is said, since it plays that much below its track.
  if (report->mp3_report && report->mp3) {
    const auto& mp3 = *report->mp3_report;
    log_line(format("[export] {}: mp3 \"{}\": {} encode(s), first {:.2} dBTP, trim {:+.2} dB, final {:.2} dBTP, converged {}",
                    job.base, report->mp3->string(), mp3.encodes, mp3.first_dbtp, mp3.trim_db,
                    mp3.final_dbtp, mp3.converged ? "true" : "false"));
  }
  {
    model::ModelGuard m = lock(state);
    if (job.index < m->tracks.size()) {
      model::TrackEntry& track = m->tracks[job.index];
      track.exported_lufs = report->lufs;
      track.export_gain_db = report->gain_db;
      track.exported_dbtp = report->true_peak_dbtp;
      track.reached = report->reached;
    }
  }
  return report;
}

namespace {

std::string stage_words(const engine::ExportEvent::Stage& stage) {
  if (stage.name == "render") return "making the master";
  if (stage.name == "measure") return "measuring";
  if (stage.name == "deliver" && stage.row) return format("writing {}", engine::row_words(*stage.row));
  if (stage.name == "mp3") return "writing the MP3";
  return stage.name;
}

}  // namespace

model::ExportProgress progress_json(const engine::ExportEvent& event, std::size_t position, std::size_t total) {
  model::ExportProgress out;
  if (const auto* stage = std::get_if<engine::ExportEvent::Stage>(&event.event)) {
    out.kind = "stage";
    out.stage = format("track {} of {}: {}", position + 1, total, stage_words(*stage));
  } else if (const auto* cover = std::get_if<engine::ExportEvent::Cover>(&event.event)) {
    out.kind = "cover";
    out.name = cover->name;
    out.done = cover->written;
  } else if (const auto* file = std::get_if<engine::ExportEvent::File>(&event.event)) {
    out.kind = "file";
    out.stage = format("track {} of {}", position + 1, total);
    out.name = file->name;
    out.index = file->index;
    out.total = file->total;
    out.done = file->written;
  }
  return out;
}

}  // namespace tarvik::app::commands
