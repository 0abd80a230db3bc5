#include "tarvik/app/commands/load_worker.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "tarvik/app/commands/master_waveform.hpp"
#include "tarvik/app/commands/meter_jobs.hpp"
#include "tarvik/app/commands/read_failure.hpp"
#include "tarvik/app/commands/waveforms.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app {

std::atomic<std::uint64_t> AUTOTEST_READ_DELAY_MS{0};

namespace {

std::mutex seam_mutex;
std::function<void()> read_seam;

using core::chain::preview::Replan;

// Takes away one load's share of `loading`, under the lock.
void end_share(Model& model) {
  if (model.loads_in_flight > 0) --model.loads_in_flight;
  model.loading = model.loads_in_flight > 0;
  clear_loading_sentence_if_last(model);
}

void wait_read_delay() {
  const std::uint64_t delay = AUTOTEST_READ_DELAY_MS.load();
  if (delay != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

bool focused_in_range(const Model& model) { return model.focused && *model.focused < model.tracks.size(); }

}  // namespace

void set_region_read_seam_for_tests(std::function<void()> seam) {
  const std::scoped_lock hold(seam_mutex);
  read_seam = std::move(seam);
}

void before_region_read() {
  std::function<void()> seam;
  {
    const std::scoped_lock hold(seam_mutex);
    seam = read_seam;
  }
  if (seam) seam();
}

void clear_loading_sentence_if_last(Model& model) {
  if (model.loads_in_flight == 0 && model.reads_in_flight == 0 && model.busy && model.busy->first == loading_busy) {
    model.busy.reset();
  }
}

void start_loading(const AppHandle& app, ToLoad to_load) {
  std::uint64_t generation = 0;
  bool discard = false;
  {
    ModelGuard model = lock(*app.state);
    generation = ++model->load_generation;
    discard = !model->making;
    if (discard) {
      discard = false;
      for (const TrackEntry& track : model->tracks) discard = discard || track.analysis != nullptr;
    }
    model->error.reset();
    model->session.reset();
    ++model->loads_in_flight;
    model->loading = true;
  }
  const auto [from, to] = core::chain::preview::preview_window(*to_load.analysis, to_load.plan, to_load.start,
                                                                to_load.end);
  if (to_load.held && to_load.held->covers(from, to)) {
    emit_readout(app);
  } else {
    set_busy(app, loading_busy);
  }
  auto shared = std::make_shared<const ToLoad>(std::move(to_load));
  spawn_guarded(
      app, "load", [app, shared, generation, discard] { run_load(app, *shared, generation, discard); },
      [generation, discard](const AppHandle& handle, const std::string& words) {
        load_panicked(handle, generation, discard, words);
      });
}

void run_load(const AppHandle& app, const ToLoad& to_load, std::uint64_t generation, bool discard) {
  priority::user_initiated_thread();
  guard::inject("load");
  const auto [from, to] = core::chain::preview::preview_window(*to_load.analysis, to_load.plan, to_load.start,
                                                                to_load.end);
  std::shared_ptr<const engine::Loaded> region;
  if (to_load.held && to_load.held->covers(from, to)) {
    region = to_load.held;
  } else {
    wait_read_delay();
    before_region_read();
    auto read = engine::load_region(to_load.sketch, from, to);
    if (!read) {
      // A file changed since its analysis is readable: its master is stale,
      // and the sentence says to make the masters again.
      const bool changed = engine::is_changed_refusal(read.error());
      const ReadFailure failure = read_failure(to_load.sketch.path, read.error());
      {
        ModelGuard model = lock(*app.state);
        if (model->load_generation == generation) {
          if (discard) model->discard_masters();
          if (changed) {
            model->error = read.error();
          } else if (focused_in_range(*model)) {
            TrackEntry& track = model->tracks[*model->focused];
            track.state = TrackState::failed;
            track.error = failure.words;
          } else {
            model->error = failure.sentence;
          }
        }
      }
      load_finished(app);
      return;
    }
    region = std::make_shared<const engine::Loaded>(std::move(*read));
    ++lock(*app.state)->region_reads;
  }

  // The session's re-plan: the one made before the load started while the
  // track's target is still the one it was made for, else made again here,
  // off the lock.
  std::optional<core::chain::Target> replan_for;
  std::shared_ptr<const core::chain::preview::Analysis> analysis;
  {
    ModelGuard model = lock(*app.state);
    if (model->load_generation != generation) {
      model.unlock();
      load_finished(app);
      return;
    }
    auto target = model->target_base();
    if (!target) {
      model->error = std::move(target.error());
      model.unlock();
      load_finished(app);
      return;
    }
    const bool in_range = focused_in_range(*model);
    TrackEntry* track = in_range ? &model->tracks[*model->focused] : nullptr;
    if (model->release_level && track && track->analysis) target->lufs_i = *model->release_level;
    Session session;
    session.target = *target;
    session.controls = track ? track->controls : engine::Controls::at_rest();
    session.selection = {to_load.start, to_load.end};
    session.loaded = region;
    if (track) {
      track->source_peaks = std::pair{region->measurement.sample_peak_dbfs, region->measurement.true_peak_dbtp};
      track->source_rate = region->sample_rate;
      if (track->state == TrackState::failed) {
        track->state = TrackState::queued;
        track->error.reset();
      }
      if (model->release_level && track->analysis) {
        session.analysis = track->analysis;
        session.analysis_seconds = track->analysis_seconds;
        if (const auto wanted = model->track_target(*model->focused)) {
          if (to_load.replan && to_load.replan_target == *wanted && to_load.analysis == track->analysis) {
            session.replan = to_load.replan;
          } else {
            replan_for = *wanted;
            analysis = track->analysis;
          }
        }
      }
    }
    model->session = std::move(session);
  }

  if (replan_for) {
    auto made = core::chain::preview::replan(*analysis, *replan_for);
    ModelGuard model = lock(*app.state);
    if (model->load_generation != generation) {
      model.unlock();
      load_finished(app);
      return;
    }
    if (made && model->session && focused_in_range(*model) && model->track_target(*model->focused) == replan_for) {
      model->session->replan = std::make_shared<const Replan>(std::move(*made));
    }
  }

  measure_source_meter(app, region);
  // The source lane needs no render: when the master's does (seconds for a
  // long file), the page draws the source now, with no master yet.
  if (master_render_due(app, generation)) emit_waveforms(app);
  ensure_master_waveform(app, generation);
  emit_waveforms(app);
  load_finished(app);
}

void load_panicked(const AppHandle& app, std::uint64_t generation, bool discard, std::string_view words) {
  {
    ModelGuard model = lock(*app.state);
    if (model->loads_in_flight > 0) --model->loads_in_flight;
    model->loading = model->loads_in_flight > 0;
    if (model->load_generation == generation) {
      if (discard) model->discard_masters();
      const std::string message =
          core::text::format("this file could not be read: it stopped on a bug in Halvane ({})", words);
      if (focused_in_range(*model)) {
        TrackEntry& track = model->tracks[*model->focused];
        track.state = TrackState::failed;
        track.error = message;
      } else {
        model->error = message;
      }
    }
    clear_loading_sentence_if_last(*model);
  }
  emit_readout(app);
}

void load_finished(const AppHandle& app) {
  end_share(*lock(*app.state));
  emit_readout(app);
}

}  // namespace tarvik::app
