// A 14 MB byte reply (20 s of stereo preview, both sides, 32-bit float)
// travelling from a command to the page as an ArrayBuffer, timed in the page
// (best of 12) by the shell's probe under Xvfb. Counters in MB/s: the
// shared-memory route the shell uses, the loopback HTTP route beside it, and
// the page scheme's fetch for reference. Requirement: ≥ 500 MB/s. Then the
// first window's draw from process start, with compositing on and off, and
// the memory of the UI and web processes. Requirement: under 1 s.
#include <benchmark/benchmark.h>

#include "probe_measures.hpp"

#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

std::map<std::string, double> run_probe(const std::string& args) {
  return tarvik::bench::probe_measures(std::string(TARVIK_BUILD_DIR) + "/tarvik-app/tarvik_shell_probe " + args + " 2>&1");
}

void BM_ShellByteReply(benchmark::State& state) {
  std::map<std::string, double> shared, loopback;
  for (auto _ : state) {
    shared = run_probe("bench");
    loopback = run_probe("bench --bytes=loopback");
  }
  state.counters["shared_memory_MBps"] = shared["reply-bytes-mb-per-s"];
  state.counters["loopback_http_MBps"] = loopback["reply-bytes-mb-per-s"];
  state.counters["scheme_fetch_MBps"] = shared["scheme-fetch-mb-per-s"];
  state.counters["required_MBps"] = 500;
  if (shared["reply-bytes-mb-per-s"] < 500) state.SkipWithError("the shared-memory route is under 500 MB/s");
}
BENCHMARK(BM_ShellByteReply)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ShellFirstDraw(benchmark::State& state) {
  std::map<std::string, double> on, off;
  for (auto _ : state) {
    on = run_probe("startup");
    off = run_probe("startup --compositing=off");
  }
  state.counters["first_draw_ms_compositing"] = on["first-draw-ms"];
  state.counters["first_draw_ms_no_compositing"] = off["first-draw-ms"];
  state.counters["ui_MiB_compositing"] = on["ui-process-mib"];
  state.counters["web_MiB_compositing"] = on["web-processes-mib"];
  state.counters["ui_MiB_no_compositing"] = off["ui-process-mib"];
  state.counters["web_MiB_no_compositing"] = off["web-processes-mib"];
  state.counters["required_first_draw_ms"] = 1000;
  // The application runs without compositing (startup::window_config::shell_config).
  if (!(off["first-draw-ms"] > 0 && off["first-draw-ms"] < 1000)) {
    state.SkipWithError("the first window without compositing was not drawn within 1 s");
  }
}
BENCHMARK(BM_ShellFirstDraw)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
