// The preview's arrival in the real window (the window probe's "arrival"
// scenario under its own Xvfb): a make of a 20 s and of a 90 s stereo mix
// (44.1 kHz, sox's pink noise), then the same 20 s preview asked for 9 times
// as a click does. Each arrival is the page's own log line, "ipc" (the ask
// to the bytes in hand, render included) plus "unpack" (the bytes to audio
// buffers ready to play), less the engine's render. Counters in ms: the
// make's first arrival and the median of the 9, beside the figures the
// path before this one gave on this machine, and the goal (render + 60 ms).
// "arrival_MBps": the preview's bytes over the median arrival, beside the
// shell's byte benchmark (bench/shell_bytes.cpp: 600–1100 MB/s here).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "probe_measures.hpp"
#include "referee.hpp"

namespace {

namespace fs = std::filesystem;

std::map<std::string, double> run_arrival(const fs::path& mix) {
  return tarvik::bench::probe_measures("WINDOW_PROBE_MIX='" + mix.string() + "' " + std::string(TARVIK_BUILD_DIR) +
                                           "/tarvik-app/tarvik_window_probe arrival --bound=600 2>&1",
                                       true);
}

// The path before: the samples copied into the audio buffers as floats by
// a loop over every sample, a new ArrayBuffer per reply filled from a
// mapping, new audio buffers per preview. (The samples are still packed
// interleaved; they now move as 32-bit words straight into the audio
// buffers' own channel data, which are reused.) Measured with this
// benchmark's scenario on this machine (8 cores, the probe on 4 of them,
// load 14.7–15.8), 2026-12-13.
struct Before {
  double first_ms, median_ms, unpack_median_ms;
};
const std::map<int, Before> before = {{20, {1417.5, 371.8, 99}}, {90, {2477.0, 558.2, 218}}};

constexpr double goal_ms = 60;

void BM_PreviewArrival(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  tarvik::test::TempDir dir;
  const fs::path mix = dir.path / "mix.wav";
  tarvik::test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + mix.string() + "' synth " + std::to_string(seconds) +
                         " pinknoise tremolo 0.5 60 vol 0.3 2>&1");
  std::map<std::string, double> m;
  for (auto _ : state) m = run_arrival(mix);
  const Before& old = before.at(seconds);
  state.counters["first_arrival_ms"] = m["first-arrival-ms"];
  state.counters["first_arrival_ms_before"] = old.first_ms;
  state.counters["arrival_ms"] = m["arrival-median-ms"];
  state.counters["arrival_ms_before"] = old.median_ms;
  state.counters["arrival_ms_goal"] = goal_ms;
  state.counters["unpack_ms"] = m["unpack-median-ms"];
  state.counters["unpack_ms_before"] = old.unpack_median_ms;
  state.counters["render_ms"] = m["render-median-ms"];
  const double mb = m["preview-mb"];
  state.counters["preview_MB"] = mb;
  if (m["arrival-median-ms"] > 0) state.counters["arrival_MBps"] = mb / (m["arrival-median-ms"] / 1000);
  state.counters["arrival_MBps_before"] = mb / (old.median_ms / 1000);
  if (m.count("arrival-median-ms") == 0) state.SkipWithError("the probe reported no arrival");
  else if (m["arrival-median-ms"] > goal_ms) state.SkipWithError("the arrival takes more than the render + 60 ms");
}
BENCHMARK(BM_PreviewArrival)->Arg(20)->Arg(90)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
