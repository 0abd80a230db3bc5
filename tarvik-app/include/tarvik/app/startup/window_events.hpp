#pragma once
// The window-event handler: the main window's close asks the quit question
// when work would be lost, and the small windows close with the main one.
#include <functional>
#include <string_view>

#include "tarvik/app/shell/app.hpp"

namespace tarvik::app::startup {

// A close request of "main" with a question: kept open and asked
// (`ask_before_quit`); "main" destroyed: Settings and About are asked to
// close. Every other event: nothing.
void on_window_event(shell::Window& window, shell::WindowEvent& event);

// A test seam: a close request of a window for whose label `veto` answers
// true is prevented, as a window that refuses to close would. Empty for none.
void set_close_veto_for_tests(std::function<bool(std::string_view label)> veto);

}  // namespace tarvik::app::startup
