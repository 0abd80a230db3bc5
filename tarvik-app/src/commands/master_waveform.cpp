#include "tarvik/app/commands/master_waveform.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvik/app/commands/meter_jobs.hpp"
#include "tarvik/app/commands/whole_file.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/model/model.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/app/runtime/priority.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::commands {

using model::AppHandle;
using model::Instant;
using model::MasterWave;
using model::Model;
using model::ModelGuard;
using model::lock;
using readout::clear_own_busy;
using readout::set_busy;
using runtime::elapsed_s;
using runtime::log_line;
using runtime::wall_s;

namespace {

std::mutex render_seam_mutex;
std::function<void()> render_seam;

void before_render() {
  std::function<void()> seam;
  {
    const std::scoped_lock hold(render_seam_mutex);
    seam = render_seam;
  }
  if (seam) seam();
}

// Whether the load numbered `generation` still owns the session and the
// focused track lacks a master wave made under the session's re-plan.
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

// One channel of the master measured while it is rendered: its waveform
// lane and its loudness blocks, each the same bits as measured on the
// finished master (the same operations on the same samples in time order).
struct ChannelMeasure {
  core::analysis::WaveformBuilder lane;
  core::analysis::BlockEnergies blocks;
  ChannelMeasure(double rate, std::uint64_t frames) : lane(1, rate, frames), blocks(1, rate) {}
};

struct Rendered {
  std::shared_ptr<const core::AudioBuffer> master;
  std::shared_ptr<const core::analysis::Waveform> waveform;
  std::optional<double> lufs;  // engine::master_lufs of the master
};

// The master of `audio` under `plan` on the cores there are, its waveform
// and loudness measured channel by channel beside the render; made in
// `storage` when it has the audio's shape.
Rendered render_measured(const core::AudioBuffer& audio, const core::chain::Plan& plan, core::AudioBuffer storage) {
  const std::size_t channels = audio.channels.size();
  std::vector<ChannelMeasure> measures;
  measures.reserve(channels);
  for (std::size_t c = 0; c < channels; ++c) measures.emplace_back(audio.sample_rate, audio.len());
  std::vector<core::chain::preview::MasterObserver> observers;
  for (std::size_t c = 0; c < channels; ++c) {
    observers.push_back([&m = measures[c], c](std::span<const std::vector<double>> block) {
      const std::span<const std::vector<double>> mine(&block[c], 1);
      m.lane.push(mine);
      m.blocks.push_frames(mine, 0, block[c].size());
    });
  }
  Rendered out;
  out.master = std::make_shared<const core::AudioBuffer>(
      core::chain::preview::export_master_observed(audio, plan, runtime::available_cores(), observers,
                                                   std::move(storage)));
  core::analysis::Waveform waveform;
  waveform.sample_rate = audio.sample_rate;
  std::vector<std::vector<double>> energies;
  for (ChannelMeasure& m : measures) {
    core::analysis::Waveform lane = m.lane.finish();
    waveform.frames_per_bin = lane.frames_per_bin;
    waveform.peaks.push_back(std::move(lane.peaks[0]));
    energies.push_back(std::move(m.blocks.energies[0]));
  }
  if (channels == 0) waveform = core::analysis::waveform(*out.master);
  out.waveform = std::make_shared<const core::analysis::Waveform>(std::move(waveform));
  if (channels > 0) out.lufs = core::analysis::integrate_block_energies(energies);
  return out;
}

// Renders and stores the focused track's master under `plan` for the load
// numbered `generation`, from `ahead`'s audio; `since` is the busy sentence
// shown for it. `after_render` (when given) runs once the render is over.
void render_and_store(const AppHandle& app, std::uint64_t generation, std::size_t index,
                      const core::chain::Plan& plan, MasterAhead ahead, Instant since,
                      const std::function<void()>& after_render) {
  std::optional<std::string> read_error;
  Rendered rendered;
  if (!ahead.audio) {
    read_error = std::move(ahead.audio.error());
  } else {
    before_render();
    rendered = render_measured(**ahead.audio, plan, std::move(ahead.storage));
    ahead.audio->reset();  // the source is not needed past the render
  }
  if (after_render) after_render();

  bool stored = false;
  {
    ModelGuard model = lock(*app.state);
    if (model->load_generation != generation) {
      // Overtaken: nothing of this master is kept or measured.
      model.unlock();
      clear_own_busy(app, since);
      return;
    }
    if (read_error) {
      model->error = core::text::format("the master's waveform: {}", *read_error);
    } else if (index < model->tracks.size()) {
      model->tracks[index].master_wave = MasterWave{plan, rendered.lufs, rendered.waveform, nullptr};
      stored = true;
    }
  }
  if (!read_error) {
    log_line(core::text::format("[timing {:.3}] master waveform rendered in {:.1} s (track {})", wall_s(),
                                elapsed_s(ahead.began), index + 1));
  }
  clear_own_busy(app, since);
  if (stored) measure_master_meter(app, rendered.waveform, rendered.master);
}

}  // namespace

void set_master_render_seam_for_tests(std::function<void()> seam) {
  const std::scoped_lock hold(render_seam_mutex);
  render_seam = std::move(seam);
}

bool master_render_due(const AppHandle& app, std::uint64_t generation) {
  return render_due(*lock(*app.state), generation);
}

MasterAhead read_master_ahead(const std::shared_ptr<const engine::Loaded>& loaded) {
  const auto began = std::chrono::steady_clock::now();
  return MasterAhead{whole_file_audio(loaded), began};
}

core::AudioBuffer master_storage(const engine::Loaded& loaded) {
  core::AudioBuffer storage;
  storage.sample_rate = loaded.sample_rate;
  storage.channels.assign(loaded.channels, std::vector<double>(loaded.total_frames));
  return storage;
}

MasterAhead read_master_ahead(const engine::Sketch& file) {
  const auto began = std::chrono::steady_clock::now();
  return MasterAhead{whole_file_audio(file), began};
}

void ensure_master_waveform_with(const AppHandle& app, std::uint64_t generation, MasterAhead ahead,
                                 const std::function<void()>& after_render) {
  std::size_t index = 0;
  std::optional<core::chain::Plan> plan;
  {
    const ModelGuard model = lock(*app.state);
    if (render_due(*model, generation)) {
      index = *model->focused;
      plan = model->session->replan->plan;
    }
  }
  if (!plan) {
    if (after_render) after_render();
    return;
  }
  const runtime::priority::Activity activity = runtime::priority::Activity::begin("Rendering a master");
  const Instant since = set_busy(app, master_waveform_busy);
  render_and_store(app, generation, index, *plan, std::move(ahead), since, after_render);
}

void ensure_master_waveform(const AppHandle& app, std::uint64_t generation) {
  std::shared_ptr<const engine::Loaded> loaded;
  std::optional<core::chain::Plan> plan;
  std::size_t index = 0;
  {
    const ModelGuard model = lock(*app.state);
    if (!render_due(*model, generation)) return;
    index = *model->focused;
    loaded = model->session->loaded;
    plan = model->session->replan->plan;
  }
  const runtime::priority::Activity activity = runtime::priority::Activity::begin("Rendering a master");
  const Instant since = set_busy(app, master_waveform_busy);
  MasterAhead ahead = read_master_ahead(loaded);
  loaded.reset();
  render_and_store(app, generation, index, *plan, std::move(ahead), since, {});
}

}  // namespace tarvik::app::commands
