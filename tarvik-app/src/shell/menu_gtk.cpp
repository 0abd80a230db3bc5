// The native menu bar of one window, built from the menu's plain data.
#include "core.hpp"

namespace tarvik::app::shell::detail {

namespace {

// The data behind one signal connection, deleted with its closure. It holds copies of the strings,
// so it does not depend on the menu entry it was made from.
struct ItemTarget {
  Core* core;
  std::string window;
  std::string id;
};

// Ties the key to the item's "activate" signal, so pressing it does the same as a click. Text that
// does not translate, or that GTK parses to key 0, leaves the item without a shortcut and reports
// nothing.
void add_accelerator(GtkWidget* item, GtkAccelGroup* accel, std::string_view text) {
  auto gtk = gtk_accelerator(text);
  if (!gtk) return;
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(gtk->c_str(), &key, &mods);
  if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
}

// The item argument is unused, which lets on_own_accelerator call this with null when no menu
// widget is involved.
void on_own_item(GtkMenuItem*, gpointer data) {
  auto* target = static_cast<ItemTarget*>(data);
  Core* core = target->core;
  if (!core->on_menu) return;
  // The handler may close this very window: keep the id apart from the item.
  std::string id = target->id;
  App handle = core->app();
  core->on_menu(handle, id);
}

void on_predefined(GtkMenuItem* item, gpointer data) {
  auto* core = static_cast<Core*>(data);
  auto kind = static_cast<Predefined>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tarvik-predefined")));
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(item));
  auto* rec_label = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarvik-window"));
  // Looked up by label at the time of the click, as the window may no longer be known by then.
  // Each use of rec below has to allow for null.
  WindowRec* rec = rec_label != nullptr ? core->find(rec_label) : nullptr;
  (void)top;
  switch (kind) {
    case Predefined::quit:
      core->app().quit();
      return;
    case Predefined::about: {
      GtkWidget* about = gtk_about_dialog_new();
      gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), core->config.product_name.c_str());
      gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), core->config.version.c_str());
      if (rec != nullptr) gtk_window_set_transient_for(GTK_WINDOW(about), rec->window);
      // The dialog is shown without waiting, and any response, closing included, destroys it.
      g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(about);
      return;
    }
    case Predefined::fullscreen:
      if (rec != nullptr) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(rec->window));
        // Asked of the window itself at each use, so a change made through the window manager
        // counts too. Before the window is realized there is no GdkWindow, and it is taken as not
        // full screen.
        bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (full) gtk_window_unfullscreen(rec->window);
        else gtk_window_fullscreen(rec->window);
      }
      return;
    default: break;
  }
  // Quit and about have been dealt with above and work without a window; the editing commands need
  // the web view of one.
  if (rec == nullptr) return;
  const char* command = nullptr;
  switch (kind) {
    case Predefined::undo: command = WEBKIT_EDITING_COMMAND_UNDO; break;
    case Predefined::redo: command = WEBKIT_EDITING_COMMAND_REDO; break;
    case Predefined::cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
    case Predefined::copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
    case Predefined::paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
    case Predefined::select_all: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    default: return;
  }
  webkit_web_view_execute_editing_command(rec->view, command);
}

// Written in the portable form and passed through gtk_accelerator like an application's own
// shortcuts. Null means that the kind gets no shortcut.
const char* predefined_accelerator(Predefined kind) {
  switch (kind) {
    case Predefined::quit: return "CmdOrCtrl+Q";
    case Predefined::undo: return "CmdOrCtrl+Z";
    case Predefined::redo: return "CmdOrCtrl+Shift+Z";
    case Predefined::cut: return "CmdOrCtrl+X";
    case Predefined::copy: return "CmdOrCtrl+C";
    case Predefined::paste: return "CmdOrCtrl+V";
    case Predefined::select_all: return "CmdOrCtrl+A";
    case Predefined::fullscreen: return "F11";
    default: return nullptr;
  }
}

// Appends one widget per entry to the given shell and calls itself for submenus, so nesting can go
// to any depth. The same accelerator group is passed all the way down, which keeps the shortcuts
// of one window together.
void fill(Core& core, WindowRec& rec, GtkAccelGroup* accel, GtkWidget* shell, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& entry : entries) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      widget = gtk_menu_item_new_with_label(item->text.c_str());
      gtk_widget_set_sensitive(widget, item->enabled);
      auto* target = new ItemTarget{&core, rec.label, item->id};
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_own_item), target,
                            [](gpointer t, GClosure*) { delete static_cast<ItemTarget*>(t); }, GConnectFlags{});
      if (item->accelerator) add_accelerator(widget, accel, *item->accelerator);
      // Lets the widget be found by its id later. If an id occurs twice in the menu, the later
      // item replaces the earlier one here, though both are shown.
      rec.items[item->id] = widget;
    } else if (const auto* pre = std::get_if<PredefinedItem>(&entry)) {
      widget = gtk_menu_item_new_with_label(pre->text.c_str());
      g_object_set_data(G_OBJECT(widget), "tarvik-predefined", GINT_TO_POINTER(static_cast<int>(pre->kind)));
      // The item owns this copy of the label and frees it with g_free when it is destroyed.
      g_object_set_data_full(G_OBJECT(widget), "tarvik-window", g_strdup(rec.label.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(on_predefined), &core);
      if (const char* a = predefined_accelerator(pre->kind)) add_accelerator(widget, accel, a);
    } else if (std::holds_alternative<Separator>(entry)) {
      widget = gtk_separator_menu_item_new();
    } else {
      const auto& sub = std::get<std::shared_ptr<Submenu>>(entry);
      // A null submenu is skipped before any widget is made, so it leaves no empty title in the
      // bar.
      if (!sub) continue;
      widget = gtk_menu_item_new_with_label(sub->title.c_str());
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), accel);
      fill(core, rec, accel, menu, sub->entries);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
}

gboolean on_own_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  on_own_item(nullptr, data);
  // TRUE tells GTK that the key press has been used, so it is not handled any further.
  return TRUE;
}

// Connects shortcuts directly to the accelerator group without making menu widgets. Only the
// application's own items are bound; predefined ones and separators are passed over, and submenus
// are searched recursively.
void bind_own(Core& core, WindowRec& rec, GtkAccelGroup* accel, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& entry : entries) {
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      // The enabled state is read once, from the menu data, when the shortcuts are bound.
      if (!item->enabled || !item->accelerator) continue;
      auto gtk = gtk_accelerator(*item->accelerator);
      if (!gtk) continue;
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(gtk->c_str(), &key, &mods);
      if (key == 0) continue;
      auto* target = new ItemTarget{&core, rec.label, item->id};
      GClosure* closure = g_cclosure_new(G_CALLBACK(on_own_accelerator), target,
                                         [](gpointer t, GClosure*) { delete static_cast<ItemTarget*>(t); });
      // The group holds the closure from here on, and the target is deleted along with it.
      gtk_accel_group_connect(accel, key, mods, GTK_ACCEL_VISIBLE, closure);
    } else if (const auto* sub = std::get_if<std::shared_ptr<Submenu>>(&entry)) {
      if (*sub) bind_own(core, rec, accel, (*sub)->entries);
    }
  }
}

}  // namespace

// Like build_menubar, this dereferences core.menu, so a menu must be set before either is called.
void bind_own_accelerators(Core& core, WindowRec& rec, GtkAccelGroup* accel) { bind_own(core, rec, accel, core.menu->bar); }

// Besides returning the bar, this fills rec.items with the window's own items. The new bar has a
// floating reference, which the container it is placed in takes over.
GtkWidget* build_menubar(Core& core, WindowRec& rec, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  fill(core, rec, accel, bar, core.menu->bar);
  return bar;
}

}  // namespace tarvik::app::shell::detail
