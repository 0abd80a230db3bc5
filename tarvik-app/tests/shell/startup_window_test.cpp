// The window's start-up end to end: the real program under a private Xvfb
// (its window seen from the X server, the settings and the file named at
// start in its log, a window manager's close), and the window probe
// (tarvik-app/shell_probe/window) for the window commands behind the real
// bridge and dispatcher. A missing Xvfb fails the case: no skip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_run.hpp"
#include "referee.hpp"
#include "scoped_env.hpp"
#include "tarvik/app/engine/memory_need.hpp"
#include "tarvik/app/engine/stored_prediction.hpp"
#include "tarvik/io/decode.hpp"
#include "tarvik/app/headless/options.hpp"
#include "probe_run.hpp"
#include "x_session.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace probe_run;


// ---- the program itself ----

// No window and no display: the command-line branch and the build failure.
TEST(StartupProgram, WithoutAWindow) {
  const std::string usage = std::string(tarvik::app::headless::usage_text()) + "\n";
  const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND=x11"};
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{"--headless"}, usage},
      {{"--headless", "export", "in.wav"}, usage},
      {{}, "error while building the Halvane window: GTK cannot start: no display (is DISPLAY set?)\n"},
      // "--headless" not first: the window is asked for.
      {{"x.wav", "--headless"}, "error while building the Halvane window: GTK cannot start: no display (is DISPLAY set?)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {tarvik::test::app_program.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    xsession::Program run(argv, no_display);
    auto status = run.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << "still running: " << run.output();
    EXPECT_EQ(*status, 1) << run.output();
    EXPECT_EQ(run.output(), c.output);
  }
}

struct AtStart {
  std::string name;
  std::string argument;                  // the first argument ("" for none)
  std::vector<std::string> lines;        // in the log after the settings line
  std::vector<std::string> absent;       // nowhere in the log
};

// The file or folder named first, by what the track list makes of it.
std::vector<AtStart> at_start_cases(const fs::path& root) {
  const std::string two = (root / "two").string();
  const std::string empty = (root / "empty").string();
  const std::string odd = (root / "odd\xff.wav").string();
  return {
      {"two-wavs", two, {"[probe ", "2 file(s) probed in ", " ms, 0 flagged"}, {"open at start"}},
      {"empty-folder", empty, {"open at start: " + empty + " holds no audio this reads"}, {"[probe "}},
      {"hyphen", "-", {"[add ", "flagged -: "}, {"open at start"}},
      {"non-utf8-name", odd, {"[probe ", "1 file(s) probed in ", " ms, 0 flagged"}, {"open at start"}},
      // "--" ends the options and names nothing ("--x" first asks no window:
      // command_line_window_test.cpp).
      {"end-of-options", "--", {}, {"[probe ", "open at start"}},
  };
}

// The real program: settings first, then the file named at start, the main
// window as the X server sees it, and a window manager's close ends it with 0.
TEST(StartupProgram, WindowSettingsFileAtStartAndClose) {
  tarvik::test::TempDir dir;
  fs::create_directories(dir.path / "two");
  fs::create_directories(dir.path / "empty");
  for (const char* name : {"a.wav", "b.wav"}) {
    tarvik::test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + (dir.path / "two" / name).string() + "' synth 1 sine 440");
  }
  tarvik::test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + (dir.path / "odd\xff.wav").string() + "' synth 1 sine 440");
  const fs::path config = dir.path / "config";
  fs::create_directories(config / "app.halvane.desktop");
  std::ofstream(config / "app.halvane.desktop" / "settings.json") << R"({"jobs":2,"theme":"light"})";
  const std::string settings_line = "] " + (config / "app.halvane.desktop" / "settings.json").string() +
                                    ": theme light, tracks at a time 2";

  xsession::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb could not start";
  for (const AtStart& c : at_start_cases(dir.path)) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> env = {"DISPLAY=" + x.display(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                                          "GSETTINGS_BACKEND=memory", "XDG_CONFIG_HOME=" + config.string(),
                                          "XDG_DATA_HOME=" + (dir.path / "data").string(),
                                          "XDG_CACHE_HOME=" + (dir.path / "cache").string(), "TARVIK_AUTOTEST",
                                          "TARVIK_SETTINGS", "TARVIK_JOBS"};
    xsession::Program run({tarvik::test::app_program.string(), c.argument}, env);
    auto window = xsession::wait_for_window(x.display(), "Halvane", 30s);
    ASSERT_TRUE(window.has_value()) << "no window titled Halvane: " << run.output();
    EXPECT_EQ(window->res_name, "Halvane");
    EXPECT_EQ(window->res_class, "Halvane");
    EXPECT_EQ(window->width, 1100);
    EXPECT_EQ(window->height, 792);
    ASSERT_TRUE(run.wait_for_output(settings_line, 10s)) << run.output();
    const std::string last = c.lines.empty() ? settings_line : c.lines.back();
    EXPECT_TRUE(run.wait_for_output(last, 10s)) << run.output();
    // Give a line that should not come the time to come.
    (void)run.wait_for_output("\x01", 500ms);
    const std::string& out = run.output();
    const auto settings_at = out.find("[settings ");
    EXPECT_NE(settings_at, std::string::npos) << out;
    std::size_t from = out.find(settings_line);
    for (const std::string& l : c.lines) {
      auto at = out.find(l, from);
      EXPECT_NE(at, std::string::npos) << "missing, or before the settings line: " << l << "\n" << out;
      if (at != std::string::npos) from = at;
    }
    for (const std::string& l : c.absent) EXPECT_EQ(out.find(l), std::string::npos) << l << "\n" << out;
    // The window stayed open through it all.
    EXPECT_TRUE(xsession::wait_for_window(x.display(), "Halvane", 1s).has_value()) << out;
    ASSERT_TRUE(xsession::send_delete(x.display(), window->id));
    auto status = run.wait_exit(15s);
    ASSERT_TRUE(status.has_value()) << "still running after WM_DELETE_WINDOW: " << run.output();
    EXPECT_EQ(*status, 0) << run.output();
  }
}

// The quit roads of the real program with nothing running, one per run:
// each ends with 0 after the start-up's hook line.
TEST(StartupProgram, QuitRoadsWithNothingRunning) {
  tarvik::test::TempDir dir;
  xsession::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb could not start";
  enum class Road { menu, ctrl_q, close, sigterm };
  struct Case {
    std::string name;
    Road road;
    std::string line;  // "" for none
  };
  const std::vector<Case> cases = {
      {"menu F10 Up Return", Road::menu, "] nothing running: quit"},
      {"Ctrl+Q", Road::ctrl_q, "] nothing running: quit"},
      {"WM_DELETE_WINDOW", Road::close, ""},
      {"SIGTERM", Road::sigterm, "] the system asked to quit; nothing running: quit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> env = {"DISPLAY=" + x.display(), "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                                          "GSETTINGS_BACKEND=memory", "XDG_CONFIG_HOME=" + (dir.path / "c").string(),
                                          "XDG_DATA_HOME=" + (dir.path / "data").string(),
                                          "XDG_CACHE_HOME=" + (dir.path / "cache").string(), "TARVIK_AUTOTEST",
                                          "TARVIK_SETTINGS", "TARVIK_JOBS"};
    xsession::Program run({tarvik::test::app_program.string()}, env);
    auto window = xsession::wait_for_window(x.display(), "Halvane", 30s);
    ASSERT_TRUE(window.has_value()) << "no window titled Halvane: " << run.output();
    ASSERT_TRUE(run.wait_for_output("] the system's quit held while working", 10s)) << run.output();
    EXPECT_NE(run.output().find("[menu "), std::string::npos) << run.output();
    // Let the page settle before the keys.
    std::this_thread::sleep_for(1s);
    switch (c.road) {
      case Road::menu: EXPECT_TRUE(xsession::press_keys(x.display(), window->id, {"F10", "Up", "Return"})); break;
      case Road::ctrl_q: EXPECT_TRUE(xsession::press_keys(x.display(), window->id, {"Control_L+q"})); break;
      case Road::close: EXPECT_TRUE(xsession::send_delete(x.display(), window->id)); break;
      case Road::sigterm: EXPECT_TRUE(run.signal(SIGTERM)); break;
    }
    auto status = run.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << "still running: " << run.output();
    EXPECT_EQ(*status, 0) << run.output();
    if (!c.line.empty()) {
      EXPECT_EQ(occurrences(run.output(), c.line), 1u) << run.output();
    }
    EXPECT_EQ(run.output().find("] asked: "), std::string::npos) << run.output();
  }
}

// ---- the window probe ----

// A stand-in xdg-open that writes each address it is given to a file.
struct StandIn {
  tarvik::test::TempDir dir;
  fs::path opened = dir.path / "opened.txt";
  std::string environment() const {
    return "PATH='" + dir.path.string() + "':\"$PATH\" WINDOW_PROBE_OPENED='" + opened.string() + "'";
  }
  StandIn() {
    const fs::path tool = dir.path / "xdg-open";
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$WINDOW_PROBE_OPENED\"\n";
    fs::permissions(tool, fs::perms::owner_all);
    std::ofstream(opened).flush();
  }
};

// The `quit` command through the dispatcher: its code is the status; a code
// a status cannot hold exits with 1 and says so.
TEST(StartupWindow, QuitCodes) {
  struct Case {
    std::string scenario;
    int status;
    std::string line;
  };
  for (const Case& c : {Case{"quit3", 3, ""}, Case{"quit-none", 0, ""},
                        Case{"quit256", 1, "] exit code 256 is not a status (0 to 255): 1 instead"}}) {
    ProbeRun run = window_probe(c.scenario);
    EXPECT_EQ(run.status, c.status) << c.scenario << "\n" << run.output;
    EXPECT_TRUE(run.failed.empty()) << run.output;
    EXPECT_EQ(occurrences(run.output, "ok quit-sent"), 1u) << run.output;
    if (!c.line.empty()) {
      EXPECT_NE(run.output.find("[quit "), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.output.find("is not a status"), std::string::npos) << run.output;
    }
  }
}

// Small windows, page_size on the real window, the clipboard read by xclip,
// the links through a stand-in xdg-open, about_info and js_log.
TEST(StartupWindow, SmallWindowsAndWindowCommands) {
  StandIn stand_in;
  const std::string build = tarvik::test::run_tool("cd '" + std::string(TARVIK_SOURCE_DIR) +
                                                   "' && git describe --always --dirty");
  const std::string described = build.substr(0, build.find('\n'));
  ProbeRun run = window_probe("windows", stand_in.environment() + " WINDOW_PROBE_BUILD='" + described + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"main-title-and-class", "main-size", "about-opened", "about-page-ready", "about-again-focused",
                      "open-settings-null", "settings-page-ready", "settings-page-400x300", "about-page-440x300",
                      "small-titles-and-class", "open-windows-fixed-order", "about-closed", "halvane-runs-after-about",
                      "page-size-frame", "page-size-no-resize", "page-size-never-smaller", "page-99-wide",
                      "frame-minus-1", "frame-201", "page-1e308-not-a-frame", "page-size-string-invalid-args",
                      "window-shrunk-to-1000x732", "page-size-grows-frame", "page-size-grown-to-1100x792",
                      "copy-count \"a\\nb\\n\"", "copy-count \"a\\nb\"", "copy-count \"\"", "copy-count \"\\n\"",
                      "copy-words-one-line", "xclip-reads-bytes", "copy-10-mb-counted", "open-link-reply site",
                      "open-link-reply download", "open-link-reply mail", "open-link-received", "site-is-https",
                      "open-link-unknown", "open-link-no-tool", "about-info", "js-log-second"});
  EXPECT_EQ(occurrences(run.output, "] the about window opened"), 1u) << run.output;
  EXPECT_EQ(occurrences(run.output, "] the settings window opened"), 1u) << run.output;
  EXPECT_NE(run.output.find("] #1 settings page 400 × 300"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("] #1 about page 440 × 300"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("] the page is 1100 × 760 in a window of 1100 × 792: the frame takes 0 × 32; the "
                            "window's minimum is 1100 × 792"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("] the page is 1000 × 700 in a window of 1000 × 732: the frame takes 0 × 32; the "
                            "window's minimum is 1100 × 792"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("[page "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("] #1 hi\n"), std::string::npos) << run.output;
  // Outside the self-test no small window is placed.
  EXPECT_EQ(run.output.find("[screen "), std::string::npos) << run.output;
}

// The self-test's start: the start second before any page line, one
// activity all run, About centred over the main window, links only logged.
TEST(StartupWindow, SelfTestMode) {
  StandIn stand_in;
  ProbeRun run = window_probe("self-test", stand_in.environment() + " TARVIK_AUTOTEST=");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"last-page-line-start-second", "activity-held", "about-opened", "about-page-ready",
                      "about-centred-over-main", "open-link-self-test", "activity-held-at-end"});
  EXPECT_NE(run.output.find("] open: https://halvane.app/ (not opened: the self-test)"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("[menu "), std::string::npos) << run.output;
  // The placements are logged: the main window at start, About over it.
  EXPECT_EQ(occurrences(run.output, "] main window, at start: monitor «"), 1u) << run.output;
  EXPECT_EQ(occurrences(run.output, "] about window, over the main window: monitor «"), 1u) << run.output;
  EXPECT_EQ(run.output.find("could not be kept in front"), std::string::npos) << run.output;
}

TEST(StartupWindow, PlainModeHoldsNothing) {
  ProbeRun run = window_probe("plain", "env -u TARVIK_AUTOTEST");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"last-page-line-zero", "no-activity"});
}

// Each own menu item by click and by accelerator acts once, from the main
// window and (without a menu bar) from Settings.
TEST(StartupWindow, MenuItemsAct) {
  ProbeRun run = window_probe("menu");
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> names = {"quit-replaced", "about-by-menu", "settings-by-accelerator", "log-from-settings",
                                    "settings-from-settings", "quit-from-settings-asks", "keep-going"};
  for (const char* id : {"tarvik-view-tracks", "tarvik-view-sound", "tarvik-view-release", "tarvik-log"}) {
    for (const char* what : {"click ", "accelerator ", "once-each "}) names.push_back(what + std::string(id));
  }
  expect_passed(run, names);
  for (const char* view : {"tracks", "sound", "release"}) {
    EXPECT_EQ(occurrences(run.output, std::string("] the view “") + view + "” asked for from the menu\n"), 2u)
        << run.output;
  }
  EXPECT_EQ(occurrences(run.output, "] the log drawer toggled from the menu\n"), 3u) << run.output;
  EXPECT_EQ(occurrences(run.output, "] the menu's Quit replaced in “Halvane”\n"), 1u) << run.output;
  EXPECT_EQ(occurrences(run.output, "] “About Halvane” and “Settings…” in “Halvane”\n"), 1u) << run.output;
  EXPECT_EQ(occurrences(run.output, "] “Tracks”, “Sound”, “Export” and “Log” added to the View menu\n"), 1u)
      << run.output;
  EXPECT_EQ(occurrences(run.output, "] the about window opened"), 1u) << run.output;
  EXPECT_EQ(occurrences(run.output, "] the settings window opened"), 1u) << run.output;
  EXPECT_EQ(occurrences(run.output, "] asked: "), 1u) << run.output;
  EXPECT_EQ(occurrences(run.output, "] answer: keep going\n"), 1u) << run.output;
}

// Work would be lost: every road holds at one dialog; "Keep going" runs on,
// a burst of 50 system requests adds no dialog, "Quit" ends with 0.
TEST(StartupWindow, QuitHeldWhileMaking) {
  ProbeRun run = window_probe("held");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"ctrl-q-dialog", "dialogs-1", "sigterm-held", "still-one-dialog", "still-dialogs-1", "main-open",
                      "last-question", "keep-going", "running-after-keep-going", "dialogs-2", "calls-50",
                      "burst-one-dialog", "running-after-burst", "quit-answered"});
  EXPECT_EQ(occurrences(run.output, "] asked: 1 master is still being made. Quit now and it is lost, and so is the 1 "
                                    "already made?\n"),
            2u)
      << run.output;
  EXPECT_EQ(occurrences(run.output, "] the system asked to quit (Dock, logout or restart): held\n"), 50u) << run.output;
  EXPECT_EQ(occurrences(run.output, "] answer: keep going\n"), 1u) << run.output;
  EXPECT_EQ(occurrences(run.output, "] answer: quit\n"), 1u) << run.output;
}

TEST(StartupWindow, CloseWhileExportingAsks) {
  ProbeRun run = window_probe("export-close");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"close-dialog", "main-kept-open", "quit-answered"});
  EXPECT_EQ(occurrences(run.output, "] asked: The export is still writing. Quit and leave it unfinished?\n"), 1u)
      << run.output;
  EXPECT_EQ(occurrences(run.output, "] answer: quit\n"), 1u) << run.output;
}

// A quit dialog whose work changes or ends while it stands says what quitting
// would lose now, or that nothing runs any more, and waits for its answer:
// a person who was asked is never quit for unasked.
TEST(StartupWindow, QuitDialogFollowsItsPremise) {
  for (const char* scenario : {"premise-making", "premise-export"}) {
    ProbeRun run = window_probe(scenario);
    EXPECT_EQ(run.status, 0) << scenario << "\n" << run.output;
    std::vector<std::string> passed = {"quit-dialog", "asks-what-is-lost", "work-ending", "says-nothing-runs",
                                       "still-waits", "quit-answered"};
    if (std::string_view(scenario) == "premise-making") passed.push_back("follows-the-work");
    expect_passed(run, passed);
    EXPECT_EQ(occurrences(run.output, "] asked: "), 1u) << run.output;
    EXPECT_EQ(occurrences(run.output, "] the question now: Nothing is running any more. Quit Halvane now?\n"), 1u)
        << run.output;
    EXPECT_EQ(occurrences(run.output, "nothing running: quit"), 0u) << run.output;
    EXPECT_EQ(occurrences(run.output, "] answer: quit\n"), 1u) << run.output;
  }
}

// Nothing running: the small windows go with the main one; `quit` without a
// code while making asks nothing; one SIGTERM ends it.
TEST(StartupWindow, CloseMainQuitCommandAndSigterm) {
  ProbeRun close = window_probe("close-main");
  EXPECT_EQ(close.status, 0) << close.output;
  expect_passed(close, {"settings-ready", "settings-closed", "runs-after-settings", "small-ready", "main-closing"});
  EXPECT_EQ(close.output.find("did not close with the main one"), std::string::npos) << close.output;
  ProbeRun making = window_probe("quit-making");
  EXPECT_EQ(making.status, 0) << making.output;
  EXPECT_EQ(making.output.find("] asked: "), std::string::npos) << making.output;
  ProbeRun term = window_probe("sigterm-idle");
  EXPECT_EQ(term.status, 0) << term.output;
  EXPECT_EQ(occurrences(term.output, "] the system asked to quit; nothing running: quit\n"), 1u) << term.output;
}

// Under the self-test's probe the system's quit is held and nothing shown;
// a second hook is refused and the first still answers.
TEST(StartupWindow, QuitProbe) {
  ProbeRun run = window_probe("quit-probe");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"probe-idle-held", "probe-idle-would-quit", "probe-making-held", "probe-no-dialog",
                      "second-install-fails", "installed", "first-hook-answers"});
  EXPECT_EQ(occurrences(run.output, "] the system asked to quit; nothing running: would quit (self-test: held)\n"), 2u)
      << run.output;
  EXPECT_EQ(occurrences(run.output, "] self-test: the dialog is not shown\n"), 1u) << run.output;
}

// The main page in the real window with one mix opened at start: the
// page's own scenario (shell_probe/window/pages/main_scenario.js) drives it
// and reports each check; PNGs of each view at two sizes are left in the
// scenario's folder.
TEST(StartupWindow, MainPage) {
  StandIn stand_in;
  tarvik::test::TempDir dir;
  const fs::path mix = dir.path / "mix.wav";
  tarvik::test::run_tool("sox -n -r 44100 -c 2 -b 24 '" + mix.string() + "' synth 6 pinknoise vol 0.25 2>&1");
  ASSERT_TRUE(fs::exists(mix));
  ProbeRun run = window_probe("main --bound=300", stand_in.environment() + " WINDOW_PROBE_MIX='" + mix.string() +
                                                     "' WINDOW_PROBE_PNG='" + dir.path.string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"launch-readout-followed", "window-line", "window-line-sums-to-inner", "ready-line", "tracks-alone", "no-js-error", "ids-known",
                      "data-of", "views-class", "no-style-attribute", "settings-opens", "gate-refused the tab",
                      "gate-refused Ctrl+2", "gate-refused the View menu", "show-view-not-a-view-ignored", "gate-lamp", "make-shown", "mix-listed",
                      "make-off-before-a-profile", "explain-disabled-hover", "disabled-takes-no-pointer", "explain-pointer-left", "make-live-with-a-profile", "stop-hidden-idle", "page-failure-shown",
                      "stop-while-making", "page-failure-cleared-by-make", "make-ends-made", "next-sound", "state-lines",
                      "file-line-once", "lamp-done-played-once", "tab-to-sound", "same-view-logs-nothing",
                      "to-sound the tab", "to-sound-again-nothing the tab", "to-sound Ctrl+2",
                      "to-sound-again-nothing Ctrl+2", "to-sound the View menu", "to-sound-again-nothing the View menu",
                      "pending-locks-export", "pending-key-apply", "pending-export-refused", "switch-clears-action",
                      "status 0 Making the masters", "status 1 Making the masters",
                      "status 2 The masters are ready", "status 3 The master is ready", "status 4 No tracks yet", "status-fill-one-decimal", "drawer-button", "drawer-esc", "drawer-menu",
                      "drawer-ctrl-shift-l-closes", "drawer-ctrl-shift-l-opens",
                      "log-2000-newest-first", "copy-logged", "copy-oldest-first", "failed-collected",
                      "unchanged-readout-writes-nothing", "stale-readout-ignored", "render-under-10-ms",
                      "png tracks 1100x760", "png sound 1100x760", "png release 1100x760", "png tracks 1400x900",
                      "png sound 1400x900", "png release 1400x900", "file-line-still-once", "no-js-error-at-end"});
  EXPECT_TRUE(run.measures.contains("render-30-tracks-median-ms")) << run.output;
  std::printf("render of 30 made tracks: %.3f ms, JSON.parse of its text %.3f ms (medians); the render's time on the "
              "page's thread %.3f ms\n",
              run.measures["render-30-tracks-median-ms"], run.measures["parse-30-tracks-median-ms"],
              run.measures["render-30-tracks-cpu-ms"]);
  for (const char* name : {"main-tracks-1100x760.png", "main-sound-1400x900.png"}) {
    EXPECT_TRUE(fs::exists(dir.path / name)) << name;
  }
}

// The Sound view's listening side with real sound: a make of one 60 s mix
// opens the centre, the audio clock runs, A/B ramps, the selection settles,
// side A equals sox's decode of the file; then two more mixes are made and
// the sound follows the track on screen (shell_probe/window/pages/
// sound_scenario.js).
TEST(StartupWindow, SoundView) {
  tarvik::test::TempDir dir;
  struct Mix {
    std::string name;
    std::string format;
  };
  const std::vector<Mix> mixes = {{"one.wav", "-c 2 -b 16"}, {"two.wav", "-c 1 -b 24"}, {"three.wav", "-c 2 -b 24"}};
  std::vector<std::string> paths;
  for (const Mix& m : mixes) {
    const fs::path wav = dir.path / m.name;
    tarvik::test::run_tool("sox -n -r 48000 " + m.format + " '" + wav.string() +
                           "' synth 60 pinknoise tremolo 0.5 60 vol 0.3 2>&1");
    // The independent decode the page's side A is held against.
    tarvik::test::run_tool("sox -D '" + wav.string() + "' -t raw -e floating-point -b 32 '" + wav.string() + ".f32' 2>&1");
    ASSERT_TRUE(fs::exists(wav.string() + ".f32")) << m.name;
    paths.push_back(wav.string());
  }
  ProbeRun run = window_probe("sound --bound=600", "WINDOW_PROBE_MIX='" + paths[0] + "' WINDOW_PROBE_MORE='" + paths[1] + "|" +
                                                       paths[2] + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"mix-listed", "make-live", "centre-opens-by-itself", "centre-opens-once", "preview-is-the-selection",
                      "no-blur-over-a-large-box", "audio-rests-before-play", "ctx-running", "playing-b", "lane-a-dimmed", "audio-clock-runs", "lane-b-playhead-moves",
                      "meter-follows-the-playhead",
                      "ab-to-a-ramps", "ab-to-b-ramps", "stop", "stop-ramped-out", "ab-stopped-starts-nothing",
                      "audio-rests-after-stop",
                      "match-off-logged", "match-off-engine-pair", "match-off-heard-at-once", "ab-line-empty-off",
                      "match-on-again", "match-refused", "space-plays", "space-stops", "esc-stops",
                      "esc-closes-the-drawer-only", "flurry-outcomes", "flurry-one-set-selection",
                      "flurry-one-read-one-render", "flurry-keeps-length", "click-inside-reads-nothing",
                      "overtaken-before-render", "overtaken-during-render", "bad-preview-wrong-magic",
                      "bad-preview-short-reply", "set-selection-refused", "get-preview-refused", "selection-back",
                      "side-a-equals-sox 16-bit stereo", "side-b-sum-of-squares 16-bit stereo",
                      "byte-forms-equal 16-bit stereo", "unpack-fastest-under-40-ms", "flight-flies",
                      "flight-removed-at-its-end", "flight-not-without-motion", "three-listed", "add-shuts-the-centre",
                      "centre-opens-again", "track-change-stops-at-once", "new-track-plays",
                      "side-a-equals-sox 24-bit mono", "side-b-sum-of-squares 24-bit mono", "byte-forms-equal 24-bit mono",
                      "stopped-change-starts-nothing", "making-readout-shuts", "made-readout-opens", "leaving-stops the tab", "leaving-stops the menu",
                      "leaving-stops the back button", "leaving-stops the mode chip", "target-change-shuts",
                      "no-js-error-at-end"});
  std::printf("unpack of a 20 s stereo preview with both sides (%.1f MB): %.3f ms median, %.3f ms fastest, beside a "
              "plain copy of its samples %.3f ms median, %.3f ms fastest; the last preview's wait for the bytes %.1f ms, "
              "its unpack %.1f ms; audio clock %.3f s in 2 s\n",
              run.measures["preview-bytes-mb"], run.measures["unpack-20s-stereo-both-sides-ms"],
              run.measures["unpack-fastest-ms"], run.measures["plain-copy-of-its-samples-ms"],
              run.measures["plain-copy-fastest-ms"], run.measures["last-preview-ipc-ms"],
              run.measures["last-preview-unpack-ms"], run.measures["audio-clock-s-in-2s"]);
}

// The preview's arrival: a made 20 s stereo mix (44.1 kHz), its preview
// asked for 9 times as a click does; the median of the page's own log
// lines, ipc + unpack less the engine's render, within 100 ms; the audio
// buffers hold the packed floats bit for bit (shell_probe/window/pages/
// arrival_scenario.js). Each round's arrival is judged at the pace of its
// own render (the render's time on the clock over its time on a core):
// busy loops sharing the cores stretch both alike, and a quiet machine
// judges the clock's figure. The goal is 60 ms (bench/window_arrival.cpp
// holds it to that); the bound leaves 40 ms for a machine loaded two or
// three times over its cores, whose thread hops it would otherwise measure,
// and still fails the path before (370–560 ms here). Run alone: beside
// other windows the median would measure them.
TEST(StartupWindow, PreviewArrival) {
  tarvik::test::TempDir dir;
  const fs::path wav = dir.path / "twenty.wav";
  tarvik::test::run_tool("sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 20 pinknoise tremolo 0.5 60 vol 0.3 2>&1");
  ASSERT_TRUE(fs::exists(wav));
  ProbeRun run = window_probe("arrival --bound=600", "WINDOW_PROBE_ARRIVAL_MS=100 WINDOW_PROBE_MIX='" + wav.string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"mix-listed", "make-live", "centre-opens", "first-preview-logged", "meters-measured", "arrivals-logged",
                      "arrival-within-bound", "buffers-hold-the-packed-floats", "no-js-error-at-end"});
  EXPECT_EQ(run.measures["preview-frames"], 882000);
  std::printf("preview arrival, 20 s stereo (%.1f MB): %.1f ms beyond the render (median of 9, goal 60), %.1f ms at the "
              "render's pace (stretch %.2f, bound 100), ipc %.0f ms, unpack %.0f ms, render %.1f ms; the make's first arrival %.1f ms\n",
              run.measures["preview-mb"], run.measures["arrival-median-ms"], run.measures["arrival-judged-median-ms"],
              run.measures["stretch-median"], run.measures["ipc-median-ms"],
              run.measures["unpack-median-ms"], run.measures["render-median-ms"], run.measures["first-arrival-ms"]);
}

// The Sound view's controls on three made 60 s mixes: a typed band, apply
// and its sound, a move during an apply, a move dropped by a change of
// track, verify, the drawing, one knob drag step timed, and band fields
// typed key by key drawn as their value's own picture
// (shell_probe/window/pages/controls_scenario.js).
TEST(StartupWindow, SoundControls) {
  tarvik::test::TempDir dir;
  std::vector<std::string> paths;
  for (const char* name : {"one.wav", "two.wav", "a mix whose name is far too long for the drop-down.wav"}) {
    const fs::path wav = dir.path / name;
    tarvik::test::run_tool("sox -n -r 48000 -c 2 -b 16 '" + wav.string() + "' synth 60 pinknoise tremolo 0.5 60 vol 0.3 2>&1");
    ASSERT_TRUE(fs::exists(wav)) << name;
    paths.push_back(wav.string());
  }
  ProbeRun run = window_probe("controls --bound=800", "WINDOW_PROBE_MIX='" + paths[0] + "' WINDOW_PROBE_MORE='" + paths[1] +
                                                          "|" + paths[2] + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"three-made", "mode-word", "target-kind", "graph-target", "adjust-note", "amount-off-without-reference",
                      "knob-range-line", "three-drop-down", "long-name-cut", "transport-live", "trackline-fits", "drop-pended", "next-shown",
                      "move-dropped-on-track-change", "new-track-untouched", "back-to-first", "typed-comma-shows-dot",
                      "pends-low-alone", "released-logged", "apply-live-primary", "progress-not-applied", "export-locked",
                      "sweep-crosses-lane-b", "one-apply", "nothing-pending-acked", "shaded", "applied-said", "plays-the-applied-plan",
                      "breakdown-once", "plan-line-logged", "repeated-readout-logs-nothing", "move-during-apply-kept",
                      "dblclick-back-to-default", "dblclick-at-default", "reset-all", "back-within-tolerance",
                      "typed-no-number", "verify-checking", "verify-identical", "verify-detail", "verify-logged",
                      "knob-step-under-12-ms", "typed-band-drawn 1", "typed-band-drawn 2", "typed-band-drawn 3",
                      "typed-band-drawn 4", "typed-band-drawn 5", "off-while-making", "adjust-fits", "no-js-error-at-end"});
  std::printf("one knob drag step through the pending picture: %.3f ms median, the graph's update alone %.3f ms median\n",
              run.measures["knob-step-median-ms"], run.measures["graph-update-median-ms"]);
}

// The page's start with get_theme, page_size and one log line refused.
TEST(StartupWindow, MainPageRefusals) {
  ProbeRun run = window_probe("main", "WINDOW_PROBE_REFUSE=1");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"theme-refused-line", "theme-stays-as-started", "page-size-refused-line", "js-log-refusal-dropped",
                      "js-error-logged", "js-rejection-logged", "no-page-failure"});
}

// The Export view in the real window: 48 kHz mixes and one of 44.1 kHz
// made here, the covers and a text file named as an image; the scenario
// (shell_probe/window/pages/export_scenario.js) exports one track and a
// release of three into folders the probe lists apart from the page, and
// hands "show the folder" to the stand-in xdg-open.
TEST(StartupWindow, ExportView) {
  StandIn stand_in;
  tarvik::test::TempDir dir;
  const fs::path mixes = dir.path / "mixes";
  fs::create_directories(mixes);
  for (const auto& [name, rate] : {std::pair{"one.wav", 48000}, std::pair{"t1.wav", 48000}, std::pair{"t2.wav", 48000},
                                   std::pair{"t3-44k.wav", 44100}}) {
    tarvik::test::run_tool("sox -n -r " + std::to_string(rate) + " -c 2 -b 24 '" + (mixes / name).string() +
                           "' synth 5 pinknoise vol 0.25 2>&1");
    ASSERT_TRUE(fs::exists(mixes / name)) << name;
  }
  const auto image = [&](const std::string& name, int side) {
    tarvik::test::run_tool("ffmpeg -v error -y -f lavfi -i color=c=gray:s=" + std::to_string(side) + "x" + std::to_string(side) +
                           " -frames:v 1 '" + (mixes / name).string() + "' 2>&1");
  };
  image("cover2000.jpg", 2000);
  image("cover-big.jpg", 3000);
  ASSERT_TRUE(fs::exists(mixes / "cover2000.jpg") && fs::exists(mixes / "cover-big.jpg"));
  // Just under the 20 MiB a cover may have: the image, then zeros.
  fs::resize_file(mixes / "cover-big.jpg", 20u * 1024 * 1024 - 1024);
  std::ofstream(mixes / "notes.jpg") << "not an image\n";
  const fs::path one = dir.path / "exports" / "a folder with a rather long name for the chip" /
                       "and one more folder with a long name inside it" / "one";
  const fs::path three = dir.path / "album";
  fs::create_directories(one);
  fs::create_directories(three);
  ProbeRun run = window_probe("export --bound=600", stand_in.environment() + " WINDOW_PROBE_MIXES='" + mixes.string() +
                                                        "' WINDOW_PROBE_OUT1='" + one.string() + "' WINDOW_PROBE_OUT3='" +
                                                        three.string() + "' WINDOW_PROBE_PNG='" + dir.path.string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"export-ids-once", "one-made", "one-will-write-10", "one-off-no-folder", "one-what-choose", "one-state-once",
                      "one-folder-chosen", "one-chip-cut", "one-what-chose", "one-export-live", "one-untitled-warns", "one-done",
                      "one-file-lines", "one-done-line", "one-folder-holds-the-plan", "one-wrote-10", "one-wrote-list",
                      "one-tab-done", "one-show-folder-key", "one-show-folder-opened", "one-untick-mp3", "again-head",
                      "again-waiting", "again-offer", "again-untouched", "again-replaced", "again-written-again",
                      "bad-name-line", "bad-name-kept", "good-name", "good-name-unmarked", "markup-as-typed",
                      "tab-keeps-typing", "table-catches-up", "details-six-sent", "cover-named", "cover-warning",
                      "cover-name-follows-album", "cover-refused", "cover-refused-logged", "cover-kept", "big-cover-set",
                      "big-cover-readout-under-100-ms", "event-cover-empty", "apply-readouts-under-1-s", "cover-removed", "three-made",
                      "three-release-folder-line", "three-what", "three-plan", "three-longest-base", "three-report-to-head",
                      "collision-note", "collision-refused", "collision-gone", "three-edits-wait", "three-done", "three-edits-back", "three-written-lines",
                      "three-newest-in-view", "three-folder-never-above", "three-landing", "three-scrolled", "three-progress-counts",
                      "three-44k-not-written", "three-no-dialog", "release-folder-refused", "release-folder-kept",
                      "release-folder-accepted", "names-refused", "failed-export", "three-no-js-error", "export-event-redraw-under-10-ms", "no-js-error-at-end"});
  std::printf("readout with a cover just under 20 MiB: emit to drawn %.1f ms (worst of 5 events), %.1f ms (worst of an "
              "apply's), the readout command %.1f ms\n"
              "redraw after the 120th file event of 12 tracks %.3f ms beside JSON.parse + one innerHTML write %.3f ms (medians)\n",
              run.measures["readout-emit-to-drawn-big-cover-worst-ms"],
              run.measures["apply-readout-emit-to-drawn-big-cover-worst-ms"], run.measures["readout-command-big-cover-ms"],
              run.measures["export-event-120-redraw-median-ms"], run.measures["export-event-120-parse-and-innerhtml-median-ms"]);
}

// The Tracks view in the real window, from an empty list: files dragged from
// another window and chosen in the real panel, the target panel, three real
// makes of 8 s mixes on two jobs (one whole, one stopped by a press, one by
// Enter), the list with and without masters, flagged and oddly named files,
// and a readout of a 30-track make timed (tracks_scenario.js).
TEST(StartupWindow, TracksView) {
  tarvik::test::TempDir dir;
  const fs::path mixes = dir.path / "mixes";
  const fs::path album = dir.path / "album";
  fs::create_directories(mixes);
  fs::create_directories(album);
  auto sox = [](const fs::path& out, const std::string& synth) {
    tarvik::test::run_tool("sox -n -r 44100 -c 2 -b 24 '" + out.string() + "' synth " + synth + " 2>&1");
    return out.string();
  };
  // Long enough that their make is still running when the page asks to
  // move one (on two quiet cores eight seconds each were made in 0.45 s).
  std::vector<std::string> three = {sox(mixes / "First mix.wav", "20 pinknoise vol 0.25"),
                                    sox(mixes / "Second mix.wav", "20 pinknoise vol 0.12"),
                                    sox(mixes / "Third mix.wav", "20 brownnoise vol 0.2")};
  // Never analysed before the stop test, and long enough that two of them
  // are still running when it presses stop, on a machine of any speed.
  const fs::path fresh = dir.path / "fresh";
  fs::create_directories(fresh);
  std::vector<std::string> stop_three = {sox(fresh / "Fourth mix.wav", "40 pinknoise vol 0.25"),
                                         sox(fresh / "Fifth mix.wav", "40 pinknoise vol 0.12"),
                                         sox(fresh / "Sixth mix.wav", "40 brownnoise vol 0.2")};
  std::vector<std::string> in_album = {sox(album / "One.wav", "2 pinknoise vol 0.2"), sox(album / "Two.wav", "2 pinknoise vol 0.2")};
  const std::string ref = sox(dir.path / "A reference.wav", "4 pinknoise vol 0.3");
  const std::string odd = sox(dir.path / "a<b & \"c\".wav", "2 pinknoise vol 0.2");
  const fs::path bad = dir.path / "broken.wav";
  std::ofstream(bad) << "RIFF, but not a wave at all";
  const fs::path txt = mixes / "notes.txt";
  std::ofstream(txt) << "not audio";
  for (const auto& p : three) ASSERT_TRUE(fs::exists(p)) << p;
  const nlohmann::json files = {{"mixes", three}, {"stopMixes", stop_three}, {"folder", album.string()}, {"folderTracks", in_album}, {"ref", ref},
                                {"odd", odd}, {"bad", bad.string()}, {"txt", txt.string()}};
  std::string quoted = files.dump();
  for (std::size_t at = quoted.find('\''); at != std::string::npos; at = quoted.find('\'', at + 4)) quoted.replace(at, 1, "'\\''");
  ProbeRun run = window_probe("tracks --bound=600", "TARVIK_JOBS=2 WINDOW_PROBE_FILES='" + quoted + "' WINDOW_PROBE_PNG='" +
                                                        dir.path.string() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  expect_passed(run, {"launch-empty-zone", "first-light-path", "first-light-box", "no-blur-over-a-large-box", "drag-two-wavs", "drag-leave-clears",
                      "drag-leave-adds-nothing", "drag-folder-and-file", "drop-adds-every-path", "drop-clears-over",
                      "slim-sentence", "drop-without-paths", "remove-every-track", "after-clear-empty-zone",
                      "panel-filters-audio", "panel-several-files", "panel-open", "panel-cancel-sends-nothing",
                      "columns-measured", "columns-written-at-most-twice", "columns-hold-widest 1100x760",
                      "columns-one-x 1100x760", "columns-hold-widest 1400x900", "columns-one-x 1400x900",
                      "no-reference-modes-off", "profile-club-logged", "profile-club-taken", "profile-chip-words",
                      "target-line-first-line", "target-line-logged", "reference-chosen", "reference-chip",
                      "reference-mode", "reference-mode-profile-off", "profile-mode-again", "reference-cleared",
                      "rows-not-made-yet", "make-three-running", "columns-one-x while being made", "move-refused-while-making", "make-three-made",
                      "row-words-run", "peaks-line-once-per-file", "strips-survive-rebuilds", "strip-clip-never-widens-back",
                      "strips-made", "made-rows-flash-once", "k-of-n-sentence", "release-sentence",
                      "columns-one-x while made", "make-three-centre-opens", "click-row-focuses", "arrow-moves-focus", "row-redraw-keeps-focus", "remove-asks", "remove-keep",
                      "re-add-no-discard", "down-with-masters", "two-running", "stop-words-two", "stop-on-press",
                      "stopping-key", "queued-not-made", "stop-once", "stop-ends", "make-again-running",
                      "enter-stops-once", "odd-and-bad-listed", "markup-shows-as-typed", "flagged-row",
                      "flagged-removed-without-asking", "stale-peaks-draw-nothing", "remove-without-masters",
                      "tracks-readout-under-12-ms", "no-strip-repainted", "one-track-no-release-sentence",
                      "no-js-error-at-end"});
  std::printf("a readout of a 30-track make: rows, strips and progress %.3f ms; the same rows' markup alone %.3f ms (medians)\n",
              run.measures["tracks-readout-30-median-ms"], run.measures["tracks-markup-30-detached-median-ms"]);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Process start to the first frame of the page: the application's start-up
// beside the bare shell's, alternated in one run so both see the same
// machine. The figures are printed for the record; the bounds here are loose
// regression guards because other work shares the machine (the benchmark
// bench_window_startup holds the 1 s and 0.1 s requirements).
TEST(StartupWindow, FirstFrameBesideTheBareShell) {
  std::vector<double> app, bare;
  for (int round = 0; round < 3; ++round) {
    ProbeRun w = window_probe("startup");
    ASSERT_EQ(w.status, 0) << w.output;
    ASSERT_TRUE(w.measures.contains("first-draw-ms")) << w.output;
    app.push_back(w.measures["first-draw-ms"]);
    ProbeRun s = run_probe("tarvik_shell_probe", "startup --compositing=off");
    ASSERT_EQ(s.status, 0) << s.output;
    ASSERT_TRUE(s.measures.contains("first-draw-ms")) << s.output;
    bare.push_back(s.measures["first-draw-ms"]);
  }
  const double a = median(app), b = median(bare);
  std::printf("first frame: start-up %.0f ms, bare shell %.0f ms (medians of 3)\n", a, b);
  EXPECT_LT(a, 10000);
  EXPECT_LT(a - b, 1000);
}

// A long track in the window, scaled to one minute at 96 kHz: the add, the
// make, the waveforms, a move of the selection to the track's other end, an
// apply that refines the whole track and an export (FLAC and the MP3, the
// default rows),
// each a phase whose most resident memory is read from the kernel's
// high-water mark, started again at the phase's start
// (shell_probe/window/pages/long_scenario.js). Each phase's audio (its peak
// less the program's own with the track listed) stays within what it is
// known to hold, in whole 64-bit copies of the source (D, 92 MB here) and a
// part that does not grow with the length, with 0.7 of a copy to spare: a
// whole copy more takes any phase over. The scenario runs whole with the
// source read whole (this minute is below the length from which the window
// reads as floats), then up to the focus with the track made from 32-bit
// floats as an hour-long source is (TARVIK_FLOATS_FROM_BYTES=0): the make
// holds to a lower bound of its own, the source's meter and the focus to the
// same ones. What follows
// the focus reads the file whole either way (the apply refines it, the
// export of the default rows renders it whole for the MP3), and the make's
// analysis and its exported bytes are the whole read's (WindowFloats), so
// the float run stops there rather than doubling the test's time. In every
// phase the window's whole peak stays within its estimate as the program
// takes it (Holder::window, for the read each run makes), and once
// the applied master's lane and meter are shown it holds no more at rest
// than before the apply.
// The page is given the preview of the selection only and no event longer
// than a drawing needs; the web process's peaks are printed.
TEST(LongWindow, EachPhaseHoldsWhatItIsKnownToHold) {
  tarvik::test::TempDir dir;
  const fs::path mix = dir.path / "long.wav";
  constexpr int seconds = 60;
  tarvik::test::run_tool("sox -n -r 96000 -c 2 -b 24 '" + mix.string() + "' synth " + std::to_string(seconds) +
                         " pinknoise tremolo 0.5 60 vol 0.3 2>&1");
  const auto shape = tarvik::io::decode::read_audio_shape(mix);
  ASSERT_TRUE(shape.has_value());
  const double copy_mb = static_cast<double>(shape->frames) * shape->channels * 8 / 1e6;
  // The window's estimate as the program takes it (its caches' folder the
  // temporary one), for the source read whole or as floats.
  const auto need_mb = [&](bool floats) {
    tarvik::app::engine::set_prediction_folder(tarvik::app::engine::temporary_folder());
    const tarvik::test::ScopedEnv read_so("TARVIK_FLOATS_FROM_BYTES", floats ? "0" : nullptr);
    const double need = static_cast<double>(tarvik::app::engine::memory_need(
        *shape, tarvik::app::engine::Row::delivery_set(), tarvik::app::engine::Holder::window));
    tarvik::app::engine::set_prediction_folder({});
    return need / 1e6;
  };
  // Copies held at each phase's peak, and the part that does not grow with
  // the length (MB), as measured on 1- and 10-minute tracks:
  struct Phase {
    const char* name;
    double copies;
    double fixed_mb;
    // Read as floats, where that holds otherwise (copies; MB).
    double float_copies = -1.0;
    double float_fixed_mb = 0.0;
  };
  const Phase phases[] = {
      // the shaped signal (the source, given up, shaped in place), the
      // limiter's pass and the prediction cache. Read as floats: the floats
      // (half a copy) beside the shaping's working pieces, the master
      // metered and drawn as it is made and the cache written out as it is
      // made (0.65 copies of a 10-minute source; FloatExportMemory shows no
      // copy of either held); on this minute what the phase does once the
      // master is made (the first preview of the 20-second selection and
      // the source's meter) outweighs it (224 to 270 MB over five runs).
      // The source's meter of a region reads it ten seconds at a time,
      // beside the cache
      {"make", 2.7, 30, 0.7, 200},
      // the render's whole read the source's meter shares (the prediction
      // cache waits on disk from the make on)
      {"waveforms", 0.2, 90},
      // the region read and its preview renders
      {"focus", 0.4, 215},
      // the refine: the source read again and shaped in place (its new
      // cache written to disk as it is made), then the master rendered into
      // the shaped signal
      {"apply", 1.5, 150},
      // the source read again and its master, then the master beside a
      // row's conversion and the rows' writers (the MP3's encodes read the
      // master whole: the export reads the source whole either way)
      {"export", 1.5, 285},
  };
  // Made from floats, the window keeps the shaping threads' memory
  // resident after the make (MB, beside each phase's fixed part). Their
  // number follows the cores the program may use, so that run is kept on
  // two: on eight the same make held about 30 MB more.
  struct Path {
    const char* name;
    const char* environment;
    std::string pin;
    const char* last_phase;
    double threads_mb;
  };
  const Path paths[] = {{"whole", "", "", "export", 0},
                        {"floats", "TARVIK_FLOATS_FROM_BYTES=0 WINDOW_PROBE_LAST_PHASE=focus", on_two_cores(), "focus",
                         30}};
  const fs::path out = dir.path / "out";
  fs::create_directories(out);
  for (const Path& path : paths) {
    ProbeRun run = window_probe("long --bound=600", std::string(path.environment) + " WINDOW_PROBE_MIX='" +
                                                        mix.string() + "' WINDOW_PROBE_OUT1='" + out.string() +
                                                        "' WINDOW_PROBE_CONTAINERS=flac " + path.pin);
    EXPECT_EQ(run.status, 0) << path.name << "\n" << run.output;
    std::vector<std::string> passed = {"mix-listed", "make-live", "made", "waveforms", "focus-moved"};
    if (std::string(path.last_phase) == "export") {
      passed.insert(passed.end(), {"apply-live", "applied", "master-wave-again", "export-live", "exported"});
    }
    passed.insert(passed.end(), {"preview-is-the-selection-only", "no-js-error-at-end"});
    expect_passed(run, passed);
    const double alone_mb = run.measures["add-ui-peak-mb"];
    for (const Phase& p : phases) {
      const std::string peak = std::string(p.name) + "-ui-peak-mb";
      if (!run.measures.contains(peak)) {
        EXPECT_EQ(std::string(path.last_phase), "focus") << path.name << " " << p.name << " was not measured";
        continue;
      }
      const double audio_mb = run.measures[peak] - alone_mb;
      const bool floats = std::string(path.name) == "floats";
      const bool own = floats && p.float_copies >= 0.0;
      const double bound_mb = ((own ? p.float_copies : p.copies) + 0.7) * copy_mb +
                              (own ? p.float_fixed_mb : p.fixed_mb) + path.threads_mb;
      std::printf("%-6s %-9s window %.0f MB (%.2f copies), bound %.0f MB; web process %.0f MB\n", path.name, p.name,
                  audio_mb, audio_mb / copy_mb, bound_mb, run.measures[std::string(p.name) + "-web-peak-mb"]);
      EXPECT_LT(audio_mb, bound_mb) << path.name << " " << p.name;
    }
    // The window's whole peak in every phase stays within its estimate.
    const double need = need_mb(std::string(path.name) == "floats");
    for (const Phase& p : phases) {
      const std::string peak = std::string(p.name) + "-ui-peak-mb";
      if (run.measures.contains(peak)) EXPECT_LT(run.measures[peak], need) << path.name << " " << p.name;
    }
    // Once the applied master's lane and meter are shown the window is at
    // rest again and holds what it held before the apply (the track's
    // analysis, its cache now the refine's, on disk): the master still held
    // is a whole copy more (the caches' place is the make's and apply's own
    // tests'). The window's own part moves between the two points by up to about
    // 45 MB (11 to 72 MB measured on this one-minute track).
    if (run.measures.contains("apply-ui-rss-mb")) {
      const double grown_mb = run.measures["apply-ui-rss-mb"] - run.measures["focus-ui-rss-mb"];
      std::printf("%s: at rest after the apply %.0f MB more than before it (%.2f copies)\n", path.name, grown_mb,
                  grown_mb / copy_mb);
      EXPECT_LT(grown_mb, 0.5 * copy_mb + 45) << path.name << ": what the apply left held at rest";
    }
    // No event carries more than the waveforms at their columns and the two
    // meters' traces (ten values a second; 322 kB for this minute): the
    // source's waveform at its full resolution (475 kB) takes it over.
    for (const auto& [name, value] : run.measures) {
      if (name.starts_with("largest-event-kb-")) EXPECT_LT(value, 400.0) << path.name << " " << name;
    }
    std::printf("%s: the window's estimate %.0f MB, its apply %.0f MB; the largest waveforms event %.0f kB\n",
                path.name, need, run.measures["apply-ui-peak-mb"], run.measures["largest-event-kb-waveforms"]);
  }
  EXPECT_FALSE(fs::is_empty(out)) << "the export wrote nothing";
}

}  // namespace
