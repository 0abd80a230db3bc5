#include "tarvik/app/commands/meter_jobs.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "tarvik/app/commands/waveforms.hpp"
#include "tarvik/app/commands/whole_file.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/float_source.hpp"
#include "tarvik/core/numeric.hpp"
#include "tarvik/core/path_text.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

using model::TrackEntry;

namespace {

using core::text::format;
using Clock = std::chrono::steady_clock;

constexpr auto master_poll_period = std::chrono::milliseconds(20);

// The seams live on the heap and are never destroyed: a worker may still
// read them while the process exits.
struct SeamSlot {
  std::mutex mutex;
  std::shared_ptr<const MeterTestSeams> seams = std::make_shared<const MeterTestSeams>();
};
SeamSlot& seam_slot() {
  static SeamSlot* slot = new SeamSlot;
  return *slot;
}
std::shared_ptr<const MeterTestSeams> current_meter_seams() {
  SeamSlot& slot = seam_slot();
  std::scoped_lock hold(slot.mutex);
  return slot.seams;
}

// The meter of audio held whole, by the seam when one is set.
engine::Meter meter_of(const MeterTestSeams& seam, const core::AudioBuffer& audio) {
  return seam.meter ? seam.meter(core::analysis::pieces_of(audio)) : engine::meter(audio);
}

// The meter of `audio`, or none when measuring it threw.
std::optional<engine::Meter> meter_caught(const MeterTestSeams& seam, const core::AudioBuffer& audio) {
  try {
    return meter_of(seam, audio);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

model::TrackEntry* first_with_path(model::Model& model, const std::filesystem::path& path) {
  for (TrackEntry& track : model.tracks) {
    if (track.path == path) return &track;
  }
  return nullptr;
}

void clear_pending(const model::AppHandle& app, const std::filesystem::path& path) {
  model::ModelGuard model = lock(*app.state);
  if (model::TrackEntry* track = first_with_path(*model, path)) track->source_meter_pending = false;
}

// Clears the pending flag when a fault unwinds out of the source job, so
// that a later load of the track can queue it again.
class PendingOnFault {
 public:
  PendingOnFault(const model::AppHandle& app, const std::filesystem::path& path)
      : app_(app), path_(path), faults_(std::uncaught_exceptions()) {}
  ~PendingOnFault() {
    if (std::uncaught_exceptions() > faults_) clear_pending(app_, path_);
  }
  PendingOnFault(const PendingOnFault&) = delete;
  PendingOnFault& operator=(const PendingOnFault&) = delete;

 private:
  const model::AppHandle& app_;
  const std::filesystem::path& path_;
  int faults_;
};

// True for a file whose reader goes straight to any frame (the WAV
// reader): read a stretch at a time, it is read once in all. The content
// reader's streams are read as floats instead: an MPEG stream read from a
// frame decodes everything before it, every stretch again.
bool reads_by_stretches(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return extension == ".wav";
}

// Ten seconds of frames at `rate` Hz (at least one): the stretch a source's
// meter reads at a time.
std::size_t meter_stretch_frames(double rate) {
  return std::max<std::size_t>(1, static_cast<std::size_t>(core::round_frames(rate * 10.0)));
}

// The meter of the job's whole file, or the sentence its read failed with.
// Audio already held whole (the load's own, or the render's read) is
// measured where it is. Else the file is read again: a WAV file ten
// seconds at a time, another as floats when they hold its samples (half a
// 64-bit copy), as doubles when they do not; an hour-long source's meter
// would otherwise hold the whole file as doubles.
std::variant<std::string, engine::Meter> meter_of_source(const SourceMeterJob& job, const MeterTestSeams& seam) {
  if (job.whole) return meter_of(seam, *job.whole);
  if (job.loaded->is_whole()) return meter_of(seam, job.loaded->buffer);
  const engine::Sketch file = job.loaded->sketch();
  if (!seam.meter && reads_by_stretches(file.path)) {
    auto measured = engine::meter_of_stretches(
        file.channels, file.total_frames, file.sample_rate, meter_stretch_frames(file.sample_rate),
        [&](std::size_t first, std::size_t count) -> core::Result<core::AudioBuffer> {
          auto read = engine::load_region(file, first, first + count);
          if (!read) return core::fail(std::move(read.error()));
          if (read->buffer.len() != count)
            return core::fail(core::text::format("{} changed length since it was analysed: {} frames, was {}",
                                                 core::display_path(file.path), first + read->buffer.len(),
                                                 file.total_frames));
          return std::move(read->buffer);
        });
    if (!measured) return std::move(measured.error());
    return std::move(*measured);
  }
  auto floats = whole_file_floats(file);
  if (!floats) return std::move(floats.error());
  if (*floats) {
    const core::analysis::SignalPieces pieces = core::pieces_of(**floats);
    return seam.meter ? seam.meter(pieces) : engine::meter(pieces);
  }
  auto audio = whole_file_audio(job.loaded);
  if (!audio) return std::move(audio.error());
  return meter_of(seam, **audio);
}

void run_source(const model::AppHandle& app, SourceMeterJob job, const MeterTestSeams& seam) {
  bool current = false;
  {
    model::ModelGuard model = lock(*app.state);
    current = model->focused && *model->focused < model->tracks.size() &&
              model->tracks[*model->focused].path == job.path;
  }

  std::optional<std::string> read_error;
  std::optional<engine::Meter> measured;
  bool panicked = false;
  double seconds = 0.0;
  double audio_s = 0.0;
  if (current && job.loaded) {
    const Clock::time_point start = Clock::now();
    try {
      std::variant<std::string, engine::Meter> read = meter_of_source(job, seam);
      job.whole.reset();
      if (auto* meter = std::get_if<engine::Meter>(&read)) {
        audio_s = static_cast<double>(job.loaded->total_frames) / job.loaded->sample_rate;
        measured = std::move(*meter);
      } else {
        read_error = std::move(std::get<std::string>(read));
      }
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (...) {
      panicked = true;
    }
    seconds = runtime::elapsed_s(start);
  }
  job.loaded.reset();

  std::shared_ptr<const engine::Meter> stored;
  if (measured) stored = std::make_shared<const engine::Meter>(std::move(*measured));
  {
    model::ModelGuard model = lock(*app.state);
    if (model::TrackEntry* track = first_with_path(*model, job.path)) {
      track->source_meter_pending = false;
      if (stored) track->source_meter = stored;
    }
  }

  if (read_error) {
    runtime::log_line(format("[meter] the source's meter was not measured: {}", *read_error));
  } else if (panicked) {
    runtime::log_line("[meter] the source's meter panicked; it is not shown");
  } else if (stored) {
    runtime::log_line(format("[timing {:.3}] meter measured in {:.2} s (source, {:.1} s of audio, {} frames)", runtime::wall_s(),
                    seconds, audio_s, stored->frames));
    emit_waveforms(app);
  }
}

void run_master(const model::AppHandle& app, MasterMeterJob job, const MeterTestSeams& seam) {
  // Nothing but this job holds the master's waveform: its master was
  // replaced or dropped before the job was taken.
  if (!job.waveform || job.waveform.use_count() == 1) return;

  const Clock::time_point start = Clock::now();
  std::optional<engine::Meter> measured = meter_caught(seam, *job.master);
  const double seconds = runtime::elapsed_s(start);
  const double audio_s = static_cast<double>(job.master->len()) / job.master->sample_rate;
  job.master.reset();
  if (!measured) {
    runtime::log_line("[meter] the master's meter panicked; it is not shown");
    return;
  }

  const auto meter = std::make_shared<const engine::Meter>(std::move(*measured));
  enum class End { stored, replaced, timed_out } end = End::timed_out;
  const Clock::time_point polling = Clock::now();
  for (;;) {
    {
      model::ModelGuard model = lock(*app.state);
      bool found = false;
      for (model::TrackEntry& track : model->tracks) {
        if (track.master_wave && track.master_wave->waveform == job.waveform) {
          track.master_wave->meter = meter;
          found = true;
          break;
        }
      }
      if (found) {
        end = End::stored;
        break;
      }
    }
    if (job.waveform.use_count() == 1) {
      end = End::replaced;
      break;
    }
    if (Clock::now() - polling >= seam.master_store_limit) {
      end = End::timed_out;
      break;
    }
    std::this_thread::sleep_for(master_poll_period);
  }

  const char* suffix = end == End::stored     ? ""
                       : end == End::replaced ? "; its master was replaced meanwhile, not kept"
                                              : "; its master was not stored within 120 s, not kept";
  runtime::log_line(format("[timing {:.3}] meter measured in {:.2} s (master, {:.1} s of audio, {} frames){}", runtime::wall_s(), seconds,
                  audio_s, meter->frames, suffix));
  if (end == End::stored) emit_waveforms(app);
}

}  // namespace

void set_meter_test_seams(MeterTestSeams seams) {
  auto next = std::make_shared<const MeterTestSeams>(std::move(seams));
  SeamSlot& slot = seam_slot();
  std::scoped_lock hold(slot.mutex);
  slot.seams = std::move(next);
}

void measure_source_meter(const model::AppHandle& app, std::shared_ptr<const engine::Loaded> loaded,
                          std::shared_ptr<const core::AudioBuffer> whole) {
  if (!loaded) return;
  {
    model::ModelGuard model = lock(*app.state);
    model::TrackEntry* track = first_with_path(*model, loaded->path);
    if (track == nullptr || track->source_meter || track->source_meter_pending) return;
    track->source_meter_pending = true;
  }
  SourceMeterJob job{loaded->path, std::move(loaded), std::move(whole)};
  app.meter_worker->send([app, job = std::move(job)](bool on_worker) mutable {
    if (!on_worker) {
      runtime::log_line("[meter] the meter's worker is gone; the source's meter is not measured");
      clear_pending(app, job.path);
      return;
    }
    const std::filesystem::path path = job.path;
    const PendingOnFault pending(app, path);
    run_meter_job(app, std::move(job));
  });
}

void measure_master_meter(const model::AppHandle& app, std::shared_ptr<const core::analysis::Waveform> waveform,
                          core::AudioBuffer master) {
  measure_master_meter(app, std::move(waveform), std::make_shared<const core::AudioBuffer>(std::move(master)));
}

void measure_master_meter(const model::AppHandle& app, std::shared_ptr<const core::analysis::Waveform> waveform,
                          std::shared_ptr<const core::AudioBuffer> master) {
  MasterMeterJob job{std::move(master), std::move(waveform)};
  app.meter_worker->send([app, job = std::move(job)](bool on_worker) mutable {
    if (!on_worker) {
      runtime::log_line("[meter] the meter's worker is gone; the master's meter is not measured");
      return;
    }
    run_meter_job(app, std::move(job));
  });
}

void run_meter_job(const model::AppHandle& app, MeterJob job) {
  const std::shared_ptr<const MeterTestSeams> seam = current_meter_seams();
  if (seam->at_job) seam->at_job(job);
  if (auto* source = std::get_if<SourceMeterJob>(&job)) {
    run_source(app, std::move(*source), *seam);
  } else {
    run_master(app, std::move(std::get<MasterMeterJob>(job)), *seam);
  }
}

}  // namespace tarvik::app::commands
