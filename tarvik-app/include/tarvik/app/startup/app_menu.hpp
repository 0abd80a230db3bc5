#pragma once
// The application menu: the platform's default menu bar with the own Quit
// (which asks before quitting) in place of the predefined one, About and
// Settings at the top of the application menu and the views and the log in
// View; and the handler that turns a click on an own item into its action.
#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "tarvik/app/shell/app.hpp"
#include "tarvik/app/shell/menu.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::startup {

// True once the predefined Quit was replaced by the own one; written once,
// while the menu is built.
inline std::atomic<bool> QUIT_REPLACED{false};

// One View row: item id, label, the view word sent to the pages, accelerator.
struct ViewRow {
  std::string_view id;
  std::string_view label;
  std::string_view view;
  std::string_view accelerator;
};
inline constexpr std::array<ViewRow, 3> view_rows = {{
    {"tarvik-view-tracks", "Tracks", "tracks", "CmdOrCtrl+1"},
    {"tarvik-view-sound", "Sound", "sound", "CmdOrCtrl+2"},
    {"tarvik-view-release", "Export", "release", "CmdOrCtrl+3"},
}};

// `menu` adjusted, whether its predefined Quit was replaced, and the words of
// each log line (after "[menu {t}] "), in order.
struct AdjustedMenu {
  shell::Menu menu;
  bool quit_replaced = false;
  std::vector<std::string> lines;
};
AdjustedMenu adjust_menu(shell::Menu menu);

// The menu builder: the shell's default menu adjusted; logs its lines and
// sets QUIT_REPLACED. Never fails.
core::Result<shell::Menu> window_menu(shell::App& app);

// The menu-event handler: acts on the own items' ids; any other id (the
// platform's own items) is left to the shell.
void on_menu_event(shell::App& app, std::string_view id);

// Logs the request and sends "toggle-log" (null) to every window.
void toggle_log(const shell::App& app);
// Logs the request and sends "show-view" with `view` to every window.
void show_view(const shell::App& app, std::string_view view);

}  // namespace tarvik::app::startup
