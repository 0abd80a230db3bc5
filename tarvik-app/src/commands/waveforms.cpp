/*
 * Reduces stored low/high peak pairs to a bounded number of columns and emits them, with the
 * meters, as one "waveforms" event. emit_waveforms copies shared pointers and plain values out of
 * the model under its lock, then calls waveform_columns and builds the JSON once that lock is
 * released. Without a session or loaded audio it emits nothing; without a matching master the
 * event carries the source alone.
 */
#include "tarvik/app/commands/waveforms.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tarvik/app/engine/meter.hpp"
#include "tarvik/app/engine/target_words.hpp"
#include "tarvik/app/json/payloads.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace tarvik::app::commands {

model::WaveformJson waveform_columns(const core::analysis::Waveform& waveform, std::uint64_t frames,
                              std::size_t max_columns) {
  const std::size_t bins = waveform.bins();
  // A limit of zero counts as one, which keeps the division below defined.
  const std::size_t limit = max_columns == 0 ? 1 : max_columns;
  // Rounded up so that the limit holds: 1000 bins with a limit of 300 give a step of 4 and 250
  // columns, where a step of 3 would give 334. No bins still gives 1, because the step is a
  // divisor and the loop's stride.
  const std::size_t step = bins == 0 ? 1 : (bins + limit - 1) / limit;
  model::WaveformJson out;
  out.frames = frames;
  out.frames_per_bin = waveform.frames_per_bin * step;
  out.channels.reserve(waveform.peaks.size());
  for (const auto& pairs : waveform.peaks) {
    auto& columns = out.channels.emplace_back();
    columns.reserve((pairs.size() + step - 1) / step);
    // The last column takes what is left: 10 bins at a step of 4 become columns of 4, 4 and 2.
    for (std::size_t from = 0; from < pairs.size(); from += step) {
      const std::size_t to = std::min(pairs.size(), from + step);
      float low = std::numeric_limits<float>::infinity();
      float high = -std::numeric_limits<float>::infinity();
      for (std::size_t i = from; i < to; ++i) {
        // fmin and fmax return the other operand when one is NaN, so a NaN bin does not spoil its
        // column.
        low = std::fmin(low, pairs[i].first);
        high = std::fmax(high, pairs[i].second);
      }
      columns.emplace_back(low, high);
    }
  }
  out.bins = out.channels.empty() ? 0 : out.channels[0].size();
  return out;
}

void emit_waveforms(const model::AppHandle& app) {
  // Workers send this event from several threads (an apply's end, the
  // master's meter, the load): each copy is sent before the next one is
  // taken, so a copy read before a newer one can never arrive after it.
  static std::mutex in_order;
  const std::scoped_lock one_at_a_time(in_order);
  // What the event needs, copied under the lock as shared pointers and
  // plain values; the reduction and the text are made after it.
  std::shared_ptr<const engine::Loaded> loaded;
  std::shared_ptr<const core::analysis::Waveform> master;
  std::shared_ptr<const engine::Meter> master_meter;
  std::shared_ptr<const engine::Meter> source_meter;
  std::optional<core::chain::Target> master_target;
  std::optional<engine::Profile> profile;
  {
    model::ModelGuard model = lock(*app.state);
    if (!model->session) return;
    const model::Session& session = *model->session;
    loaded = session.loaded;
    if (!loaded) return;
    if (model->focused && *model->focused < model->tracks.size()) {
      const model::TrackEntry& track = model->tracks[*model->focused];
      // A master's waveform goes out only while the session's current plan equals the one it was
      // made under; after a replan that differs, the event leaves it out.
      if (track.master_wave && track.master_wave->waveform && session.replan &&
          session.replan->plan == track.master_wave->plan) {
        master = track.master_wave->waveform;
        master_meter = track.master_wave->meter;
        master_target = track.master_wave->plan.target;
        profile = model->profile;
      }
      // The meter belongs to the focused track, the waveform to the loaded file; the paths must
      // agree or the two would describe different audio.
      if (track.path == loaded->path) source_meter = track.source_meter;
    }
  }

  model::WaveformsJson payload;
  payload.frames = loaded->total_frames;
  if (loaded->waveform) {
    payload.source = commands::waveform_columns(*loaded->waveform, payload.frames, waveforms_columns);
  } else {
    payload.source.frames = payload.frames;
  }
  if (master) {
    payload.master = commands::waveform_columns(*master, payload.frames, waveforms_columns);
    // The target was set together with the master under the lock, so it holds a value here.
    payload.master_target = engine::describe_target(*master_target, profile);
    payload.master_meter = std::move(master_meter);
  }
  payload.source_meter = std::move(source_meter);
  (void)app.emit("waveforms", json::to_json(payload));
}

}  // namespace tarvik::app::commands
