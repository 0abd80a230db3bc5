// The whole command-line export of a 4-minute 44.1 kHz stereo mix (every row
// and container, with and without the MP3), timed beside its anchors in the
// same run: ffmpeg's two-pass loudnorm to one WAV, and `lame -b 320 -q 0` of
// the same audio. Counter "realtime": seconds of audio per second of work.
// After the run the two goals are printed as ratios of mean wall times: the
// export without MP3 against the loudnorm (goal under 1), the export with MP3
// against the lame encode alone (goal at most 1.5), and beside the latter the
// floor that the MP3 loop's sequential encodes set.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "loudnorm.hpp"
#include "referee.hpp"
#include "tarvik/core/huge_pages.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double seconds = 240;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "failed: %s\n%s\n", command.c_str(), out.c_str());
    std::abort();
  }
  return out;
}

const fs::path& mix() {
  static tarvik::test::TempDir dir;
  static const fs::path path = [] {
    const fs::path p = dir.path / "mix.wav";
    run("'" + (fs::path(TARVIK_BUILD_DIR) / "tools" / "make_demo_mix").string() + "' '" + p.string() +
        "' --seconds 240 --rate 44100");
    return p;
  }();
  return path;
}

// Mean wall seconds per iteration of each benchmark, for the ratios.
std::map<std::string, double>& means() {
  static std::map<std::string, double> m;
  return m;
}

// The last output of each export command, for the MP3 loop's encode count.
std::map<std::string, std::string>& outputs() {
  static std::map<std::string, std::string> m;
  return m;
}

// The number after `key` in the command's output, 0 when absent.
double number_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  return at == std::string::npos ? 0.0 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// Runs the command once per iteration and keeps its mean wall time.
void timed(benchmark::State& state, const std::string& name, const auto& once) {
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    once();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  means()[name] = total / static_cast<double>(state.iterations());
  state.counters["realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void export_command(benchmark::State& state, const std::string& name, const std::string& extra) {
  const std::string program = (fs::path(TARVIK_BUILD_DIR) / "tarvik-app" / "tarvik-app").string();
  const fs::path out = mix().parent_path() / "masters";
  timed(state, name, [&] {
    fs::remove_all(out);
    outputs()[name] = run("'" + program + "' --headless export '" + mix().string() + "' '" + out.string() + "'" + extra);
  });
}

void whole_export(benchmark::State& state) { export_command(state, "export", ""); }
void whole_export_with_mp3(benchmark::State& state) { export_command(state, "export_mp3", " --mp3"); }

void ffmpeg_loudnorm_two_pass(benchmark::State& state) {
  const std::string in = mix().string();
  const std::string out = (mix().parent_path() / "loudnorm.wav").string();
  const std::string& aim = tarvik::test::loudnorm_aim;
  timed(state, "loudnorm", [&] {
    const std::string pass1 =
        run("ffmpeg -hide_banner -nostats -i '" + in + "' -af " + aim + ":print_format=json -f null -");
    const std::string filter = tarvik::test::loudnorm_second_pass(pass1);
    run("ffmpeg -hide_banner -nostats -y -i '" + in + "' -af " + filter + " -ar 44100 -c:a pcm_s24le '" + out + "'");
  });
}

void lame_320(benchmark::State& state) {
  const std::string out = (mix().parent_path() / "lame.mp3").string();
  timed(state, "lame", [&] { run("lame --quiet -b 320 -q 0 '" + mix().string() + "' '" + out + "'"); });
}

BENCHMARK(whole_export)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ffmpeg_loudnorm_two_pass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(whole_export_with_mp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(lame_320)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  tarvik::core::restart_with_huge_pages(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& m = means();
  if (m.contains("export") && m.contains("loudnorm")) {
    std::printf("export without MP3 / ffmpeg two-pass loudnorm: %.2f (goal: under 1)\n",
                m.at("export") / m.at("loudnorm"));
  }
  if (m.contains("export_mp3") && m.contains("lame")) {
    std::printf("export with MP3 / lame -b 320 -q 0: %.2f (goal: at most 1.5)\n", m.at("export_mp3") / m.at("lame"));
    // Each encode of the MP3 loop is one whole LAME encode at the same
    // settings, and a re-encode needs the decoded peak of the encode before
    // it, so the encodes cannot overlap: the loop alone costs about its
    // encode count times the lame anchor, before loading and analysis.
    const std::string& text = outputs()["export_mp3"];
    const double encodes = number_after(text, "mp3: ");
    const double analyse = number_after(text, "analyse: ");
    std::printf("the MP3 loop made %.0f encode(s); floor (analysis %.1f s + %.0f x lame) / lame: %.2f\n", encodes,
                analyse, encodes, (analyse + encodes * m.at("lame")) / m.at("lame"));
  }
}
