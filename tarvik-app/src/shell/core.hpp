#pragma once
// The shell's private state, shared by its source files. Everything in Core
// except the queue and the endpoint belongs to the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "tarvik/app/shell/app.hpp"
#include "endpoint.hpp"

namespace tarvik::app::shell::detail {

// Closures for the main thread, run strictly in the order posted.
class MainQueue {
 public:
  bool post(std::function<void()> work);
  // Refuses later posts and drops what is still queued (waiting callers see
  // their work abandoned).
  void close();

 private:
  static gboolean drain(gpointer self);
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

struct DragState {
  bool inside = false;       // an enter was sent and no leave or drop since
  bool dropping = false;     // data asked for by a drop
  bool asked = false;        // data asked for by the first motion
  guint pending_leave = 0;   // a leave waits one turn: GTK sends it before a drop
};

struct WindowRec {
  std::string label;
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* menubar = nullptr;
  std::map<std::string, GtkWidget*> items;  // own menu items by id
  DragState drag;
  bool drawn = false;
};

struct Core : std::enable_shared_from_this<Core> {
  ShellConfig config;
  bool dialogs_on = false;
  std::map<std::type_index, std::shared_ptr<void>> managed;
  MenuBuilder menu_builder;
  MenuHandler on_menu;
  WindowHandler on_window;
  SetupHandler on_setup;
  InvokeHandler on_invoke;
  std::function<void(App&, RunEvent&)> on_run;

  std::thread::id main_thread;
  std::atomic<bool> built{false};
  std::atomic<bool> ended{false};
  MainQueue queue;
  Endpoint endpoint;

  // Main thread only.
  WebKitWebContext* context = nullptr;
  std::optional<Menu> menu;
  std::vector<std::unique_ptr<WindowRec>> windows;
  std::vector<GtkWidget*> open_dialogs;  // message dialogs being shown
  std::vector<GtkWidget*> open_panels;   // file panels being shown
  int exit_code = 0;
  bool exiting = false;
  std::string bridge_script;
  bool shared_memory = false;  // the web-process extension is there and chosen
  std::uint64_t next_bytes = 1;

  App app() { return App(shared_from_this()); }
  Window window_handle(const std::string& label) { return Window(shared_from_this(), label); }
  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  WindowRec* find(std::string_view label);
  WindowRec* find(GtkWindow* window);
  WindowRec* find(WebKitWebView* view);

  // Runs `work` on the main thread and gives back its result.
  template <class T>
  core::Result<T> call(const std::function<core::Result<T>()>& work) {
    if (on_main()) return work();
    std::optional<core::Result<T>> out;
    auto done = app().run_on_main([&] { out.emplace(work()); });
    if (!done) return std::unexpected(done.error());
    if (!out) return std::unexpected(std::string("the window shell stopped before it answered"));
    return std::move(*out);
  }

  // The same for one window, failing with "the window {} is gone".
  template <class T>
  core::Result<T> with_window(const std::string& label, const std::function<core::Result<T>(WindowRec&)>& work) {
    return call<T>([&]() -> core::Result<T> {
      WindowRec* rec = find(label);
      if (rec == nullptr) return std::unexpected(gone(label));
      return work(*rec);
    });
  }
  static std::string gone(std::string_view label);

  // Main thread.
  core::Result<Window> build_window(WindowConfig config);
  // The configuration's drawn icon at the sizes windows offer, made once;
  // empty when there is none or it is malformed.
  struct PixbufUnref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
  };
  const std::vector<std::unique_ptr<GdkPixbuf, PixbufUnref>>& window_icons();
  std::vector<std::unique_ptr<GdkPixbuf, PixbufUnref>> icons;
  bool icons_made = false;
  void window_event(WindowRec& rec, WindowEvent::Kind kind);
  void run_event(RunEvent event);
  void begin_exit();
  void eval_in(WindowRec& rec, const std::string& script);
  void emit_to(WindowRec& rec, std::string_view event, const std::string& payload_json);
  void deliver(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& window, calls::Answer answer);
};

// Set-up pieces, each in its own file.
void register_scheme(Core& core);                      // scheme.cpp
// The folder of the web-process extension: "web-extension" beside the
// program; none when the extension is not there.
std::optional<std::string> extension_folder();          // scheme.cpp
void add_bridge(Core& core, WindowRec& rec);           // bridge.cpp
std::string bridge_script(const Core& core);           // bridge.cpp
GtkWidget* build_menubar(Core& core, WindowRec& rec, GtkAccelGroup* accel);  // menu_gtk.cpp
// A window without a menu bar still answers the own items' accelerators.
void bind_own_accelerators(Core& core, WindowRec& rec, GtkAccelGroup* accel);  // menu_gtk.cpp
void wire_drop(Core& core, WindowRec& rec);            // drop.cpp
// The page's colour where it has not painted: the web view's and the
// window's background, from the configuration's page_background.
void paint_background(Core& core, WindowRec& rec);     // window.cpp
// Whether the system prefers a dark appearance, decided as the web view
// decides prefers-color-scheme.
bool system_prefers_dark();                            // window.cpp
void show_message(Core& core, MessageDialog dialog, DialogAnswer answer);  // dialogs.cpp
void retext_message(Core& core, const std::string& title, const std::string& text);  // dialogs.cpp
void show_panel(Core& core, PanelOptions options, PanelAnswer answer);     // dialogs.cpp

// A GDK monitor as the shell's record (physical pixels); its model is its name.
Monitor monitor_record(GdkMonitor* monitor);        // screen.cpp

// The completed policy served with a page: the configured directives with
// the nonce added to style-src and the endpoint's origin to connect-src.
std::string served_policy(const std::vector<std::string>& directives, std::string_view nonce, std::string_view ipc_origin);

}  // namespace tarvik::app::shell::detail
