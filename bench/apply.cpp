// "apply" through the dispatcher against its anchors in the same run: the
// 5-minute 44.1 kHz stereo mix of preview_commands.cpp written as a 24-bit
// WAV, loaded and analysed toward the streaming preset; 20 s from 2:00 held
// as a region that covers the preview windows of both plans, so that the
// whole file is decoded again but no region is read.
//
// BM_Apply/0 is loudness +1 dB (the render path), BM_Apply/1 low +2 dB (the
// refine path): the time from the call's dispatch to its bytes reply, median
// of 5, each on a fresh model, the meter worker settled in between, beside
// its goal ("goal_s": 1.2 s and 2.0 s). The whole master's lane follows the
// reply: "master_s" is the median time from the dispatch to that master
// stored, which is when the apply answered before the master stopped
// holding the reply back (4.15 s and 5.85 s on 8 idle cores then). Its
// other counters are the last apply's timings (`last_release`, seconds),
// "reply_anchors_s", the sum of the anchors the reply waits for, and
// "overhead_s", the median minus that sum.
//
// Anchors, each timed alone: BM_Replan, BM_DecodeWhole, BM_Master (export
// or refine with its re-plan), BM_WaveformAndLufs, BM_ReleaseSelection. The
// reply waits for the re-plan and the preview (BM_ReleaseSelection) on both
// paths, and for the whole decode and the refine on the refine path (where
// the re-plan's gain search runs beside the decode and the refine, so its
// anchor overstates the wait).
// BM_RefineParts times the refine path's parts one by one, BM_RefineFloor
// the serial recursions under them. The program runs
// as the application does, its large buffers in huge pages.
// The page's own part (the 14.1 MB reply crossing into the web view) is
// bench_shell_bytes'.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "bench_audio.hpp"
#include "signals.hpp"
#include "referee.hpp"
#include "tarvik/app/calls/invoke.hpp"
#include "tarvik/app/commands/apply.hpp"
#include "tarvik/app/commands/dispatch.hpp"
#include "tarvik/app/engine/load.hpp"
#include "tarvik/app/engine/preview.hpp"
#include "tarvik/app/engine/stored_prediction.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/analysis/waveform.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/passes.hpp"
#include "tarvik/core/chain/stage_pass.hpp"
#include "tarvik/core/dsp/gain_computer.hpp"
#include "tarvik/core/dsp/limiter.hpp"
#include "tarvik/core/dsp/multiband.hpp"
#include "tarvik/core/chain/planner.hpp"
#include "tarvik/core/chain/trace_cache.hpp"
#include "tarvik/core/huge_pages.hpp"
#include "tarvik/core/chain/preview.hpp"
#include "tarvik/core/chain/replan.hpp"
#include "tarvik/io/write.hpp"

namespace {

using namespace tarvik;
namespace chain = core::chain::preview;
using Clock = std::chrono::steady_clock;

constexpr double rate = 44100;
constexpr std::uint64_t start = static_cast<std::uint64_t>(120 * rate) + 1234;
constexpr std::uint64_t end = start + static_cast<std::uint64_t>(20 * rate);

app::engine::Controls controls_of(int path) {
  app::engine::Controls c;
  if (path == 0) c.loudness_db = 1.0;
  else c.low_db = 2.0;
  return c;
}

struct Fixture {
  test::TempDir dir;
  std::filesystem::path path;
  std::shared_ptr<const app::engine::Loaded> held;
  std::shared_ptr<const chain::Analysis> analysis;
  core::chain::Target base;
  double reply_anchors_s[2] = {0.0, 0.0};

  Fixture() {
    path = dir.path / "mix.wav";
    app::engine::Loaded whole = bench::write_and_load_mix(path, rate);
    base = app::engine::Profile{app::engine::Profile::streaming}.preset();
    analysis = std::make_shared<const chain::Analysis>(app::engine::analyse(whole.buffer, base).second);
    std::uint64_t from = start, to = end;
    for (int p = 0; p < 2; ++p) {
      const auto r = chain::replan(*analysis, app::engine::controls_target(base, controls_of(p)));
      if (!r) std::abort();
      const auto [f, t] = chain::preview_window(*analysis, r->plan, start, end);
      from = std::min<std::uint64_t>(from, f);
      to = std::max<std::uint64_t>(to, t);
    }
    held = bench::held_region(std::move(whole), from, to);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

app::model::Model focused() {
  const Fixture& f = fixture();
  app::model::Model m;
  m.profile = app::engine::Profile{app::engine::Profile::streaming};
  app::model::TrackEntry& t = m.tracks.emplace_back(f.path);
  t.sketch = f.held->sketch();
  t.analysis = f.analysis;
  t.state = app::model::TrackState::done;
  m.focused = 0;
  m.attenuate = true;
  app::model::Session& s = m.session.emplace();
  s.target = f.base;
  s.loaded = f.held;
  s.analysis = f.analysis;
  s.selection = {start, end};
  return m;
}

// Records the anchor's mean into the sum of what the path's reply waits for.
void anchor(benchmark::State& state, int path, double seconds) {
  fixture().reply_anchors_s[path] += seconds / static_cast<double>(state.iterations());
}

void BM_Replan(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto target = app::engine::controls_target(f.base, controls_of(static_cast<int>(state.range(0))));
  double total = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    auto r = chain::replan(*f.analysis, target);
    total += std::chrono::duration<double>(Clock::now() - began).count();
    benchmark::DoNotOptimize(r);
  }
  anchor(state, static_cast<int>(state.range(0)), total);
}
BENCHMARK(BM_Replan)->DenseRange(0, 1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same re-plans with the analysis' prediction cache kept on disk, as the
// program keeps a made track's (read back from the page cache).
void BM_ReplanStored(benchmark::State& state) {
  const Fixture& f = fixture();
  chain::Analysis stored = *f.analysis;
  if (!app::engine::store_prediction_cache(stored, app::engine::temporary_folder())) {
    state.SkipWithError("the cache could not be stored");
    return;
  }
  const auto target = app::engine::controls_target(f.base, controls_of(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto r = chain::replan(stored, target);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReplanStored)->DenseRange(0, 1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeWhole(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    auto audio = app::engine::load_audio(fixture().path);
    total += std::chrono::duration<double>(Clock::now() - began).count();
    if (!audio) state.SkipWithError(audio.error().c_str());
    benchmark::DoNotOptimize(audio);
  }
  anchor(state, 1, total);
}
BENCHMARK(BM_DecodeWhole)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Path 0: export_master under the re-plan; path 1: refine, then the re-plan
// of the refined analysis toward its own target. The second argument is the
// threads of the render or the refine: 1 is the one-thread path (the stages
// one after the other), 0 every core, as apply runs them; only the latter
// is an anchor of BM_Apply.
void BM_Master(benchmark::State& state) {
  const Fixture& f = fixture();
  const int path = static_cast<int>(state.range(0));
  const unsigned threads = state.range(1) == 0 ? app::runtime::available_cores() : 1u;
  const auto audio = app::engine::load_audio(f.path);
  const auto r = chain::replan(*f.analysis, app::engine::controls_target(f.base, controls_of(path)));
  if (!audio || !r) std::abort();
  state.SetLabel(r->provisional ? "refine" : "export");
  double total = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    if (r->provisional) {
      auto refined = chain::refine(*f.analysis, *audio, r->plan, threads);
      if (!refined) std::abort();
      auto again = chain::replan(refined->second, refined->second.target);
      benchmark::DoNotOptimize(again);
    } else {
      auto master = chain::export_master(*audio, r->plan, threads);
      benchmark::DoNotOptimize(master);
    }
    total += std::chrono::duration<double>(Clock::now() - began).count();
  }
  state.counters["threads"] = threads;
  if (state.range(1) == 0 && path == 1) anchor(state, path, total);
}
BENCHMARK(BM_Master)->ArgsProduct({{0, 1}, {1, 0}})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The refine path's parts one after another, each timed alone (seconds, the
// mean over the iterations): the shaping stages with their checkpoints, the
// loudness of the shaped signal and of the first render, the traced limiter
// pass, the predicted candidates, the prediction cache (its 32-bit copy and
// band energies) and the final render with its loudness. The argument is the
// threads as in BM_Master (1, or 0 for every core); with several, the cache
// is made beside the first pass in refine itself, so its time is not on the
// path there. With several threads the multiband stage (the last shaping
// stage here) and the two limiter passes measure their output's loudness
// beside them, so the loudness after each is only what is left once the
// pass is done.
void BM_RefineParts(benchmark::State& state) {
  const Fixture& f = fixture();
  const unsigned threads = state.range(0) == 0 ? app::runtime::available_cores() : 1u;
  const auto audio = app::engine::load_audio(f.path);
  const auto r = chain::replan(*f.analysis, app::engine::controls_target(f.base, controls_of(1)));
  if (!audio || !r || !r->provisional) std::abort();
  const core::chain::Plan& plan = r->plan;
  double parts[7] = {};
  const auto timed = [&](int part, auto&& work) {
    const auto began = Clock::now();
    auto out = work();
    parts[part] += std::chrono::duration<double>(Clock::now() - began).count();
    return out;
  };
  for (auto _ : state) {
    chain::Recorder recorder;
    chain::ShapeUnder shaping = timed(0, [&] { return chain::shape_under_with(*audio, plan, true, &recorder, threads); });
    const core::AudioBuffer& shaped = shaping.shaped.audio();
    const double t = plan.target.lufs_i;
    const auto l0 = timed(1, [&] {
      return shaping.shaped.lufs ? *shaping.shaped.lufs
                                 : core::analysis::integrated_loudness(shaped.channels, rate, threads);
    });
    const double g0 = t - *l0;
    std::vector<core::dsp::Limiter> states;
    auto first = timed(2, [&] {
      return core::chain::traced_limiter_pass(shaped, &states, nullptr, plan.target.ceiling_dbtp, g0,
                                              plan.lookahead_ms, threads, {}, threads > 1);
    });
    const auto l1 = timed(1, [&] {
      return first.lufs ? *first.lufs : core::analysis::integrated_loudness(first.channels, rate, threads);
    });
    std::vector<core::chain::GainCandidate> candidates{{g0, *l1}};
    timed(3, [&] {
      while (const auto g = core::chain::next_gain_db(candidates, t)) {
        const auto p = chain::predict_with(shaped.channels, *first.trace, g0, plan.target.ceiling_dbtp,
                                           plan.lookahead_ms, rate, *g);
        if (!p) break;
        candidates.push_back({*g, *p});
      }
      return 0;
    });
    std::vector<float> entries(first.trace->begin(), first.trace->end());
    auto cache = timed(4, [&] {
      if (threads > 1) return chain::trace_cache_of_signal(shaped.channels, rate, plan.multiband->edges, 2);
      return chain::make_trace_cache(shaped.channels, rate, std::move(entries), candidates.front(),
                                     plan.multiband->edges);
    });
    const auto near = core::chain::nearest_candidate(candidates, t, core::chain::reach_tolerance_lu);
    const double chosen = near ? near->gain_db : g0;
    auto again = timed(5, [&] {
      return core::chain::limiter_pass_ahead(std::move(first.channels), shaped, &recorder.limiter_states, nullptr,
                                             plan.target.ceiling_dbtp, chosen, plan.lookahead_ms, threads,
                                             threads > 1);
    });
    timed(6, [&] {
      return again.lufs ? *again.lufs : core::analysis::integrated_loudness(again.channels, rate, threads);
    });
    state.counters["predictions"] = static_cast<double>(candidates.size() - 1);
    benchmark::DoNotOptimize(cache);
  }
  const double n = static_cast<double>(state.iterations());
  const char* names[7] = {"shaping_s", "loudness_s", "limiter_trace_s", "predictions_s", "cache_s", "final_render_s",
                          "final_loudness_s"};
  for (int i = 0; i < 7; ++i) state.counters[names[i]] = parts[i] / n;
  state.counters["threads"] = threads;
}
BENCHMARK(BM_RefineParts)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the refine path's serial recursions, each timed alone on one
// thread (seconds, the mean over the iterations) with everything it can be
// given made beforehand off the clock. Each processor's recursion whole:
// one channel's crossover split, the shaver over split bands, the limiter's
// traced and untraced block with their peak estimates given. And what the
// threaded passes leave on one thread: the shaver's envelopes over each
// frame's level ("shaver_envelopes_s") and the limiter's gain computer over
// each frame's window minimum ("limiter_gains_s", one pass). However many
// threads the rest takes, the refine cannot answer before the envelopes
// and two passes' gains (the first pass traced, the final one untraced)
// have run: "floor_s".
void BM_RefineFloor(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto audio = app::engine::load_audio(f.path);
  const auto r = chain::replan(*f.analysis, app::engine::controls_target(f.base, controls_of(1)));
  if (!audio || !r || !r->plan.multiband) std::abort();
  const core::chain::Plan& plan = r->plan;
  const chain::ShapeUnder shaping = chain::shape_under_with(*audio, plan, true, nullptr, 1);
  const core::AudioBuffer& shaped = shaping.shaped.audio();
  const std::size_t n = audio->len();
  const std::size_t hop = core::chain::checkpoint_hop(rate);
  const std::size_t channels = audio->channels.size();
  double parts[6] = {};
  using Seconds = std::chrono::duration<double>;
  for (auto _ : state) {
    core::dsp::MultibandParams params = *plan.multiband;
    core::dsp::Multiband stage(channels, params, rate);
    // An equal crossover, split on its own (the stage's split also scales the bands).
    core::dsp::Crossover crossover(channels, params.edges[0], params.edges[1], rate);
    const core::dsp::PeakShaver* follower = stage.shaver();
    std::optional<core::dsp::ShaverRecursion> followed;
    if (follower != nullptr) followed = follower->recursion();
    std::vector<double> levels(hop);
    std::array<std::vector<std::vector<double>>, 3> bands;
    for (auto& b : bands) b.resize(channels);
    for (std::size_t p = 0; p < n; p += hop) {
      const std::size_t len = std::min(hop, n - p);
      for (std::size_t c = 0; c < channels; ++c) {
        const auto began = Clock::now();
        crossover.split_block(c, std::span<const double>(audio->channels[c]).subspan(p, len), bands[0][c], bands[1][c],
                              bands[2][c]);
        if (c == 0) parts[0] += Seconds(Clock::now() - began).count();
      }
      if (follower) {
        for (std::size_t j = 0; j < len; ++j) {
          const double peak = core::dsp::PeakShaver::peak_of(bands[0], bands[1], bands[2], channels, j);
          levels[j] = follower->level_of(follower->window_step(followed->window, p + j, peak));
        }
        const auto began = Clock::now();
        std::array<double, 3> e = followed->envelopes;
        for (std::size_t j = 0; j < len; ++j) follower->envelope_step(e, levels[j]);
        benchmark::DoNotOptimize(e);
        followed->envelopes = e;
        parts[4] += Seconds(Clock::now() - began).count();
      }
      const auto began = Clock::now();
      stage.shave(bands[0], bands[1], bands[2]);
      parts[1] += Seconds(Clock::now() - began).count();
    }
    const double gain = std::pow(10.0, plan.gain_db / 20.0);
    for (const bool traced : {true, false}) {
      core::dsp::Limiter limiter(channels, rate, plan.target.ceiling_dbtp, plan.lookahead_ms);
      const core::dsp::Limiter scout = limiter;
      core::dsp::GainComputer computer = scout.gain_computer();
      core::dsp::LimiterTrace trace;
      std::vector<double> estimates(hop);
      core::dsp::BoundedEstimates bounded;
      std::vector<std::vector<double>> block;
      for (std::size_t p = 0; p < n; p += hop) {
        const std::size_t len = std::min(hop, n - p);
        core::chain::copy_range(shaped.channels, p, p + len, block);
        for (auto& ch : block) {
          for (double& x : ch) x *= gain;
        }
        if (traced) scout.traced_estimates(shaped.channels, gain, p, std::span<double>(estimates).first(len));
        else scout.bounded_estimates(shaped.channels, gain, p, len, bounded);
        trace.gains.clear();
        trace.required.clear();
        const auto began = Clock::now();
        if (traced) limiter.process_block_estimated(block, std::span<const double>(estimates).first(len), &trace);
        else limiter.process_block_bounded(block, bounded);
        parts[traced ? 2 : 3] += Seconds(Clock::now() - began).count();
        if (traced) {
          const auto again = Clock::now();
          for (const double j : trace.required) benchmark::DoNotOptimize(computer.step(j < 1.0 ? j : 1.0));
          parts[5] += Seconds(Clock::now() - again).count();
        }
      }
    }
  }
  const double k = static_cast<double>(state.iterations());
  state.counters["split_one_channel_s"] = parts[0] / k;
  state.counters["shaver_s"] = parts[1] / k;
  state.counters["traced_limiter_s"] = parts[2] / k;
  state.counters["untraced_limiter_s"] = parts[3] / k;
  state.counters["shaver_envelopes_s"] = parts[4] / k;
  state.counters["limiter_gains_s"] = parts[5] / k;
  state.counters["floor_s"] = (parts[4] + 2 * parts[5]) / k;
}
BENCHMARK(BM_RefineFloor)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaveformAndLufs(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto audio = app::engine::load_audio(f.path);
  if (!audio) std::abort();
  const core::AudioBuffer master = chain::export_master(*audio, f.analysis->plan);
  double total = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    auto waveform = core::analysis::waveform(master);
    auto lufs = app::engine::master_lufs(master);
    total += std::chrono::duration<double>(Clock::now() - began).count();
    benchmark::DoNotOptimize(waveform);
    benchmark::DoNotOptimize(lufs);
  }
  state.counters["seconds"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WaveformAndLufs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReleaseSelection(benchmark::State& state) {
  const Fixture& f = fixture();
  const int path = static_cast<int>(state.range(0));
  const auto r = chain::replan(*f.analysis, app::engine::controls_target(f.base, controls_of(path)));
  if (!r) std::abort();
  double total = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    auto released = app::engine::release(*f.held, *f.analysis, *r, start, end, true, 0.0);
    total += std::chrono::duration<double>(Clock::now() - began).count();
    if (!released) state.SkipWithError(released.error().message().c_str());
    benchmark::DoNotOptimize(released);
  }
  anchor(state, path, total);
}
BENCHMARK(BM_ReleaseSelection)->DenseRange(0, 1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// One "apply" call through the dispatcher; seconds to its reply.
double dispatch_apply(const app::model::AppHandle& app, int path, std::size_t& bytes) {
  auto promise = std::make_shared<std::promise<std::size_t>>();
  auto answered = promise->get_future();
  app::calls::Invoke call;
  call.window = "main";
  call.command = "apply";
  const app::engine::Controls c = controls_of(path);
  call.payload = nlohmann::json{{"controls", {{"loudness_db", c.loudness_db}, {"low_db", c.low_db},
                                              {"mid_db", 0.0}, {"high_db", 0.0}}}};
  call.reply = app::calls::Reply("apply", [promise](app::calls::Answer a) {
    auto* b = std::get_if<app::calls::BytesAnswer>(&a);
    promise->set_value(b ? b->bytes.size() : 0);
  });
  const auto began = Clock::now();
  if (!app::commands::dispatch(app, call)) std::abort();
  bytes = answered.get();
  return std::chrono::duration<double>(Clock::now() - began).count();
}

void BM_Apply(benchmark::State& state) {
  const int path = static_cast<int>(state.range(0));
  std::vector<double> times, masters;
  app::model::ReleaseJson last;
  for (auto _ : state) {
    auto app = app::model::make_handle(std::make_shared<app::model::AppState>(focused()),
                                [](std::string_view, std::string_view) -> core::Result<void> { return {}; });
    std::size_t bytes = 0;
    const auto began = Clock::now();
    const double seconds = dispatch_apply(app, path, bytes);
    state.SetIterationTime(seconds);
    times.push_back(seconds);
    if (bytes < 14'000'000) state.SkipWithError("apply did not answer the preview");
    // The master's lane that follows.
    for (;;) {
      if (app::model::lock(*app.state)->tracks[0].master_wave) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    masters.push_back(std::chrono::duration<double>(Clock::now() - began).count());
    {
      const app::model::ModelGuard m = app::model::lock(*app.state);
      if (m->session && m->session->last_release) last = *m->session->last_release;
    }
    // The meter worker finishes the master's meter off the clock.
    while (app.state.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  state.counters["median_s"] = median;
  state.counters["goal_s"] = path == 0 ? 1.2 : 2.0;
  std::sort(masters.begin(), masters.end());
  state.counters["master_s"] = masters[masters.size() / 2];
  state.counters["reply_anchors_s"] = fixture().reply_anchors_s[path];
  state.counters["overhead_s"] = median - fixture().reply_anchors_s[path];
  state.counters["replan_s"] = last.replan_s;
  state.counters["read_s"] = last.read_s;
  state.counters["refine_s"] = last.refine_s;
  state.counters["render_s"] = last.render_s;
  state.counters["preview_s"] = last.preview_s;
  state.counters["pack_s"] = last.pack_s;
  state.counters["total_s"] = last.total_s;
  state.SetLabel(path == 0 ? "loudness +1 dB" : "low +2 dB");
}
BENCHMARK(BM_Apply)->DenseRange(0, 1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // As the application does: large sample buffers in huge pages.
  tarvik::core::restart_with_huge_pages(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
