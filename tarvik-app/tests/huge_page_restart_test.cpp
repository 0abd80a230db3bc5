// The command line's restart for huge pages, seen from outside: a headless
// run started without glibc's huge-page tunable runs on as the same process
// with it added to GLIBC_TUNABLES (after any tunables it was given), its
// arguments unchanged; a tunable already given, in any form, is left as it
// is. The tests' own runs start with the tunable given (program_run.hpp), so
// these runs are started here, by hand.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "program_run.hpp"
#include "referee.hpp"

extern char** environ;

namespace {

using namespace tarvik;
namespace fs = std::filesystem;

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The GLIBC_TUNABLES entry of a running process' environment; "(none)"
// without one, empty when it cannot be read. glibc splits the entry where it
// lies as it reads it, a NUL in place of each ':' (2.36 does), so the
// tunables that follow it as entries of their own are joined back.
std::string tunables_of(pid_t pid) {
  const std::string environment = text_of("/proc/" + std::to_string(pid) + "/environ");
  if (environment.empty()) return "";
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < environment.size();) {
    const std::size_t end = environment.find('\0', at);
    entries.push_back(environment.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].starts_with("GLIBC_TUNABLES=")) continue;
    std::string tunables = entries[i].substr(15);
    while (++i < entries.size() && entries[i].starts_with("glibc.")) tunables += ":" + entries[i];
    return tunables;
  }
  return "(none)";
}

TEST(HugePageRestart, TheCommandLineRunsOnWithTheTunableAddedAndItsArgumentsKept) {
  test::TempDir dir;
  // Long enough that the export is still writing when its analysis line is
  // out: by then any restart has been made.
  const fs::path mix = dir.path / "a name with spaces.wav";
  const auto made = test::run_program("", test::demo_tool, {mix.string(), "--seconds", "30", "--rate", "44100"},
                                      dir.path);
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* given;  // GLIBC_TUNABLES started with; nullptr for none
    std::string seen;   // what the process runs with once analysed
  };
  const Case cases[] = {
      {nullptr, "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=8", "glibc.malloc.arena_max=8:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given ? c.given : "(none)");
    const fs::path out = dir.path / ("out " + std::to_string(++n));
    const fs::path said = dir.path / ("said " + std::to_string(n) + ".txt");
    std::vector<std::string> entries;
    if (c.given) entries.push_back(std::string("GLIBC_TUNABLES=") + c.given);
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) entries.emplace_back(*e);
    const pid_t pid = test::start_in_environment(
        test::app_program, {"--headless", "export", mix.string(), out.string()}, said, entries);
    ASSERT_GT(pid, 0);
    // The analysis line, or the end of the run: bounded to two minutes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    bool ended = false;
    while (text_of(said).find("analyse:") == std::string::npos && std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string seen = ended ? "" : tunables_of(pid);
    if (!ended) ::waitpid(pid, &status, 0);
    EXPECT_FALSE(ended) << "the run ended before its analysis line was seen: " << text_of(said);
    EXPECT_EQ(seen, c.seen);
    // The arguments came through the restart: the files are named after the
    // source and written where asked.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text_of(said);
    EXPECT_TRUE(fs::exists(out / "a name with spaces master 24-44.1.wav")) << text_of(said);
  }
}

}  // namespace
