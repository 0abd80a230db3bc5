// A release killed at random moments: whatever stands under a final name is
// a whole, tagged file that the independent readers accept; a rerun into the
// same folder leaves no sibling of its own names behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "program_run.hpp"
#include "referee.hpp"

extern char** environ;

namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::quoted;

// Starts the program with its output thrown away; its process id.
pid_t start(const std::vector<std::string>& args) {
  std::vector<std::string> all{test::app_program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Waits for the child at most `limit`; its exit status, or -1 when it had to
// be killed or did not exit normally.
int wait_bounded(pid_t pid, std::chrono::duration<double> limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (Clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the run did not end within its bound";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8) |
         (static_cast<std::uint8_t>(b[at + 2]) << 16) | (std::uint32_t{static_cast<std::uint8_t>(b[at + 3])} << 24);
}
std::uint32_t be32(const std::string& b, std::size_t at) {
  return (std::uint32_t{static_cast<std::uint8_t>(b[at])} << 24) | (static_cast<std::uint8_t>(b[at + 1]) << 16) |
         (static_cast<std::uint8_t>(b[at + 2]) << 8) | static_cast<std::uint8_t>(b[at + 3]);
}

// Every master under a final name in `folder` (and below) not in `seen`
// (by name and inode): whole for its reader, with its tags. Returns how many
// were checked.
int check_finished(const fs::path& folder, std::set<std::pair<std::string, ino_t>>& seen) {
  int checked = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const fs::path p = entry.path();
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !seen.emplace(p.string(), st.st_ino).second) continue;
    const std::string ext = p.extension().string();
    if (ext == ".new") continue;  // a sibling: not a final name
    SCOPED_TRACE(p.string());
    if (ext == ".flac") {
      test::run_tool("flac --test --silent " + quoted(p.string()) + " 2>&1");
      EXPECT_NE(test::run_tool("metaflac --export-tags-to=- " + quoted(p.string())).find("TRACKNUMBER="),
                std::string::npos);
    } else if (ext == ".wav" || ext == ".aiff") {
      test::run_tool("ffprobe -v error -show_entries stream=duration -of csv=p=0 " + quoted(p.string()));
      const std::string b = bytes_of(p);
      if (b.size() <= 12) {
        ADD_FAILURE() << "a file of " << b.size() << " bytes under a final name";
        continue;
      }
      const bool wav = ext == ".wav";
      EXPECT_EQ(wav ? le32(b, 4) : be32(b, 4), b.size() - 8) << "the container's size names the whole file";
      EXPECT_NE(b.find(wav ? "LIST" : "ANNO"), std::string::npos) << "the tag chunk is there";
    } else {
      continue;
    }
    ++checked;
  }
  return checked;
}

TEST(HeadlessKill, KilledReleaseLeavesOnlyWholeTaggedFilesUnderFinalNames) {
  if (!test::have_tool("flac") || !test::have_tool("ffprobe") || !test::have_tool("metaflac"))
    GTEST_SKIP() << "flac, metaflac or ffprobe missing";
  test::TempDir dir;
  std::vector<std::string> inputs;
  for (const char* name : {"one.wav", "two.wav"}) {
    const auto path = dir.path / name;
    test::run_tool(quoted(test::demo_tool.string()) + " " + quoted(path.string()) + " --seconds 3 --rate 48000");
    inputs.push_back(path.string());
  }
  const auto args_for = [&](const fs::path& out) {
    std::vector<std::string> args{"--headless", "release", out.string(), "--rows", "16-44.1,24-48", "--"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return args;
  };
  // The whole run's length places the kills over all of it.
  const auto began = Clock::now();
  const pid_t whole = start(args_for(dir.path / "whole"));
  ASSERT_GT(whole, 0);
  ASSERT_EQ(wait_bounded(whole, std::chrono::seconds(60)), 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::set<std::pair<std::string, ino_t>> seen;
  EXPECT_GT(check_finished(dir.path / "whole", seen), 0);

  std::mt19937_64 gen(4620);
  std::uniform_real_distribution<double> moment(0.2 * seconds, 1.05 * seconds);
  const auto out = dir.path / "killed";
  int finished_files = 0;
  for (int k = 0; k < 20; ++k) {
    const pid_t pid = start(args_for(out));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(moment(gen)));
    ::kill(pid, SIGKILL);
    wait_bounded(pid, std::chrono::seconds(30));
    finished_files += check_finished(out, seen);
  }
  std::printf("20 kills over a %.2f s run; %d new files under final names checked\n", seconds, finished_files);
  // A run to its end into the same folder leaves no sibling of its names.
  const pid_t last = start(args_for(out));
  ASSERT_EQ(wait_bounded(last, std::chrono::seconds(60)), 0);
  for (const auto& entry : fs::recursive_directory_iterator(out))
    EXPECT_NE(entry.path().extension(), ".new") << entry.path();
  check_finished(out, seen);
}

}  // namespace
}  // namespace tarvik::app::headless
