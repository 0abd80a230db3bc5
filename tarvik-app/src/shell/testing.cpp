/*
 * Drives the running shell as a user would and reads back what it shows: menu items, keys,
 * dialogs, file panels and file drags, along with the loopback port and memory use. Widget work is
 * passed through on_main to the Core, which is reached through TestAccess. Steps that need GTK to
 * react in between (keys, panels, drags) are split into several such calls with sleeps on the
 * calling thread, and therefore refuse to start on the main thread. Dialogs and panels are found
 * through the lists the Core keeps of open ones, and the first in the list is the one answered.
 */
#include "tarvik/app/shell/testing.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::shell {

// Reaches the private state of a handle for the hooks below.
struct TestAccess {
  static std::shared_ptr<detail::Core> core(const App& app) { return app.core_; }
};

namespace testing {

namespace text = core::text;
using detail::Core;
using detail::WindowRec;

namespace {

template <class T>
core::Result<T> on_main(const App& app, const std::function<core::Result<T>(Core&)>& work) {
  // Callers pass lambdas that fill their own locals by reference and read them afterwards, so they
  // depend on call returning only once the work has run. The copied pointer keeps the Core alive
  // meanwhile.
  auto core = TestAccess::core(app);
  return core->call<T>([&] { return work(*core); });
}

}  // namespace

core::Result<void> click_menu_item(const App& app, std::string_view window, std::string_view id) {
  return on_main<void>(app, [&](Core& core) -> core::Result<void> {
    WindowRec* rec = core.find(window);
    if (rec == nullptr) return std::unexpected(Core::gone(window));
    auto item = rec->items.find(std::string(id));
    if (item == rec->items.end()) return std::unexpected(text::format("the window {} has no menu item {}", window, id));
    // Activates the item directly, without opening its menu or moving the pointer.
    gtk_menu_item_activate(GTK_MENU_ITEM(item->second));
    return {};
  });
}

// Works in two visits to the main thread: the first focuses the window and turns the accelerator
// into key codes, the second sends the keys. For Ctrl+Shift+S the codes are Control, Shift, S;
// they go down in that order and come up in reverse, so the modifiers are held around the key.
core::Result<void> press_accelerator(const App& app, std::string_view window, std::string_view accelerator) {
  auto gtk = gtk_accelerator(accelerator);
  if (!gtk) return std::unexpected(text::format("{} is not an accelerator", accelerator));
  auto core = TestAccess::core(app);
  if (core->on_main()) return std::unexpected(std::string("keys cannot be pressed from the main thread"));
  // The window takes the keyboard focus, then the keys go through the X
  // server (XTest) as a person's would.
  std::vector<unsigned> codes;
  auto focused = on_main<void>(app, [&](Core& c) -> core::Result<void> {
    WindowRec* rec = c.find(window);
    if (rec == nullptr) return std::unexpected(Core::gone(window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(rec->window));
    // The widget has no GDK window until it is realized, and without one there is nothing to
    // focus.
    if (gdk == nullptr) return std::unexpected(text::format("the window {} is not on the screen", window));
    gtk_window_present(rec->window);
    gdk_window_focus(gdk, GDK_CURRENT_TIME);
    Display* d = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
    XSetInputFocus(d, gdk_x11_window_get_xid(gdk), RevertToParent, CurrentTime);
    XFlush(d);
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(gtk->c_str(), &key, &mods);
    if (mods & GDK_CONTROL_MASK) codes.push_back(XKeysymToKeycode(d, XK_Control_L));
    if (mods & GDK_SHIFT_MASK) codes.push_back(XKeysymToKeycode(d, XK_Shift_L));
    if (mods & GDK_MOD1_MASK) codes.push_back(XKeysymToKeycode(d, XK_Alt_L));
    codes.push_back(XKeysymToKeycode(d, key));
    for (unsigned code : codes) {
      // XKeysymToKeycode gives 0 for a key the keyboard lacks. The check comes before anything is
      // pressed, so a failure leaves no modifier held down.
      if (code == 0) return std::unexpected(text::format("no key on this keyboard gives {}", accelerator));
    }
    return {};
  });
  if (!focused) return std::unexpected(focused.error());
  // Leaves the main loop free to handle the focus change before the keys arrive; keys sent too
  // soon would go to whatever had the focus before.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return on_main<void>(app, [&](Core&) -> core::Result<void> {
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // The last argument is a delay in milliseconds, and CurrentTime is 0, so the events go out at
    // once.
    for (unsigned code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XFlush(d);
    return {};
  });
}

// Gives the titles in the order of the Core's list, with an empty string for a dialog without one.
// A failed call also gives an empty list, so the result cannot tell it from no open dialogs.
std::vector<std::string> open_dialogs(const App& app) {
  auto titles = on_main<std::vector<std::string>>(app, [](Core& core) -> core::Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (GtkWidget* d : core.open_dialogs) {
      const char* t = gtk_window_get_title(GTK_WINDOW(d));
      out.emplace_back(t != nullptr ? t : "");
    }
    return out;
  });
  return titles ? *titles : std::vector<std::string>{};
}

std::vector<std::string> open_dialog_texts(const App& app) {
  auto texts = on_main<std::vector<std::string>>(app, [](Core& core) -> core::Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (GtkWidget* d : core.open_dialogs) {
      gchar* text = nullptr;
      // g_object_get returns a copy of the text, which has to be freed here.
      g_object_get(d, "text", &text, nullptr);
      out.emplace_back(text != nullptr ? text : "");
      g_free(text);
    }
    return out;
  });
  return texts ? *texts : std::vector<std::string>{};
}

namespace {

// Searches depth first and returns the first button whose label matches exactly, or null. The
// label is compared as it was set, so a mnemonic underscore counts: "_OK" is not found by "OK".
GtkWidget* button_with_label(GtkWidget* root, std::string_view label) {
  if (GTK_IS_BUTTON(root)) {
    const char* l = gtk_button_get_label(GTK_BUTTON(root));
    if (l != nullptr && label == l) return root;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    found = button_with_label(GTK_WIDGET(c->data), label);
  }
  // Only the list belongs to the caller; the widgets in it stay with their container, so found
  // remains valid.
  g_list_free(children);
  return found;
}

}  // namespace

core::Result<void> answer_dialog(const App& app, std::string_view button) {
  return on_main<void>(app, [&](Core& core) -> core::Result<void> {
    if (core.open_dialogs.empty()) return std::unexpected(std::string("no message dialog is open"));
    // With several dialogs open, only the first in the list is searched, even if another has the
    // button.
    GtkWidget* b = button_with_label(core.open_dialogs.front(), button);
    if (b == nullptr) return std::unexpected(text::format("the dialog has no button {}", button));
    gtk_button_clicked(GTK_BUTTON(b));
    return {};
  });
}

std::size_t open_panels(const App& app) {
  auto n = on_main<std::size_t>(app, [](Core& core) -> core::Result<std::size_t> { return core.open_panels.size(); });
  return n ? *n : 0;
}

// Polls the first open panel until it has taken the answer. No paths means cancel; otherwise the
// panel is brought to the files' folder, the files are selected, and Open is clicked once the
// panel reports exactly that selection. Each look is a short visit to the main thread, so the
// panel can go on listing between looks. Only the first path's folder is visited, so all paths
// must lie in it.
core::Result<void> answer_panel(const App& app, std::optional<std::vector<std::string>> paths) {
  auto core = TestAccess::core(app);
  if (core->on_main()) return std::unexpected(std::string("the panel cannot be answered from the main thread"));
  // Reaching the folder may take seconds (a crowded folder listed on a loaded
  // machine); once there, the selection has 5 s to hold.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool selected_once = false;
  std::chrono::steady_clock::time_point last_asked{};
  std::vector<std::string> last_seen;
  while (std::chrono::steady_clock::now() < deadline) {
    // True ends the polling, false asks for another look, and an error is passed on to the caller
    // at once.
    auto step = on_main<bool>(app, [&](Core& c) -> core::Result<bool> {
      // The panel may not have opened yet, so none is a reason to look again and not an error.
      if (c.open_panels.empty()) return false;
      GtkWidget* panel = c.open_panels.front();
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
      if (!paths) {
        gtk_dialog_response(GTK_DIALOG(panel), GTK_RESPONSE_CANCEL);
        return true;
      }
      if (!paths->empty()) {
        // The panel lists a folder asynchronously, and a change of folder asked
        // for while it still lists a big one (a busy /tmp) can be lost: go to
        // the files' folder, and ask again on every look until it is there.
        std::string folder = std::filesystem::path((*paths)[0]).parent_path().string();
        gchar* current = gtk_file_chooser_get_current_folder(chooser);
        // A plain text comparison, so the path has to spell the folder just as the panel does.
        bool there = current != nullptr && folder == current;
        g_free(current);
        if (!there) {
          // Asked again at most once a second, so that a slow listing is not
          // restarted before it ends.
          auto now = std::chrono::steady_clock::now();
          if (now - last_asked > std::chrono::seconds(1)) {
            gtk_file_chooser_set_current_folder(chooser, folder.c_str());
            last_asked = now;
          }
          return false;
        }
        // The first look that finds the right folder swaps the long limit for the 5 s one and
        // selects nothing yet, which gives the panel one more turn of its loop.
        if (!selected_once) {
          selected_once = true;
          deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          return false;
        }
      }
      if (paths->size() == 1) {
        gtk_file_chooser_set_filename(chooser, (*paths)[0].c_str());
      } else {
        // Selecting one file at a time replaces the selection: take all the
        // panel lists and drop what is not wanted, as a person would.
        gtk_file_chooser_select_all(chooser);
        GSList* all = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = all; n != nullptr; n = n->next) {
          std::string name = static_cast<char*>(n->data);
          // With a, b and c listed and a and c wanted, only b is unselected.
          if (std::find(paths->begin(), paths->end(), name) == paths->end()) {
            gtk_file_chooser_unselect_filename(chooser, name.c_str());
          }
        }
        g_slist_free_full(all, g_free);
      }
      std::vector<std::string> now;
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n != nullptr; n = n->next) now.emplace_back(static_cast<char*>(n->data));
      g_slist_free_full(names, g_free);
      std::vector<std::string> want = *paths;
      // The panel's order need not be the caller's, so both lists are sorted before they are
      // compared. The comparison is exact: a file named twice in paths would never match, since
      // the panel reports it once.
      std::sort(now.begin(), now.end());
      std::sort(want.begin(), want.end());
      last_seen = now;
      // A selection may not show at once while the panel is still loading, so a mismatch means
      // select again on the next look.
      if (now != want) return false;
      // The panel's own Open button, as a person would press it.
      GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(panel), GTK_RESPONSE_ACCEPT);
      if (open == nullptr) return std::unexpected(std::string("the panel has no Open button"));
      gtk_button_clicked(GTK_BUTTON(open));
      return true;
    });
    if (!step) return std::unexpected(step.error());
    if (*step) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Tells a folder never reached from a selection that did not hold; the second message names what
  // the panel last reported.
  if (!selected_once && paths && !paths->empty()) {
    return std::unexpected(text::format("the panel did not go to {} within 20 s", std::filesystem::path((*paths)[0]).parent_path().string()));
  }
  std::string seen;
  for (const auto& p : last_seen) seen += (seen.empty() ? "" : ", ") + p;
  return std::unexpected(text::format("the panel did not take the paths within 5 s (selected: {})", seen));
}

namespace {

// Resident memory from the process's status text: "VmRSS:   5120 kB" gives 5120, because strtoull
// starts behind the six characters of the name, skips blanks and stops at the unit. A process that
// has ended, or has no such line, gives 0.
std::uint64_t rss_kib(int pid) {
  std::ifstream status(text::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

int parent_of(int pid) {
  std::ifstream stat(text::format("/proc/{}/stat", pid));
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The second field is the program's name in parentheses and may itself hold spaces or brackets,
  // so reading starts behind the last one: "42 (a) b) S 7" gives state S and parent 7. The result
  // is -1 if the process is gone or the text does not fit.
  auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  int ppid = -1;
  char state = 0;
  if (std::sscanf(all.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

}  // namespace

namespace {

// The drag's source: a small window of the test's own offering the files as
// a text/uri-list, as a file manager would.
struct DragSource {
  GtkWidget* window = nullptr;
  // The drag-data-get handler reads these through a bare pointer, so the record must outlive the
  // window; drag_files holds it until the window is destroyed.
  std::vector<std::string> uris;
};

}  // namespace

// Plays a whole drag with the pointer: press on a source window, pull over the middle of the
// target's view, then release there or, without drop, back over the source. Success means that the
// input was sent, not that the page accepted the files.
core::Result<void> drag_files(const App& app, std::string_view window, std::vector<std::string> paths, bool drop) {
  auto core = TestAccess::core(app);
  if (core->on_main()) return std::unexpected(std::string("a drag cannot be waited for on the main thread"));
  auto source = std::make_shared<DragSource>();
  for (const std::string& p : paths) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    if (uri == nullptr) return std::unexpected(text::format("{} is not an absolute path", p));
    source->uris.emplace_back(uri);
    g_free(uri);
  }
  struct Spot {
    int x = 0, y = 0;
  };
  // Where the target's middle and the source are on the screen.
  auto spots = on_main<std::pair<Spot, Spot>>(app, [&](Core& c) -> core::Result<std::pair<Spot, Spot>> {
    WindowRec* rec = c.find(window);
    if (rec == nullptr) return std::unexpected(Core::gone(window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(rec->view));
    if (gdk == nullptr) return std::unexpected(text::format("the window {} is not on the screen", window));
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    GtkAllocation view{};
    gtk_widget_get_allocation(GTK_WIDGET(rec->view), &view);
    // The origin is that of the view's own GDK window, so half the size is enough to reach the
    // middle and the allocation's x and y are not added.
    Spot target{ox + view.width / 2, oy + view.height / 2};
    GdkRectangle screen{};
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &screen);
    int sw = screen.x + screen.width, sh = screen.y + screen.height;
    source->window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(source->window), 60, 60);
    // The source sits in the monitor's lower right corner. On 1920 × 1080 it starts at (1840,
    // 1000), and the press point returned below, (1870, 1030), is the middle of its 60 × 60.
    gtk_window_move(GTK_WINDOW(source->window), sw - 80, sh - 80);
    static const GtkTargetEntry entries[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(source->window, GDK_BUTTON1_MASK, entries, 1, GDK_ACTION_COPY);
    g_signal_connect(source->window, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer s) {
                       auto* src = static_cast<DragSource*>(s);
                       std::vector<gchar*> list;
                       for (auto& u : src->uris) list.push_back(u.data());
                       // GTK expects a null-terminated array; the strings are only borrowed from
                       // uris, since GTK makes its own copy.
                       list.push_back(nullptr);
                       gtk_selection_data_set_uris(data, list.data());
                     }),
                     source.get());
    gtk_widget_show_all(source->window);
    return std::pair{target, Spot{sw - 50, sh - 50}};
  });
  if (!spots) return std::unexpected(spots.error());
  auto [target, from] = *spots;
  // Each step goes through the X server as real input; GTK sees the pointer
  // move and the button change as a person's drag.
  auto x = [&](const std::function<void(Display*)>& act) {
    return on_main<void>(app, [&](Core&) -> core::Result<void> {
      Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
      act(d);
      XFlush(d);
      return {};
    });
  };
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
  auto glide = [&](Spot a, Spot b, int steps) {
    for (int i = 1; i <= steps; ++i) {
      // Multiplies before dividing, so the last step lands exactly on b. From x = 1870 to 1850 in
      // 4 steps it gives 1865, 1860, 1855, 1850.
      int px = a.x + (b.x - a.x) * i / steps, py = a.y + (b.y - a.y) * i / steps;
      (void)x([&](Display* d) { XTestFakeMotionEvent(d, -1, px, py, CurrentTime); });
      pause();
    }
  };
  // Gives the source window time to appear, since the press must land on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  (void)x([&](Display* d) { XTestFakeMotionEvent(d, -1, from.x, from.y, CurrentTime); });
  pause();
  (void)x([&](Display* d) { XTestFakeButtonEvent(d, 1, True, CurrentTime); });
  pause();
  // A short pull with the button held passes GTK's drag threshold, and so starts the drag before
  // the long move.
  glide(from, Spot{from.x - 20, from.y - 20}, 4);
  glide(Spot{from.x - 20, from.y - 20}, target, 12);
  glide(target, Spot{target.x + 10, target.y + 10}, 3);
  // Takes the files off the target again, so that it sees them enter and leave; the source window
  // is not set up to receive a drop.
  if (!drop) glide(Spot{target.x + 10, target.y + 10}, from, 12);
  (void)x([&](Display* d) { XTestFakeButtonEvent(d, 1, False, CurrentTime); });
  // The target asks for the data only after the release, and the source window must still be there
  // to answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  (void)on_main<void>(app, [&](Core&) -> core::Result<void> {
    gtk_widget_destroy(source->window);
    return {};
  });
  return {};
}

std::uint16_t loopback_port(const App& app) { return TestAccess::core(app)->endpoint.port(); }

// Adds up resident memory for this process and, separately, for its direct children, found by
// scanning /proc for entries whose parent is this one. Any direct child counts, whatever it runs,
// but grandchildren do not.
Memory memory() {
  Memory m;
  int self = static_cast<int>(getpid());
  m.ui_kib = rss_kib(self);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Processes are the entries named by digits alone; names such as "self" are passed over.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::atoi(name.c_str());
    // A process that ends during the scan gives parent -1 and is skipped.
    if (pid != self && parent_of(pid) == self) {
      m.web_kib += rss_kib(pid);
      ++m.web_processes;
    }
  }
  return m;
}

}  // namespace testing
}  // namespace tarvik::app::shell

