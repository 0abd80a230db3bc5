// A source too large for the memory left: under an address-space limit the
// command-line export of a long mix fails with exit 1 and the sentence of the
// step whose allocation could not be made, never a crash or a kill, and
// leaves no file under a final name that is not whole. The same limit exports
// a short mix: the size, not the limit, is what fails.
//
// A long 96 kHz mix exported from the command line stays within the memory
// its frames are said to need (export_peak_bytes_per_frame, one 64-bit
// copy): half a copy more than the design holds (the limiter's trace beside
// the shaped signal, a conversion held whole beside the master) takes it
// over. So does the club profile's, whose clipper measures its signal
// clipped without a copy.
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

// The most of its memory the program run with `args` had resident at once,
// in bytes, its exit status (-1 when it did not exit), and the most it had
// resident once the analysis was done (its line "analyse: …" on standard
// output, written to `out`), while it exported. The whole run's figure is
// read from the process's own high-water mark while it runs: the kernel's
// ru_maxrss of a child also counts the memory of this test process it
// started as, before the program replaced it. The mark only rises, so a
// reading missed between two looks is taken by the next one; only the last
// few milliseconds before the exit, when the files are already written, go
// unseen. The export's is the resident set looked at every 10 ms, each time
// after the output: what it holds lives for far longer (a conversion, a file
// being written), and the analysis has let its copies go before its line.
struct Peaks {
  double whole = 0.0;
  int status = 0;
  double export_only = 0.0;
};
Peaks peak_of(const fs::path& program, const std::vector<std::string>& args, const fs::path& out) {
  const pid_t pid = test::start_quietly(program, args, out);
  if (pid < 0) return {0.0, -1, 0.0};
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  Peaks peaks;
  bool exporting = false;
  for (;;) {
    if (!exporting) {
      std::ifstream lines(out);
      for (std::string line; std::getline(lines, line);) exporting |= line.rfind("analyse:", 0) == 0;
    }
    std::ifstream in(status_path);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) peaks.whole = std::fmax(peaks.whole, std::stod(line.substr(6)) * 1024.0);
      if (exporting && line.rfind("VmRSS:", 0) == 0)
        peaks.export_only = std::fmax(peaks.export_only, std::stod(line.substr(6)) * 1024.0);
    }
    if (::waitpid(pid, &peaks.status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  peaks.status = WIFEXITED(peaks.status) ? WEXITSTATUS(peaks.status) : -1;
  return peaks;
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
  const auto run = [&](const fs::path& mix, const char* out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--headless", "export", mix.string(), (dir.path / out).string(),
                                     "--containers", "flac"};
    args.insert(args.end(), more.begin(), more.end());
    return peak_of(test::app_program, args, dir.path / (std::string(out) + ".txt"));
  };
  // The program's own memory: the same export of one second.
  const Peaks base = run(short_mix, "short");
  ASSERT_EQ(base.status, 0);
  const Peaks peak = run(long_mix, "long");
  ASSERT_EQ(peak.status, 0);
  const double frames = seconds * rate;
  const double said = frames * static_cast<double>(engine::export_peak_bytes_per_frame(2));
  const double whole_copy = frames * 2 * 8;
  // The export: the master, its conversions and codes made a piece at a
  // time.
  const double exporting = whole_copy;
  std::printf("peak %.0f MB, the program alone %.0f MB, its audio %.0f MB (said %.0f MB, a 64-bit copy %.0f MB); "
              "exporting %.0f MB, its audio %.0f MB (said %.0f MB)\n",
              peak.whole / 1e6, base.whole / 1e6, (peak.whole - base.whole) / 1e6, said / 1e6, whole_copy / 1e6,
              peak.export_only / 1e6, (peak.export_only - base.whole) / 1e6, exporting / 1e6);
  // Room for what the estimate leaves out (the read's measurements, buffers
  // of a block, a file's encoded frames), which varies by some 30 MB from run
  // to run here, and the threads' pieces, about a third of a copy at this
  // length: under seven tenths of a copy more; the trace held beside the
  // shaped signal (half a copy) takes it over.
  EXPECT_LT(peak.whole - base.whole, said + 0.7 * whole_copy);
  // Room for the threads' buffers and what the measurements hold; a
  // conversion held whole (half a copy at 48 kHz) or the rows' codes held
  // whole take the export over.
  // (The short mix's export may end before it is looked at: the program's
  // own memory is its whole run's.)
  EXPECT_LT(peak.export_only - base.whole, exporting + 0.7 * whole_copy);

  // The club profile's clipper: its plan measures the signal clipped a piece
  // at a time, so the run holds what the default one holds; a clipped copy
  // of the shaped signal beside it (a whole copy) takes it over. Its MP3 is
  // encoded from its conversion and its decode measured a piece at a time:
  // the conversion held whole (half a copy) with the encoder's samples or
  // the whole decode beside it takes it over too.
  const Peaks club = run(long_mix, "club", {"--profile", "club", "--mp3"});
  ASSERT_EQ(club.status, 0);
  std::printf("club: peak %.0f MB, its audio %.0f MB\n", club.whole / 1e6, (club.whole - base.whole) / 1e6);
  EXPECT_LT(club.whole - base.whole, said + 0.7 * whole_copy);
}

}  // namespace
}  // namespace tarvik::app::headless
