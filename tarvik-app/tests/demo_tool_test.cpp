// The demo-mix maker's command line: a flag where the output path goes is
// answered with the usage, never taken as a file name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_run.hpp"
#include "referee.hpp"

namespace {

using namespace tarvik;
namespace fs = std::filesystem;

TEST(DemoMixTool, FlagsInPlaceOfThePathPrintTheUsage) {
  const test::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path);
  for (const std::string flag : {"--help", "-h", "--seconds"}) {
    const test::ProgramRun run = test::run_program("", test::demo_tool, {flag}, dir.path);
    EXPECT_EQ(run.status, 1) << flag;
    EXPECT_EQ(run.last_err(),
              "usage: make_demo_mix <out.wav> [--seconds <s>] [--rate <Hz>] [--gain <linear>] [--seed <n>]")
        << flag;
    EXPECT_FALSE(fs::exists(dir.path / flag)) << flag;
  }
  // An unknown flag after the path is refused the same way.
  const test::ProgramRun run = test::run_program("", test::demo_tool, {"x.wav", "--bogus", "1"}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(dir.path / "x.wav"));
  fs::current_path(before);
}

}  // namespace
