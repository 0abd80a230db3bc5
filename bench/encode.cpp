// Master encoders and the rate converter on one minute of a stereo mix,
// each beside the command-line tool doing the same job in the same run:
// FLAC 24-bit writing vs `flac -5`, 320 kbit/s MP3 vs `lame -b 320 -q 0`,
// 48 → 44.1 kHz conversion vs `sox … rate -v`.
// Counter "realtime": seconds of audio per second of work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/io/mp3/lame.hpp"
#include "tarvik/io/resample.hpp"
#include "tarvik/io/write.hpp"

namespace {

using namespace tarvik;
namespace fs = std::filesystem;

constexpr double seconds = 60.0;

// The static initialiser creates the directory once, on the first call. The process id in its name
// keeps two runs at the same time from overwriting each other's files.
const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tarvik-bench-encode-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The first call generates both mixes, whichever rate it asks for, so main's first use already
// pays for the 48 kHz one. The rate is matched exactly: a value other than 44100.0 gets the 48 kHz
// mix.
const core::AudioBuffer& mix(double rate) {
  static const core::AudioBuffer at44 = test::music_like(44100.0, seconds, 0.5, 1);
  static const core::AudioBuffer at48 = test::music_like(48000.0, seconds, 0.5, 1);
  return rate == 44100.0 ? at44 : at48;
}

// Rounded 24-bit codes of the 44.1 kHz mix (no dither: only the writer is
// timed).
const std::vector<std::vector<std::int32_t>>& codes24() {
  static const std::vector<std::vector<std::int32_t>> codes = [] {
    std::vector<std::vector<std::int32_t>> c;
    for (const auto& ch : mix(44100.0).channels) {
      auto& out = c.emplace_back(ch.size());
      for (std::size_t i = 0; i < ch.size(); ++i) {
        // Full scale is 2^23, so 0.5 becomes 4194304. A sample of 1.0 scales to 8388608, one past
        // the largest 24-bit code, and is held at 8388607, while -1.0 fits exactly. The clamp
        // comes before the cast because converting an out-of-range double to an integer is
        // undefined.
        out[i] = static_cast<std::int32_t>(std::fmin(std::fmax(std::round(ch[i] * 8388608.0), -8388608.0), 8388607.0));
      }
    }
    return c;
  }();
  return codes;
}

void report(benchmark::State& state) {
  // kIsRate divides the total by the elapsed time: 10 iterations in 2 s give 60 × 10 / 2 = 300.
  state.counters["realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The time includes starting the shell and the tool, as well as the tool's own file reading. The
// shell parses the command, so callers put paths in single quotes.
void tool(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  }
  report(state);
}

void flac_24_ours(benchmark::State& state) {
  const fs::path out = scratch() / "ours.flac";
  for (auto _ : state) {
    // codes24() only returns its cached codes here, since main has already built them.
    auto r = io::write::write_codes(out, io::write::Container::Flac, codes24(), true, 44100.0);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  report(state);
}

// Reads the WAV that main wrote from the same codes as flac_24_ours. Without -f, flac would refuse
// to replace the previous iteration's output, and the second iteration would fail.
void flac_24_tool(benchmark::State& state) {
  tool(state,
       "flac -5 -s -f '" + (scratch() / "in24.wav").string() + "' -o '" + (scratch() / "tool.flac").string() + "'");
}

void wav_24_ours(benchmark::State& state) {
  const fs::path out = scratch() / "ours.wav";
  for (auto _ : state) {
    auto r = io::write::write_codes(out, io::write::Container::Wav, codes24(), true, 44100.0);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  report(state);
}

void aiff_24_ours(benchmark::State& state) {
  const fs::path out = scratch() / "ours.aiff";
  for (auto _ : state) {
    auto r = io::write::write_codes(out, io::write::Container::Aiff, codes24(), true, 44100.0);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  report(state);
}

void mp3_320_ours(benchmark::State& state) {
  for (auto _ : state) {
    // The encoder is constructed inside the loop, so its setup counts towards each iteration.
    auto r = io::mp3::Lame{320}.encode(mix(44100.0));
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  report(state);
}

void mp3_320_tool(benchmark::State& state) {
  tool(state,
       "lame -S -b 320 -q 0 '" + (scratch() / "in44f.wav").string() + "' '" + (scratch() / "tool.mp3").string() + "'");
}

void resample_48_to_44_ours(benchmark::State& state) {
  for (auto _ : state) {
    auto r = io::resample::resample(mix(48000.0), 44100.0);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  report(state);
}

void resample_48_to_44_tool(benchmark::State& state) {
  // The raw float output goes to /dev/null, so storing the result costs the tool no disk writes.
  tool(state, "sox '" + (scratch() / "in48f.wav").string() + "' -t f32 /dev/null rate -v 44100");
}

// Wall-clock time is needed throughout: the tools work in child processes, whose processor time
// the library does not count for this one.
BENCHMARK(flac_24_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(flac_24_tool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(wav_24_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(aiff_24_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(mp3_320_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(mp3_320_tool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(resample_48_to_44_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(resample_48_to_44_tool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Signals and the tools' input files are made before any timing starts.
  auto wav = io::write::write_codes(scratch() / "in24.wav", io::write::Container::Wav, codes24(), true, 44100.0);
  // Stops here because flac_24_tool has no input without this file.
  if (!wav) return 1;
  test::write_float_wav(scratch() / "in44f.wav", mix(44100.0));
  test::write_float_wav(scratch() / "in48f.wav", mix(48000.0));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs last, since the benchmarks read and write in this directory until they finish.
  fs::remove_all(scratch());
}
