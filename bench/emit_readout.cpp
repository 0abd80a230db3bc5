// One "readout" event of a full model: 30 listed tracks, all mastered, the
// first focused with its held audio, master and a replan, and a 20 MiB cover
// in the release metadata.
//   - BM_ReadoutLockHeld: what emit_readout does under the model's lock (take
//     it, raise the count, build the readout), timed from taking the lock to
//     letting it go. Requirement: under 1 ms, so that commands and workers
//     are never held up by the pages' picture.
//   - BM_EmitReadout: the whole emit, the JSON text (about 75 MB, most of it
//     the cover) written and handed to a sink that only takes its size.
// Counters: the requirement in ms beside the measured time; the text's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "demo_mix.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/app/readout/readout_events.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace {

using namespace tarvik;
using namespace tarvik::app;

using tarvik::app::model::AppHandle;
using tarvik::app::model::AppState;
using tarvik::app::model::Model;
using tarvik::app::model::ModelGuard;
using tarvik::app::model::TrackEntry;
using tarvik::app::model::TrackState;
using tarvik::app::readout::Readout;
using tarvik::app::readout::build_readout;
using tarvik::app::readout::emit_readout;

std::shared_ptr<AppState> full_model() {
  Model m;
  m.profile = engine::Profile{engine::Profile::streaming};
  const core::chain::Target base = m.profile->preset();

  // A few seconds of the demo mix, held, analysed and re-planned.
  auto loaded = std::make_shared<engine::Loaded>();
  loaded->buffer = demo::demo_mix(48000.0, 6.0, 0.5, 3);
  loaded->measurement = core::analysis::measure(loaded->buffer);
  loaded->path = "/music/album/01 first.wav";
  loaded->sample_rate = 48000.0;
  loaded->channels = 2;
  loaded->total_frames = loaded->buffer.channels[0].size();
  loaded->source_bits = 24;
  loaded->selection = {0, loaded->total_frames};
  auto analysis = std::make_shared<const core::chain::preview::Analysis>(engine::analyse(loaded->buffer, base).second);
  const engine::Controls controls{.loudness_db = 1.0, .low_db = -1.0};
  auto replan = core::chain::preview::replan(*analysis, engine::controls_target(base, controls));
  if (!replan) std::abort();

  for (int i = 0; i < 30; ++i) {
    TrackEntry& t = m.tracks.emplace_back("/music/album/" + std::to_string(i + 1) + " song number " +
                                          std::to_string(i + 1) + ".wav");
    t.state = TrackState::done;
    t.analysis = analysis;
    t.base_target = base;
    t.controls = i % 3 == 0 ? controls : engine::Controls::at_rest();
    t.predicted = -14.0 + 0.05 * i;
    t.title = "Song number " + std::to_string(i + 1);
    t.source_peaks = {-0.5, 0.2};
  }
  Model::renumber_bases(m.tracks);
  m.tracks[0].loaded = loaded;
  m.focused = 0;
  m.release_level = -14.0;
  m.asked_level = -14.0;
  m.made = 30;
  m.session.emplace();
  m.session->target = base;
  m.session->controls = controls;
  m.session->selection = loaded->selection;
  m.session->loaded = loaded;
  m.session->analysis = analysis;
  m.session->replan = std::make_shared<const core::chain::preview::Replan>(*replan);

  std::mt19937 random(15);
  m.metadata.album = "Album";
  m.metadata.cover_name = "cover.jpg";
  m.metadata.cover_mime = "image/jpeg";
  std::vector<std::uint8_t> cover(20u << 20);
  for (auto& b : cover) b = static_cast<std::uint8_t>(random());
  m.metadata.cover = std::move(cover);
  return std::make_shared<AppState>(std::move(m));
}

void BM_ReadoutLockHeld(benchmark::State& state) {
  const auto app = full_model();
  for (auto _ : state) {
    std::optional<Readout> built;
    const auto start = std::chrono::steady_clock::now();
    {
      ModelGuard model = lock(*app);
      ++model->readout_seq;
      built.emplace(build_readout(*model));
      built->seq = model->readout_seq;
    }
    const auto held = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(held).count());
    benchmark::DoNotOptimize(built->seq);
  }
  state.counters["required_ms"] = 1;
}
BENCHMARK(BM_ReadoutLockHeld)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

void BM_EmitReadout(benchmark::State& state) {
  auto sent = std::make_shared<std::size_t>(0);
  const AppHandle app = make_handle(full_model(), [sent](std::string_view, std::string_view json) {
    *sent = json.size();
    return tarvik::core::Result<void>{};
  });
  for (auto _ : state) emit_readout(app);
  state.counters["text_MB"] = static_cast<double>(*sent) / 1e6;
}
BENCHMARK(BM_EmitReadout)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
