// The Sound view's lanes and meters.
//   - BM_EmitWaveforms: one "waveforms" event of a 60-minute stereo track at
//     44.1 kHz (360,000 bins per channel on each lane) with both meters
//     (36,000 values per trace), handed to a sink that only takes its size.
//     Beside the whole emit: how long the model's lock was held, seen from
//     outside by a probe thread that takes and releases the lock without
//     pause and times each wait (its longest wait bounds the longest hold,
//     plus scheduling noise: a holder or a probe preempted on a busy
//     machine). Requirement: the lock held under 0.1 ms; the counters give
//     the longest wait, the 99.9th percentile and how many waits passed
//     100 µs.
//   - BM_Meter / BM_Libebur128Momentary: engine::meter of a 5-minute stereo
//     mix beside libebur128 computing the same traces on the same samples
//     (momentary loudness and each channel's true peak, read every 100 ms
//     hop). Goal: no slower. Counter "realtime": seconds of audio per second.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "signals.hpp"
#include "tarvik/app/commands/waveforms.hpp"
#include "tarvik/app/engine/meter.hpp"
#include "tarvik/core/chain/replan.hpp"

namespace {

using namespace tarvik;
using namespace tarvik::app;
using tarvik::app::commands::emit_waveforms;
using tarvik::app::model::AppHandle;
using tarvik::app::model::AppState;
using tarvik::app::model::MasterWave;
using tarvik::app::model::Model;
using tarvik::app::model::ModelGuard;
using tarvik::app::model::TrackEntry;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t hour_frames = 60ull * 60 * 44100;

std::shared_ptr<const core::analysis::Waveform> hour_lanes(float scale) {
  auto w = std::make_shared<core::analysis::Waveform>();
  w->sample_rate = 44100;
  w->frames_per_bin = 441;
  const std::size_t bins = hour_frames / 441;
  for (int c = 0; c < 2; ++c) {
    auto& pairs = w->peaks.emplace_back(bins);
    for (std::size_t i = 0; i < bins; ++i) {
      const float v = scale * static_cast<float>(0.5 + 0.45 * std::sin(0.0013 * static_cast<double>(i) + c));
      pairs[i] = {-v, v};
    }
  }
  return w;
}

std::shared_ptr<const engine::Meter> hour_meter(float level) {
  auto m = std::make_shared<engine::Meter>();
  m->hop_s = 0.1;
  m->window_s = 0.4;
  m->frames = 36000;
  for (std::size_t i = 0; i < m->frames; ++i) {
    m->momentary_lufs.push_back(level + static_cast<float>(std::sin(0.01 * static_cast<double>(i))));
    m->true_peak_dbtp.push_back(i % 50 == 0 ? std::nullopt : std::optional<float>(level + 12.5f));
  }
  return m;
}

std::shared_ptr<AppState> hour_model() {
  Model m;
  auto loaded = std::make_shared<engine::Loaded>();
  loaded->path = "/music/an hour.wav";
  loaded->total_frames = hour_frames;
  loaded->sample_rate = 44100;
  loaded->channels = 2;
  loaded->waveform = hour_lanes(0.9f);
  auto replan = std::make_shared<core::chain::preview::Replan>();
  replan->plan.target.lufs_i = -14.0;
  replan->plan.target.ceiling_dbtp = -1.0;
  TrackEntry& t = m.tracks.emplace_back(loaded->path);
  t.source_meter = hour_meter(-20.0f);
  t.master_wave = MasterWave{replan->plan, -14.0, hour_lanes(0.8f), hour_meter(-14.0f)};
  m.focused = 0;
  m.session.emplace();
  m.session->loaded = loaded;
  m.session->replan = replan;
  return std::make_shared<AppState>(std::move(m));
}

void BM_EmitWaveforms(benchmark::State& state) {
  auto sent = std::make_shared<std::size_t>(0);
  const AppHandle app = make_handle(hour_model(), [sent](std::string_view, std::string_view json) {
    *sent = json.size();
    return core::Result<void>{};
  });
  std::atomic<bool> stop{false};
  std::vector<double> waits_us;
  waits_us.reserve(1 << 22);
  std::jthread probe([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const auto before = Clock::now();
      { ModelGuard model = lock(*app.state); }
      waits_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
      std::this_thread::yield();
    }
  });
  for (auto _ : state) emit_waveforms(app);
  stop = true;
  probe.join();
  std::sort(waits_us.begin(), waits_us.end());
  state.counters["payload_MB"] = static_cast<double>(*sent) / 1e6;
  state.counters["lock_wait_max_us"] = waits_us.empty() ? 0.0 : waits_us.back();
  state.counters["lock_wait_p999_us"] = waits_us.empty() ? 0.0 : waits_us[waits_us.size() * 999 / 1000];
  state.counters["lock_waits"] = static_cast<double>(waits_us.size());
  state.counters["lock_waits_over_100us"] =
      static_cast<double>(waits_us.end() - std::upper_bound(waits_us.begin(), waits_us.end(), 100.0));
  state.counters["required_us"] = 100;
}
BENCHMARK(BM_EmitWaveforms)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const core::AudioBuffer& five_minutes() {
  static const core::AudioBuffer mix = test::music_like(44100, 300, 0.3, 11);
  return mix;
}

void BM_Meter(benchmark::State& state) {
  const core::AudioBuffer& mix = five_minutes();
  for (auto _ : state) {
    engine::Meter m = engine::meter(mix);
    benchmark::DoNotOptimize(m.frames);
  }
  state.counters["realtime"] = benchmark::Counter(300.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Meter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Libebur128Momentary(benchmark::State& state) {
  const core::AudioBuffer& mix = five_minutes();
  const std::size_t frames = mix.len();
  std::vector<double> interleaved(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved[2 * i] = mix.channels[0][i];
    interleaved[2 * i + 1] = mix.channels[1][i];
  }
  const std::size_t hop = 4410;
  for (auto _ : state) {
    ebur128_state* st = ebur128_init(2, 44100, EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> loudness, peak;
    loudness.reserve(frames / hop + 1);
    peak.reserve(frames / hop + 1);
    for (std::size_t at = 0; at < frames; at += hop) {
      const std::size_t n = std::min(hop, frames - at);
      ebur128_add_frames_double(st, interleaved.data() + 2 * at, n);
      double m = 0.0, p0 = 0.0, p1 = 0.0;
      ebur128_loudness_momentary(st, &m);
      ebur128_prev_true_peak(st, 0, &p0);
      ebur128_prev_true_peak(st, 1, &p1);
      loudness.push_back(static_cast<float>(m));
      peak.push_back(static_cast<float>(20.0 * std::log10(std::max(p0, p1))));
    }
    ebur128_destroy(&st);
    benchmark::DoNotOptimize(loudness.data());
    benchmark::DoNotOptimize(peak.data());
  }
  state.counters["realtime"] = benchmark::Counter(300.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Libebur128Momentary)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
