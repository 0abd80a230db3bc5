// A source too large for the memory left: under an address-space limit the
// command-line export of a long mix fails with exit 1 and the sentence of the
// step whose allocation could not be made, never a crash or a kill, and
// leaves no file under a final name that is not whole. The same limit exports
// a short mix: the size, not the limit, is what fails.
//
// A long 96 kHz mix exported from the command line stays within the memory
// its frames are said to need (export_peak_bytes_per_frame): a whole copy
// of the audio more than the design holds takes it over.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.hpp"
#include "referee.hpp"
#include "tarvik/app/engine/export.hpp"

namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;

// The limit in KiB (ulimit -v): room for the program and a short mix, not
// for a 10-minute mix as it is read and analysed (a limit it passes the
// analysis under would spend most of a minute before it fails).
constexpr const char* limit = "ulimit -v 900000; exec timeout 120 ";

void make_mix(const fs::path& path, int seconds, const fs::path& scratch) {
  const test::ProgramRun made =
      test::run_program("", test::demo_tool, {path.string(), "--seconds", std::to_string(seconds), "--rate", "44100"},
                        scratch);
  ASSERT_EQ(made.status, 0) << made.err;
}

TEST(HeadlessMemory, TooLargeForTheMemoryLeftFailsWithASentence) {
  test::TempDir dir;
  const fs::path long_mix = dir.path / "long mix.wav";
  make_mix(long_mix, 600, dir.path);
  const fs::path out = dir.path / "out";
  const test::ProgramRun r =
      test::run_program(limit, test::app_program, {"--headless", "export", long_mix.string(), out.string()}, dir.path);
  ASSERT_EQ(r.status, 1) << "a run that ran out of memory must end by its own sentence\n" << r.err;
  const std::string sentence = r.last_err();
  EXPECT_EQ(sentence.rfind("not enough memory to ", 0), 0u) << sentence;
  EXPECT_NE(sentence.find("long mix.wav"), std::string::npos) << sentence;
  // Files written before the failure are whole: only final names, each
  // written aside and renamed.
  if (fs::exists(out)) {
    for (const auto& entry : fs::directory_iterator(out)) {
      EXPECT_EQ(entry.path().string().find(".new"), std::string::npos) << entry.path();
      if (entry.path().extension() == ".flac")
        test::run_tool("flac --test --silent " + test::quoted(entry.path().string()) + " 2>&1");
    }
  }

  const fs::path short_mix = dir.path / "short mix.wav";
  make_mix(short_mix, 20, dir.path);
  const test::ProgramRun ok = test::run_program(
      limit, test::app_program, {"--headless", "export", short_mix.string(), (dir.path / "short").string()}, dir.path);
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// The most of its memory the program run with `args` had resident at once
// (its output discarded), in bytes, and its exit status (-1 when it did not
// exit). Read from the process's own high-water mark while it runs: the
// kernel's ru_maxrss of a child also counts the memory of this test process
// it started as, before the program replaced it. The mark only rises, so a
// reading missed between two looks is taken by the next one; only the last
// few milliseconds before the exit, when the files are already written, go
// unseen.
std::pair<double, int> peak_of(const fs::path& program, const std::vector<std::string>& args) {
  const pid_t pid = test::start_quietly(program, args);
  if (pid < 0) return {0.0, -1};
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  double peak = 0.0;
  int status = 0;
  for (;;) {
    std::ifstream in(status_path);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) peak = std::fmax(peak, std::stod(line.substr(6)) * 1024.0);
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {peak, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(HeadlessMemory, LongMixStaysWithinItsBound) {
  test::TempDir dir;
  // 60 s at 96 kHz: 5.76 million frames, so that a whole 64-bit stereo copy
  // (92 MB) stands well above what the program's own memory varies by.
  constexpr int seconds = 60;
  constexpr double rate = 96000.0;
  const fs::path long_mix = dir.path / "long.wav";
  const fs::path short_mix = dir.path / "short.wav";
  for (const auto& [path, length] : {std::pair{long_mix, seconds}, std::pair{short_mix, 1}}) {
    const test::ProgramRun made = test::run_program(
        "", test::demo_tool, {path.string(), "--seconds", std::to_string(length), "--rate", "96000"}, dir.path);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  const auto run = [&](const fs::path& mix, const char* out) {
    return peak_of(test::app_program,
                   {"--headless", "export", mix.string(), (dir.path / out).string(), "--containers", "flac"});
  };
  // The program's own memory: the same export of one second.
  const auto [base, base_status] = run(short_mix, "short");
  ASSERT_EQ(base_status, 0);
  const auto [peak, status] = run(long_mix, "long");
  ASSERT_EQ(status, 0);
  const double frames = seconds * rate;
  const double said = frames * static_cast<double>(engine::export_peak_bytes_per_frame(2));
  const double whole_copy = frames * 2 * 8;
  std::printf("peak %.0f MB, the program alone %.0f MB, its audio %.0f MB (said %.0f MB, a 64-bit copy %.0f MB)\n",
              peak / 1e6, base / 1e6, (peak - base) / 1e6, said / 1e6, whole_copy / 1e6);
  // Room for what the estimate leaves out (the read's measurements, buffers
  // of a block, a row admitted alone beyond its share, a file's encoded
  // frames), which varies by some 30 MB from run to run here: under one more
  // whole copy.
  EXPECT_LT(peak - base, said + whole_copy);
}

}  // namespace
}  // namespace tarvik::app::headless
