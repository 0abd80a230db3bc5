// The command-line program against inputs and arguments that once made it
// report a failure as success, spend out of all proportion to the input, or
// leave an incomplete file under a final name. Each case is made here from a
// generated file; a refusal is exit 1, one sentence, and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "referee.hpp"

namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;
using test::ProgramRun;
using test::quoted;

// Every run is bounded: a hang fails the case instead of the suite.
ProgramRun run(const std::vector<std::string>& args, const fs::path& scratch) {
  return test::run_program("timeout 120 ", test::app_program, args, scratch);
}

fs::path demo_mix(const fs::path& dir, const std::string& name, double seconds, double rate) {
  const auto path = dir / name;
  test::run_tool(quoted(test::demo_tool.string()) + " " + quoted(path.string()) + " --seconds " +
                 std::to_string(seconds) + " --rate " + std::to_string(rate));
  return path;
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

// A loudness no master under the ceiling can measure was chased with a gain
// of 150 dB and more, which the limiter cannot hold: the file went over its
// ceiling while the landing line read the target. It is refused before the
// analysis, and a loud but reachable target still lands under the ceiling.
TEST(HeadlessFaults, UnreachableLoudnessIsRefusedBeforeAnythingIsWritten) {
  test::TempDir dir;
  const auto input = demo_mix(dir.path, "mix.wav", 10, 48000);
  for (const char* loudness : {"150", "175", "300", "6"}) {
    const auto out = dir.path / (std::string("out ") + loudness);
    const ProgramRun r = run({"--headless", "export", input.string(), out.string(), "--loudness", loudness, "--rows",
                              "24-48", "--containers", "wav"},
                             dir.path);
    EXPECT_EQ(r.status, 1) << loudness << ": " << r.out;
    EXPECT_EQ(r.err, "the target of " + std::to_string(std::stoi(loudness)) +
                         ".00 LUFS cannot be reached: no master of 2 channel(s) under the -1.0 dBTP ceiling measures "
                         "more than 5.82 LUFS\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out)) << loudness;
  }
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const auto out = dir.path / "loud";
  const ProgramRun r = run({"--headless", "export", input.string(), out.string(), "--loudness", "-3", "--rows", "24-48",
                            "--containers", "wav"},
                           dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(entries(out), 1u);
  const auto peak = test::ffmpeg_true_peak_dbtp(out / "mix master 24-48.wav");
  ASSERT_TRUE(peak.has_value());
  EXPECT_LE(*peak, -1.0 + 0.05) << "ffmpeg's true peak against the ceiling (its 4x oversampling reads a little high)";
}

}  // namespace
}  // namespace tarvik::app::headless
