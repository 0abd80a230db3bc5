#pragma once
// The self-test's roads to quitting, probed without ending the run: what the
// quit question says now, what closing one window does, what the system's
// quit request (SIGTERM) does; and the close-main leg, which closes the main
// window with Settings and About open and has its verdict written here,
// because the page goes with the main window.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/app/model/app_handle.hpp"
#include "tarvik/app/shell/app.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::selftest {

// The close-main leg is running: set by `autotest_close_main`, never cleared.
inline std::atomic<bool> CLOSE_MAIN_LEG{false};
// A verdict of the close-main leg has been written: the first to swap it
// writes, every later one is silent.
inline std::atomic<bool> CLOSE_MAIN_SAID{false};

struct QuitReading {
  std::optional<std::string> question;  // none: a quit would go ahead without asking
  bool menu_replaced = false;           // QUIT_REPLACED
  std::vector<std::string> states;      // every track's state word, in list order
};

struct CloseReading {
  bool closed = false;               // gone within about 3 s
  std::uint32_t dialogs = 0;         // quit questions asked meanwhile
  std::optional<std::string> question;  // as it stood before the close
};

struct SystemQuitReading {
  bool installed = false;
  std::uint32_t calls = 0;           // system quit requests that reached the hook
  bool would_quit = false;
  std::optional<std::string> question;
  std::uint32_t dialogs = 0;
};

// Any mode: the question, the menu flag and the tracks' states, read under
// one lock; nothing changes.
QuitReading autotest_quit_question(const model::AppHandle& handle);

// Opens (or brings forward) the small window `label`, or takes "main", and
// sends it the close button's request with the quit dialog held back; a
// small window still there after about 3 s is destroyed. Logs "[quit {t}]
// self-test: closed the {} window: closed {}, dialogs {}". Not on the main
// thread. Refused with "only the self-test closes a window this way".
core::Result<CloseReading> autotest_close_window(const shell::App& app, std::string_view label);

// Sends the process SIGTERM, the system's quit request, with the hook held
// from quitting, and reads what the hook recorded; the application runs on.
// Not on the main thread. "only the self-test sends the system's quit";
// "the main thread did not answer: the quit request was not handled within
// 10 s".
core::Result<SystemQuitReading> autotest_system_quit(const shell::App& app);

// The close-main leg (TARVIK_AUTOTEST_CLOSE_MAIN): with nothing running,
// opens Settings and About, then closes the main window and starts the
// watcher "close-main", which fails the run when the main window stays 5 s or
// a small window 3 s after it. Not on the main thread.
core::Result<void> autotest_close_main(const shell::App& app);

// The verdict on the last-window exit with `open` the windows still there:
// written only when the leg runs and this verdict is the first.
void close_main_verdict_for(const std::vector<std::string>& open);
// The watcher's failure: "autotest: FAILED — {} (close-main leg)" when it is
// the first verdict; true then (the caller asks the exit with 1).
bool close_main_failed(std::string_view failure);

}  // namespace tarvik::app::selftest
