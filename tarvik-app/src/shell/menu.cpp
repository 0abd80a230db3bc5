/*
 * Provides the toolkit-independent side of the menus: a default bar built as plain data, and a
 * translator from accelerator text to the form GTK parses, such as "CmdOrCtrl+Shift+Z" to
 * "<Control><Shift>z". The translator reads from left to right, taking each part before the last
 * as a modifier and the last as the key. Text it cannot translate yields no value, so a caller can
 * leave the shortcut out.
 */
#include "tarvik/app/shell/menu.hpp"

#include <cctype>

#include "tarvik/core/text.hpp"

namespace tarvik::app::shell {

Menu default_menu(std::string_view product_name) {
  auto submenu = [](std::string title) {
    auto s = std::make_shared<Submenu>();
    s->title = std::move(title);
    return s;
  };
  // Predefined entries carry a kind and not an id; the text is just the label shown.
  auto item = [](Predefined kind, std::string text) { return MenuEntry(PredefinedItem{kind, std::move(text)}); };
  auto app = submenu(std::string(product_name));
  app->entries.push_back(item(Predefined::about, core::text::format("About {}", product_name)));
  app->entries.push_back(MenuEntry(Separator{}));
  app->entries.push_back(item(Predefined::quit, core::text::format("Quit {}", product_name)));
  auto edit = submenu("Edit");
  edit->entries.push_back(item(Predefined::undo, "Undo"));
  edit->entries.push_back(item(Predefined::redo, "Redo"));
  edit->entries.push_back(MenuEntry(Separator{}));
  edit->entries.push_back(item(Predefined::cut, "Cut"));
  edit->entries.push_back(item(Predefined::copy, "Copy"));
  edit->entries.push_back(item(Predefined::paste, "Paste"));
  edit->entries.push_back(item(Predefined::select_all, "Select All"));
  auto view = submenu("View");
  view->entries.push_back(item(Predefined::fullscreen, "Toggle Full Screen"));
  Menu menu;
  // The bar shares ownership of the submenus through their pointers, so they outlive the local
  // variables here.
  menu.bar.push_back(MenuEntry(app));
  menu.bar.push_back(MenuEntry(edit));
  menu.bar.push_back(MenuEntry(view));
  return menu;
}

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  std::string mods;
  std::string key;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    // For "CmdOrCtrl++" the first "+" is at 9 and ends the modifier. The next search starts at 10
    // and finds the final "+" right there, so it is taken as the key and the result is
    // "<Control>plus".
    std::size_t plus = accelerator.find('+', start);
    // A trailing "+" is the key itself ("CmdOrCtrl++").
    if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;
    std::string_view part = accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    bool last = plus == std::string_view::npos;
    if (!last) {
      // Names are matched with their exact case, so "ctrl" is refused. "CmdOrCtrl" means Control
      // here, while plain "Cmd" means Super.
      if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
        mods += "<Control>";
      } else if (part == "Shift") {
        mods += "<Shift>";
      } else if (part == "Alt" || part == "Option") {
        mods += "<Alt>";
      } else if (part == "Super" || part == "Cmd" || part == "Command") {
        mods += "<Super>";
      } else {
        return std::nullopt;
      }
      start = plus + 1;
      continue;
    }
    if (part.size() == 1) {
      char c = part[0];
      if (std::isalnum(static_cast<unsigned char>(c))) {
        // Lower-cased so that the letter's case says nothing about Shift: "Ctrl+S" gives
        // "<Control>s", and Shift has to be written out.
        key = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      } else {
        // GTK's accelerator strings use key names for punctuation, not the characters themselves.
        // A character absent from this table makes the whole text untranslatable.
        static const std::pair<char, const char*> names[] = {
            {',', "comma"}, {'.', "period"}, {'/', "slash"}, {';', "semicolon"}, {'=', "equal"}, {'-', "minus"},
            {'+', "plus"},  {'[', "bracketleft"}, {']', "bracketright"}, {'\\', "backslash"}, {'`', "grave"},
            {'\'', "apostrophe"}};
        for (auto [ch, name] : names) {
          if (ch == c) key = name;
        }
        if (key.empty()) return std::nullopt;
      }
    } else if (part.size() >= 2 && part[0] == 'F' && std::isdigit(static_cast<unsigned char>(part[1]))) {
      // Passed on as written, so "F11" stays "F11". Only the first character after the F is tested
      // here; whether such a key exists is settled when GTK parses the string.
      key = std::string(part);
    } else if (part == "Escape" || part == "Esc") {
      key = "Escape";
    } else if (part == "Space") {
      key = "space";
    } else if (part == "Enter" || part == "Return") {
      key = "Return";
    } else {
      return std::nullopt;
    }
    break;
  }
  if (key.empty()) return std::nullopt;
  return mods + key;
}

}  // namespace tarvik::app::shell
