#include "tarvik/app/commands/master_waveform.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tarvik/app/commands/meter_jobs.hpp"
#include "tarvik/app/commands/whole_file.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app {

namespace {

// Whether the load numbered `generation` still owns the session and the
// focused track lacks a master made under the session's re-plan.
bool render_due(const Model& model, std::uint64_t generation) {
  if (model.load_generation != generation || !model.session || !model.focused || !model.session->replan ||
      !model.session->loaded) {
    return false;
  }
  const std::size_t index = *model.focused;
  if (index < model.tracks.size()) {
    const auto& made = model.tracks[index].master_wave;
    if (made && made->plan == model.session->replan->plan) return false;
  }
  return true;
}

}  // namespace

bool master_render_due(const AppHandle& app, std::uint64_t generation) {
  return render_due(*lock(*app.state), generation);
}

void ensure_master_waveform(const AppHandle& app, std::uint64_t generation) {
  std::shared_ptr<const engine::Loaded> loaded;
  std::optional<core::chain::Plan> plan;
  std::size_t index = 0;
  {
    ModelGuard model = lock(*app.state);
    if (!render_due(*model, generation)) return;
    index = *model->focused;
    loaded = model->session->loaded;
    plan = model->session->replan->plan;
  }

  const priority::Activity activity = priority::Activity::begin("Rendering a master");
  const Instant since = set_busy(app, master_waveform_busy);
  const auto start = std::chrono::steady_clock::now();

  std::optional<std::string> read_error;
  std::shared_ptr<const core::analysis::Waveform> waveform;
  std::optional<double> lufs;
  {
    auto audio = whole_file_audio(loaded);
    loaded.reset();
    if (!audio) {
      read_error = std::move(audio.error());
    } else {
      auto master =
          std::make_shared<const core::AudioBuffer>(core::chain::preview::export_master(**audio, *plan, release::available_cores()));
      audio->reset();  // the source is not needed past the render
      waveform = std::make_shared<const core::analysis::Waveform>(core::analysis::waveform(*master));
      // The meter worker starts on the master while its loudness is measured
      // here; it waits for the store below before keeping its meter. A load
      // already overtaken stores nothing: no meter is asked for then.
      if (lock(*app.state)->load_generation == generation) measure_master_meter(app, waveform, master);
      lufs = engine::master_lufs(*master);
    }
  }

  {
    ModelGuard model = lock(*app.state);
    if (model->load_generation != generation) {
      model.unlock();
      clear_own_busy(app, since);
      return;
    }
    if (read_error) {
      model->error = core::text::format("the master's waveform: {}", *read_error);
    } else if (index < model->tracks.size()) {
      model->tracks[index].master_wave = MasterWave{*plan, lufs, waveform, nullptr};
    }
  }
  if (!read_error) {
    log_line(core::text::format("[timing {:.3}] master waveform rendered in {:.1} s (track {})", wall_s(),
                                elapsed_s(start), index + 1));
  }
  clear_own_busy(app, since);
}

}  // namespace tarvik::app
