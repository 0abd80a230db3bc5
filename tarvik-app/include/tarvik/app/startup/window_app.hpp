#pragma once
// The process entry and the window's start-up: the command-line modes, or
// the model, the shell wired in its fixed order, the setup step when the
// event loop starts, and the run-event handler that ends the process.
#include <string>
#include <vector>

#include "tarvik/app/shell/app.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::startup {

// The program's window, once the program has seen that no command-line mode
// ("--headless" first) was asked for: the process ends inside the window's
// event loop (this never returns then), or this returns 1 when the window
// cannot be built ("error while building the Halvane window: {}" on standard
// error).
int main(int argc, char** argv);

// Builds the window application: the model and its handle (the shell's
// events as its sink, registered beside the model), under the self-test
// the start second and the idle watch, the shell wired (dialogs, state,
// setup, commands) and built. `before` is offered every page call ahead of
// the window's commands. `args` are the program's arguments, element 0 the
// program path; the setup step adds the files and folders they name
// (`paths_to_open`). Fails with the shell's sentence.
core::Result<shell::App> build_window_app(std::vector<std::string> args, shell::ShellConfig config,
                                          shell::InvokeHandler before = {});

// Runs the event loop; the process ends from inside it with EXIT_CODE, after
// standard output and error are flushed, without running static destructors
// (detached workers may still be running).
[[noreturn]] void run_window_app(shell::App app);

}  // namespace tarvik::app::startup
