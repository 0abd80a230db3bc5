#pragma once
// The system's quit request on Linux: SIGTERM (kill, systemctl stop,
// shutdown), taken on the main thread by a GLib unix-signal source. It quits
// at once when nothing would be lost, and otherwise holds and asks. SIGINT
// and SIGHUP keep their default, so that a person at a terminal can always
// stop Halvane at once.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "tarvik/app/shell/app.hpp"
#include "tarvik/core/error.hpp"

namespace tarvik::app::startup::system_quit {

// The last system quit request: the question it met (none when nothing
// would be lost) and whether the application would quit.
struct Request {
  std::optional<std::string> question;
  bool would_quit = false;
};

// System quit requests so far.
inline std::atomic<std::uint32_t> CALLS{0};
// The last request, none before the first.
std::optional<Request> last();
// Forgets the last request (the self-test's probe, before it sends one).
void clear_last();

// Keeps `app` (a second install keeps the first) and puts the SIGTERM source
// in place; fails with "\"SIGTERM\" already has a quit hook" when it is.
// Main thread.
core::Result<void> install(shell::App app);
// The source is in place.
bool installed();

// What a system quit request gets: terminate now (1) or cancel (0).
// Records the request; with a question, asks it (the dialog decides).
int should_terminate();

}  // namespace tarvik::app::startup::system_quit
