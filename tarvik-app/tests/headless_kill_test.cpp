// A release killed at random moments: whatever stands under a final name is
// a whole, tagged file that the independent readers accept; a rerun into the
// same folder leaves no sibling of its own names behind.
#include <gtest/gtest.h>
#include <signal.h>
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


namespace tarvik::app::headless {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::quoted;

// Starts the program with its output thrown away; its process id.
pid_t start(const std::vector<std::string>& args) { return test::start_quietly(test::app_program, args); }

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

std::uint32_t le32_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8) |
         (static_cast<std::uint8_t>(b[at + 2]) << 16) | (std::uint32_t{static_cast<std::uint8_t>(b[at + 3])} << 24);
}
std::uint32_t be32_at(const std::string& b, std::size_t at) {
  return (std::uint32_t{static_cast<std::uint8_t>(b[at])} << 24) | (static_cast<std::uint8_t>(b[at + 1]) << 16) |
         (static_cast<std::uint8_t>(b[at + 2]) << 8) | static_cast<std::uint8_t>(b[at + 3]);
}

// The masters checked so far, by name and inode, and the WAV and AIFF files
// among them kept for ffmpeg under a second name in `kept` (a hard link: the
// next run's rename over the same name leaves the file that was checked).
// They are opened by one ffmpeg at the end, which fails on any it cannot
// read and names it: an ffprobe per file cost about half the test's
// processor time in starting ffprobe alone, and an ffmpeg after each of the
// 22 runs about a quarter.
struct Checked {
  std::set<std::pair<std::string, ino_t>> seen;
  fs::path kept;
  std::string inputs, maps;
  int opened = 0;
};

// ffmpeg's read of every WAV and AIFF file kept so far, as one run.
void read_kept(const Checked& checked) {
  if (checked.opened > 0) test::run_tool("ffmpeg -v error -nostdin" + checked.inputs + checked.maps + " -f null -");
}

// Every master under a final name in `folder` (and below) not yet checked:
// whole for its reader, with its tags (the WAV and AIFF files read by
// read_kept). Returns how many were checked.
int check_finished(const fs::path& folder, Checked& checked) {
  int count = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const fs::path p = entry.path();
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !checked.seen.emplace(p.string(), st.st_ino).second) continue;
    const std::string ext = p.extension().string();
    if (ext == ".new") continue;  // a sibling: not a final name
    SCOPED_TRACE(p.string());
    if (ext == ".flac") {
      test::run_tool("flac --test --silent " + quoted(p.string()) + " 2>&1");
      EXPECT_NE(test::run_tool("metaflac --export-tags-to=- " + quoted(p.string())).find("TRACKNUMBER="),
                std::string::npos);
    } else if (ext == ".wav" || ext == ".aiff") {
      const fs::path kept = checked.kept / (std::to_string(checked.seen.size()) + " " + p.filename().string());
      std::error_code linked;
      fs::create_hard_link(p, kept, linked);
      EXPECT_FALSE(linked) << "cannot keep " << p << ": " << linked.message();
      checked.inputs += " -i " + quoted(kept.string());
      checked.maps += " -map " + std::to_string(checked.opened++) + ":a";
      const std::string b = bytes_of(p);
      if (b.size() <= 12) {
        ADD_FAILURE() << "a file of " << b.size() << " bytes under a final name";
        continue;
      }
      const bool wav = ext == ".wav";
      EXPECT_EQ(wav ? le32_at(b, 4) : be32_at(b, 4), b.size() - 8) << "the container's size names the whole file";
      EXPECT_NE(b.find(wav ? "LIST" : "ANNO"), std::string::npos) << "the tag chunk is there";
    } else {
      continue;
    }
    ++count;
  }
  return count;
}

// The files under final names in `folder` (and below), each with its inode.
std::set<std::pair<std::string, ino_t>> finals(const fs::path& folder) {
  std::set<std::pair<std::string, ino_t>> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    const fs::path p = it->path();
    if (p.extension() == ".new" || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.emplace(p.string(), st.st_ino);
  }
  return out;
}

// How many files in `folder` took a final name since `before` was taken.
int new_finals(const fs::path& folder, const std::set<std::pair<std::string, ino_t>>& before) {
  int count = 0;
  for (const auto& file : finals(folder)) count += before.contains(file) ? 0 : 1;
  return count;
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
  const auto began = Clock::now();
  const pid_t whole = start(args_for(dir.path / "whole"));
  ASSERT_GT(whole, 0);
  ASSERT_EQ(wait_bounded(whole, std::chrono::seconds(60)), 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  Checked checked;
  checked.kept = dir.path / "kept";
  fs::create_directories(checked.kept);
  const int masters = check_finished(dir.path / "whole", checked);
  ASSERT_GT(masters, 0);

  // The kills follow the run's own progress, not the clock (a loaded machine
  // once let every kill land before the first write): each waits until a
  // random count of masters has taken a final name in this run, then a
  // random few milliseconds more, so they fall among the writes, where a
  // name can be given too early.
  std::mt19937_64 gen(4620);
  std::uniform_int_distribution<int> after_masters(0, masters - 1);
  std::uniform_int_distribution<int> then_ms(0, 20);
  const auto out = dir.path / "killed";
  int finished_files = 0;
  int killed_while_writing = 0;
  for (int k = 0; k < 20; ++k) {
    const auto before = finals(out);
    const int wanted = after_masters(gen);
    const pid_t pid = start(args_for(out));
    ASSERT_GT(pid, 0);
    const auto until = Clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool ended = false;
    while (new_finals(out, before) < wanted && Clock::now() < until) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended) {  // it ended between two looks: a whole run
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(then_ms(gen)));
      if (new_finals(out, before) > 0) ++killed_while_writing;
      ::kill(pid, SIGKILL);
      wait_bounded(pid, std::chrono::seconds(30));
    }
    finished_files += check_finished(out, checked);
  }
  std::printf("20 kills (%d after the run's first master) over a %.2f s run of %d masters; %d new files under "
              "final names checked\n",
              killed_while_writing, seconds, masters, finished_files);
  EXPECT_GT(finished_files, 0) << "no kill fell among the writes";
  // A run to its end into the same folder leaves no sibling of its names.
  const pid_t last = start(args_for(out));
  ASSERT_EQ(wait_bounded(last, std::chrono::seconds(60)), 0);
  for (const auto& entry : fs::recursive_directory_iterator(out))
    EXPECT_NE(entry.path().extension(), ".new") << entry.path();
  check_finished(out, checked);
  read_kept(checked);
}

}  // namespace
}  // namespace tarvik::app::headless
