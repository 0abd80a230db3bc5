#pragma once
// The window shell: GTK 3 windows, each with one WebKitGTK web view showing
// pages served from the executable, a native menu bar, dialogs, and the
// bridge through which the pages call named commands and receive events.
//
// Threads: the event loop runs on the thread that calls App::run (the main
// thread). Every App and Window operation may be called from any thread: off
// the main thread it is carried out there and waited for (queries) or queued
// (requests); closures posted to the main thread run in the order posted.
//
// No GTK type appears here; the later layers plug in through the handlers of
// the Builder.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvik/app/calls/args.hpp"
#include "tarvik/app/calls/invoke.hpp"
#include "tarvik/app/shell/config.hpp"
#include "tarvik/app/shell/dialog.hpp"
#include "tarvik/app/shell/menu.hpp"
#include "tarvik/app/calls/reply.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::shell {

namespace detail {
struct Core;
}
struct TestAccess;

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // the whole monitor, physical pixels
  PhysicalSize size;
  PhysicalPosition work_area_position;  // without panels and docks
  PhysicalSize work_area_size;
  double scale = 1;
};

class App;

// A handle on a window by its label; it outlives the window (operations on a
// gone window fail with "the window {} is gone").
class Window {
 public:
  const std::string& label() const { return label_; }
  // The application the window belongs to.
  App app() const;

  core::Result<void> show() const;
  core::Result<void> hide() const;
  core::Result<void> focus() const;
  // What the close button sends: the window-event handler may prevent it.
  core::Result<void> close() const;
  // Ends the window without asking.
  core::Result<void> destroy() const;
  core::Result<bool> is_visible() const;

  core::Result<double> scale_factor() const;
  core::Result<PhysicalSize> inner_size() const;  // the client area (menu bar and page)
  core::Result<PhysicalSize> outer_size() const;  // with the system's frame
  core::Result<PhysicalPosition> inner_position() const;
  core::Result<PhysicalPosition> outer_position() const;
  core::Result<void> set_position(PhysicalPosition position) const;  // outer position
  core::Result<void> set_inner_size(LogicalSize size) const;
  core::Result<void> set_min_inner_size(std::optional<LogicalSize> size) const;
  core::Result<std::optional<Monitor>> current_monitor() const;
  core::Result<void> set_always_on_top(bool on) const;
  core::Result<void> set_title(std::string title) const;

  // The page as drawn now, a PNG of the window's inner size. Waited for (up to
  // 10 s); not from the main thread.
  core::Result<std::string> snapshot_png() const;
  // The same, delivered later on the main thread.
  void snapshot_png(std::function<void(core::Result<std::string>)> done) const;

  // Sends a named event to this window's page only.
  void emit(std::string_view event, const nlohmann::json& payload) const;
  // The same with the payload given as compact JSON text, sent unchanged (its
  // keys in their order, nothing parsed again), in order with every other
  // event.
  void emit_json(std::string_view event, std::string payload_json) const;

 private:
  friend class App;
  friend struct detail::Core;
  Window(std::shared_ptr<detail::Core> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  std::shared_ptr<detail::Core> core_;
  std::string label_;
};

struct RunEvent {
  enum class Kind { ready, exit_requested, exit };
  Kind kind;
  // exit_requested: the code asked for; none when the last window closed.
  std::optional<int> code;
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused, resized, moved };
  Kind kind;
  // close_requested only: keep the window open.
  void prevent_close() { prevented = true; }
  bool prevented = false;
};

class App {
 public:
  // The managed state registered with Builder::manage.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(managed(std::type_index(typeid(T))));
  }

  const ShellConfig& config() const;

  // Builds a window (its page from the pages of the configuration).
  core::Result<Window> build_window(WindowConfig config) const;
  std::optional<Window> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;  // in the order built

  // Sends a named event to every window; events keep their order. A page
  // still loading misses what was sent before its bridge was in place.
  void emit(std::string_view event, const nlohmann::json& payload) const;
  // The same with the payload given as compact JSON text, sent unchanged (its
  // keys in their order, nothing parsed again), in order with every other
  // event.
  void emit_json(std::string_view event, std::string payload_json) const;

  // Asks the configuration's page background again for every window (after a
  // change of theme), in order with the events sent before. Any thread.
  void repaint_backgrounds() const;

  // Runs `work` on the main thread after what was posted before; false when
  // the event loop has ended.
  bool post(std::function<void()> work) const;
  // Runs `work` on the main thread and waits for it (at once on the main
  // thread itself). Fails when the event loop has ended.
  core::Result<void> run_on_main(const std::function<void()>& work) const;
  bool on_main_thread() const;

  // Asks the loop to end with a code (any thread). The run-event handler sees
  // the request, then the final exit.
  void exit(int code) const;
  // Asks the loop to end without a code (any thread), as the last window's
  // closing does: the status stays the last code stored.
  void quit() const;

  // Puts `text` (UTF-8) on the CLIPBOARD selection, offered as text and kept
  // by a clipboard manager after the program ends. Any thread; fails with
  // "the clipboard did not take the text" when the selection's ownership
  // could not be taken.
  core::Result<void> copy_to_clipboard(std::string text) const;

  // The text on the CLIPBOARD selection, "" when it holds none. Asked of the
  // owner without a nested event loop and waited for up to 5 s ("the
  // clipboard did not answer within 5 s"); not from the main thread.
  core::Result<std::string> clipboard_text() const;

  // The primary monitor: the display's primary, else its first; none when
  // the display has no monitor. Any thread.
  core::Result<std::optional<Monitor>> primary_monitor() const;

  // What the screen shows now inside the rectangle (physical px; the part
  // off the screen left out), grabbed from the root window, as PNG: menus
  // and dialogs included. Any thread; at once on the main thread.
  core::Result<std::string> screen_png(PhysicalPosition at, PhysicalSize size) const;

  void message(MessageDialog dialog, DialogAnswer answer) const;
  // Gives every open message dialog titled `title` the text `text`, so that
  // a question that stands can follow what it asks about; none open: nothing.
  // Any thread.
  void retext_message(std::string title, std::string text) const;
  void open_panel(PanelOptions options, PanelAnswer answer) const;

  // Runs the event loop on the calling thread until the exit; returns the
  // code of the last exit request that carried one (0 when none did). The
  // handler sees every run event.
  int run(std::function<void(App&, RunEvent&)> on_run_event);

 private:
  friend class Builder;
  friend class Window;
  friend struct detail::Core;
  friend struct TestAccess;
  explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<void> managed(std::type_index type) const;
  std::shared_ptr<detail::Core> core_;
};

using MenuBuilder = std::function<core::Result<Menu>(App&)>;
using MenuHandler = std::function<void(App&, std::string_view id)>;
using WindowHandler = std::function<void(Window&, WindowEvent&)>;
using SetupHandler = std::function<core::Result<void>(App&)>;
// Takes the call (true; the handler then owns `invoke.reply`) or declines it
// (false; the shell refuses with "Command {} not found").
using InvokeHandler = std::function<bool(App&, calls::Invoke&)>;

// Wires the shell; build() makes GTK ready and the application. The wiring
// order at start-up is: dialogs, manage, menu, on_menu_event,
// on_window_event, setup, invoke_handler.
class Builder {
 public:
  Builder();
  Builder& dialogs();
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
  }
  Builder& menu(MenuBuilder build);
  Builder& on_menu_event(MenuHandler handler);
  Builder& on_window_event(WindowHandler handler);
  Builder& setup(SetupHandler handler);
  Builder& invoke_handler(InvokeHandler handler);

  // GTK cannot start (no display): the sentence.
  core::Result<App> build(ShellConfig config);

 private:
  Builder& manage_any(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<detail::Core> core_;
};

}  // namespace tarvik::app::shell
