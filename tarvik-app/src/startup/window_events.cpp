/*
 * Decides whether a window may close and what closes with it. A close request from any window
 * passes the test veto first; for the main window an open quit question then holds it and is put
 * to the user. Once the main window is destroyed, the settings and about windows are closed too.
 */
#include "tarvik/app/startup/window_events.hpp"

#include <mutex>

#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/startup/quit.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::startup {

namespace {

std::mutex veto_mutex;
std::function<bool(std::string_view)> close_veto;

bool vetoed(std::string_view label) {
  std::function<bool(std::string_view)> veto;
  {
    // Copied under the lock and called outside it, so a veto may itself call
    // set_close_veto_for_tests without deadlocking. An empty one vetoes nothing.
    std::scoped_lock hold(veto_mutex);
    veto = close_veto;
  }
  return veto && veto(label);
}

}  // namespace

void set_close_veto_for_tests(std::function<bool(std::string_view label)> veto) {
  std::scoped_lock hold(veto_mutex);
  close_veto = std::move(veto);
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind == shell::WindowEvent::Kind::close_requested && vetoed(window.label())) {
    event.prevent_close();
    return;
  }
  if (window.label() != "main") return;
  const shell::App app = window.app();
  if (event.kind == shell::WindowEvent::Kind::close_requested) {
    if (!quit_question_now(app)) return;
    event.prevent_close();
    ask_before_quit(app);
    return;
  }
  if (event.kind != shell::WindowEvent::Kind::destroyed) return;
  for (const char* label : {"settings", "about"}) {
    auto small = app.window(label);
    if (!small) continue;
    if (auto closed = small->close(); !closed) {
      runtime::log_line(core::text::format("[quit {:.3}] the {} window did not close with the main one: {}", runtime::wall_s(), label,
                                  closed.error()));
    }
  }
}

}  // namespace tarvik::app::startup
