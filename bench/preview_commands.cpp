// The body of "get_preview" against its anchor in the same run: the
// 5-minute 44.1 kHz stereo mix and full target of preview.cpp, written as a
// 24-bit WAV, loaded and analysed; 20 s from 2:00 held as a region that
// covers the render windows of the three plans (analysed, a loudness move,
// a band move). The anchor is engine::preview_pcm of that selection alone;
// the body adds the copy under the lock, the checks, the packing of the
// 14.1 MB block and the diagnostics. Counter "pack_ms": the model's
// last_pack_ms after the run. The window's own part (dispatch and the reply
// to the page) is not in this program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "bench_audio.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/commands/preview_buffer.hpp"
#include "tarvik/app/commands/preview_commands.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/core/analysis/measure.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/io/write.hpp"

namespace {

using namespace tarvik;
namespace chain = core::chain::preview;

constexpr double rate = 44100;
constexpr std::uint64_t start = static_cast<std::uint64_t>(120 * rate) + 1234;
constexpr std::uint64_t end = start + static_cast<std::uint64_t>(20 * rate);

struct Fixture {
  test::TempDir dir;
  std::shared_ptr<const app::engine::Loaded> held;
  std::shared_ptr<const chain::Analysis> analysis;
  std::shared_ptr<const chain::Replan> replans[3];

  Fixture() {
    const auto path = dir.path / "mix.wav";
    app::engine::Loaded whole = bench::write_and_load_mix(path, rate);
    auto target =
        core::chain::Target::from_reference(core::analysis::measure(test::noise_like(rate, 30, 0.2, 5)), -1.0).value();
    target.lufs_i = -10.0;
    target.top_ratio_db = -30.0;
    target.low_band_width_db = -12.0;
    target.shave_peaks = true;
    auto a = std::make_shared<const chain::Analysis>(chain::analyse(whole.buffer, target, 3.0).second);
    core::chain::Target louder = a->target, rebalanced = a->target;
    louder.lufs_i -= 2.0;
    (*rebalanced.band_share_db)[0] += 2.0;
    replans[0] = std::make_shared<const chain::Replan>(*chain::replan(*a, a->target));
    replans[1] = std::make_shared<const chain::Replan>(*chain::replan(*a, louder));
    replans[2] = std::make_shared<const chain::Replan>(*chain::replan(*a, rebalanced));
    std::uint64_t from = start, to = end;
    for (const auto& r : replans) {
      const auto [f, t] = chain::preview_window(*a, r->plan, start, end);
      from = std::min<std::uint64_t>(from, f);
      to = std::max<std::uint64_t>(to, t);
    }
    held = bench::held_region(std::move(whole), from, to);
    analysis = a;
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

app::model::Model focused(int kind) {
  app::model::Model m;
  m.tracks.emplace_back(fixture().held->path);
  m.focused = 0;
  m.attenuate = true;
  app::model::Session& s = m.session.emplace();
  s.target = fixture().analysis->target;
  s.loaded = fixture().held;
  s.analysis = fixture().analysis;
  s.replan = fixture().replans[kind];
  s.selection = {start, end};
  return m;
}

void BM_GetPreviewBody(benchmark::State& state) {
  app::model::AppState model(focused(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto bytes = app::commands::render_preview(model);
    if (!bytes) state.SkipWithError(bytes.error().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["pack_ms"] = app::model::lock(model)->last_pack_ms;
  state.SetLabel(app::model::lock(model)->last_render_branch);
}
BENCHMARK(BM_GetPreviewBody)->DenseRange(0, 2)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewPcmAnchor(benchmark::State& state) {
  const auto& f = fixture();
  const auto& replan = *f.replans[state.range(0)];
  for (auto _ : state) {
    auto pcm = app::engine::preview_pcm(*f.held, *f.analysis, replan.plan, start, end, true, replan.predicted_lufs);
    if (!pcm) state.SkipWithError(pcm.error().message().c_str());
    benchmark::DoNotOptimize(pcm);
  }
}
BENCHMARK(BM_PreviewPcmAnchor)->DenseRange(0, 2)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// The packing alone: both sides of the 20 s selection into one block.
// Counter "MB_per_s": block bytes per second.
void BM_PackPreview(benchmark::State& state) {
  const std::vector<float> side(static_cast<std::size_t>(2 * (end - start)), 0.25f);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto block = app::commands::pack_preview(2, end - start, rate, 0.0, -3.0, side, std::span<const float>(side), start);
    bytes += block.size();
    benchmark::DoNotOptimize(block);
  }
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PackPreview)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
