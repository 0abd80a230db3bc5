#include "tarvik/app/commands/load_worker.hpp"

#include <chrono>
#include <future>
#include <vector>
#include <mutex>
#include <thread>
#include <utility>

#include "tarvik/app/commands/master_waveform.hpp"
#include "tarvik/app/commands/meter_jobs.hpp"
#include "tarvik/app/commands/read_failure.hpp"
#include "tarvik/app/commands/waveforms.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

using model::AppHandle;
using model::Model;
using model::ModelGuard;
using model::Session;
using model::TrackEntry;
using model::TrackState;
using model::lock;
using readout::emit_readout;
using readout::set_busy;
using runtime::spawn_guarded;

std::atomic<std::uint64_t> AUTOTEST_READ_DELAY_MS{0};

namespace {

std::mutex load_seam_mutex;
std::function<void()> read_seam;
std::function<void()> replan_seam;

using core::chain::preview::Analysis;
using core::chain::preview::Replan;

// The re-plans of the last few focuses, by analysis and target. A re-plan
// searches the gain on the analysis' trace (a quarter of a second for a
// 5-minute file on a busy machine), and it depends on nothing but the two:
// coming back to a track whose analysis and target are unchanged takes the
// one made before. An entry whose analysis is gone is dropped.
struct KeptReplan {
  std::weak_ptr<const Analysis> analysis;
  core::chain::Target target;
  std::shared_ptr<const Replan> replan;
};
constexpr std::size_t kept_replans = 8;
std::mutex kept_mutex;
std::vector<KeptReplan> kept;  // oldest first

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

std::shared_ptr<const Replan> kept_replan(const std::shared_ptr<const Analysis>& analysis,
                                          const core::chain::Target& target) {
  const std::scoped_lock hold(kept_mutex);
  std::erase_if(kept, [](const KeptReplan& k) { return k.analysis.expired(); });
  for (const KeptReplan& k : kept) {
    if (k.target == target && k.analysis.lock() == analysis) return k.replan;
  }
  return nullptr;
}

std::shared_ptr<const Replan> replan_kept(const std::shared_ptr<const Analysis>& analysis,
                                          const core::chain::Target& target) {
  if (auto found = kept_replan(analysis, target)) return found;
  std::function<void()> seam;
  {
    const std::scoped_lock hold(load_seam_mutex);
    seam = replan_seam;
  }
  if (seam) seam();
  auto made = core::chain::preview::replan(*analysis, target);
  if (!made) return nullptr;
  auto shared = std::make_shared<const Replan>(std::move(*made));
  const std::scoped_lock hold(kept_mutex);
  kept.push_back(KeptReplan{analysis, target, shared});
  if (kept.size() > kept_replans) kept.erase(kept.begin());
  return shared;
}

void set_replan_seam_for_tests(std::function<void()> seam) {
  const std::scoped_lock hold(load_seam_mutex);
  replan_seam = std::move(seam);
}

void set_region_read_seam_for_tests(std::function<void()> seam) {
  const std::scoped_lock hold(load_seam_mutex);
  read_seam = std::move(seam);
}

void before_region_read() {
  std::function<void()> seam;
  {
    const std::scoped_lock hold(load_seam_mutex);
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

namespace {

// The load's region: the held audio when it covers the preview's window,
// else that window read. A failed read is told (the track failed, or the
// model's error for a changed file) and ends the load: null then.
std::shared_ptr<const engine::Loaded> load_region_for(const AppHandle& app, const ToLoad& to_load,
                                                       std::uint64_t generation, bool discard) {
  const auto [from, to] = core::chain::preview::preview_window(*to_load.analysis, to_load.plan, to_load.start,
                                                                to_load.end);
  if (to_load.held && to_load.held->covers(from, to)) return to_load.held;
  wait_read_delay();
  before_region_read();
  auto read = engine::load_region(to_load.sketch, from, to);
  if (!read) {
    // A file changed since its analysis is readable: its master is stale,
    // and the sentence says to make the masters again.
    const bool changed = engine::is_changed_refusal(read.error());
    const ReadFailure failure = read_failure(to_load.sketch.path, read.error());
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
    return nullptr;
  }
  auto region = std::make_shared<const engine::Loaded>(std::move(*read));
  ++lock(*app.state)->region_reads;
  return region;
}

// Whether the focused track's master will most likely be rendered by this
// load, as `store_session` decides it once the region is read: a re-plan
// toward `to_load`'s target is being made, and the track has no master made
// toward that target.
bool render_likely_at_start(const AppHandle& app, const ToLoad& to_load, std::uint64_t generation) {
  if (to_load.replan || !to_load.replan_target) return false;
  const ModelGuard model = lock(*app.state);
  if (model->load_generation != generation || !model->release_level || !focused_in_range(*model)) return false;
  const TrackEntry& track = model->tracks[*model->focused];
  return track.analysis == to_load.analysis &&
         !(track.master_wave && track.master_wave->plan.target == *to_load.replan_target);
}

// Where the session's re-plan comes from once the session is stored.
struct ReplanSource {
  bool stored = false;  // the session is stored (else the load ended)
  bool awaited = false;  // the re-plan being made beside the read is the one
  std::optional<core::chain::Target> replan_for;  // else made again toward this target
  std::shared_ptr<const Analysis> analysis;       // ... of this analysis
  std::optional<core::chain::Target> wanted;      // the track's target now
  bool render_likely = false;  // a master will most likely be rendered
};

// The session of the focused track stored with its region, controls and
// selection, and with the re-plan when one was kept for its target; says
// where the re-plan comes from otherwise. Nothing is stored when the load
// was overtaken or the target cannot be composed (the model's error then).
ReplanSource store_session(const AppHandle& app, const ToLoad& to_load, std::uint64_t generation,
                           const std::shared_ptr<const engine::Loaded>& region, bool replanning) {
  ReplanSource from;
  ModelGuard model = lock(*app.state);
  if (model->load_generation != generation) return from;
  auto target = model->target_base();
  if (!target) {
    model->error = std::move(target.error());
    return from;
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
      if ((from.wanted = model->track_target(*model->focused))) {
        const bool same = to_load.replan_target == *from.wanted && to_load.analysis == track->analysis;
        if (same && to_load.replan) {
          session.replan = to_load.replan;
        } else if (same && replanning) {
          from.awaited = true;
        } else {
          from.replan_for = *from.wanted;
          from.analysis = track->analysis;
        }
        // Unless the track's master was made toward this very target, the
        // re-plan will most likely want a master rendered: the file is
        // read for it while the re-plan is still being made.
        from.render_likely =
            !session.replan && !(track->master_wave && track->master_wave->plan.target == *from.wanted);
      }
    }
  }
  model->session = std::move(session);
  from.stored = true;
  return from;
}

// The source lane first, then the re-plan stored (while the load and the
// target stand) and the master rendered under it. False when the load was
// overtaken meanwhile.
bool source_then_master(const AppHandle& app, std::uint64_t generation, const ReplanSource& from,
                        const std::shared_ptr<const engine::Loaded>& region,
                        std::future<std::shared_ptr<const Replan>>& replanning,
                        std::future<MasterAhead>& reading_whole) {
  if (!from.render_likely) measure_source_meter(app, region);
  emit_waveforms(app);
  std::optional<MasterAhead> ahead;
  std::shared_ptr<const core::AudioBuffer> whole;
  if (from.render_likely) {
    // The master's memory is taken here, while the whole file is still
    // being read and the re-plan made, so that the render does not wait for
    // it. One decode of the whole file for the source's meter and the
    // master, begun with the load when the render was likely from the start.
    core::AudioBuffer storage = master_storage(*region);
    ahead = reading_whole.valid() ? reading_whole.get() : read_master_ahead(region);
    ahead->storage = std::move(storage);
    if (ahead->audio) whole = *ahead->audio;
  }
  // The source's meter (a single thread over the whole file) is queued once
  // the master's render is over: measured beside it, it takes a core from
  // the render the person is waiting for, and the master's lane comes later.
  // Its job still goes ahead of the master's meter.
  const auto queue_source_meter = [&] {
    if (from.render_likely) measure_source_meter(app, region, std::exchange(whole, nullptr));
  };
  const std::shared_ptr<const Replan> made =
      from.awaited ? replanning.get() : replan_kept(from.analysis, *from.replan_for);
  {
    ModelGuard model = lock(*app.state);
    if (model->load_generation != generation) {
      model.unlock();
      queue_source_meter();
      return false;
    }
    if (made && model->session && focused_in_range(*model) &&
        model->track_target(*model->focused) == from.wanted) {
      model->session->replan = made;
    }
  }
  if (ahead) {
    ensure_master_waveform_with(app, generation, std::move(*ahead), queue_source_meter);
  } else {
    ensure_master_waveform(app, generation);
  }
  return true;
}

}  // namespace

void run_load(const AppHandle& app, const ToLoad& to_load, std::uint64_t generation, bool discard) {
  runtime::priority::user_initiated_thread();
  runtime::guard::inject("load");
  // The re-plan toward the track's target, unless one was kept, is made
  // beside the read: the region's window is known without it (the plan
  // handed here gives the same window), and the source lane needs neither.
  std::future<std::shared_ptr<const Replan>> replanning;
  if (!to_load.replan && to_load.replan_target) {
    replanning = std::async([analysis = to_load.analysis, target = *to_load.replan_target] {
      runtime::priority::user_initiated_thread();
      return replan_kept(analysis, target);
    });
  }
  // The master's render needs the whole file, the source lane only the
  // region: when a render is likely, the whole file is read beside the
  // region and the re-plan, so that the render can start as soon as the
  // re-plan is made.
  std::future<MasterAhead> reading_whole;
  if (replanning.valid() && render_likely_at_start(app, to_load, generation)) {
    reading_whole = std::async(std::launch::async, [sketch = to_load.sketch] {
      runtime::priority::user_initiated_thread();
      return read_master_ahead(sketch);
    });
  }
  const std::shared_ptr<const engine::Loaded> region = load_region_for(app, to_load, generation, discard);
  if (!region) {
    load_finished(app);
    return;
  }
  const ReplanSource from = store_session(app, to_load, generation, region, replanning.valid());
  if (!from.stored) {
    load_finished(app);
    return;
  }
  if (from.awaited || from.replan_for) {
    if (!source_then_master(app, generation, from, region, replanning, reading_whole)) {
      load_finished(app);
      return;
    }
  } else {
    measure_source_meter(app, region);
    // The source lane needs no render: when the master's does (seconds for a
    // long file), the page draws the source now, with no master yet.
    if (master_render_due(app, generation)) emit_waveforms(app);
    ensure_master_waveform(app, generation);
  }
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

}  // namespace tarvik::app::commands
