// The command-line release mode end to end: 4 tracks of 3 minutes (44.1 kHz
// stereo FLAC) analysed, scanned and exported to the default deliveries with
// 1, 2 and 4 tracks at a time. Counters: "realtime" (seconds of audio per
// second of work), "speedup" (against one track at a time, measured first),
// "identical" (1 when every file written equals, byte for byte, the one
// written one track at a time) and "cores".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_audio.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/headless/release_mode.hpp"
#include "tarvik/app/runtime/pool.hpp"
#include "tarvik/core/huge_pages.hpp"
#include "tarvik/io/write.hpp"

namespace {

using namespace tarvik;
namespace fs = std::filesystem;

constexpr double rate = 44100;
constexpr double seconds = 180;
constexpr std::size_t tracks = 4;

struct Fixture {
  test::TempDir dir;
  std::vector<std::string> files;
  Fixture() {
    for (const fs::path& file : bench::write_album(dir.path / "album", tracks, rate, seconds)) files.push_back(file.string());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> bytes;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    bytes[entry.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
  }
  return bytes;
}

// Runs the release mode with its standard output and error silenced.
bool release_quietly(const std::vector<std::string>& args) {
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY);
  const int out = ::dup(1), err = ::dup(2);
  ::dup2(null, 1);
  ::dup2(null, 2);
  const auto result = app::headless::headless_release(args);
  std::fflush(stdout);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
  ::close(null);
  return result.has_value();
}

double one_job_seconds = 0.0;
std::map<std::string, std::string> one_job_files;

void BM_headless_release(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto jobs = state.range(0);
  double total_s = 0.0;
  bool identical = true;
  for (auto _ : state) {
    const fs::path out = f.dir.path / ("out-" + std::to_string(jobs));
    fs::remove_all(out);
    std::vector<std::string> args{out.string(), "--jobs", std::to_string(jobs), "--"};
    args.insert(args.end(), f.files.begin(), f.files.end());
    const auto began = std::chrono::steady_clock::now();
    if (!release_quietly(args)) state.SkipWithError("the release failed");
    total_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.PauseTiming();
    auto written = folder_bytes(out);
    if (jobs == 1 && one_job_files.empty()) one_job_files = written;
    identical = identical && written == one_job_files;
    fs::remove_all(out);
    state.ResumeTiming();
  }
  const double per_run = total_s / static_cast<double>(state.iterations());
  if (jobs == 1) one_job_seconds = per_run;
  if (one_job_seconds > 0.0) state.counters["speedup"] = one_job_seconds / per_run;
  state.counters["realtime"] =
      benchmark::Counter(seconds * tracks * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["identical"] = identical ? 1.0 : 0.0;
  state.counters["files"] = static_cast<double>(one_job_files.size());
  state.counters["cores"] = app::runtime::available_cores();
}

}  // namespace

BENCHMARK(BM_headless_release)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) {
  tarvik::core::restart_with_huge_pages(argv);
  benchmark::Initialize(&argc, argv);
  fixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
