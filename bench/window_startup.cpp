// The window's start-up: process start to the first frame of the page, the
// application's own start-up (the window probe: model, settings, the shell
// wired with the window's configuration) beside the bare shell's (the shell
// probe, same compositing), alternated in one run so both see the same
// machine; medians of 5. Requirements: under 1 s, within 0.1 s of the bare
// shell.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

double first_draw_ms(const std::string& program_and_args) {
  std::string command = std::string(TARVIK_BUILD_DIR) + "/tarvik-app/" + program_and_args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double found = -1;
  std::array<char, 4096> buf;
  while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) {
    std::istringstream line(buf.data());
    std::string word, name;
    double value = 0;
    if (line >> word >> name >> value && word == "measure" && name == "first-draw-ms") found = value;
  }
  pclose(pipe);
  return found;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

void BM_WindowStartup(benchmark::State& state) {
  std::vector<double> app, bare;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      app.push_back(first_draw_ms("tarvik_window_probe startup"));
      bare.push_back(first_draw_ms("tarvik_shell_probe startup --compositing=off"));
    }
  }
  const double a = median(app), b = median(bare);
  state.counters["first_draw_ms_startup"] = a;
  state.counters["first_draw_ms_bare_shell"] = b;
  state.counters["difference_ms"] = a - b;
  state.counters["required_first_draw_ms"] = 1000;
  state.counters["required_difference_ms"] = 100;
  if (a < 0 || b < 0) state.SkipWithError("a probe reported no first frame");
  else if (a >= 1000) state.SkipWithError("the start-up's first frame takes 1 s or more");
  else if (a - b >= 100) state.SkipWithError("the start-up is 0.1 s or more behind the bare shell");
}
BENCHMARK(BM_WindowStartup)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
