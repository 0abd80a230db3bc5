#include "tarvik/app/commands/applied_master.hpp"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "tarvik/app/commands/meter_jobs.hpp"
#include "tarvik/app/commands/waveforms.hpp"
#include "tarvik/app/commands/whole_file.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/free_memory.hpp"
#include "tarvik/app/runtime/guard.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wave waiting for its master's release asks whether its plan
// still stands.
constexpr auto released_poll_period = std::chrono::milliseconds(20);

// Whether the focused session still stands on the job's plan: nothing
// since the apply replaced it.
bool stands(const model::Model& model, const AppliedMaster& job) {
  return model.load_generation == job.generation && model.session && model.session->replan &&
         model.focused == job.index && job.index < model.tracks.size() && model.session->replan->plan == job.plan;
}

bool stands(const model::AppHandle& app, const AppliedMaster& job) { return stands(*model::lock(*app.state), job); }

// The whole master under the job's plan, rendered from the file on every
// core; the file's read failure as its sentence.
core::Result<std::shared_ptr<const core::AudioBuffer>> render(const AppliedMaster& job, double& read_s,
                                                              double& render_s) {
  const Clock::time_point read_began = Clock::now();
  auto whole = whole_file_audio(job.loaded);
  read_s = job.loaded->is_whole() ? 0.0 : runtime::elapsed_s(read_began);
  if (!whole) return std::unexpected(std::move(whole.error()));
  const Clock::time_point render_began = Clock::now();
  auto master = std::make_shared<const core::AudioBuffer>(
      core::chain::preview::export_master(**whole, job.plan, runtime::available_cores()));
  render_s = runtime::elapsed_s(render_began);
  return master;
}

// Replaces `master` by a share whose last release lets the master go and
// then makes the returned future ready.
std::future<void> meter_share_released(std::shared_ptr<const core::AudioBuffer>& master) {
  auto told = std::make_shared<std::promise<void>>();
  std::future<void> released = told->get_future();
  const core::AudioBuffer* samples = master.get();
  master = std::shared_ptr<const core::AudioBuffer>(
      samples, [held = std::move(master), told](const core::AudioBuffer*) mutable {
        held.reset();
        told->set_value();
      });
  return released;
}

}  // namespace

void make_applied_master(const model::AppHandle& app, AppliedMaster job) {
  runtime::priority::user_initiated_thread();
  if (!stands(app, job)) return;
  const Clock::time_point began = Clock::now();
  double read_s = 0.0, render_s = 0.0;
  std::shared_ptr<const core::AudioBuffer> master = std::move(job.master);
  if (!master) {
    auto rendered = render(job, read_s, render_s);
    if (!rendered) {
      {
        model::ModelGuard model = lock(*app.state);
        if (!stands(*model, job)) return;
        model->error = core::text::format("the master's waveform: {}", rendered.error());
      }
      readout::emit_readout(app);
      return;
    }
    master = std::move(*rendered);
    if (!stands(app, job)) return;
  }
  job.loaded.reset();

  auto waveform = std::make_shared<const core::analysis::Waveform>(core::analysis::waveform(*master));
  // The meter worker starts on the master while its loudness is measured
  // here; it keeps its meter once the wave below is stored, and drops it
  // when nothing but the job holds the waveform any more. The wave is
  // stored only once the meter has let the master go: the lane tells the
  // page the apply's work is over, and a whole 64-bit master still held
  // then would lie under whatever the person does next (an export at once
  // held it beside its own read).
  std::future<void> released = meter_share_released(master);
  measure_master_meter(app, waveform, master);
  const std::optional<double> lufs = engine::master_lufs(*master);
  master.reset();
  while (released.wait_for(released_poll_period) != std::future_status::ready) {
    if (!stands(app, job)) return;
  }
  {
    model::ModelGuard model = lock(*app.state);
    if (!stands(*model, job)) return;
    model->tracks[job.index].master_wave = model::MasterWave{job.plan, lufs, std::move(waveform), nullptr};
    // Said before the lock goes: any event that shows the new wave (the
    // meter worker's too) follows the line.
    runtime::log_line(core::text::format("[timing {:.3}] applied master: read {:.1} s, render {:.1} s, in all {:.1} s (track {})",
                                runtime::wall_s(), read_s, render_s, runtime::elapsed_s(began), job.index + 1));
  }
  // The apply's work is over: its read, its old cache and its master went
  // by many pieces.
  runtime::return_free_memory();
  emit_waveforms(app);
  readout::emit_readout(app);
}

void follow_applied_master(const model::AppHandle& app, AppliedMaster job) {
  runtime::spawn_guarded(
      app, "applied master", [app, job = std::move(job)]() mutable { make_applied_master(app, std::move(job)); },
      [](const model::AppHandle&, const std::string&) {});
}

}  // namespace tarvik::app::commands
