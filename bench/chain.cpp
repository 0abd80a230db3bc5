// The whole analysis of a 4-minute 44.1 kHz stereo mix toward the streaming
// target (shaping, gain search on the limiter trace, the master render),
// beside ffmpeg's two-pass loudnorm on the same file in the same run (pass 1
// measuring, pass 2 writing a WAV). Counter "realtime": seconds of audio per
// second of work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "loudnorm.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/engine/targets.hpp"
#include "tarvik/core/analysis/loudness.hpp"
#include "tarvik/core/chain/analysis.hpp"
#include "tarvik/core/chain/gain_search.hpp"
#include "tarvik/core/huge_pages.hpp"

namespace {

using namespace tarvik;

constexpr double rate = 44100.0;
constexpr double seconds = 240.0;

const core::AudioBuffer& mix() {
  static const core::AudioBuffer buf = test::music_like(rate, seconds, 0.4, 1);
  return buf;
}

const std::filesystem::path& wav() {
  static const test::TempDir dir;
  static const std::filesystem::path path = [] {
    const auto p = dir.path / "mix.wav";
    test::write_float_wav(p, mix());
    return p;
  }();
  return path;
}

void report(benchmark::State& state) {
  state.counters["realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void whole_analysis(benchmark::State& state) {
  const core::chain::Target target = app::engine::Profile{app::engine::Profile::streaming}.preset();
  for (auto _ : state) {
    auto [master, analysis] = core::chain::preview::analyse(mix(), target, 3.0);
    benchmark::DoNotOptimize(master.channels.data());
    state.counters["lufs"] = analysis.report.lufs.value_or(0.0);
    state.counters["passes"] = analysis.report.gain_choice;
    state.counters["candidates"] = static_cast<double>(analysis.report.candidates.size());
    state.counters["cache_mb"] = static_cast<double>(analysis.cache_bytes()) / 1e6;
  }
  report(state);
}

// The gain search alone on the unshaped mix: the traced pass, the predictions
// and the second render when one is needed.
void gain_search_only(benchmark::State& state) {
  const core::chain::preview::GainSearchInput input{-14.0, -1.0, 3.0, false, {250.0, 2000.0}};
  for (auto _ : state) {
    auto s = core::chain::preview::search_gain(mix(), input, nullptr, nullptr);
    benchmark::DoNotOptimize(s.channels.data());
  }
  report(state);
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    pclose(pipe);
  }
  return out;
}

void ffmpeg_loudnorm_two_pass(benchmark::State& state) {
  const std::string in = wav().string();
  const std::string out = (wav().parent_path() / "loudnorm.wav").string();
  const std::string& aim = test::loudnorm_aim;
  for (auto _ : state) {
    const std::string pass1 =
        run("ffmpeg -hide_banner -nostats -i '" + in + "' -af " + aim + ":print_format=json -f null -");
    const std::string filter = test::loudnorm_second_pass(pass1);
    run("ffmpeg -hide_banner -nostats -y -i '" + in + "' -af " + filter + " -ar 44100 -c:a pcm_f32le '" + out + "'");
  }
  report(state);
}

BENCHMARK(whole_analysis)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(gain_search_only)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ffmpeg_loudnorm_two_pass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
  // As the application does: large sample buffers in huge pages.
  tarvik::core::restart_with_huge_pages(argv);
  wav();  // generate the mix and its file before any timing starts
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
