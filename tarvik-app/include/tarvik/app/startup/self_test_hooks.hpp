#pragma once
// The places where the window's start-up and small windows hand over to the
// self-test. Each does nothing outside the self-test; the self-test
// (src/selftest/) defines them.
#include <span>
#include <string>

#include "tarvik/app/commands/command.hpp"

#include "tarvik/app/shell/app.hpp"

namespace tarvik::app::startup {

// A small window as it was placed: physical pixels, and whether it fitted
// the main window's monitor both ways.
struct SmallPlacement {
  shell::PhysicalPosition position;
  shell::PhysicalSize size;
  shell::Monitor monitor;
  bool fits = true;
};

// Start-up, self-test on: starts the idle watch; returns at once.
void watch_autotest_idle();
// Places the main window inside its monitor's work area and logs it, on a
// thread of its own; returns at once. `words` say why ("at start").
void autotest_place_main(const shell::App& app, std::string words);
// Logs where a small window was put, on a thread of its own; returns at once.
void autotest_log_small(const shell::App& app, std::string label, SmallPlacement placement);
// The shell's last-window exit request (no code): the close-main leg's
// verdict, when that leg runs.
void close_main_verdict();
// The self-test's commands, joined to the window's by start-up; each refuses
// outside the self-test, except where it says otherwise.
std::span<const commands::Command> self_test_commands();

}  // namespace tarvik::app::startup
