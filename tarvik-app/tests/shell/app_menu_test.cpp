// The application menu as plain data: the platform's default menu and odd
// menus adjusted, each read back as one line per submenu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvik/app/shell/menu.hpp"
#include "tarvik/app/startup/app_menu.hpp"
#include "tarvik/app/startup/quit.hpp"

namespace {

using namespace tarvik::app;
using tarvik::app::model::AppHandle;
using tarvik::app::model::AppState;
using tarvik::app::model::TrackState;
using tarvik::app::model::lock;
using shell::MenuEntry;

// "Title: entry, entry" per submenu; an own item is "label <id> [accelerator]",
// a predefined one "=text", a separator "-"; a bar entry that is no submenu
// is written alone.
std::string entry_text(const MenuEntry& e) {
  // The type held by the variant picks the form, so a predefined Quit ("=Quit") and the app's own
  // item with its id cannot be confused in a comparison.
  if (const auto* i = std::get_if<shell::MenuItem>(&e)) {
    return i->text + " <" + i->id + ">" + (i->accelerator ? " [" + *i->accelerator + "]" : "");
  }
  if (const auto* p = std::get_if<shell::PredefinedItem>(&e)) return "=" + p->text;
  if (std::holds_alternative<shell::Separator>(e)) return "-";
  // Reached by a submenu inside a submenu, which is not descended into; the mark makes it show up
  // in the expected text.
  return "?";
}
std::vector<std::string> describe(const shell::Menu& menu) {
  std::vector<std::string> out;
  for (const MenuEntry& e : menu.bar) {
    const auto* sub = std::get_if<std::shared_ptr<shell::Submenu>>(&e);
    // Such an entry still takes its place in the result, so the order of the bar is compared too.
    if (sub == nullptr) {
      out.push_back(entry_text(e));
      continue;
    }
    std::string line = (*sub)->title + ":";
    // The space comes with the first entry, so an empty submenu reads "View:" with nothing after
    // the colon.
    for (std::size_t i = 0; i < (*sub)->entries.size(); ++i) line += (i ? ", " : " ") + entry_text((*sub)->entries[i]);
    out.push_back(line);
  }
  return out;
}

std::shared_ptr<shell::Submenu> sub(std::string title, std::vector<MenuEntry> entries) {
  auto s = std::make_shared<shell::Submenu>();
  s->title = std::move(title);
  s->entries = std::move(entries);
  return s;
}
// Kind and text are given separately, which lets a case pair the quit kind with a label such as
// "Exit".
MenuEntry pre(shell::Predefined kind, std::string text) { return shell::PredefinedItem{kind, std::move(text)}; }

// These strings are in the form entry_text writes, so a change to that form has to be made here as
// well.
const std::string quit_item = "Quit Halvane <tarvik-quit> [CmdOrCtrl+Q]";
const std::string app_top = "About Halvane <tarvik-about>, -, Settings… <tarvik-settings> [CmdOrCtrl+,]";
const std::string views =
    "Tracks <tarvik-view-tracks> [CmdOrCtrl+1], Sound <tarvik-view-sound> [CmdOrCtrl+2], Export "
    "<tarvik-view-release> [CmdOrCtrl+3], Log <tarvik-log> [CmdOrCtrl+Shift+L]";
// The lines adjust_menu reports, with the title of the submenu it worked on in the quotes.
const std::string quit_line = "the menu's Quit replaced in “Halvane”";
const std::string about_line = "“About Halvane” and “Settings…” in “Halvane”";
const std::string view_line = "“Tracks”, “Sound”, “Export” and “Log” added to the View menu";
const std::string no_view_line =
    "no View menu found; “Tracks”, “Sound”, “Export” and “Log” added in a View menu of its own";
const std::string no_quit_line = "no predefined Quit found; Quit Halvane added in its own menu";

// Quit is replaced where it stands, and only the first one found: "More" keeps its "Quit again".
// The label decides as well as the kind, since "Exit" of the quit kind stays and "&&Quit App"
// goes. Ampersands in titles are ignored too, so "&View" is found as the View menu and keeps its
// spelling.
TEST(AppMenu, Adjusted) {
  using shell::Predefined;
  struct Case {
    std::string name;
    shell::Menu in;
    std::vector<std::string> menu;
    // True when a predefined Quit was swapped for the app's own item, false when that item had to
    // be added in a new menu.
    bool quit_replaced;
    std::vector<std::string> lines;
  };
  // The reported lines come in a fixed order: Quit, then About and Settings, then View. In the
  // empty bar this order shows, because the menu made for Quit is there in time to receive the
  // other two. When the first bar entry is no submenu, About and Settings get their own menu
  // instead, with Settings first.
  const std::vector<Case> cases = {
      {"linux default", shell::default_menu("Halvane"),
       {"Halvane: " + app_top + ", -, " + quit_item,
        "Edit: =Undo, =Redo, -, =Cut, =Copy, =Paste, =Select All",
        "View: =Toggle Full Screen, " + views},
       true, {quit_line, about_line, view_line}},
      {"&&Quit recognised, Exit not, platform About gone",
       {{sub("App", {pre(Predefined::about, "&About App"), pre(Predefined::quit, "Exit"),
                     pre(Predefined::quit, "&&Quit App")}),
         sub("&View", {})}},
       {"App: " + app_top + ", =Exit, " + quit_item, "&View: " + views},
       true, {"the menu's Quit replaced in “App”", "“About Halvane” and “Settings…” in “App”", view_line}},
      {"Quit only in the second submenu; later ones untouched",
       {{sub("App", {pre(Predefined::about, "About")}), sub("File", {pre(Predefined::quit, "Quit")}),
         sub("More", {pre(Predefined::quit, "Quit again")})}},
       {"App: " + app_top, "File: " + quit_item, "More: =Quit again", "View: " + views},
       true, {"the menu's Quit replaced in “File”", "“About Halvane” and “Settings…” in “App”", no_view_line}},
      {"no Quit anywhere",
       {{sub("App", {pre(Predefined::copy, "Copy")}), sub("View", {})}},
       {"App: " + app_top + ", =Copy", "View: " + views, "Halvane: " + quit_item},
       false, {no_quit_line, "“About Halvane” and “Settings…” in “App”", view_line}},
      {"an empty bar",
       {},
       // The Quit menu made first is the application menu then.
       {"Halvane: " + app_top + ", " + quit_item, "View: " + views},
       false, {no_quit_line, about_line, no_view_line}},
      {"a first entry that is no submenu",
       {{pre(Predefined::copy, "Copy"), sub("App", {pre(Predefined::quit, "Quit")})}},
       {"=Copy", "App: " + quit_item, "Halvane: Settings… <tarvik-settings> [CmdOrCtrl+,], About Halvane <tarvik-about>",
        "View: " + views},
       true,
       {"the menu's Quit replaced in “App”", "“Settings…” and “About Halvane” in a menu of their own", no_view_line}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startup::AdjustedMenu out = startup::adjust_menu(c.in);
    EXPECT_EQ(describe(out.menu), c.menu);
    EXPECT_EQ(out.quit_replaced, c.quit_replaced);
    EXPECT_EQ(out.lines, c.lines);
  }
}

// The accelerators as GTK binds them.
TEST(AppMenu, AcceleratorsBind) {
  struct Case {
    std::string_view accelerator, gtk;
  };
  std::vector<Case> cases = {{"CmdOrCtrl+Q", "<Control>q"}, {"CmdOrCtrl+,", "<Control>comma"},
                             {"CmdOrCtrl+Shift+L", "<Control><Shift>l"}};
  const char* digits[] = {"<Control>1", "<Control>2", "<Control>3"};
  // Rows are paired with `digits` by position, so a fourth view row needs a fourth string there,
  // or this would read past the array.
  for (std::size_t i = 0; i < startup::view_rows.size(); ++i) cases.push_back({startup::view_rows[i].accelerator, digits[i]});
  for (const Case& c : cases) EXPECT_EQ(shell::gtk_accelerator(c.accelerator), std::string(c.gtk)) << c.accelerator;
}

// The question read from the model: tracks being read or analysed count only
// while making; an export asks its own question.
TEST(QuitQuestion, FromTheModel) {
  auto state = std::make_shared<AppState>();
  AppHandle handle = make_handle(state, {});
  // A fresh model has nothing to lose, so no question is asked.
  EXPECT_EQ(startup::quit_question_now(handle), std::nullopt);
  {
    // The braces release this guard before quit_question_now is given the same model.
    auto model = lock(*state);
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) model->tracks.emplace_back(name);
    model->tracks[0].state = TrackState::analysing;
    model->tracks[1].state = TrackState::reading;
    model->tracks[2].state = TrackState::done;
    model->made = 1;
  }
  EXPECT_EQ(startup::quit_question_now(handle), std::nullopt);  // not making
  lock(*state)->making = true;
  // One track analysing and one reading make the 2; the finished track is not among them, and the
  // 1 comes from `made`.
  EXPECT_EQ(startup::quit_question_now(handle),
            "2 masters are still being made. Quit now and those 2 are lost, and so is the 1 already made?");
  // Queued tracks are lost too, unless a stop was asked for: then they end
  // without a master anyway.
  {
    auto model = lock(*state);
    // A track added by name alone starts out queued, so the two new ones raise the count from 2 to
    // 4.
    model->tracks.emplace_back("d.wav");
    model->tracks.emplace_back("e.wav");
  }
  EXPECT_EQ(startup::quit_question_now(handle),
            "4 masters are still being made. Quit now and those 4 are lost, and so is the 1 already made?");
  lock(*state)->stop_requested = true;
  // The two queued tracks drop out again, 4 - 2 = 2, while those already under way still count.
  EXPECT_EQ(startup::quit_question_now(handle),
            "2 masters are still being made. Quit now and those 2 are lost, and so is the 1 already made?");
  lock(*state)->exporting = true;
  // `making` is still true here, so this also shows that the export's question comes before the
  // one about masters.
  EXPECT_EQ(startup::quit_question_now(handle), "The export is still writing. Quit and leave it unfinished?");
}

}  // namespace
