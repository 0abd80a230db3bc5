// Typing at a person's pace into the real window while busy loops share its
// cores: the window probe (pinned to two cores beside four busy loops) runs
// typing_scenario.js, whose keys and clicks go through the X server at 30
// keys a second and whose characters are timed by root grabs where the page
// says they are drawn. Run by hand (about two minutes a round, so not in
// CTest's list); TARVIK_TYPING_REPS sets the rounds (one unless set). The
// keystroke's figure (its goal: 50 ms median) is printed beside the
// floor's (the same keys into two plain text fields on an empty page of
// the same window, same load), and held to the goal with
// TARVIK_TYPING_GOAL=1.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "probe_run.hpp"
#include "referee.hpp"

namespace {

namespace fs = std::filesystem;
using namespace probe_run;

// Four processes spinning on the two cores the run is given, for as long
// as this lives.
class BusyLoops {
 public:
  explicit BusyLoops(const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    for (int i = 0; i < 4; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        sched_setaffinity(0, sizeof set, &set);
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// The album, artist and first title fields of the Export view and the low
// band's field of the Sound view, each typed into (40 characters at 30 a
// second), then the next field clicked and 10 more typed: every character
// stays in its field in the order typed and the engine stores each field's
// text; then Unicode typed, a held Backspace and 2,000 characters pasted
// leave one value each. The median keystroke from its X event to its ink on
// the screen is printed (its goal: at most 50 ms).
TEST(TypingWindow, EveryKeyInItsFieldAtAPersonsPaceOnLoadedCores) {
  tarvik::test::TempDir dir;
  const fs::path mix = dir.path / "mix.wav";
  tarvik::test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + mix.string() + "' synth 2 pinknoise tremolo 2 60 vol 0.3 2>&1");
  ASSERT_TRUE(fs::exists(mix));
  const std::vector<int> cores = two_cores();
  ASSERT_EQ(cores.size(), 2u) << "the test needs two cores";
  const char* reps_env = std::getenv("TARVIK_TYPING_REPS");
  const int reps = reps_env != nullptr && std::atoi(reps_env) > 0 ? std::atoi(reps_env) : 1;
  BusyLoops busy(cores);
  ASSERT_EQ(busy.count(), 4u);
  const std::string pin = "taskset -c " + std::to_string(cores[0]) + "," + std::to_string(cores[1]);
  // The floor first, in the same conditions: the same keys into two plain
  // text fields on an otherwise empty page of the same window. Its bound
  // grows with the rounds, as the typing's does: a fixed one cut twenty
  // rounds short.
  ProbeRun floor = window_probe("typing-floor --bound=" + std::to_string(40 + 20 * reps),
                                "WINDOW_PROBE_REPS=" + std::to_string(reps) + " " + pin);
  EXPECT_EQ(floor.status, 0) << floor.output;
  std::vector<std::string> floor_names;
  for (int round = 1; round <= 3 * reps; ++round) floor_names.push_back("floor-" + std::to_string(round) + "-every-key-came");
  expect_passed(floor, floor_names);
  ProbeRun run = window_probe("typing --bound=" + std::to_string(120 + 60 * reps),
                              "WINDOW_PROBE_MIX='" + mix.string() + "' WINDOW_PROBE_REPS=" + std::to_string(reps) + " " + pin);
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> names = {"made", "unicode-typed", "held-backspace-empties", "paste-2000-one-value",
                                    "no-js-error-at-end"};
  for (int rep = 1; rep <= reps; ++rep) {
    for (const char* field : {"album", "artist", "title", "low"}) {
      names.push_back(std::string(field) + "-" + std::to_string(rep) + "-every-key-came");
      names.push_back(std::string(field) + "-" + std::to_string(rep) + "-in-order");
      names.push_back(std::string(field) + "-" + std::to_string(rep) + "-stored");
    }
    // The band field's number is taken away before it is typed into, so that
    // its new characters are timed by their ink too.
    names.push_back("low-" + std::to_string(rep) + "-timed-by-ink");
  }
  expect_passed(run, names);
  const double median = run.measures["typing-latency-median-ms"];
  EXPECT_GT(run.measures["typing-latency-keys"], 10 * reps) << run.output;
  const bool goal = std::getenv("TARVIK_TYPING_GOAL") != nullptr;
  if (goal) {
    EXPECT_LE(median, 50.0) << run.output;
  }
  // Each kind of field on its own: a slow kind is not hidden by fast ones.
  for (const char* field : {"album", "artist", "title", "low"}) {
    const std::string key = std::string("typing-latency-") + field;
    const double kind_median = run.measures[key + "-median-ms"];
    EXPECT_GE(run.measures[key + "-keys"], 3 * reps) << field << " was not timed by ink\n" << run.output;
    if (goal) {
      EXPECT_LE(kind_median, 50.0) << field << "\n" << run.output;
    }
    std::printf("typing into the %s field: a key's X event to its ink %.1f ms median over %.0f keys\n", field, kind_median,
                run.measures[key + "-keys"]);
  }
  std::printf("typing on two cores shared with four busy loops, %d round(s): a key's X event to its ink %.1f ms median, "
              "%.1f ms worst over %.0f keys (the goal: 50 ms); the keys fell behind their pace by %.1f ms at most; "
              "2,000 characters pasted in %.0f ms; the run took %.1f s\n",
              reps, median, run.measures["typing-latency-worst-ms"], run.measures["typing-latency-keys"],
              run.measures["typing-pace-late-ms"], run.measures["paste-2000-ms"], run.seconds);
  std::printf("the floor, two plain text fields on an empty page of the same window: %.1f ms median over %.0f keys "
              "(%.1f s)\n",
              floor.measures["floor-latency-median-ms"], floor.measures["floor-latency-keys"], floor.seconds);
  std::printf("a key's press to the page's handler, then to the next frame (medians): ours %.1f ms + %.1f ms, "
              "the floor's %.1f ms + %.1f ms\n",
              run.measures["typing-press-to-handler-median-ms"], run.measures["typing-handler-to-frame-median-ms"],
              floor.measures["floor-press-to-handler-median-ms"], floor.measures["floor-handler-to-frame-median-ms"]);
  std::printf("the web process's CPU time a key: ours %.1f ms, the floor's %.1f ms\n",
              run.measures["typing-web-cpu-per-key-ms"], floor.measures["floor-web-cpu-per-key-ms"]);
}

}  // namespace
