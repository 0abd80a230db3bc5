#include "tarvik/app/commands/apply.hpp"

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tarvik/app/commands/applied_master.hpp"
#include "tarvik/app/commands/preview_buffer.hpp"
#include "tarvik/app/commands/waveforms.hpp"
#include "tarvik/app/commands/whole_file.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/stored_prediction.hpp"
#include "tarvik/app/engine/verdict.hpp"
#include "tarvik/app/json/readers.hpp"
#include "tarvik/app/model/flow.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

using runtime::elapsed_s;

namespace chain = core::chain::preview;
using core::text::format;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex apply_seam_mutex;
std::function<void(ApplyPoint)> apply_seam;

void at(ApplyPoint point) {
  std::function<void(ApplyPoint)> seam;
  {
    const std::scoped_lock hold(apply_seam_mutex);
    seam = apply_seam;
  }
  if (seam) seam(point);
}

constexpr std::string_view track_changed = "the track changed while the controls were applied";

// Steps 2 and 3: the refusals that touch nothing, then the job, with the
// mark set under the same hold of the lock.
core::Result<ApplyJob> take_job(model::AppState& state, const engine::Controls& controls) {
  model::ModelGuard model = lock(state);
  // An apply moves the track's controls, which the running export's report
  // and files would then contradict.
  if (auto allowed = model::flow::export_edit(model->gate()); !allowed) return std::unexpected(std::move(allowed.error()));
  if (model->applying) return core::fail("an apply is already running");
  if (!model->focused) return core::fail("no track is focused");
  if (!model->session) return core::fail("no file");
  const model::Session& session = *model->session;
  if (!session.analysis) return core::fail("no master yet");
  if (!session.loaded) return core::fail("no file");
  if (!(std::fabs(controls.loudness_db) <= apply_loudness_limit_db)) {
    return core::fail(format("a loudness offset of {:+.1} dB is more than apply renders (±60 dB)", controls.loudness_db));
  }
  ApplyJob job{engine::controls_target(session.target, controls),
               session.loaded,
               session.analysis,
               *model->focused,
               session.selection.first,
               session.selection.second,
               model->load_generation,
               controls,
               model->attenuate};
  model->applying = true;
  return job;
}

// What the work hands to the store.
struct Worked {
  std::shared_ptr<const chain::Analysis> analysis;  // the apply's analysis
  chain::Replan replan;                             // the apply's re-plan, as rendered
  std::shared_ptr<const core::AudioBuffer> master;  // a refine's master, else null
  model::ReleaseJson timings;
  Bytes bytes;
  std::shared_ptr<const engine::Loaded> held;  // the audio the preview was rendered from
};

// The plan the apply settles on and the analysis it stands on: the re-plan
// of the job's analysis, or, when that cannot be final, the track refined
// on every core into a new analysis and re-planned toward its own target.
struct Settled {
  std::shared_ptr<const chain::Analysis> analysis;
  chain::Replan replan;
  std::shared_ptr<const core::AudioBuffer> master;  // the refine's master
  double replan_s = 0.0, read_s = 0.0, refine_s = 0.0;
};

core::Result<Settled> settle_plan(const ApplyJob& job) {
  Settled settled;
  settled.analysis = job.analysis;
  const Clock::time_point replan_began = Clock::now();
  // Whether the plan can be final is known before the re-plan's gain
  // search. When it cannot, the search runs beside the read and the refine:
  // a refine takes nothing from the plan's gain but the gain itself, which
  // it only records (written into the refined analysis once the search is
  // done).
  auto before_gain = chain::replan_before_gain(*job.analysis, job.target);
  if (!before_gain) return core::fail(before_gain.error().debug());
  if (!before_gain->provisional) {
    auto replanned = chain::replan(*job.analysis, job.target);
    settled.replan_s = elapsed_s(replan_began);
    if (!replanned) return core::fail(replanned.error().debug());
    settled.replan = std::move(*replanned);
    at(ApplyPoint::replanned);
    return settled;
  }
  at(ApplyPoint::replanned);
  // Joined before this returns, also when the read or the refine fails.
  auto searched = std::async(std::launch::async, [&job] { return chain::replan(*job.analysis, job.target); });
  settled.replan_s = elapsed_s(replan_began);

  // A session holding the whole file refines from it; otherwise the file
  // is read again and the refine takes that read over (shaped in place,
  // the master rendered into it), so that one whole signal is held beside
  // the caches rather than the source, the shaped signal and the master.
  const unsigned cores = runtime::available_cores();
  const auto refine_under = [&](const core::chain::Plan& plan, double* read_s)
      -> core::Result<std::pair<core::AudioBuffer, chain::Analysis>> {
    if (job.loaded->is_whole()) {
      auto made = chain::refine(*job.analysis, job.loaded->buffer, plan, cores);
      if (!made) return core::fail(made.error().message());
      return std::move(*made);
    }
    const Clock::time_point read_began = Clock::now();
    auto whole = whole_file_read(job.loaded->sketch());
    if (read_s != nullptr) *read_s = elapsed_s(read_began);
    if (!whole) return std::unexpected(std::move(whole.error()));
    // The new cache goes to disk as it is made, not beside the signal.
    const std::optional<core::chain::preview::CacheWriter> writer =
        engine::prediction_writer(whole->channels.size(), whole->len());
    auto made = chain::refine_consuming(*job.analysis, std::move(*whole), plan, cores, writer ? &*writer : nullptr);
    if (!made) return core::fail(made.error().message());
    return std::move(*made);
  };
  const Clock::time_point began = Clock::now();
  auto refined = refine_under(before_gain->plan, &settled.read_s);
  if (!refined) return std::unexpected(std::move(refined.error()));
  const Clock::time_point search_waited = Clock::now();
  auto replanned = searched.get();
  settled.replan_s += elapsed_s(search_waited);
  if (!replanned) return core::fail(replanned.error().debug());
  core::chain::Plan shaping = replanned->plan;
  shaping.gain_db = before_gain->plan.gain_db;
  if (!(shaping == before_gain->plan)) {
    // Not expected: the searched plan differs beyond its gain. The first
    // refine's master and caches go before the second is made.
    refined = core::fail("");
    refined = refine_under(replanned->plan, nullptr);
    if (!refined) return std::unexpected(std::move(refined.error()));
  }
  refined->second.refined_gain_db = replanned->plan.gain_db;
  settled.master = std::make_shared<const core::AudioBuffer>(std::move(refined->first));
  engine::store_prediction_cache(refined->second, engine::prediction_folder());
  settled.analysis = std::make_shared<const chain::Analysis>(std::move(refined->second));
  auto again = chain::replan(*settled.analysis, settled.analysis->target);
  if (!again) return core::fail(again.error().debug());
  settled.replan = std::move(*again);
  // The refine's master is the master of the refined plan; a re-plan that
  // chose otherwise has its master rendered.
  if (!(settled.replan.plan == settled.analysis->plan)) settled.master.reset();
  settled.refine_s = elapsed_s(began) - settled.read_s;
  return settled;
}

// The audio the preview needs: the held audio when it covers the preview's
// window, else that window read (and made the session's while the selection
// is still the job's).
core::Result<std::shared_ptr<const engine::Loaded>> preview_audio(const model::AppHandle& app, const ApplyJob& job,
                                                                  const Settled& settled) {
  std::shared_ptr<const engine::Loaded> held = job.loaded;
  if (held->is_whole()) return held;
  const auto [from, to] = chain::preview_window(*settled.analysis, settled.replan.plan, job.start, job.end);
  if (held->covers(from, to)) return held;
  auto read = engine::load_region(*held, from, to);
  if (!read) return std::unexpected(std::move(read.error()));
  held = std::make_shared<const engine::Loaded>(std::move(*read));
  at(ApplyPoint::region_read);
  model::ModelGuard model = lock(*app.state);
  ++model->region_reads;
  if (model->load_generation != job.generation) return core::fail(std::string(track_changed));
  // A selection accepted meanwhile has its own region (read or being
  // read); this one would not hold its preview.
  if (model->session && model->session->selection == std::pair{job.start, job.end}) model->session->loaded = held;
  return held;
}

// Everything up to the reply, without the lock except after a region read.
// The whole master is not rendered here: the preview is all the reply
// needs, and the master's lane, loudness and meter follow it.
core::Result<Worked> work(const model::AppHandle& app, const ApplyJob& job) {
  auto settled = settle_plan(job);
  if (!settled) return std::unexpected(std::move(settled.error()));
  at(ApplyPoint::rendered);

  auto held = preview_audio(app, job, *settled);
  if (!held) return std::unexpected(std::move(held.error()));

  // A refine has made the whole master already: the preview's master side
  // is its frames, which a render of the region gives to the bit.
  auto released = settled->master ? engine::release_cut(**held, *settled->master, *settled->analysis,
                                                        std::move(settled->replan), job.start, job.end, job.attenuate,
                                                        settled->replan_s)
                                  : engine::release(**held, *settled->analysis, std::move(settled->replan), job.start,
                                                    job.end, job.attenuate, settled->replan_s);
  if (!released) return core::fail(released.error().message());

  const engine::PreviewPcm& pcm = released->pcm;
  Bytes bytes = pack_preview(pcm.channels, pcm.frames, pcm.sample_rate, pcm.source_gain_db, pcm.master_gain_db,
                             pcm.source, std::span<const float>(pcm.master), job.start);

  const chain::Replan& made = released->replan;
  const double render_s = 0.0;  // the whole master is rendered after the reply
  runtime::log_line(format("[timing {:.3}] apply: replan {:.3} s, read {:.1} s, refine {:.1} s, render {:.1} s, preview {:.3} "
                  "s, pack {:.3} s; gain {:+.2} dB, predicted {:.2} LUFS ({})",
                  runtime::wall_s(), settled->replan_s, settled->read_s, settled->refine_s, render_s, released->render_s,
                  released->interleave_s, made.plan.gain_db, made.predicted_lufs, engine::verdict(made)));

  model::ReleaseJson timings{settled->replan_s,
                      settled->read_s,
                      settled->refine_s,
                      render_s,
                      released->render_s,
                      released->interleave_s,
                      released->total_s + settled->read_s + settled->refine_s + render_s};
  return Worked{std::move(settled->analysis), std::move(released->replan), std::move(settled->master), timings,
              std::move(bytes), std::move(*held)};
}

// Step 13: the result kept while the track has not changed.
core::Result<Bytes> store(model::AppState& state, const ApplyJob& job, Worked made) {
  model::ModelGuard model = lock(state);
  if (model->load_generation != job.generation) return core::fail(format("{}; nothing was kept", track_changed));
  const auto replan = std::make_shared<const chain::Replan>(std::move(made.replan));
  if (job.index < model->tracks.size()) {
    model::TrackEntry& track = model->tracks[job.index];
    track.controls = job.controls;
    track.predicted = replan->predicted_lufs;
    model::clear_export(track, model::ExportStale::measurements);
    track.provisional = replan->provisional;
    track.analysis = made.analysis;
    // The old master is dropped; the new one's lane follows the reply.
    track.master_wave.reset();
  }
  if (!model->session) return core::fail("no file");
  model::Session& session = *model->session;
  session.controls = job.controls;
  session.analysis = std::move(made.analysis);
  session.replan = replan;
  session.last_release = made.timings;
  ++model->applies;
  // A failed apply's error no longer stands beside a working master; any
  // other error stays.
  if (model->apply_error && model->error == model->apply_error) model->error.reset();
  model->apply_error.reset();
  return std::move(made.bytes);
}

// After the store: a selection accepted while the apply ran had its region
// read for the old plan, which may not hold its preview under the new one.
// The region it needs now is taken from the apply's own audio when that
// holds it, else read; kept only while that selection and track stand.
void cover_session_selection(const model::AppHandle& app, const ApplyJob& job,
                             const std::shared_ptr<const engine::Loaded>& rendered_from) {
  std::shared_ptr<const engine::Loaded> loaded;
  std::pair<std::uint64_t, std::uint64_t> selection, window;
  {
    model::ModelGuard model = lock(*app.state);
    if (model->load_generation != job.generation || !model->session) return;
    model::Session& session = *model->session;
    if (!session.loaded || !session.analysis || !session.replan) return;
    selection = session.selection;
    window = chain::preview_window(*session.analysis, session.replan->plan, selection.first, selection.second);
    if (session.loaded->covers(window.first, window.second)) return;
    if (rendered_from && rendered_from->covers(window.first, window.second)) {
      session.loaded = rendered_from;
      return;
    }
    loaded = session.loaded;
  }
  auto read = engine::load_region(*loaded, window.first, window.second);
  model::ModelGuard model = lock(*app.state);
  ++model->region_reads;
  if (!read || model->load_generation != job.generation || !model->session ||
      model->session->selection != selection) {
    return;
  }
  model->session->loaded = std::make_shared<const engine::Loaded>(std::move(*read));
}

// Step 14, after every outcome once the job was taken (`answer` absent for
// a fault): the mark cleared, a failure kept as the error text while the
// track is the job's, "waveforms", the busy sentence cleared while it is
// still this apply's.
void finish_apply(const model::AppHandle& app, const ApplyJob& job, std::optional<model::Instant> busy_since,
            const core::Result<Bytes>* answer) {
  {
    model::ModelGuard model = lock(*app.state);
    model->applying = false;
    if (answer && !*answer && model->load_generation == job.generation) {
      model->error = answer->error();
      model->apply_error = answer->error();
    }
  }
  emit_waveforms(app);
  if (busy_since) {
    readout::clear_own_busy(app, *busy_since);
  } else {
    readout::emit_readout(app);
  }
}

}  // namespace

void set_apply_seam_for_tests(std::function<void(ApplyPoint)> seam) {
  const std::scoped_lock hold(apply_seam_mutex);
  apply_seam = std::move(seam);
}

core::Result<Bytes> apply_controls(const model::AppHandle& app, engine::Controls controls) {
  runtime::priority::user_initiated_thread();
  const runtime::priority::Activity activity = runtime::priority::Activity::begin("Applying the controls");
  auto job = take_job(*app.state, controls);
  if (!job) return std::unexpected(std::move(job.error()));

  std::optional<model::Instant> busy_since;
  core::Result<Bytes> answer = core::fail("");
  std::optional<AppliedMaster> follow;
  try {
    busy_since = readout::set_busy(app, applying_busy);
    auto made = work(app, *job);
    if (made) {
      at(ApplyPoint::storing);
      const std::shared_ptr<const engine::Loaded> held = made->held;
      follow = AppliedMaster{job->generation, job->index, made->replan.plan, made->master, job->loaded};
      answer = store(*app.state, *job, std::move(*made));
      if (answer) cover_session_selection(app, *job, held);
    } else {
      answer = std::unexpected(std::move(made.error()));
    }
  } catch (...) {
    // A fault must not leave the mark and the busy sentence behind: every
    // later apply would be refused until quit.
    finish_apply(app, *job, busy_since, nullptr);
    throw;
  }
  finish_apply(app, *job, busy_since, &answer);
  if (answer && follow) follow_applied_master(app, std::move(*follow));
  return answer;
}

std::span<const Command> apply_commands() {
  static const Command rows[] = {
      {"apply", Runs::blocking,
       [](const model::AppHandle& app, const calls::Args& args) -> Outcome {
         auto controls = args.record<model::ControlsJson>("controls", json::read_controls);
         if (!controls) return std::unexpected(controls.error());
         return bytes_reply(apply_controls(app, *controls));
       }},
  };
  return rows;
}

}  // namespace tarvik::app::commands
