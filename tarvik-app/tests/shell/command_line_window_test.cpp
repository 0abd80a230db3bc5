// The program's first arguments, run for real under a private Xvfb: what
// each prints, its exit status and whether a window opens; and a window
// started with files named on the command line, as a desktop's "open with"
// starts it, listing them in order (the window probe's "opened" scenario,
// the real pages read in the real window). A missing Xvfb fails the case.
#include <gtest/gtest.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_run.hpp"
#include "program_run.hpp"
#include "referee.hpp"
#include "tarvik/app/headless/options.hpp"
#include "tarvik/app/startup/command_line.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using probe_run::occurrences;


void sine_wav(const fs::path& path) {
  tarvik::test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + path.string() + "' synth 0.5 sine 440");
}

std::vector<std::string> quiet_window_environment(const std::string& display, const fs::path& home) {
  return {"DISPLAY=" + display, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
          "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(), "TARVIK_AUTOTEST", "TARVIK_SETTINGS", "TARVIK_JOBS"};
}

// One stream of the program: "exec program args 2>/dev/null" keeps standard
// output alone, ">/dev/null" standard error alone.
struct Streams {
  std::optional<int> status;
  std::string out;
  std::string err;
};
Streams run_streams(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Streams s;
  for (const char* keep : {"2>/dev/null", ">/dev/null"}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + keep, tarvik::test::app_program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    xsession::Program run(argv, env);
    const auto status = run.wait_exit(20s);
    if (!status || (s.status && *s.status != *status)) return Streams{};
    s.status = status;
    (std::string_view(keep).starts_with("2") ? s.out : s.err) = run.output();
  }
  return s;
}

TEST(ProgramArguments, FirstArgumentTable) {
  tarvik::test::TempDir dir;
  const fs::path wav = dir.path / "one.wav";
  sine_wav(wav);
  const fs::path odd = dir.path / "odd name\xff.wav";
  sine_wav(odd);
  const fs::path dashed = dir.path / "--dashed.wav";
  sine_wav(dashed);
  const fs::path missing = dir.path / "missing.wav";
  const std::string usage = tarvik::app::startup::program_usage(tarvik::app::headless::usage_text()) + "\n";
  const std::string headless_usage = std::string(tarvik::app::headless::usage_text()) + "\n";

  xsession::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb could not start";
  const auto env = quiet_window_environment(x.display(), dir.path);

  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;                  // without a window: all of standard output
    std::string err;                  // without a window: all of standard error
    bool window;
    std::vector<std::string> lines;   // with a window: in the log, in this order
    std::size_t flagged;              // with a window: "] flagged " lines
  };
  const std::vector<Case> cases = {
      {"help", {"--help"}, 0, usage, "", false, {}, 0},
      {"help-first-decides", {"--help", wav.string()}, 0, usage, "", false, {}, 0},
      {"version", {"--version"}, 0, "Halvane 1.0.0\n", "", false, {}, 0},
      {"bogus", {"--bogus"}, 1, "", "unknown option --bogus\n" + usage, false, {}, 0},
      {"bogus-bytes", {"--b\xffgus"}, 1, "", "unknown option --b\xef\xbf\xbdgus\n" + usage, false, {}, 0},
      {"headless", {"--headless"}, 1, "", headless_usage, false, {}, 0},
      {"a-path", {wav.string()}, 0, "", "", true, {"] 1 file(s) probed in ", " ms, 0 flagged"}, 0},
      {"several-paths",
       {wav.string(), odd.string(), missing.string()},
       0, "", "", true,
       {"] 3 file(s) probed in ", " ms, 1 flagged", "] flagged " + missing.string() + ": "}, 1},
      {"end-of-options", {"--", dashed.string()}, 0, "", "", true, {"] 1 file(s) probed in ", " ms, 0 flagged"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.window) {
      const Streams s = run_streams(c.args, env);
      ASSERT_TRUE(s.status.has_value()) << "still running, or a different status on the second run";
      EXPECT_EQ(*s.status, c.status);
      EXPECT_EQ(s.out, c.out);
      EXPECT_EQ(s.err, c.err);
      // No window ever: the output above holds no start-up line either.
      EXPECT_TRUE(xsession::windows_on(x.display()).empty());
      continue;
    }
    std::vector<std::string> argv = {tarvik::test::app_program.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    xsession::Program run(argv, env);
    auto window = xsession::wait_for_window(x.display(), "Halvane", 30s);
    ASSERT_TRUE(window.has_value()) << "no window titled Halvane: " << run.output();
    EXPECT_EQ(window->res_class, "Halvane");
    ASSERT_TRUE(run.wait_for_output(c.lines.back(), 20s)) << run.output();
    std::size_t from = 0;
    for (const std::string& l : c.lines) {
      const auto at = run.output().find(l, from);
      EXPECT_NE(at, std::string::npos) << "missing or out of order: " << l << "\n" << run.output();
      if (at != std::string::npos) from = at;
    }
    EXPECT_EQ(occurrences(run.output(), "] flagged "), c.flagged) << run.output();
    EXPECT_EQ(run.output().find("open at start"), std::string::npos) << run.output();
    ASSERT_TRUE(run.signal(SIGTERM));
    const auto status = run.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM: " << run.output();
    EXPECT_EQ(*status, c.status) << run.output();
  }
}

// The window started with files: the Tracks view lists them in the order
// given, through the add's road (a missing file flagged with one log line,
// a file named twice skipped and said in the add note, a folder giving its
// audio files as "choose a folder…" does); names with a space and with a
// byte that is not UTF-8 open like any other.
TEST(ProgramArguments, FilesOpenedAtStartInTheRealWindow) {
  tarvik::test::TempDir dir;
  const fs::path files = dir.path / "files";
  fs::create_directories(files / "folder");
  for (const char* name : {"d.wav", "a b.wav", "odd\xff.wav", "c.wav", "present.wav", "folder/b.wav",
                           "folder/a.wav"}) {
    sine_wav(files / name);
  }
  std::ofstream(files / "folder" / "notes.txt") << "not audio\n";
  const auto f = [&](const char* name) { return (files / name).string(); };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    nlohmann::json expect;  // tracks, flagged, note
    std::vector<std::string> lines;
    std::size_t flagged;
  };
  const std::vector<Case> cases = {
      {"four-in-order",
       {f("d.wav"), f("a b.wav"), f("odd\xff.wav"), f("c.wav")},
       {{"tracks", {"d.wav", "a b.wav", "odd\xef\xbf\xbd.wav", "c.wav"}}, {"flagged", nlohmann::json::array()}, {"note", ""}},
       {"] 4 file(s) probed in ", " ms, 0 flagged"},
       0},
      {"missing-and-present",
       {f("missing.wav"), f("present.wav")},
       {{"tracks", {"present.wav"}}, {"flagged", {"missing.wav"}}, {"note", ""}},
       {"] 2 file(s) probed in ", " ms, 1 flagged", "] flagged " + f("missing.wav") + ": "},
       1},
      {"folder-then-a-file-twice",
       {f("folder"), f("c.wav"), f("folder/b.wav")},
       {{"tracks", {"a.wav", "b.wav", "c.wav"}}, {"flagged", nlohmann::json::array()}, {"note", "b.wav is already in the list"}},
       {"] 4 file(s) probed in ", " ms, 0 flagged", "] b.wav is already in the list"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string quoted;
    for (const std::string& a : c.args) quoted += " '" + a + "'";
    const std::string expect = c.expect.dump();
    probe_run::ProbeRun run =
        probe_run::window_probe("opened --bound=120 --" + quoted, "TARVIK_JOBS=1 WINDOW_PROBE_EXPECT='" + expect + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    probe_run::expect_passed(run, {"opened-rows-drawn", "opened-readout-order", "opened-add-note", "opened-no-js-error"});
    std::size_t from = 0;
    for (const std::string& l : c.lines) {
      const auto at = run.output.find(l, from);
      EXPECT_NE(at, std::string::npos) << "missing or out of order: " << l << "\n" << run.output;
      if (at != std::string::npos) from = at;
    }
    EXPECT_EQ(occurrences(run.output, "] flagged "), c.flagged) << run.output;
    EXPECT_EQ(run.output.find("open at start"), std::string::npos) << run.output;
  }
}

}  // namespace
