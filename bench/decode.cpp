// Decoding a 4-minute 24-bit 44.1 kHz stereo source into an AudioBuffer: FLAC
// (libFLAC, MD5 check off), WAV and AIFF (our readers), beside `flac -d` of the
// same FLAC to raw PCM on /dev/null, timed in the same run (wall clock, since
// the tool runs in a child process; `flac -d` also checks the MD5 sum).
// Counter "realtime": seconds of audio decoded per second of work.
// The "_cpu" pair compares processor time instead (ours: this thread's; the
// tool's: its process's user + system time), which holds on a busy machine
// where wall-clock figures are shared with whatever else runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/io/decode.hpp"

namespace {

using namespace tarvik;
namespace fs = std::filesystem;

constexpr double seconds = 240.0;

struct Files {
  test::TempDir dir;
  fs::path flac = dir.path / "mix.flac";
  fs::path wav = dir.path / "mix.wav";
  fs::path aiff = dir.path / "mix.aiff";
  Files() {
    const fs::path source = dir.path / "source.wav";
    auto mix = test::music_like(44100.0, seconds, 0.5, 1);
    test::write_float_wav(source, mix);
    const std::string q = "'" + source.string() + "'";
    test::run_tool("sox -D " + q + " -b 24 '" + wav.string() + "'");
    test::run_tool("sox -D " + q + " -b 24 '" + aiff.string() + "'");
    test::run_tool("flac -s -f -5 -o '" + flac.string() + "' '" + wav.string() + "'");
  }
};

const Files& files() {
  static const Files f;
  return f;
}

void report(benchmark::State& state) {
  state.counters["realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void decode(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    auto r = io::decode::read_audio_with_format(path);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  report(state);
}

void flac_ours(benchmark::State& state) { decode(state, files().flac); }
void wav_ours(benchmark::State& state) { decode(state, files().wav); }
void aiff_ours(benchmark::State& state) { decode(state, files().aiff); }

void flac_tool(benchmark::State& state) {
  const std::string command = "flac -d -s -f --force-raw-format --endian=little --sign=signed -o /dev/null '" +
                              files().flac.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("flac -d failed");
  }
  report(state);
}

void flac_ours_cpu(benchmark::State& state) { decode(state, files().flac); }

double children_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return s(u.ru_utime) + s(u.ru_stime);
}

void flac_tool_cpu(benchmark::State& state) {
  const std::string command = "exec flac -d -s -f --force-raw-format --endian=little --sign=signed -o /dev/null '" +
                              files().flac.string() + "'";
  for (auto _ : state) {
    const double before = children_cpu_seconds();
    if (std::system(command.c_str()) != 0) state.SkipWithError("flac -d failed");
    state.SetIterationTime(children_cpu_seconds() - before);
  }
  report(state);
}

void region_ours(benchmark::State& state) {
  // Ten seconds from the middle: the seek and the frames around it.
  for (auto _ : state) {
    auto r = io::decode::read_audio_region(files().flac, 44100 * 115, 44100 * 125);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["regions/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(flac_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(flac_tool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(flac_ours_cpu)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(flac_tool_cpu)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(wav_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(aiff_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(region_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  files();  // write the fixtures before anything is timed
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
