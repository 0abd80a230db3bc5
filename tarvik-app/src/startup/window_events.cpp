#include "tarvik/app/startup/window_events.hpp"

#include "tarvik/app/runtime/log.hpp"
#include "tarvik/app/runtime/wall_clock.hpp"
#include "tarvik/app/startup/quit.hpp"
#include "tarvik/core/text.hpp"

namespace tarvik::app::start {

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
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
      log_line(core::text::format("[quit {:.3}] the {} window did not close with the main one: {}", wall_s(), label,
                                  closed.error()));
    }
  }
}

}  // namespace tarvik::app::start
