// The self-test's backend in the window program: the idle watch in a child
// process, the placement lines, and the self-test's commands in the real
// window under a private Xvfb (the window probe's "self-test-commands" and
// "self-test-refusals" scenarios, their calls made by the page through the
// bridge and the dispatcher).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "probe_run.hpp"
#include "referee.hpp"
#include "signals.hpp"
#include "tarvik/app/selftest/idle_watch.hpp"
#include "tarvik/app/selftest/placement_log.hpp"

namespace {

using namespace std::chrono_literals;
using namespace probe_run;
namespace fs = std::filesystem;
namespace selftest = tarvik::app::selftest;

// Whole seconds since the epoch by the wall clock. The cast drops the fraction, so two readings
// 1.1 s apart can differ by 2 (10.9 reads 10, 12.0 reads 12) and readings 0.2 s apart can differ
// by 1.
std::uint64_t now_s() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// ---- the idle watch ----

TEST(IdleWatch, JudgesSilenceInWholeSecondsPastTheBound) {
  // The times are unsigned: for the row with last 2000 and now 1000 a plain now - last would wrap
  // to a huge silence and end the run, so the expected value there is none.
  struct Case {
    std::uint64_t last, now;
    std::optional<std::uint64_t> ended;  // the silence written, none: goes on
  };
  const Case cases[] = {
      {1000, 1900, std::nullopt},  // 900 s: exactly the bound still passes
      {1000, 1901, 901},           // 901 s ends the run
      {1000, 5000, 4000},
      {2000, 1000, std::nullopt},  // a last line later than now counts 0
      {0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.last) + " " + std::to_string(c.now));
    EXPECT_EQ(selftest::silence_past_bound(c.last, c.now, 900), c.ended);
  }
}

// The status tells three ends apart: 0 to 255 is the child's own exit code, -1 an end by a signal,
// and -2 a kill by in_child at its bound.
struct Child {
  int status = -1;
  double seconds = 0;  // until it ended or was killed
  std::string err;
};

// Runs `body` in a child process whose standard error is collected; killed
// after `bound`. The child never returns from `body` on its own account:
// leaving it exits 0.
Child in_child(const std::function<void()>& body, std::chrono::seconds bound) {
  // The pipe has to exist before the fork, so that both processes hold its ends; the child then
  // puts the write end in place of its standard error.
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) throw std::runtime_error("no pipe");
  const auto began = std::chrono::steady_clock::now();
  // The watch under test ends the whole process it runs in. In a forked copy that costs the child
  // alone, and the test process can read the exit code it left.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fd[1], 2);
    ::close(pipe_fd[0]);
    // The _exit that follows skips the exit handlers and destructors copied from the test process,
    // and does not flush its copied stdio buffers a second time.
    body();
    ::_exit(0);
  }
  ::close(pipe_fd[1]);
  Child child;
  // Polls without blocking, since a plain waitpid would hang with a stuck child and the bound
  // could not be applied.
  for (;;) {
    int status = 0;
    // This is asked before the bound is checked, so a child found ended keeps its own status even
    // when the bound has just passed.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    // SIGKILL cannot be caught, so the blocking waitpid after it returns soon and reaps the child.
    if (std::chrono::steady_clock::now() - began > bound) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      child.status = -2;
      break;
    }
    // The pause makes the measured time up to about 10 ms too long, which is small against the 3 s
    // limits the tests set.
    std::this_thread::sleep_for(10ms);
  }
  child.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  char buf[4096];
  // Reads to end of file, which comes because the parent closed its own write end after the fork
  // and the child's closed with its end. Reading starts after the child is gone, so what a body
  // writes has to fit in the pipe's buffer; a child blocked on a full pipe would run into the
  // bound.
  for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) child.err.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fd[0]);
  return child;
}

// At namespace scope so that the captureless lambdas can read it, and atomic because the watch's
// worker reads it while the body's thread writes. Each child changes its own copy; the test
// process's stays 0.
std::atomic<std::uint64_t> child_last_line{0};

// With a bound of 1, a silence of 1 still passes and the first whole-second value past it is 2,
// hence the "2 s" in the expected line. Truncated readings can reach that difference after little
// more than one real second, so the child should be gone well before 3 s.
TEST(IdleWatch, ASilentPageEndsTheRunWithOne) {
  Child c = in_child(
      [] {
        child_last_line = now_s();
        selftest::start_idle_watch({50ms, 1, [] { return child_last_line.load(); }});
        // Longer than the watch needs. If the watch failed to act, the body would return after 10
        // s and the child would exit 0, failing the status and time checks without the 20 s kill.
        std::this_thread::sleep_for(10s);
      },
      20s);
  EXPECT_EQ(c.status, 1) << c.err;
  EXPECT_LT(c.seconds, 3.0);
  EXPECT_TRUE(std::regex_match(c.err, std::regex(R"(\[page \d+\.\d{3}\] autotest: FAILED — the page said nothing for 2 s )"
                                                 R"(\(a blocked page, or a wait without a bound\); the run is ended )"
                                                 R"(here, exit 1\n)")))
      << c.err;
}

// The ten rounds last 3 s, about three times the bound, so a watch that ignored the fresh times
// would end the child. A line written at 10.9 and judged at 11.1 gives a silence of 1, which is
// not past the bound.
TEST(IdleWatch, APageThatKeepsLoggingLives) {
  Child c = in_child(
      [] {
        child_last_line = now_s();
        selftest::start_idle_watch({50ms, 1, [] { return child_last_line.load(); }});
        for (int i = 0; i < 10; ++i) {
          std::this_thread::sleep_for(300ms);
          child_last_line = now_s();
        }
      },
      20s);
  EXPECT_EQ(c.status, 0) << c.err;
  // A watch that is satisfied writes nothing at all to standard error.
  EXPECT_EQ(c.err, "");
}

// The function that gives the last line's time throws on the worker's thread. The watch must not
// vanish quietly and leave the run unbounded: it reports the panic, then the failure, and exits 1.
// regex_match covers the whole text, so order and absence of other output are checked too.
TEST(IdleWatch, APanicOfTheWatchEndsTheRunWithOne) {
  Child c = in_child(
      [] {
        selftest::start_idle_watch({50ms, 1, []() -> std::uint64_t { throw std::runtime_error("the clock broke"); }});
        std::this_thread::sleep_for(10s);
      },
      20s);
  EXPECT_EQ(c.status, 1) << c.err;
  EXPECT_LT(c.seconds, 3.0);
  EXPECT_TRUE(std::regex_match(
      c.err, std::regex(R"(\[thread\] the idle watch worker panicked: the clock broke; its state is cleared\n)"
                        R"(\[page \d+\.\d{3}\] autotest: FAILED — the idle watch panicked; the run has no bound, exit 1\n)")))
      << c.err;
}

// ---- the placement lines ----

TEST(PlacementLog, LinesAsTheyAreWritten) {
  // The pairs are the monitor's position and size, then the work area's position and size. The
  // empty name is written as «unnamed»; the second monitor lies left of the origin, and its work
  // area starts 27 px down and is 2160 - 27 = 2133 high.
  tarvik::app::shell::Monitor xvfb{"", {0, 0}, {1600, 1000}, {0, 0}, {1600, 1000}, 1};
  tarvik::app::shell::Monitor named{"DP-1", {-1920, 0}, {3840, 2160}, {-1920, 27}, {3840, 2133}, 2};
  struct Case {
    std::string line, expected;
  };
  // The seconds are written with three decimals, and a false last argument adds the closing "does
  // NOT fit" part. The size is passed as ready text, so a reason such as a window that is gone can
  // stand in its place.
  const Case cases[] = {
      {selftest::screen_line(12.5, "main", "at start", xvfb, selftest::reached_text(16, 16, 0), "1100 × 792", true),
       "[screen 12.500] main window, at start: monitor «unnamed» at (0, 0), 1600 × 1000 (work area at (0, 0), "
       "1600 × 1000; scale 1); the window's outer position (16, 16), reached (0 ms after the move), size 1100 × 792 "
       "(physical px)"},
      {selftest::screen_line(1.0, "main", "resized to a page of 1700 × 760", xvfb, selftest::reached_text(0, 16, 3),
                             "1700 × 792", false),
       "[screen 1.000] main window, resized to a page of 1700 × 760: monitor «unnamed» at (0, 0), 1600 × 1000 (work "
       "area at (0, 0), 1600 × 1000; scale 1); the window's outer position (0, 16), reached (3 ms after the move), "
       "size 1700 × 792 (physical px); it does NOT fit inside the work area"},
      {selftest::screen_line(2.25, "settings", "over the main window", named,
                             selftest::not_reached_text({16, 16}, {300, 200}), "unknown (the window settings is gone)",
                             true),
       "[screen 2.250] settings window, over the main window: monitor «DP-1» at (-1920, 0), 3840 × 2160 (work area "
       "at (-1920, 27), 3840 × 2133; scale 2); the window's outer position asked (16, 16) but read (300, 200): NOT "
       "reached in 2000 ms, size unknown (the window settings is gone) (physical px)"},
      {selftest::not_read_text({5, -7}, "the window about is gone"),
       "asked (5, -7), not read back: the window about is gone"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.expected);
}

// ---- the commands in the real window ----

// One "[screen …]" line of the output holding `part`, or "".
std::string screen_line_with(const std::string& output, const std::string& part) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[screen ") && line.find(part) != std::string::npos) return line;
  }
  // No pattern of the caller matches an empty string, so a line that was never written fails there
  // and shows as "[]" in the message.
  return "";
}

// A piece of a regular expression, joined into the patterns below, which is why its brackets are
// escaped. The monitor's name is left open while its place, size and scale are fixed.
const std::string xvfb_monitor = R"(monitor «[^»]*» at \(0, 0\), 1600 × 1000 \(work area at \(0, 0\), 1600 × 1000; scale 1\); )";

TEST(SelfTestWindow, CommandsAndPlacementsInTheRealWindow) {
  tarvik::test::TempDir dir;
  ProbeRun run = window_probe("self-test-commands", "TARVIK_AUTOTEST='" + dir.path.string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  // The names must equal the text after "ok " exactly. run_probe splits the output at line breaks,
  // so the clipboard texts are named with a written-out backslash and n; a real line break would
  // cut the name in two.
  expect_passed(run, {"clipboard-empty", "menu-view", "menu-view-case", "menu-view-invalid-args", "menu-log", "menu-once",
                      "clipboard \"a\\nb\"", "clipboard \"\u221214.0 LUFS, \u00e9\\n\"", "size-1400x900", "size-word",
                      "size-zero", "size-negative", "size-huge", "size-huge-shell-reason", "size-1700-wide",
                      "size-move-undone", "placements-done", "settings-opened", "main-visible", "main-hidden"});
  struct Line {
    std::string part;   // picks the line
    std::string shape;  // the whole line
  };
  // Times and delays are left open as digits, positions and sizes are fixed where the run
  // determines them. A page 1700 wide cannot fit a work area 1600 wide, so that line alone carries
  // the "does NOT fit" ending.
  const Line lines[] = {
      {"main window, at start:", R"(\[screen \d+\.\d{3}\] main window, at start: )" + xvfb_monitor +
                                     R"(the window's outer position \(16, 16\), reached \(\d+ ms after the move\), size )"
                                     R"(1100 × 792 \(physical px\))"},
      {"resized to a page of 1400 × 900:", R"(\[screen \d+\.\d{3}\] main window, resized to a page of 1400 × 900: )" +
                                               xvfb_monitor +
                                               R"(the window's outer position \(16, 16\), reached \(\d+ ms after the )"
                                               R"(move\), size 1400 × 900 \(physical px\))"},
      {"resized to a page of 1700 × 760:", R"(\[screen \d+\.\d{3}\] main window, resized to a page of 1700 × 760: )" +
                                               xvfb_monitor +
                                               R"(the window's outer position \(0, 16\), reached \(\d+ ms after the )"
                                               R"(move\), size 1700 × 760 \(physical px\); it does NOT fit inside the )"
                                               R"(work area)"},
      {"resized to a page of 1200 × 800:", R"(\[screen \d+\.\d{3}\] main window, resized to a page of 1200 × 800: )" +
                                               xvfb_monitor +
                                               R"(the window's outer position asked \(16, 16\) but read \(300, 200\): )"
                                               R"(NOT reached in 2000 ms, size 1200 × 800 \(physical px\))"},
      {"settings window, over the main window:",
       R"(\[screen \d+\.\d{3}\] settings window, over the main window: )" + xvfb_monitor +
           R"(the window's outer position \(\d+, \d+\), reached \(\d+ ms after the move\), size 400 × 300 )"
           R"(\(physical px\))"},
      {"about window, over the main window:",
       R"(\[screen \d+\.\d{3}\] about window, over the main window: built at \(\d+, \d+\) on «[^»]*» \(physical )"
       R"(px\), closed before it was read back)"},
  };
  for (const Line& l : lines) {
    const std::string found = screen_line_with(run.output, l.part);
    // The whole line has to match, so an unexpected ending, such as "does NOT fit" on the 1400 ×
    // 900 line, fails as well.
    EXPECT_TRUE(std::regex_match(found, std::regex(l.shape))) << "[" << found << "]\n" << run.output;
  }
  EXPECT_EQ(run.output.find("not placed on the primary monitor"), std::string::npos) << run.output;
  // One for each row of the table above; a window placed twice or an extra placement line would
  // raise the count.
  EXPECT_EQ(occurrences(run.output, "[screen "), 6u) << run.output;
}

TEST(SelfTestWindow, RefusedOutsideTheSelfTest) {
  tarvik::test::TempDir dir;
  // Real files and a subfolder give the file commands something to act on, so a refusal is not
  // merely the result of a missing path.
  tarvik::test::write_float_wav(dir.path / "a.wav", tarvik::test::music_like(44100, 1, 0.3, 1));
  std::ofstream(dir.path / "r.txt") << "report";
  fs::create_directories(dir.path / "sub");
  std::ofstream(dir.path / "sub" / "b.flac") << "x";
  // run_probe puts this text in front of the program's path, so env starts the probe with the
  // variable removed even when the test itself was started with it set.
  ProbeRun run = window_probe("self-test-refusals", "env -u TARVIK_AUTOTEST WINDOW_PROBE_DIR='" + dir.path.string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> names = {"listing-unchanged", "no-menu-event", "main-still-shown", "size-unchanged",
                                    "clipboard-kept", "quit-question-in-any-mode", "no-window-opened"};
  // Each command must have its own "refused" line among the passed ones; a command that was
  // carried out, or not tried, leaves its name missing.
  for (const char* c : {"autotest_read_delay", "autotest_make_hold", "autotest_list_dir", "autotest_menu_log", "autotest_menu_view",
                        "autotest_clipboard", "autotest_hide_main", "autotest_main_visible", "autotest_read_text",
                        "autotest_audio_seconds", "autotest_make_unfinished", "autotest_window_size", "clear_exported", "autotest_thread_times",
                        "autotest_snapshot", "autotest_close_window", "autotest_system_quit", "autotest_close_main"}) {
    names.push_back(std::string("refused ") + c);
  }
  expect_passed(run, names);
  // A refused command must not move or open a window, so no placement line may appear.
  EXPECT_EQ(run.output.find("[screen "), std::string::npos) << run.output;
}

}  // namespace
