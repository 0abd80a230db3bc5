#pragma once
// The window's menu bar as plain data. The shell builds one native menu bar
// per window from it; a click on an own item (or its accelerator) reaches the
// menu-event handler with the item's id. Predefined items are performed by
// the shell itself. Texts carry no mnemonic marks: they are shown as written.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvik::app::shell {

enum class Predefined { about, quit, undo, redo, cut, copy, paste, select_all, fullscreen };

struct MenuItem {
  std::string id;
  std::string text;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+Shift+L", "CmdOrCtrl+,"
  bool enabled = true;
};

struct PredefinedItem {
  Predefined kind;
  std::string text;
};

struct Separator {};

struct Submenu;
using MenuEntry = std::variant<MenuItem, PredefinedItem, Separator, std::shared_ptr<Submenu>>;

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

struct Menu {
  std::vector<MenuEntry> bar;  // normally all submenus
};

// The platform's default menu bar on Linux, which has none of its own: the
// application menu (About, a separator, Quit), Edit (Undo, Redo, Cut, Copy,
// Paste, Select All) and View (Toggle Full Screen).
Menu default_menu(std::string_view product_name);

// An accelerator in the "CmdOrCtrl+Shift+L" form as GTK writes it
// ("<Control><Shift>l"); none for a text it does not understand.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace tarvik::app::shell
