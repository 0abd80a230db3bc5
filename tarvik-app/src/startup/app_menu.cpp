/*
 * Reshapes the shell's default menu into the application's own and acts on the items chosen from
 * it. adjust_menu sends one AdjustedMenu through put_quit, put_about_and_settings and put_views,
 * in that order; they edit the bar in place and leave a line on what they did, which window_menu
 * logs. Submenus are held by shared pointer, so a change made through a copied pointer shows in
 * the bar. The ids given to the items here are the ones on_menu_event compares.
 */
#include "tarvik/app/startup/app_menu.hpp"

#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/startup/quit.hpp"
#include "tarvik/app/startup/small_windows.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::startup {

namespace text = core::text;
using shell::MenuEntry;
using shell::MenuItem;
using shell::Submenu;

namespace {

// Strips mnemonic marks at the start alone: "&Quit" becomes "Quit", while "Q&uit" stays as it is.
std::string_view without_ampersands(std::string_view text) {
  while (text.starts_with('&')) text.remove_prefix(1);
  return text;
}

// A prefix is enough, so "&Quit Name" matches "Quit". Entries that are not predefined items do not
// match, whatever their text.
bool predefined_starting(const MenuEntry& entry, std::string_view word) {
  const auto* item = std::get_if<shell::PredefinedItem>(&entry);
  return item != nullptr && without_ampersands(item->text).starts_with(word);
}

std::shared_ptr<Submenu> submenu_of(MenuEntry& entry) {
  auto* sub = std::get_if<std::shared_ptr<Submenu>>(&entry);
  return sub != nullptr ? *sub : nullptr;
}

std::shared_ptr<Submenu> new_submenu(std::string title, std::vector<MenuEntry> entries) {
  auto sub = std::make_shared<Submenu>();
  sub->title = std::move(title);
  sub->entries = std::move(entries);
  return sub;
}

MenuItem item(std::string_view id, std::string_view label, std::optional<std::string_view> accelerator) {
  MenuItem out{std::string(id), std::string(label), std::nullopt, true};
  if (accelerator) out.accelerator = std::string(*accelerator);
  return out;
}

void put_quit(AdjustedMenu& out) {
  const MenuItem quit = item("tarvik-quit", "Quit Halvane", "CmdOrCtrl+Q");
  for (MenuEntry& entry : out.menu.bar) {
    auto sub = submenu_of(entry);
    if (!sub) continue;
    // Nothing erased means this submenu had no Quit, and the search goes on. The first one that
    // had it gets the new item at its end, and later submenus are left alone.
    if (std::erase_if(sub->entries, [](const MenuEntry& e) { return predefined_starting(e, "Quit"); }) == 0) continue;
    sub->entries.emplace_back(quit);
    out.quit_replaced = true;
    out.lines.push_back(text::format("the menu's Quit replaced in “{}”", sub->title));
    return;
  }
  out.lines.push_back("no predefined Quit found; Quit Halvane added in its own menu");
  out.menu.bar.emplace_back(new_submenu("Halvane", {quit}));
}

void put_about_and_settings(AdjustedMenu& out) {
  const MenuItem about = item("tarvik-about", "About Halvane", std::nullopt);
  const MenuItem settings = item("tarvik-settings", "Settings…", "CmdOrCtrl+,");
  // put_quit has run before, so an empty default bar already holds the menu it added; that menu
  // then reads About, separator, Settings, Quit. The branch below is for a first entry that is not
  // a submenu.
  auto first = out.menu.bar.empty() ? nullptr : submenu_of(out.menu.bar.front());
  if (!first) {
    out.menu.bar.emplace_back(new_submenu("Halvane", {settings, about}));
    out.lines.push_back("“Settings…” and “About Halvane” in a menu of their own");
    return;
  }
  // The predefined About goes first, or the menu would show two.
  std::erase_if(first->entries, [](const MenuEntry& e) { return predefined_starting(e, "About"); });
  first->entries.insert(first->entries.begin(), {MenuEntry(about), MenuEntry(shell::Separator{}), MenuEntry(settings)});
  out.lines.push_back(text::format("“About Halvane” and “Settings…” in “{}”", first->title));
}

void put_views(AdjustedMenu& out) {
  std::vector<MenuEntry> items;
  for (const ViewRow& row : view_rows) items.emplace_back(item(row.id, row.label, row.accelerator));
  items.emplace_back(item("tarvik-log", "Log", "CmdOrCtrl+Shift+L"));
  for (MenuEntry& entry : out.menu.bar) {
    auto sub = submenu_of(entry);
    // The whole title must match once the leading mark is off: "&View" does, "Viewer" does not.
    if (!sub || without_ampersands(sub->title) != "View") continue;
    sub->entries.insert(sub->entries.end(), items.begin(), items.end());
    // The names in this line are fixed text and do not follow view_rows.
    out.lines.push_back("“Tracks”, “Sound”, “Export” and “Log” added to the View menu");
    return;
  }
  out.menu.bar.emplace_back(new_submenu("View", std::move(items)));
  out.lines.push_back("no View menu found; “Tracks”, “Sound”, “Export” and “Log” added in a View menu of its own");
}

void log_menu(std::string_view words) { runtime::log_line(text::format("[menu {:.3}] {}", runtime::wall_s(), words)); }

}  // namespace

AdjustedMenu adjust_menu(shell::Menu menu) {
  AdjustedMenu out{std::move(menu), false, {}};
  put_quit(out);
  put_about_and_settings(out);
  put_views(out);
  return out;
}

core::Result<shell::Menu> window_menu(shell::App& app) {
  AdjustedMenu adjusted = adjust_menu(shell::default_menu(app.config().product_name));
  for (const std::string& words : adjusted.lines) log_menu(words);
  // Set only when a predefined Quit was really replaced, not when the item got a menu of its own.
  if (adjusted.quit_replaced) QUIT_REPLACED.store(true);
  return std::move(adjusted.menu);
}

void toggle_log(const shell::App& app) {
  log_menu("the log drawer toggled from the menu");
  app.emit_json("toggle-log", "null");
}

void show_view(const shell::App& app, std::string_view view) {
  log_menu(text::format("the view “{}” asked for from the menu", view));
  app.emit("show-view", nlohmann::json(std::string(view)));
}

void on_menu_event(shell::App& app, std::string_view id) {
  if (id == "tarvik-log") return toggle_log(app);
  if (id == "tarvik-quit") return ask_before_quit(app);
  if (id == "tarvik-about" || id == "tarvik-settings") {
    const std::string_view label = id == "tarvik-about" ? "about" : "settings";
    // A window that cannot be shown is logged and otherwise ignored.
    if (auto shown = show_small_window(app, label); !shown) {
      log_menu(text::format("the {} window: {}", label, shown.error()));
    }
    return;
  }
  // Reads the same table as put_views, so a row added there is handled here without a change. An
  // unknown id does nothing.
  for (const ViewRow& row : view_rows) {
    if (id == row.id) return show_view(app, row.view);
  }
}

}  // namespace tarvik::app::startup
