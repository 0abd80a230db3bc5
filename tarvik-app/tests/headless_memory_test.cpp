// A source too large for the memory left: under an address-space limit the
// command-line export of a long mix fails with exit 1 and the sentence of the
// step whose allocation could not be made, never a crash or a kill, and
// leaves no file under a final name that is not whole. The same limit exports
// a short mix: the size, not the limit, is what fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_run.hpp"
#include "referee.hpp"

namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;

// The limit in KiB (ulimit -v): room for the program and a short mix, not
// for the copies a 10-minute mix needs while it is analysed.
constexpr const char* limit = "ulimit -v 1200000; exec timeout 120 ";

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

}  // namespace
}  // namespace tarvik::app::headless
