// The application handle, the builder, the main-thread queue and the run loop.
#include <future>

#include "core.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::shell {

namespace text = core::text;
using detail::Core;

namespace detail {

// Runs the program's GTK loop and brings work from other threads onto it. Builder fills a shared
// Core, build starts GTK and makes the calling thread the main one, and App::run opens the windows
// and stays in the loop until exit or quit ends it. App methods reach main-thread state either by
// posting a closure and returning, or by waiting for its result through Core::call. Closures
// posted before the loop starts are kept and run first; once run has closed the queue, post
// returns false.
bool MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(work));
  if (!scheduled_) {
    scheduled_ = true;
    // One idle source drains the whole queue, so closures run in the order
    // posted whichever threads posted them.
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
  return true;
}

// GLib does not dispatch a source from within itself, so a closure that runs a nested main loop
// holds up everything queued behind it until it returns.
gboolean MainQueue::drain(gpointer self) {
  auto* q = static_cast<MainQueue*>(self);
  // At most 64 closures run per turn: with 150 queued, the turns take 64, 64 and 22, and the third
  // then finds the queue empty and removes the source.
  for (int n = 0; n < 64; ++n) {
    std::function<void()> work;
    {
      std::lock_guard lock(q->mutex_);
      if (q->queue_.empty()) {
        // Cleared under the same lock that saw the queue empty. A concurrent post therefore either
        // gets its closure in before this check, or finds the flag down and adds a new source; no
        // closure is left without one.
        q->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      // Taken out under the lock but run after it is released, so a closure may itself post
      // without deadlocking on the mutex.
      work = std::move(q->queue_.front());
      q->queue_.pop_front();
    }
    // An exception must not pass through GLib's C frames, and catching it here also lets the
    // closures behind it run.
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[window %.3f] a closure on the main thread failed: %s\n", g_get_real_time() / 1e6, e.what());
    } catch (...) {
      std::fprintf(stderr, "[window %.3f] a closure on the main thread failed\n", g_get_real_time() / 1e6);
    }
  }
  // Let drawing and input in between long bursts.
  return G_SOURCE_CONTINUE;
}

void MainQueue::close() {
  // Declared outside the locked block so that the dropped closures are destroyed after the mutex
  // is released; destroying what they captured may run code that posts again.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
}

// The pointer is borrowed. Records are held by unique_ptr, so it survives growth of the list but
// not removal of the window, and must not be kept across turns of the loop.
WindowRec* Core::find(std::string_view label) {
  for (auto& w : windows) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

WindowRec* Core::find(GtkWindow* window) {
  for (auto& w : windows) {
    if (w->window == window) return w.get();
  }
  return nullptr;
}

WindowRec* Core::find(WebKitWebView* view) {
  for (auto& w : windows) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

std::string Core::gone(std::string_view label) { return text::format("the window {} is gone", label); }

// The event arrives by value, so what a handler changes in it does not reach the caller: an
// exit_requested event announces the exit and cannot call it off.
void Core::run_event(RunEvent event) {
  if (on_run) {
    App handle = app();
    on_run(handle, event);
  }
}

void Core::begin_exit() {
  // Set before any window is destroyed, so a handler reached by those destroy events that asks to
  // exit again does not start a second teardown.
  if (exiting) return;
  exiting = true;
  // Windows go first (their destroy events still reach the handler), then
  // the loop ends. The process ends with the loop, without waiting for the
  // pages' processes: left alone, one busy in its own teardown outlives it
  // until WebKit's watchdog ends it seconds later. Ended here, none does.
  std::vector<GtkWidget*> all;
  for (auto& w : windows) {
    if (w->view) webkit_web_view_terminate_web_process(w->view);
    // The widgets are collected first because handlers run by gtk_widget_destroy may change the
    // list of windows during the loop.
    all.push_back(GTK_WIDGET(w->window));
  }
  for (GtkWidget* w : all) gtk_widget_destroy(w);
  gtk_main_quit();
}

// Starts the script without waiting: no callback is given, so neither its result nor an error in
// it comes back here.
void Core::eval_in(WindowRec& rec, const std::string& script) {
  webkit_web_view_evaluate_javascript(rec.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Core::emit_to(WindowRec& rec, std::string_view event, const std::string& payload_json) {
  // The name is encoded as a JSON string, but the payload is inserted as it stands and must
  // already be valid JSON. Event saved with {"n":1} gives
  // window.__shellEmit&&window.__shellEmit("saved",{"n":1}); the guard makes it do nothing in a
  // page without the bridge.
  std::string script = "window.__shellEmit&&window.__shellEmit(" + nlohmann::json(event).dump() + "," + payload_json + ")";
  eval_in(rec, script);
}

}  // namespace detail

// ---- App ----

std::shared_ptr<void> App::managed(std::type_index type) const {
  auto found = core_->managed.find(type);
  return found == core_->managed.end() ? nullptr : found->second;
}

const ShellConfig& App::config() const { return core_->config; }

core::Result<Window> App::build_window(WindowConfig config) const {
  auto core = core_;
  // Capturing by reference works because call returns only after the closure has finished or can
  // no longer run.
  return core->call<Window>([&] { return core->build_window(std::move(config)); });
}

std::optional<Window> App::window(std::string_view label) const {
  auto core = core_;
  auto found = core->call<bool>([&]() -> core::Result<bool> { return core->find(label) != nullptr; });
  if (!found || !*found) return std::nullopt;
  // The handle carries just the label, so the window may close between this check and its use.
  return Window(core_, std::string(label));
}

std::vector<std::string> App::window_labels() const {
  auto core = core_;
  auto labels = core->call<std::vector<std::string>>([&]() -> core::Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (auto& w : core->windows) out.push_back(w->label);
    return out;
  });
  // A stopped shell gives the same empty list as a shell without windows.
  return labels ? *labels : std::vector<std::string>{};
}

void App::emit(std::string_view event, const nlohmann::json& payload) const {
  // Serialised here, sent in order on the main thread.
  emit_json(event, payload.dump());
}

void App::emit_json(std::string_view event, std::string payload_json) const {
  // The closure runs after this call returns, when the caller's view may no longer be valid, so it
  // owns copies of the name and body.
  std::string name(event);
  std::string body = std::move(payload_json);
  // The queue is a member of Core, so a strong reference in a queued closure would have Core keep
  // itself alive.
  std::weak_ptr<Core> weak = core_;
  post([weak, name, body] {
    if (auto core = weak.lock()) {
      for (auto& w : core->windows) core->emit_to(*w, name, body);
    }
  });
}

void App::repaint_backgrounds() const {
  std::weak_ptr<Core> weak = core_;
  post([weak] {
    if (auto core = weak.lock()) {
      for (auto& w : core->windows) detail::paint_background(*core, *w);
    }
  });
}

bool App::post(std::function<void()> work) const { return core_->queue.post(std::move(work)); }

bool App::on_main_thread() const { return core_->on_main(); }

core::Result<void> App::run_on_main(const std::function<void()>& work) const {
  // Waiting here for a posted closure would block the very thread that has to run it, so on the
  // main thread the work runs at once.
  if (core_->on_main()) {
    work();
    return {};
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The promise is broken (not kept) when the loop ends first: the closure
  // is then dropped unrun.
  bool posted = post([done, &work]() mutable {
    try {
      work();
      // Releases the waiting thread, so nothing after this point may touch work, which is borrowed
      // from that thread's caller.
      done->set_value();
    } catch (...) {
      // Carries the exception to the waiting thread, where get rethrows it, as if the work had
      // been called directly.
      done->set_exception(std::current_exception());
    }
  });
  if (!posted) return std::unexpected(std::string("the window shell has stopped"));
  try {
    finished.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the window shell has stopped"));
  }
  return {};
}

// Being posted, the exit comes after everything queued before it: an emit followed by exit still
// sends its event. The code is stored before handlers hear of the exit.
void App::exit(int code) const {
  std::weak_ptr<Core> weak = core_;
  post([weak, code] {
    auto core = weak.lock();
    if (!core) return;
    core->exit_code = code;
    core->run_event(RunEvent{RunEvent::Kind::exit_requested, code});
    core->begin_exit();
  });
}

void App::quit() const {
  std::weak_ptr<Core> weak = core_;
  post([weak] {
    auto core = weak.lock();
    if (!core || core->exiting) return;
    // No code is given, which lets the handler tell quit from exit; the stored exit code stays as
    // it was.
    core->run_event(RunEvent{RunEvent::Kind::exit_requested, std::nullopt});
    core->begin_exit();
  });
}

App Window::app() const { return App(core_); }

void App::message(MessageDialog dialog, DialogAnswer answer) const {
  auto core = core_;
  post([core, dialog = std::move(dialog), answer = std::move(answer)]() mutable {
    detail::show_message(*core, std::move(dialog), std::move(answer));
  });
}

void App::retext_message(std::string title, std::string text) const {
  auto core = core_;
  post([core, title = std::move(title), text = std::move(text)] { detail::retext_message(*core, title, text); });
}

void App::open_panel(PanelOptions options, PanelAnswer answer) const {
  auto core = core_;
  post([core, options = std::move(options), answer = std::move(answer)]() mutable {
    detail::show_panel(*core, std::move(options), std::move(answer));
  });
}

int App::run(std::function<void(App&, RunEvent&)> on_run_event) {
  auto core = core_;
  core->on_run = std::move(on_run_event);
  // Windows and setup run as the first closure this function posts, so they already have a running
  // loop. A window that cannot be built or a setup that fails is logged, and ready is still sent.
  post([core] {
    for (const WindowConfig& w : core->config.windows) {
      auto built = core->build_window(w);
      if (!built) std::fprintf(stderr, "[window %.3f] %s\n", g_get_real_time() / 1e6, built.error().c_str());
    }
    if (core->on_setup) {
      App handle = core->app();
      auto ok = core->on_setup(handle);
      if (!ok) std::fprintf(stderr, "[window %.3f] setup: %s\n", g_get_real_time() / 1e6, ok.error().c_str());
    }
    core->run_event(RunEvent{RunEvent::Kind::ready, std::nullopt});
  });
  gtk_main();
  core->ended = true;
  // Closed before the exit event, so closures posted by its handler are refused and not left in a
  // queue that no loop drains.
  core->queue.close();
  core->run_event(RunEvent{RunEvent::Kind::exit, std::nullopt});
  core->endpoint.stop();
  return core->exit_code;
}

// ---- Builder ----

Builder::Builder() : core_(std::make_shared<Core>()) {}

Builder& Builder::dialogs() {
  core_->dialogs_on = true;
  return *this;
}
// Keyed by type: a second state of the same type replaces the first.
Builder& Builder::manage_any(std::type_index type, std::shared_ptr<void> state) {
  core_->managed[type] = std::move(state);
  return *this;
}
// Used during build, so it has to be set before that call.
Builder& Builder::menu(MenuBuilder build) {
  core_->menu_builder = std::move(build);
  return *this;
}
Builder& Builder::on_menu_event(MenuHandler handler) {
  core_->on_menu = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowHandler handler) {
  core_->on_window = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHandler handler) {
  core_->on_setup = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  core_->on_invoke = std::move(handler);
  return *this;
}

core::Result<App> Builder::build(ShellConfig config) {
  auto core = core_;
  // The exchange lets one caller through even when threads race. A first attempt that fails
  // further down still counts, so it cannot be repeated on this builder.
  if (core->built.exchange(true)) return std::unexpected(std::string("the window shell was already built"));
  // WM_CLASS (name and class) is taken from these when GTK opens the
  // display: task bars name and group the windows by the product.
  if (!config.product_name.empty()) {
    g_set_prgname(config.product_name.c_str());
    gdk_set_program_class(config.product_name.c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("GTK cannot start: no display (is DISPLAY set?)"));
  }
  // Every on_main check compares against this thread, so run must be called on the one that called
  // build. It is set before the menu builder runs, so calls made through its handle execute
  // directly.
  core->main_thread = std::this_thread::get_id();
  core->config = std::move(config);
  if (auto started = core->endpoint.start("app://localhost"); !started) return std::unexpected(started.error());
  // Made once here and injected into each window by add_bridge.
  core->bridge_script = detail::bridge_script(*core);
  detail::register_scheme(*core);
  if (core->menu_builder) {
    App handle = core->app();
    auto menu = core->menu_builder(handle);
    if (!menu) return std::unexpected(menu.error());
    core->menu = std::move(*menu);
  }
  return core->app();
}

}  // namespace tarvik::app::shell
