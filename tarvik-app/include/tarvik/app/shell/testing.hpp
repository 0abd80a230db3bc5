#pragma once
// Hooks through which the shell's own tests (and the self-test) act on the
// real widgets: a click, a key press, a dialog's button, the file panel, a
// drag from another window. Each may be called from any thread except where
// it says it waits: waiting ones must not run on the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/app/shell/app.hpp"

namespace tarvik::app::shell::testing {

// Activates an own menu item of a window, as a click does.
core::Result<void> click_menu_item(const App& app, std::string_view window, std::string_view id);

// Gives a window the keyboard focus and presses an accelerator
// ("CmdOrCtrl+Shift+L") on it through the X server (XTest). Not on the main
// thread.
core::Result<void> press_accelerator(const App& app, std::string_view window, std::string_view accelerator);

// The titles of the message dialogs open now, oldest first.
std::vector<std::string> open_dialogs(const App& app);
// The texts of the message dialogs open now, oldest first.
std::vector<std::string> open_dialog_texts(const App& app);
// Clicks the button with this text on the oldest open message dialog.
core::Result<void> answer_dialog(const App& app, std::string_view button);

// How many file panels are open.
std::size_t open_panels(const App& app);
// Waits (up to 5 s) until the oldest open panel has `paths` selected, then
// clicks Open; none clicks Cancel. Not on the main thread.
core::Result<void> answer_panel(const App& app, std::optional<std::vector<std::string>> paths);

// Drags `paths` from a window of the test's own onto the middle of `window`
// with the X server's pointer and button (XTest), then drops them there
// (`drop`) or moves out again and lets go. Returns when the gesture is over
// (about 2 s). Not on the main thread.
core::Result<void> drag_files(const App& app, std::string_view window, std::vector<std::string> paths, bool drop);

// The port of the loopback endpoint for byte replies (on 127.0.0.1).
std::uint16_t loopback_port(const App& app);

// Resident memory in KiB of this process and of its child processes (the web
// content and network processes).
struct Memory {
  std::uint64_t ui_kib = 0;
  std::uint64_t web_kib = 0;
  std::uint32_t web_processes = 0;
};
Memory memory();

}  // namespace tarvik::app::shell::testing
